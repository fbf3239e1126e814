// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace Lumbrel
{

// The longest line written, in characters: longer ones are cut, with "…" at the cut.
constexpr qsizetype kMaxLineLength = 2000;

// Writes one line to standard output at once: the background failures that users and scripts read there.
void printLine(const QString& line);

} // namespace Lumbrel
