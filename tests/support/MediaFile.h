// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Media files made with ffmpeg, for the tests and the benchmarks.
#include <QString>
#include <QStringList>

namespace TestSupport
{

// Runs ffmpeg with `arguments` (everything before the output path) to make `path`, unless a file is
// already there. ffmpeg writes beside it and the file is renamed into place, so that a run cut short
// leaves no half-written file for the next one to take. Returns what went wrong (ffmpeg's own
// messages), empty on success.
QString makeMediaFile(const QString& path, const QStringList& arguments, int timeoutMs = 900000);

} // namespace TestSupport
