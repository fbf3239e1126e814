// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A view model over a private library (database, searchable index, services and a headless indexer).
#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Norvane/MediaClips.h"
#include "support/TestSupport.h"

#include <QSet>
#include <QTest>

#include <functional>

class ViewModelFixture : public LibraryFixture
{
protected:
    Lumbrel::VideoIndexer indexer{library, spotlight, thumbnails, [] { return MediaClips::instance(); }};
    Lumbrel::LibraryViewModel vm{library, search, spotlight, indexer};

    // Tasks still waiting on the database (a reload after an import, a tag refresh) end before the
    // library they use goes away.
    void TearDown() override
    {
        for (int i = 0; i < 4; ++i) {
            drain();
        }
    }

    // Waits for a condition that a task started by the view model brings about.
    static bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // One round trip through the database owner: every answer queued before it has been handled.
    void drain() { TestSupport::run(library.allTags()); }

    std::optional<Lumbrel::Video> stored(const QString& id) { return TestSupport::run(library.video(id)); }

    void tag(const QString& videoId, const QString& name)
    {
        exec("INSERT OR IGNORE INTO tags (video_id, tag) VALUES (?, ?)", {videoId, name});
    }

    qint64 count(const QString& sql, const Lumbrel::SqlParams& params = {})
    {
        const auto rows = db.query(sql, params).result();
        return rows.isEmpty() ? -1 : rows.first().begin().value().toLongLong();
    }

    // The view model's list holds exactly what the database has for those videos.
    void expectListMatchesStore()
    {
        for (const Lumbrel::Video& shown : vm.videos()) {
            const auto video = stored(shown.id);
            ASSERT_TRUE(video) << shown.id.toStdString();
            EXPECT_EQ(shown.title, video->title);
            EXPECT_EQ(QSet<QString>(shown.tags.begin(), shown.tags.end()),
                      QSet<QString>(video->tags.begin(), video->tags.end()))
                << shown.title.toStdString();
            EXPECT_EQ(shown.tags.size(), video->tags.size()) << shown.title.toStdString();
        }
    }

    static QStringList titles(const QList<Lumbrel::Video>& videos)
    {
        QStringList result;
        for (const auto& v : videos) {
            result.append(v.title);
        }
        return result;
    }
};
