// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace Lumbrel
{

// "?, ?, ?": one parameter to bind for each of `count` values of an IN list.
inline QString sqlPlaceholders(qsizetype count)
{
    QString marks;
    marks.reserve(count > 0 ? count * 3 - 2 : 0);
    for (qsizetype i = 0; i < count; ++i) {
        marks.append(i == 0 ? QStringLiteral("?") : QStringLiteral(", ?"));
    }
    return marks;
}

} // namespace Lumbrel
