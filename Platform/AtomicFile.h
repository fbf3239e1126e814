// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <ctime>
#include <functional>
#include <optional>

namespace Platform
{

// Replaces the file at the path with the bytes, all or nothing: the bytes go to a new temporary file
// beside it, which is flushed and checked before it takes the file's place. On any failure (a full disk
// among them) the old file stays as it was and the answer is the failure's text; no answer means
// success. Only a regular file of this user is replaced, never followed through a link: anything else at
// the path is left as it is and the answer says why (see SideFile.h).
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes);
// The same for bytes in parts, written one after the other without being copied together first.
std::optional<QString> writeFileAtomically(const QString& path, const QList<QByteArrayView>& parts);

// A write cut short (a kill, a power cut) leaves its temporary file, "<name>.<random>.tmp", beside the
// file it was to replace. Removes those in the folder whose <name> `isOurs` accepts: only regular
// files of this user, never through a link, and only those last changed before `before` (the start
// of this run), so that a write under way is never touched. Answers how many went.
int removeLeftoverTemporaries(const QString& folder, const std::function<bool(const QString& name)>& isOurs,
                              const timespec& before);

} // namespace Platform
