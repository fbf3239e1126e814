// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window's model over a real libvlc player, a real library database in the private home
// and clips made with ffmpeg: start position, watch-position saving, the session list, bookmarks and
// the seek bar's preview tiles.
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/VideoRows.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include "Lumbrel/Store/BookmarkEvents.h"
#include "Lumbrel/Views/ScreenSaverInhibitor.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "Platform/AtomicFile.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Lumbrel;

namespace
{

QString clip(const QString& name, int seconds)
{
    const QString path = TestSupport::homeFolder() + "/clips/" + name;
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t",
                                 QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                 "25", "-pix_fmt", "yuv420p"});
    return path;
}

class PlayerWindowModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { PlayerWindowModel::setEngine(MediaClips::instance()); }

    static DatabaseManager& db() { return DatabaseManager::shared(); }

    // A library row for the clip; returns its id.
    static QString addVideo(const QString& path, double duration, double lastPosition)
    {
        return VideoRows::insertVideo(db(),
                                      {.filepath = path, .duration = duration, .lastPosition = lastPosition});
    }

    static SqlRow row(const QString& id)
    {
        const SqlRows rows =
            db().query("SELECT last_position, last_watched FROM videos WHERE id = ?", sqlParams(id)).result();
        return rows.isEmpty() ? SqlRow() : rows.first();
    }
    static double storedPosition(const QString& id)
    {
        return rowNumber(row(id), "last_position").value_or(-1);
    }

    // A turn of the library's database queued now, waited for until its answer is delivered here:
    // by then a write the model queued before has been done and its answer (positionPersisted) has
    // come too. What a test shows does not happen has had its chance.
    static bool databaseRoundTrip()
    {
        bool answered = false;
        QObject here;
        NativeLibraryService::shared().db().query("SELECT 1").then(&here, [&](const QFuture<SqlRows>&) {
            answered = true;
        });
        return TestSupport::waitUntil([&] { return answered; }, 30000);
    }

    static VideoOpenRequest request(const QString& path, std::optional<QString> videoId,
                                    std::optional<qint64> start = {})
    {
        return VideoOpenRequest{QUuid::createUuid(), QUrl::fromLocalFile(path), start, videoId};
    }

    static bool listed(const VideoOpenRequest& request)
    {
        const QUuid id = request.id;
        for (const auto& r : SessionManager::shared().activeSessions()) {
            if (r.id == id) {
                return true;
            }
        }
        return false;
    }

    static bool waitForTime(PlayerWindowModel& model, double seconds, int timeoutMs = 20000)
    {
        return TestSupport::waitUntil([&] { return model.currentTimeSeconds() >= seconds; }, timeoutMs);
    }
};

TEST_F(PlayerWindowModelTest, OpensAtTheStoredPositionAndStoresWhereItWasClosed)
{
    const QString path = clip("forty.mp4", 40);
    const QString id = addVideo(path, 40, 25.6);
    const VideoOpenRequest open = request(path, id);

    PlayerWindowModel model;
    model.setRequest(open);
    EXPECT_EQ(model.title(), "forty.mp4");
    double firstTime = -1;
    // Whenever the label shows a time, it is the start's or later, and so is the knob: never 0:00
    // while the picture stands at 25 s.
    QStringList labels;
    double leastKnob = 1;
    QObject::connect(&model, &PlayerWindowModel::timesChanged, [&] {
        if (firstTime < 0 && model.currentTimeSeconds() > 0) {
            firstTime = model.currentTimeSeconds();
        }
        if (model.durationSeconds() > 0) {
            labels.append(model.timeLabelText());
            leastKnob = std::min(leastKnob, model.knobPosition());
        }
    });
    model.windowShown();
    EXPECT_TRUE(listed(open)) << "the window is in the session list once shown";
    ASSERT_TRUE(waitForTime(model, 26.5));
    EXPECT_GE(firstTime, 24.9) << "playback started at the stored position, truncated to 25 s";
    EXPECT_LT(firstTime, 27.0);
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels) {
        EXPECT_FALSE(label.startsWith("0:0") || label.startsWith("0:1")) << label.toStdString();
    }
    EXPECT_GE(leastKnob, 0.6);
    EXPECT_NEAR(model.durationSeconds(), 40, 0.5);

    // The session entry follows the time, in whole seconds.
    const auto entry = SessionManager::shared().activeSessions().last();
    ASSERT_TRUE(entry.startTime.has_value());
    EXPECT_NEAR(double(*entry.startTime), model.currentTimeSeconds(), 1.0);

    QSignalSpy persisted(&model, &PlayerWindowModel::positionPersisted);
    const double closedAt = model.currentTimeSeconds();
    model.windowClosed();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !persisted.isEmpty(); }));
    EXPECT_NEAR(storedPosition(id), closedAt, 0.5);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(rowText(row(id), "last_watched").value_or(""))
                    .hasMatch());
    EXPECT_FALSE(listed(open)) << "a closed window leaves the session list";
}

