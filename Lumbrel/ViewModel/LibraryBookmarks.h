// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Lumbrel
{

class NativeLibraryService;

// The bookmarks of the video a library window's inspector shows: a part of its LibraryViewModel.
class LibraryBookmarks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The bookmarks come with their LibraryViewModel.")
public:
    // A failed deletion is told through `reportFailure` (the window's errorMessage).
    LibraryBookmarks(NativeLibraryService& library, std::function<void(const QString&)> reportFailure,
                     QObject* parent = nullptr);

    const QList<Bookmark>& bookmarks() const { return m_bookmarks; }
    void setBookmarks(const QList<Bookmark>& bookmarks);

    QCoro::Task<void> deleteBookmark(Bookmark bookmark);
    Q_INVOKABLE void deleteBookmark(const QString& bookmarkId);
    // Fills `bookmarks` with the video's bookmarks for the inspector (time, then creation order); a failed
    // query gives an empty list. A newer load supersedes an older one still running.
    Q_INVOKABLE void loadBookmarks(const QString& videoId);

signals:
    void bookmarksChanged();

private:
    NativeLibraryService& m_library;
    std::function<void(const QString&)> m_reportFailure;
    QList<Bookmark> m_bookmarks;
    quint64 m_loadGeneration = 0;
};

} // namespace Lumbrel
