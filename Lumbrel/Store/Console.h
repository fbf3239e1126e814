// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace Lumbrel
{

// Writes one line to standard output at once: the background failures that users and scripts read there.
void printLine(const QString& line);

} // namespace Lumbrel
