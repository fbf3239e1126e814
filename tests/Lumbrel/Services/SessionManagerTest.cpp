// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/SessionManager.h"
#include "Platform/AtomicFile.h"
#include "TestSupport.h"
#include "support/FileSizeLimit.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace Lumbrel;

namespace
{

// Exercises how the list of open windows is loaded, changed and written to a JSON file. Most tests
// build a SessionManager on a path in a temporary folder, change its list, then either wait for
// the saved signal or force a write, and read the result back through a second manager, as a next
// start would. Changes arm a delayed save, so waits are multiples of the delay and need a running
// event loop. Failures are read from captured standard output, so the capture has to begin before
// the call that reports.
constexpr int kDelay = 300; // the application waits 2 s; tests wait less

// The id is fresh on every call, so two requests for the same file are still two windows. A test
// that later updates or removes an entry has to hold on to the returned object.
VideoOpenRequest request(const QString& file, std::optional<qint64> start = {},
                         std::optional<QString> video = {})
{
    return VideoOpenRequest{QUuid::createUuid(), QUrl::fromLocalFile(file), start, video};
}

// A file that cannot be opened and an empty one both give an empty array, so a check that relies
// on content must compare with something non-empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SessionManagerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    QString path = dir.filePath("session.json");
};

} // namespace

TEST_F(SessionManagerTest, ABurstOfChangesIsWrittenOnceAndSurvivesAReopen)
{
    // The space in the name shows the URL encoding in the file, and only this request has a video
    // id, so both the present and the absent form are written.
    const VideoOpenRequest a = request("/videos/a b.mp4", {}, QString("id-a"));
    const VideoOpenRequest b = request("/videos/b.mkv");
    {
        // The inner block destroys this manager before the file is opened again, so the second one
        // can know the list only from the file.
        SessionManager sessions(path, kDelay);
        QSignalSpy saved(&sessions, &SessionManager::saved);
        sessions.add(a);
        sessions.add(b);
        sessions.add(a); // already there
        sessions.updateStartTime(a.id, 10);
        sessions.updateStartTime(a.id, 11);
        sessions.updateStartTime(a.id, 12);
        sessions.updateStartTime(QUuid::createUuid(), 5); // unknown: nothing
        // The calls above return without having written. It is wait() that runs the event loop,
        // here for up to 1500 ms, so that the delayed save can happen.
        EXPECT_EQ(saved.count(), 0);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(saved.wait(kDelay * 5));
        // Nothing is left to write: no second save can follow.
        EXPECT_FALSE(sessions.hasPendingSave());
        EXPECT_EQ(saved.count(), 1);

        const QByteArray json = contents(path);
        EXPECT_TRUE(json.startsWith("[{")) << json.toStdString();
        EXPECT_TRUE(json.contains("file:\\/\\/\\/videos\\/a%20b.mp4")) << json.toStdString();
        EXPECT_TRUE(json.contains("\"startTime\":12"));

        // The same start time again writes nothing.
        sessions.updateStartTime(a.id, 12);
        EXPECT_FALSE(sessions.hasPendingSave());
    }
    SessionManager reopened(path, kDelay);
    ASSERT_EQ(reopened.activeSessions().size(), 2);
    // Of the start times 10, 11 and 12 only the last one may reach the file, while the rest of the
    // request must come back as it was added.
    VideoOpenRequest expectedA = a;
    expectedA.startTime = 12;
    EXPECT_EQ(reopened.activeSessions()[0], expectedA);
    EXPECT_EQ(reopened.activeSessions()[1], b);
    // Options that were never set must come back unset, not as 0 or an empty string.
    EXPECT_FALSE(reopened.activeSessions()[1].startTime);
    EXPECT_FALSE(reopened.activeSessions()[1].videoId);
}

TEST_F(SessionManagerTest, RemovingAnUnknownIdStillRewritesAndQuitSavesAtOnce)
{
    SessionManager sessions(path, kDelay);
    QSignalSpy saved(&sessions, &SessionManager::saved);
    // The list is empty before and after this call, yet a save follows, which is why the file then
    // holds an empty array.
    sessions.remove(QUuid::createUuid());
    EXPECT_TRUE(saved.wait(kDelay * 5));
    EXPECT_EQ(contents(path), "[]");

    sessions.add(request("/v/x.mp4", 3));
    sessions.saveNow();
    // No event loop runs between saveNow() and this read, so the write must be complete when
    // saveNow() returns.
    EXPECT_EQ(SessionManager(path).activeSessions().size(), 1);
}