// A search hit's passage at 0:00 opens at 0:00, past a stored position of 30 s; a hit in the
// description names no second and opens at the stored position.
TEST_F(PlayerWindowModelTest, APassageAtTheFirstSecondOpensThereNotAtTheStoredPosition)
{
    const QString path = clip("forty.mp4", 40);
    const struct {
        Passage passage;
        double from, below;
    } cases[] = {
        {{"opening words", 0}, 0, 3},
        {{"in the description", -1}, 29.9, 32},
    };
    for (const auto& c : cases) {
        const QString id = addVideo(path, 40, 30);
        SearchResult hit;
        hit.videoId = id;
        hit.filepath = path;
        hit.passages = {c.passage};
        PlayerWindowModel model;
        model.setRequest(request(path, id, resultStartTime(hit)));
        double firstTime = -1;
        QObject::connect(&model, &PlayerWindowModel::timesChanged, [&] {
            if (firstTime < 0 && model.currentTimeSeconds() > 0) {
                firstTime = model.currentTimeSeconds();
            }
        });
        model.windowShown();
        ASSERT_TRUE(waitForTime(model, c.from + 0.5)) << c.passage.text.toStdString();
        EXPECT_GE(firstTime, c.from) << c.passage.text.toStdString();
        EXPECT_LT(firstTime, c.below) << c.passage.text.toStdString();
        QSignalSpy persisted(&model, &PlayerWindowModel::positionPersisted);
        model.windowClosed();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !persisted.isEmpty(); }));
    }
}

TEST_F(PlayerWindowModelTest, StoresPositionsByTheWatchRule)
{
    const QString id = addVideo("/nowhere/rule.mp4", 100, 50);
    PlayerWindowModel model;
    struct Case {
        double position, duration, expected;
    } cases[] = {{19.9, 100, 0}, {20, 100, 20}, {94.9, 100, 94.9}, {95, 100, 0}, {500, 0, 500}};
    for (const Case& c : cases) {
        QSignalSpy persisted(&model, &PlayerWindowModel::positionPersisted);
        model.persistPlaybackPosition(id, c.position, c.duration);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !persisted.isEmpty(); }));
        EXPECT_DOUBLE_EQ(storedPosition(id), c.expected) << c.position << " of " << c.duration;
    }
}

TEST_F(PlayerWindowModelTest, TheNaturalEndStoresZero)
{
    const QString path = clip("twentyfour.mp4", 24);
    const QString id = addVideo(path, 24, 0);
    PlayerWindowModel model;
    model.setRequest(request(path, id, 21));
    QSignalSpy persisted(&model, &PlayerWindowModel::positionPersisted);
    model.windowShown();
    // The first time change saves at once: 21 s of 24 is kept.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !persisted.isEmpty(); }, 20000));
    EXPECT_GE(storedPosition(id), 20.0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.player()->didReachEnd(); }, 20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return storedPosition(id) == 0; }));
    model.windowClosed();
}

TEST_F(PlayerWindowModelTest, ClosingBeforeAnyTimeOrAfterAFailedLoadKeepsTheStoredPosition)
{
    const QString path = clip("forty.mp4", 40);
    {
        const QString id = addVideo(path, 40, 33);
        PlayerWindowModel model;
        model.setRequest(request(path, id));
        QSignalSpy persisted(&model, &PlayerWindowModel::positionPersisted);
        model.windowShown();
        model.windowClosed();
        ASSERT_TRUE(databaseRoundTrip());
        EXPECT_TRUE(persisted.isEmpty());
        EXPECT_DOUBLE_EQ(storedPosition(id), 33);
    }
    {
        const QString gone = TestSupport::homeFolder() + "/unmounted/clip.mkv";
        const QString id = addVideo(gone, 40, 33);
        PlayerWindowModel model;
        model.setRequest(request(gone, id));
        model.windowShown();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return model.loadFailed(); }, 15000));
        EXPECT_EQ(model.failureText(), "libVLC could not open clip.mkv.");
        model.windowClosed();
        ASSERT_TRUE(databaseRoundTrip());
        EXPECT_DOUBLE_EQ(storedPosition(id), 33);
    }
}

