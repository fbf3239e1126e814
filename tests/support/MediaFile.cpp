// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MediaFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace TestSupport
{

// Makes a media file once and reuses it on later calls. ffmpeg writes to a hidden neighbour of the
// target, which takes the final name only after a clean exit.
QString makeMediaFile(const QString& path, const QStringList& arguments, int timeoutMs)
{
    // A missing file also has size 0, so a missing and an empty file are both made anew.
    if (QFileInfo(path).size() > 0) {
        return {};
    }
    // For "clips/forty.mp4" the part file is ".forty.part.mp4" in the same folder, which keeps the
    // rename within one directory.
    const QFileInfo target(path);
    QDir().mkpath(target.absolutePath());
    // The same extension, so that ffmpeg picks the same container.
    const QString part =
        target.absolutePath() + "/." + target.completeBaseName() + ".part." + target.suffix();
    QProcess ffmpeg;
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    args << arguments << part;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForFinished(timeoutMs) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        QFile::remove(part);
        const QString errors = QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed();
        return errors.isEmpty() ? QStringLiteral("ffmpeg did not finish: %1").arg(ffmpeg.errorString())
                                : errors;
    }
    // QFile::rename does not overwrite, so an empty file left at the target would make it fail.
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        return QStringLiteral("could not move the new file to %1").arg(path);
    }
    return {};
}

} // namespace TestSupport