TEST_F(SessionManagerTest, ADamagedFileIsReportedAndReplacedAtTheNextChange)
{
    // Three kinds of damage: an object where the list should be, a list whose entry has a number
    // for its URL, and JSON that breaks off. Each round overwrites the valid file the round before
    // has left.
    for (const QByteArray& damaged :
         {QByteArray("{\"id\": 1}"), QByteArray("[{\"url\": 5}]"), QByteArray("[1, 2")}) {
        ASSERT_TRUE(TestSupport::writeFile(path, damaged));
        testing::internal::CaptureStdout();
        SessionManager sessions(path, kDelay);
        const std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can match only there, so this asks whether the
        // output starts with the text.
        EXPECT_EQ(out.rfind("Failed to load session: ", 0), 0u) << out;
        EXPECT_NE(out.find(QStringLiteral("\u201C%1\u201D: ").arg(path).toStdString()), std::string::npos)
            << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_TRUE(sessions.activeSessions().isEmpty());
        // Loading alone must not touch the damaged bytes; the change below is what replaces them.
        EXPECT_EQ(contents(path), damaged);

        QSignalSpy saved(&sessions, &SessionManager::saved);
        sessions.add(request("/v/y.mp4"));
        EXPECT_TRUE(saved.wait(kDelay * 5));
        EXPECT_EQ(SessionManager(path).activeSessions().size(), 1);
    }
}

TEST_F(SessionManagerTest, AnUnwritableFileIsReported)
{
    // The parent folder does not exist, so the list can be held in memory but not written.
    SessionManager sessions(dir.filePath("missing-folder/session.json"), kDelay);
    sessions.add(request("/v/z.mp4"));
    testing::internal::CaptureStdout();
    sessions.saveNow();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Failed to save session: ", 0), 0u) << out;
    EXPECT_NE(out.find(QStringLiteral("\u201C%1\u201D: ").arg(sessions.sessionFilePath()).toStdString()),
              std::string::npos)
        << out;
    // A failed save must not cost the entries in memory.
    EXPECT_EQ(sessions.activeSessions().size(), 1);
}

TEST_F(SessionManagerTest, TwoEntriesWithOneIdAreTwoWindowsThatCloseApart)
{
    const VideoOpenRequest first = request("/v/one.mp4");
    VideoOpenRequest second = request("/v/two.mp4");
    second.id = first.id;
    // The file is written directly because add() ignores an id it already holds, so the duplicate
    // could not be made through it.
    ASSERT_TRUE(TestSupport::writeFile(path, SessionManager::encode({first, second})));
    SessionManager sessions(path, kDelay);
    ASSERT_EQ(sessions.activeSessions().size(), 2);
    const QUuid a = sessions.activeSessions()[0].id;
    const QUuid b = sessions.activeSessions()[1].id;
    // The first entry keeps the id from the file and the later one gets another. Were they to
    // share one, remove() could not tell the two windows apart.
    EXPECT_EQ(a, first.id);
    EXPECT_NE(a, b);
    // Closing the first window keeps the second.
    sessions.remove(a);
    sessions.saveNow();
    const SessionManager next(path);
    ASSERT_EQ(next.activeSessions().size(), 1);
    EXPECT_EQ(next.activeSessions()[0].url, QUrl::fromLocalFile("/v/two.mp4"));
}