// 20 GB of zeros under a video's name (a sparse file: nothing on the disk): libvlc would read it for
// minutes at 0:00. After the bounded wait the window says it cannot play, and the reading stops.
TEST_F(PlayerWindowModelTest, AMediaThatShowsNothingForTheLongestWaitCannotPlay)
{
    const QString zeros = TestSupport::homeFolder() + "/zeros.mp4";
    {
        QFile file(zeros);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(20) << 30));
    }
    const QString id = addVideo(zeros, 0, 0);
    PlayerWindowModel model;
    model.setLongestSilentStart(std::chrono::milliseconds(1500));
    model.setRequest(request(zeros, id));
    model.windowShown();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.loadFailed(); }, 30000));
    EXPECT_EQ(model.failureText(), "libVLC could not open zeros.mp4.");
    EXPECT_EQ(model.timeLabelText(), PlayerWindow::timeLabelText(0, 0, false));
    model.windowClosed();
    QFile::remove(zeros);
}

TEST_F(PlayerWindowModelTest, WithoutAVideoIdOnlyTheSessionEntryFollows)
{
    const QString path = clip("forty.mp4", 40);
    PlayerWindowModel model;
    const VideoOpenRequest open = request(path, std::nullopt, 12);
    model.setRequest(open);
    EXPECT_FALSE(model.hasVideoId());
    QSignalSpy persisted(&model, &PlayerWindowModel::positionPersisted);
    model.windowShown();
    ASSERT_TRUE(waitForTime(model, 13));
    const QUuid id = open.id;
    const auto& sessions = SessionManager::shared().activeSessions();
    const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& r) { return r.id == id; });
    ASSERT_NE(it, sessions.end());
    EXPECT_GE(it->startTime.value_or(0), 12);
    model.saveBookmark("ignored");
    model.windowClosed();
    ASSERT_TRUE(databaseRoundTrip());
    EXPECT_TRUE(persisted.isEmpty());
    EXPECT_FALSE(listed(open));
}

TEST_F(PlayerWindowModelTest, ASessionSaveDuringPlaybackLeavesTheGuiThreadFreeWhileTheDiskIsSlow)
{
    // A disk that takes every write of the session and answers only when the test lets it (or after a
    // minute): the window plays on while its save waits. A write on the GUI thread is not held (it
    // would hold the test too) but noted, and fails the test.
    struct Disk {
        std::mutex mutex;
        std::condition_variable changed;
        bool answering = false;
        int held = 0;
        bool onGuiThread = false;
    };
    auto disk = std::make_shared<Disk>();
    QTemporaryDir folder;
    const QString path = folder.filePath("session.json");
    // Saves as often as a playing window's changes allow.
    SessionManager sessions(path, 20, 100);
    QThread* guiThread = QCoreApplication::instance()->thread();
    sessions.setFileWriter([disk, guiThread](const QString& file, const QByteArray& bytes) {
        std::unique_lock lock(disk->mutex);
        if (QThread::currentThread() == guiThread) {
            disk->onGuiThread = true;
        } else {
            ++disk->held;
            disk->changed.notify_all();
            disk->changed.wait_for(lock, std::chrono::minutes(1), [&] { return disk->answering; });
        }
        lock.unlock();
        return Platform::writeFileAtomically(file, bytes);
    });
    const auto state = [disk](auto read) {
        std::lock_guard lock(disk->mutex);
        return read(*disk);
    };

    PlayerWindowModel model(sessions, NativeLibraryService::shared(), ScreenSaverInhibitor::shared(),
                            BookmarkEvents::shared());
    const VideoOpenRequest open = request(clip("forty.mp4", 40), std::nullopt);
    model.setRequest(open);
    model.windowShown();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return state([](Disk& d) { return d.held > 0; }); }, 30000));
    const double heldAt = model.currentTimeSeconds();

    // While the write waits on the disk, the GUI thread answers a queued call and the picture's time
    // goes on by two seconds.
    bool answered = false;
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return answered; }, 20000));
    EXPECT_TRUE(waitForTime(model, heldAt + 2));
    EXPECT_TRUE(state([](Disk& d) { return d.held == 1 && !d.answering && !d.onGuiThread; }));
    // The write waiting is the only one: the changes meanwhile wait behind it, as the newest list.
    EXPECT_TRUE(sessions.hasPendingSave());

    // Once the disk answers, the file catches up with the window's time.
    const qint64 movedTo = model.currentSeconds();
    {
        std::lock_guard lock(disk->mutex);
        disk->answering = true;
    }
    disk->changed.notify_all();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            const QList<VideoOpenRequest> written = SessionManager(path).activeSessions();
            return written.size() == 1 && written.first().id == open.id &&
                   written.first().startTime.value_or(0) >= movedTo;
        },
        30000));
    model.windowClosed();
    sessions.saveAtQuit();
    EXPECT_FALSE(state([](Disk& d) { return d.onGuiThread; }));
}

