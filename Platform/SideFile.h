// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platform
{

// The files the program keeps in its own folders beside its data (the session, the published items, a
// library's lengths, thumbnails) are its own: they are read and replaced only where the name is a
// regular file of this user, never through a link to something else. A name that holds anything else (a
// link, a FIFO, a device, a folder, another user's file) is the user's and is left alone.

// Why the file at the path is left alone; none when it is a regular file of this user or absent.
std::optional<QString> sideFileProblem(const QString& path);

struct SideFileRead {
    enum class Outcome { missing, read, leftAlone, tooLarge, failed } outcome = Outcome::missing;
    QByteArray bytes;
    // Why it was left alone or could not be read.
    QString error;
};

// Reads the file whole when it is a regular file of this user of at most `maxSize` bytes. It is opened
// without following a link and without blocking, so that a FIFO in its place cannot hold the caller, a
// device is never opened, and nothing but the file itself costs memory.
SideFileRead readSideFile(const QString& path, qint64 maxSize);

} // namespace Platform
