// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Console.h"

#include "Lumbrel/Store/TextTrimming.h"

#include <cstdio>
#include <mutex>

namespace Lumbrel
{

void printLine(const QString& line)
{
    static std::mutex mutex;
    // Every part from outside is capped where the line is made; this bounds the whole line all the same.
    const QByteArray bytes = loggedText(line, kMaxLineLength).toUtf8();
    std::lock_guard lock(mutex);
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

} // namespace Lumbrel