TEST_F(PlayerWindowModelTest, BookmarksAreStoredAndAnnounced)
{
    const QString path = clip("forty.mp4", 40);
    const QString id = addVideo(path, 40, 0);
    PlayerWindowModel model;
    model.setRequest(request(path, id, 5));
    model.windowShown();
    ASSERT_TRUE(waitForTime(model, 5.5));
    model.pause();

    QSignalSpy finished(&model, &PlayerWindowModel::bookmarkFinished);
    QSignalSpy changes(&BookmarkEvents::shared(), &BookmarkEvents::lastChangeChanged);
    const qint64 second = model.currentSeconds();
    model.saveBookmark("  Intro\t");
    model.saveBookmark("");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.size() == 2; }));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(changes.size(), 2) << "each bookmark is a new change, also for the same video";
    ASSERT_TRUE(BookmarkEvents::shared().lastChange().has_value());
    EXPECT_EQ(BookmarkEvents::shared().lastChange()->videoId, id);

    const SqlRows rows =
        db().query("SELECT id, label, time, created_at FROM bookmarks WHERE video_id = ? ORDER BY label DESC",
                   sqlParams(id))
            .result();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rowText(rows[0], "label"), "Intro");
    EXPECT_EQ(rowText(rows[1], "label"), "") << "no label is empty text, never NULL";
    for (const SqlRow& r : rows) {
        const QString key = rowText(r, "id").value_or("");
        EXPECT_EQ(key.size(), 36);
        EXPECT_EQ(key, key.toUpper());
        EXPECT_NEAR(double(rowInteger(r, "time").value_or(-1)), double(second), 1.0);
        EXPECT_EQ(rowText(r, "created_at").value_or("").size(), 20);
    }
    EXPECT_NE(rowText(rows[0], "id"), rowText(rows[1], "id"));
    // What a bookmark list reads when the change reaches it.
    const QList<Bookmark> listed = TestSupport::run(NativeLibraryService::shared().bookmarks(id));
    ASSERT_EQ(listed.size(), 2);

    // A video the library does not hold: the insert fails, nothing is announced.
    PlayerWindowModel orphan;
    orphan.setRequest(request(path, QString("not-in-the-library")));
    QSignalSpy orphanFinished(&orphan, &PlayerWindowModel::bookmarkFinished);
    orphan.saveBookmark("x");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !orphanFinished.isEmpty(); }));
    EXPECT_FALSE(orphanFinished[0][0].toBool());
    EXPECT_EQ(changes.size(), 2);
    model.windowClosed();
}

TEST_F(PlayerWindowModelTest, MakesTwelvePreviewTilesAndDropsThemWhenClosed)
{
    const QString path = clip("twentyfour.mp4", 24);
    PlayerWindowModel model;
    model.setRequest(request(path, std::nullopt));
    model.windowShown();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.scrubTileCount() == 12; }, 60000));
    const QList<double> seconds = model.scrubTileSeconds();
    const double d = model.durationSeconds();
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(seconds[i], d * (i + 0.5) / 12, 1e-9);
        EXPECT_EQ(model.scrubTiles()[i].id, i);
        EXPECT_EQ(model.scrubTiles()[i].image.width(), 200);
    }
    EXPECT_FALSE(model.nearestTileImage(0.5).isNull());
    model.windowClosed();
    EXPECT_EQ(model.scrubTileCount(), 0);

    // Closed while the tiles are being made: none arrive afterwards.
    PlayerWindowModel early;
    early.setRequest(request(path, std::nullopt));
    early.windowShown();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return early.scrubTileCount() >= 1; }, 30000));
    early.windowClosed();
    TestSupport::waitUntil([] { return false; }, 1000);
    EXPECT_EQ(early.scrubTileCount(), 0);
}

} // namespace

TEST_F(PlayerWindowModelTest, QuittingStoresThePositionBeforeTheLibraryCloses)
{
    const QString path = clip("quit.mp4", 40);
    const QString id = addVideo(path, 40, 25);
    PlayerWindowModel model;
    model.setRequest(request(path, id));
    model.windowShown();
    ASSERT_TRUE(waitForTime(model, 26.5));

    // What the application object emits when its event loop ends; the window itself goes later.
    const double quitAt = model.currentTimeSeconds();
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    model.windowClosed();

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db().dbPath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> file(raw, &sqlite3_close);
    sqlite3_stmt* raw_statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw, "SELECT last_position FROM videos WHERE id = ?", -1, &raw_statement, nullptr),
        SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement, &sqlite3_finalize);
    const QByteArray idText = id.toUtf8();
    sqlite3_bind_text(raw_statement, 1, idText.constData(), int(idText.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(raw_statement), SQLITE_ROW);
    EXPECT_NEAR(sqlite3_column_double(raw_statement, 0), quitAt, 1.0);
}
