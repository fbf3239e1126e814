// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace Lumbrel
{

// Duration text: "--:--" for no duration, else m:ss or h:mm:ss.
QString formatTime(double seconds);

} // namespace Lumbrel