TEST_F(SessionManagerTest, AFullDiskKeepsTheLastSessionAndIsReported)
{
    SessionManager sessions(path, kDelay);
    sessions.add(request("/v/kept.mp4", 12));
    sessions.saveNow();
    // Read before the second entry is added: these bytes are what must still be there after the
    // failed write.
    const QByteArray kept = contents(path);
    ASSERT_FALSE(kept.isEmpty());

    // With two ids of 36 characters and a video id of 40, the new list needs more than 112 bytes
    // before its URLs are counted, so it cannot fit under the limit of 100 set below.
    sessions.add(request("/v/lost.mp4", 99, QString(40, 'f')));
    QSignalSpy saved(&sessions, &SessionManager::saved);
    testing::internal::CaptureStdout();
    {
        // Room for the printed line (the captured output is a file too), not for the list.
        FileSizeLimit full(100);
        ASSERT_TRUE(full.isActive());
        sessions.saveNow();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Failed to save session: ", 0), 0u) << out;
    // The signal stands for a successful write, so a failed one must not emit it.
    EXPECT_EQ(saved.count(), 0);
    // A write that fails part of the way must leave the previous file whole, not cut short.
    EXPECT_EQ(contents(path), kept);
    EXPECT_EQ(sessions.activeSessions().size(), 2);
}

TEST_F(SessionManagerTest, TheSharedListIsWrittenWhenTheApplicationQuits)
{
    // This is the one instance for the whole process, with a file of its own instead of the
    // fixture's path. After the quit below it no longer takes changes into a save, and the size
    // check at the end expects a single entry, so another test that used this list would disturb
    // this one or be disturbed by it.
    SessionManager& shared = SessionManager::shared();
    const VideoOpenRequest open = request("/v/at-quit.mp4", 3);
    shared.add(open);
    QSignalSpy saved(&shared, &SessionManager::saved);
    // What the application object emits when its event loop ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    // The direct connection runs the handlers inside the call, so the save is already done here
    // without any turn of the event loop.
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(SessionManager(shared.sessionFilePath()).activeSessions().contains(open));

    // The windows close while the application goes down: their entries stay for the next start.
    shared.updateStartTime(open.id, 9);
    // A removal normally schedules a rewrite, as for any other manager. After the quit it must
    // not, or the closing windows would empty the list that was just saved.
    shared.remove(open.id);
    EXPECT_FALSE(shared.hasPendingSave());
    // Whatever the changes posted is handled: still nothing to write.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shared.hasPendingSave());
    EXPECT_EQ(saved.count(), 1);
    const QList<VideoOpenRequest> next = SessionManager(shared.sessionFilePath()).activeSessions();
    ASSERT_EQ(next.size(), 1);
    // The start time is still the 3 from before the quit, not the 9 set after it.
    EXPECT_EQ(next.first(), open);
}

TEST_F(SessionManagerTest, OnASlowDiskTheWritesRunOffTheGuiThreadInOrderAndTheQuitWritesLast)
{
    // A disk that takes a while for every write.
    std::atomic<int> writes{0};
    // These values are set by the writer on another thread and read here, hence atomic. They are
    // declared before the manager, so they outlive it and the writer that refers to them.
    std::atomic<bool> onGuiThread{false};
    std::atomic<bool> writing{false};
    // Saves wait for 20 ms of quiet, but at most 100 ms in all, so the first one starts soon after
    // the first change.
    SessionManager sessions(path, 20, 100);
    sessions.setFileWriter([&](const QString& file, const QByteArray& bytes) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            onGuiThread = true;
        }
        // Set before the sleep, so that the test can see a write in progress for about 400 ms and
        // make its changes during that time.
        writing = true;
        QThread::msleep(400);
        ++writes;
        writing = false;
        return Platform::writeFileAtomically(file, bytes);
    });
    QSignalSpy saved(&sessions, &SessionManager::saved);
    const VideoOpenRequest a = request("/v/a.mp4", 1);
    sessions.add(a);
    // The delayed save is under way on its own thread while this one goes on.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return writing.load(); }, 20000));
    // A write that has begun but not ended still counts as pending.
    EXPECT_TRUE(sessions.hasPendingSave());
    // Changes while it writes: only the newest list is written after it, never an older one.
    for (qint64 second = 2; second <= 5; ++second) {
        // Four changes 30 ms apart take about 120 ms, so they fall within the 400 ms of the first
        // write and have to queue behind it.
        sessions.updateStartTime(a.id, second);
        QTest::qWait(30);
    }
    const VideoOpenRequest b = request("/v/b.mp4", 7);
    sessions.add(b);
    // The quit's own write comes after the ones under way, and is the one the file keeps.
    sessions.saveAtQuit();
    // Checked after the quit's write, so that one too must have run on another thread, even though
    // the caller waited for it.
    EXPECT_FALSE(onGuiThread);
    VideoOpenRequest expectedA = a;
    expectedA.startTime = 5;
    // The file is read straight after saveAtQuit(), which must therefore return only when the
    // newest list is on the disk: start time 5 for the first entry, and the second entry added.
    EXPECT_EQ(SessionManager(path).activeSessions(), QList<VideoOpenRequest>({expectedA, b}));
    // Once everything pending has drained the file is read again, so an older list landing late
    // would show.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !sessions.hasPendingSave(); }, 20000));
    EXPECT_EQ(SessionManager(path).activeSessions(), QList<VideoOpenRequest>({expectedA, b}));
    // The first delayed write, perhaps one more with the newest list, and the quit's: not one per change.
    EXPECT_GE(writes.load(), 2);
    EXPECT_LE(writes.load(), 3);
    // One signal for each write, those finished during the quit included.
    EXPECT_EQ(saved.count(), writes.load());
}

