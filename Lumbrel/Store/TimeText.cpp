// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/TimeText.h"

#include <algorithm>
#include <cmath>

namespace Lumbrel
{

QString formatTime(double seconds)
{
    if (!(seconds > 0) || std::isinf(seconds)) {
        return QStringLiteral("--:--");
    }
    // Clamped first: rounding a value beyond the 64-bit range is undefined.
    const qint64 s = std::llround(std::min(seconds, 9.0e18));
    if (s < 3600) {
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    }
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

} // namespace Lumbrel
