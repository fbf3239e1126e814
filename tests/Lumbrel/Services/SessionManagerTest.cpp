#include "Lumbrel/Services/SessionManager.h"
#include "TestSupport.h"
#include "support/FileSizeLimit.h"

#include <QCoreApplication>

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lumbrel;

namespace {

constexpr int kDelay = 300; // the application waits 2 s; tests wait less

VideoOpenRequest request(const QString& file, std::optional<qint64> start = {}, std::optional<QString> video = {})
{
    return VideoOpenRequest{QUuid::createUuid(), QUrl::fromLocalFile(file), start, video};
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SessionManagerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("session.json");
};

} // namespace

TEST_F(SessionManagerTest, ABurstOfChangesIsWrittenOnceAndSurvivesAReopen)
{
    const VideoOpenRequest a = request("/videos/a b.mp4", {}, QString("id-a"));
    const VideoOpenRequest b = request("/videos/b.mkv");
    {
        SessionManager sessions(path, kDelay);
        QSignalSpy saved(&sessions, &SessionManager::saved);
        sessions.add(a);
        sessions.add(b);
        sessions.add(a); // already there
        sessions.updateStartTime(a.id, 10);
        sessions.updateStartTime(a.id, 11);
        sessions.updateStartTime(a.id, 12);
        sessions.updateStartTime(QUuid::createUuid(), 5); // unknown: nothing
        EXPECT_EQ(saved.count(), 0);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(saved.wait(kDelay * 5));
        QTest::qWait(kDelay * 2);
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
    VideoOpenRequest expectedA = a;
    expectedA.startTime = 12;
    EXPECT_EQ(reopened.activeSessions()[0], expectedA);
    EXPECT_EQ(reopened.activeSessions()[1], b);
    EXPECT_FALSE(reopened.activeSessions()[1].startTime);
    EXPECT_FALSE(reopened.activeSessions()[1].videoId);
}

TEST_F(SessionManagerTest, RemovingAnUnknownIdStillRewritesAndQuitSavesAtOnce)
{
    SessionManager sessions(path, kDelay);
    QSignalSpy saved(&sessions, &SessionManager::saved);
    sessions.remove(QUuid::createUuid());
    EXPECT_TRUE(saved.wait(kDelay * 5));
    EXPECT_EQ(contents(path), "[]");

    sessions.add(request("/v/x.mp4", 3));
    sessions.saveNow();
    EXPECT_EQ(SessionManager(path).activeSessions().size(), 1);
}

TEST_F(SessionManagerTest, ADamagedFileIsReportedAndReplacedAtTheNextChange)
{
    for (const QByteArray& damaged : {QByteArray("{\"id\": 1}"), QByteArray("[{\"url\": 5}]"), QByteArray("[1, 2")}) {
        ASSERT_TRUE(TestSupport::writeFile(path, damaged));
        testing::internal::CaptureStdout();
        SessionManager sessions(path, kDelay);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("Failed to load session: ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_TRUE(sessions.activeSessions().isEmpty());
        EXPECT_EQ(contents(path), damaged);

        QSignalSpy saved(&sessions, &SessionManager::saved);
        sessions.add(request("/v/y.mp4"));
        EXPECT_TRUE(saved.wait(kDelay * 5));
        EXPECT_EQ(SessionManager(path).activeSessions().size(), 1);
    }
}

TEST_F(SessionManagerTest, AnUnwritableFileIsReported)
{
    SessionManager sessions(dir.filePath("missing-folder/session.json"), kDelay);
    sessions.add(request("/v/z.mp4"));
    testing::internal::CaptureStdout();
    sessions.saveNow();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Failed to save session: ", 0), 0u) << out;
    EXPECT_EQ(sessions.activeSessions().size(), 1);
}

TEST_F(SessionManagerTest, AFullDiskKeepsTheLastSessionAndIsReported)
{
    SessionManager sessions(path, kDelay);
    sessions.add(request("/v/kept.mp4", 12));
    sessions.saveNow();
    const QByteArray kept = contents(path);
    ASSERT_FALSE(kept.isEmpty());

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
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(contents(path), kept);
    EXPECT_EQ(sessions.activeSessions().size(), 2);
}

TEST_F(SessionManagerTest, TheSharedListIsWrittenWhenTheApplicationQuits)
{
    SessionManager& shared = SessionManager::shared();
    const VideoOpenRequest open = request("/v/at-quit.mp4", 3);
    shared.add(open);
    QSignalSpy saved(&shared, &SessionManager::saved);
    // What the application object emits when its event loop ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(SessionManager(shared.sessionFilePath()).activeSessions().contains(open));

    // The windows close while the application goes down: their entries stay for the next start.
    shared.updateStartTime(open.id, 9);
    shared.remove(open.id);
    EXPECT_FALSE(shared.hasPendingSave());
    QTest::qWait(2500);
    EXPECT_EQ(saved.count(), 1);
    const QList<VideoOpenRequest> next = SessionManager(shared.sessionFilePath()).activeSessions();
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next.first(), open);
}

TEST_F(SessionManagerTest, ChangesThatNeverStopAreStillWrittenWithinTheLongestWait)
{
    // A playing window moves its start time every second, sooner than the save waits for quiet: the
    // file must not stay as it was for as long as something plays.
    constexpr int kQuietWait = 60000;
    constexpr int kLongestWait = 400;
    SessionManager sessions(path, kQuietWait, kLongestWait);
    QSignalSpy saved(&sessions, &SessionManager::saved);
    const VideoOpenRequest playing = request("/videos/playing.mp4", qint64(0));
    sessions.add(playing);
    qint64 seconds = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { sessions.updateStartTime(playing.id, ++seconds); });
    ticks.start(20);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return saved.count() >= 2; }, 20000))
        << "written while the changes go on";
    ticks.stop();
    const QList<VideoOpenRequest> written = SessionManager(path).activeSessions();
    ASSERT_EQ(written.size(), 1);
    EXPECT_GT(written.first().startTime.value_or(0), 0) << "with a start time of the moment";
}