TEST_F(SessionManagerTest, ChangesThatNeverStopAreStillWrittenWithinTheLongestWait)
{
    // A playing window moves its start time every second, sooner than the save waits for quiet: the
    // file must not stay as it was for as long as something plays.
    constexpr int kQuietWait = 60000;
    // The quiet wait of 60 s is longer than the 20 s this test allows, so a save seen here can
    // come only from this second limit.
    constexpr int kLongestWait = 400;
    SessionManager sessions(path, kQuietWait, kLongestWait);
    QSignalSpy saved(&sessions, &SessionManager::saved);
    const VideoOpenRequest playing = request("/videos/playing.mp4", qint64(0));
    sessions.add(playing);
    qint64 seconds = 0;
    QTimer ticks;
    // The timer is declared after the manager and the counter, so it is destroyed first and cannot
    // fire into either of them.
    QObject::connect(&ticks, &QTimer::timeout, [&] { sessions.updateStartTime(playing.id, ++seconds); });
    ticks.start(20);
    // Two saves are asked for because one would not show that the longest wait starts anew after a
    // write.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return saved.count() >= 2; }, 20000))
        << "written while the changes go on";
    ticks.stop();
    const QList<VideoOpenRequest> written = SessionManager(path).activeSessions();
    ASSERT_EQ(written.size(), 1);
    // The entry was added with 0, so a larger number must come from a tick. A missing start time
    // counts as 0 and fails too.
    EXPECT_GT(written.first().startTime.value_or(0), 0) << "with a start time of the moment";
}

namespace
{

// Builds the JSON by hand so that a test can include what encode() would not write. The id is in
// upper case without braces, a form the loader must accept. The extra text goes inside the object
// and has to bring its own leading comma.
QByteArray entry(const QString& url, const QByteArray& extra = {})
{
    return "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8() +
           "\",\"url\":\"" + url.toUtf8() + "\"" + extra + "}";
}

// The manager is built in place inside the optional, so the caller keeps it while its load message
// is captured. A manager already held there is destroyed first, within the same capture.
std::string capturedLoad(const QString& path, std::optional<SessionManager>& into)
{
    testing::internal::CaptureStdout();
    into.emplace(path, kDelay);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST_F(SessionManagerTest, OneBadEntryCostsOnlyItselfAndTheFileStaysUntilTheSessionChanges)
{
    QList<QByteArray> entries;
    for (int i = 0; i < 4; ++i) {
        entries.append(
            entry(QString("file:///videos/good%1.mp4").arg(i), ",\"startTime\":" + QByteArray::number(i)));
    }
    // Beyond the integers a start time can hold, and a share elsewhere.
    entries.insert(3, "{\"id\":\"55555555-5555-5555-5555-555555555555\",\"url\":\"smb://elsewhere/x.mp4\","
                      "\"startTime\":9223372036854775807}");
    // The order is now good0, good1, good2, the bad object, good3 and this string, so the two bad
    // entries are the 4th and the 6th.
    entries.append("\"not an object\"");
    const QByteArray original = "[" + entries.join(',') + "]";
    ASSERT_TRUE(TestSupport::writeFile(path, original));

    std::optional<SessionManager> sessions;
    const std::string out = capturedLoad(path, sessions);
    // Counted from 1, and the file named.
    EXPECT_EQ(out,
              QStringLiteral("Failed to load session: \u201C%1\u201D: entries 4 and 6 are not valid window "
                             "requests; the other 4 were read.\n")
                  .arg(path)
                  .toStdString());
    ASSERT_EQ(sessions->activeSessions().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sessions->activeSessions()[i].url, QUrl(QString("file:///videos/good%1.mp4").arg(i)));
        // The first entry has a start time of 0, which must be read as a value and not as none.
        EXPECT_EQ(sessions->activeSessions()[i].startTime, i);
    }

    // A quit with nothing changed keeps the file as it was: the next start gets the same windows.
    sessions->saveAtQuit();
    EXPECT_EQ(contents(path), original);
    EXPECT_FALSE(QFile::exists(sessions->keptFilePath()));
    sessions.reset();
    // The file is unchanged, so the load complains again; this capture only keeps that line out of
    // the test's output.
    testing::internal::CaptureStdout();
    sessions.emplace(path, kDelay);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sessions->activeSessions().size(), 4);

    // A changed session is written, and the file it could not read in full is kept beside it.
    QSignalSpy saved(&*sessions, &SessionManager::saved);
    // Moves the first entry from 0 to 60, a real change, since setting the same time again would
    // schedule nothing.
    sessions->updateStartTime(sessions->activeSessions()[0].id, 60);
    ASSERT_TRUE(saved.wait(kDelay * 20));
    // The kept copy must match byte for byte, bad entries included, because the new file holds
    // only the four that were read.
    EXPECT_EQ(contents(sessions->keptFilePath()), original);
    const SessionManager next(path);
    ASSERT_EQ(next.activeSessions().size(), 4);
    EXPECT_EQ(next.activeSessions()[0].startTime, 60);
    EXPECT_EQ(next.activeSessions()[3].url, QUrl("file:///videos/good3.mp4"));
}

TEST_F(SessionManagerTest, OnlyARegularFileOfAFewMegabytesIsRead)
{
    // Many valid entries: the size alone makes the file too large.
    QByteArray large = "[";
    while (large.size() < 50 * 1024 * 1024) {
        large += entry("file:///videos/many.mp4") + ",";
    }
    large += entry("file:///videos/last.mp4") + "]";

    // One thing that may stand at the session path: how to create it, the words the load message
    // must contain, and whether a later change may move it aside to make room for a new file.
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* message;
        bool movedAsideOnChange;
    };
    // Opening a fifo for reading can block until a writer appears, and a zero device never ends,
    // so the kind of file has to be settled before reading. Only the last case is a regular file,
    // and only that one is replaced after a change.
    const std::vector<Case> cases = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "is not a regular file", false},
        // A zero device of the test's own (root only), else a link to the system's, which only root
        // could replace.
        {"zero device",
         [](const QString& p) {
             return ::geteuid() == 0
                        ? ::mknod(QFile::encodeName(p).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0
                        : QFile::link("/dev/zero", p);
         },
         "is not a regular file", false},
        // A link to a regular file beside the folder: neither read nor written through.
        {"link to a file outside the folder",
         [](const QString& p) {
             return TestSupport::writeFile(p + ".outside", "[]") && QFile::link(p + ".outside", p);
         },
         "is not a regular file but a link", false},
        {"folder", [](const QString& p) { return QDir().mkdir(p); }, "is not a regular file", false},
        {"50 MB", [&](const QString& p) { return TestSupport::writeFile(p, large); }, "is larger than 4 MB",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so the name is free for the next thing to be created and nothing
        // is left beside it from the case before.
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath("session.json");
        ASSERT_TRUE(c.make(file));
        const QFileInfo before(file);

        std::optional<SessionManager> sessions;
        const std::string out = capturedLoad(file, sessions);
        EXPECT_EQ(out.rfind("Failed to load session: ", 0), 0u) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_TRUE(sessions->activeSessions().isEmpty());

        // Unchanged, nothing is written at the quit.
        sessions->saveNow();
        EXPECT_EQ(QFileInfo(file).size(), before.size());
        EXPECT_FALSE(QFile::exists(sessions->keptFilePath()));

        sessions->add(request("/v/new.mp4"));
        testing::internal::CaptureStdout();
        sessions->saveAtQuit();
        // The load has already reported the problem, so the save that is given up says nothing
        // more.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const QFileInfo after(file);
        if (c.movedAsideOnChange) {
            EXPECT_EQ(QFileInfo(sessions->keptFilePath()).size(), before.size());
            EXPECT_EQ(SessionManager(file).activeSessions().size(), 1);
        } else {
            // Left alone: still what it was, and nothing beside it.
            EXPECT_EQ(after.isSymLink(), before.isSymLink());
            EXPECT_EQ(after.isDir(), before.isDir());
            // A plain file that is no link would mean the fifo, device, link or folder had been
            // replaced by a saved list.
            EXPECT_FALSE(after.isFile() && !after.isSymLink());
            EXPECT_FALSE(QFile::exists(sessions->keptFilePath()));
            // Only the link case has this file. It holds a valid empty list, so an entry in it
            // would mean the save went through the link.
            if (QFile::exists(file + ".outside")) {
                EXPECT_EQ(contents(file + ".outside"), "[]");
            }
        }
    }
}

TEST_F(SessionManagerTest, ANameTakenByALinkAfterTheLoadIsSaidOnceAndLeftAlone)
{
    const QString outside = dir.filePath("outside.json");
    ASSERT_TRUE(TestSupport::writeFile(outside, "the user's own file"));
    const QString folder = dir.filePath("data");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString file = folder + "/session.json";
    SessionManager sessions(file, kDelay);
    sessions.add(request("/v/a.mp4"));
    // This first save succeeds and creates a regular file, so the load cannot have met the link;
    // the check has to happen again at the time of writing.
    sessions.saveNow();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link(outside, file));

    testing::internal::CaptureStdout();
    sessions.add(request("/v/b.mp4"));
    sessions.saveNow();
    sessions.add(request("/v/c.mp4"));
    sessions.saveAtQuit();
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so the save at the quit, which meets the same link with one
    // more entry, must not repeat the message.
    EXPECT_EQ(out,
              QStringLiteral("Failed to save session: \u201C%1\u201D is not a regular file but a link; it is "
                             "left alone and this session will not be saved.\n")
                  .arg(file)
                  .toStdString());
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    EXPECT_EQ(contents(outside), "the user's own file");
}

TEST_F(SessionManagerTest, OnlyVideoFilesOnThisComputerAreRestored)
{
    const QString video = dir.filePath("clip.mp4");
    ASSERT_TRUE(TestSupport::writeFile(video, "video"));
    // A link is accepted when its target is a video, and the upper-case suffix shows that case
    // does not matter.
    const QString linked = dir.filePath("linked.MKV");
    ASSERT_TRUE(QFile::link(video, linked));
    const QString fifo = dir.filePath("fifo.mp4");
    // From here on the names end like a video's while the thing behind them is not a regular file,
    // so the suffix alone must not decide.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder.mp4");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString device = dir.filePath("zero.mp4");
    ASSERT_TRUE(QFile::link("/dev/zero", device));
    const QString text = dir.filePath("notes.txt");
    ASSERT_TRUE(TestSupport::writeFile(text, "text"));
    // A video's name on a link to a file that is no video (as a link to a password file would be).
    const QString secret = dir.filePath("secret");
    ASSERT_TRUE(TestSupport::writeFile(secret, "root:x:0:0"));
    const QString disguised = dir.filePath("disguised.mp4");
    ASSERT_TRUE(QFile::link(secret, disguised));

    // Only the first two may be restored. Near the end the real video's path comes back with a
    // host name and then with a query: the file exists, yet either addition must be enough to
    // refuse it.
    const std::vector<std::pair<QUrl, bool>> cases = {
        {QUrl::fromLocalFile(video), true},
        {QUrl::fromLocalFile(linked), true},
        {QUrl::fromLocalFile(fifo), false},
        {QUrl::fromLocalFile(folder), false},
        {QUrl::fromLocalFile(device), false},
        {QUrl::fromLocalFile(text), false},
        {QUrl::fromLocalFile(disguised), false},
        {QUrl::fromLocalFile(dir.filePath("missing.mp4")), false},
        {QUrl("file:///etc/shadow"), false},
        {QUrl("file:///dev/zero"), false},
        {QUrl("file:///dev/urandom"), false},
        {QUrl("http://127.0.0.1:8080/a.mp4"), false},
        {QUrl("smb://elsewhere/x.mp4"), false},
        {QUrl("file://elsewhere" + QUrl::fromLocalFile(video).path()), false},
        {QUrl(QUrl::fromLocalFile(video).toString() + "?a=1"), false},
    };
    for (const auto& [url, restored] : cases) {
        const VideoOpenRequest r{QUuid::createUuid(), url, std::nullopt, std::nullopt};
        // restoreProblem() returns a reason when it refuses, so an empty optional means the window
        // may be restored.
        EXPECT_EQ(!SessionManager::restoreProblem(r).has_value(), restored) << url.toString().toStdString();
    }
}
