// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The application as a whole: the program started headless opens its library window, a second start
// hands over to the first, and every way of quitting writes the open player windows to session.json
// exactly once.
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using Lumbrel::VideoOpenRequest;

namespace
{

// Counts the writes of a file that exists: replacements (an atomic write renames its finished copy
// over it) and plain writes.
class FileWrites
{
public:
    FileWrites(const QString& folder, QString name) : m_name(std::move(name))
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWrites() { ::close(m_fd); }

    int count()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && QString::fromLocal8Bit(event->name) == m_name) {
                    ++m_count;
                }
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    QString m_name;
    int m_fd = -1;
    int m_count = 0;
};

QList<VideoOpenRequest> readSessions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<VideoOpenRequest> list;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        if (auto request = VideoOpenRequest::fromJson(value.toObject())) {
            list.append(*request);
        }
    }
    return list;
}

// What identifies a window of the list; the start time moves while a video plays.
QStringList identities(const QList<VideoOpenRequest>& requests)
{
    QStringList list;
    for (const VideoOpenRequest& request : requests) {
        list.append(request.id.toString() + " " + request.url.toString());
    }
    return list;
}

// One run of the program in a home folder of its own, its log lines collected.
class App
{
public:
    // `runtime`: the runtime folder, by default one in the home folder.
    explicit App(const QString& home, QString runtime = {})
    {
        if (runtime.isEmpty()) {
            runtime = home + "/run";
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", runtime);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_LOGGING_RULES", "lumbrel.windows.debug=true\nlumbrel.app.debug=true");
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += m_process.readAllStandardError(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_out += m_process.readAllStandardOutput(); });
    }
    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void setVariable(const QString& name, const QString& value)
    {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }
    void unsetVariable(const QString& name)
    {
        QProcessEnvironment env = m_process.processEnvironment();
        env.remove(name);
        m_process.setProcessEnvironment(env);
    }
    // The program may hold at most this many file descriptors at once.
    void limitDescriptors(rlim_t most)
    {
        m_process.setChildProcessModifier([most] {
            const rlimit limit{most, most};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    // How many file descriptors the program holds.
    int descriptorCount() const
    {
        return int(QDir(QString("/proc/%1/fd").arg(m_process.processId()))
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                       .size());
    }
    void start(const QStringList& arguments = {}) { m_process.start(LUMBREL_APP_BINARY, arguments); }
    // A whole start of the program (engine, windows, restored players) takes half a minute on a
    // loaded machine.
    bool waitForLog(const QString& text, int times = 1, int timeoutMs = 90000)
    {
        return TestSupport::waitFor([&] { return m_log.count(text.toUtf8()) >= times; }, timeoutMs);
    }
    int logCount(const QString& text) const { return int(m_log.count(text.toUtf8())); }
    bool finish(int timeoutMs = 60000)
    {
        return TestSupport::waitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Where the running program listens for later starts, as its log says.
    QString socketPath() const
    {
        const QByteArray marker = "listening for later starts at ";
        const qsizetype at = m_log.indexOf(marker);
        return at < 0 ? QString()
                      : QString::fromUtf8(m_log.mid(at + marker.size()).split('\n').first().trimmed());
    }
    // The program's resident memory in KiB, as the kernel counts it.
    qint64 residentKiB() const
    {
        QFile status(QString("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
        return -1;
    }
    QProcess& process() { return m_process; }
    QString log() const { return QString::fromUtf8(m_log + m_out); }

private:
    QProcess m_process;
    QByteArray m_log;
    QByteArray m_out;
};

const QString kLibraryWindowOpened = "opened a library window of QSize(1200, 800)";

// The name that the program's socket and lock take for the library in `appFolder`.
QString libraryHash(const QString& appFolder)
{
    const QByteArray folder = QDir(appFolder).absolutePath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
}
const QString kPlayerWindowOpened = "opened a player window";

class AppShellTest : public ::testing::Test
{
protected:
    QTemporaryDir home;
    QString appFolder() const { return home.path() + "/.local/share/Lumbrel"; }

    // A session of two player windows for real clips, as a previous run left it.
    QList<VideoOpenRequest> seedSession()
    {
        QDir().mkpath(appFolder());
        QList<VideoOpenRequest> requests;
        for (const char* name : {"first.mp4", "second.mp4"}) {
            const QString clip = home.filePath(name);
            EXPECT_TRUE(TestSupport::makeClip(
                clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "3"}));
            requests.append({QUuid::createUuid(), QUrl::fromLocalFile(clip), 1, std::nullopt});
        }
        QFile file(appFolder() + "/session.json");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Lumbrel::SessionManager::encode(requests));
        return requests;
    }
};

TEST_F(AppShellTest, OpensOneLibraryWindowAndASecondStartHandsOverToTheFirst)
{
    App first(home.path());
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();

    App second(home.path());
    second.start();
    ASSERT_TRUE(second.finish()) << second.log().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.logCount("opened a library window"), 0);

    ASSERT_TRUE(first.waitForLog("a later start asked for the library window")) << first.log().toStdString();
    EXPECT_EQ(first.logCount("opened a library window"), 1);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

// The desktop entry's "New Window": a second library window in the running program, none in the start
// that asked; without a running program the start opens its first window, as a plain start does.
TEST_F(AppShellTest, ANewWindowStartOpensAnotherLibraryWindowInTheRunningProgram)
{
    App first(home.path());
    first.start({"--new-window"});
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();

    App second(home.path());
    second.start({"--new-window"});
    ASSERT_TRUE(second.finish()) << second.log().toStdString();
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.logCount("opened a library window"), 0);

    ASSERT_TRUE(first.waitForLog("a later start asked for a new library window"))
        << first.log().toStdString();
    ASSERT_TRUE(first.waitForLog("opened a library window", 2)) << first.log().toStdString();

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

TEST_F(AppShellTest, TwoStartsAtTheSameMomentLeaveExactlyOneProgram)
{
    // Both used to find no one to hand over to; the one that lost the race to listen then deleted
    // the other's live socket and ran beside it.
    for (int trial = 0; trial < 20; ++trial) {
        App first(home.path());
        App second(home.path());
        first.start();
        second.start();
        App* apps[] = {&first, &second};
        auto running = [&] {
            int count = 0;
            for (App* app : apps) {
                count += app->process().state() != QProcess::NotRunning;
            }
            return count;
        };
        // One has opened its window, and the other has handed over to it and ended.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] {
                return running() == 1 &&
                       first.logCount(kLibraryWindowOpened) + second.logCount(kLibraryWindowOpened) == 1;
            },
            30000))
            << "trial " << trial << "\n"
            << first.log().toStdString() << "\n"
            << second.log().toStdString();
        App& survivor = first.process().state() != QProcess::NotRunning ? first : second;
        App& handedOver = &survivor == &first ? second : first;
        EXPECT_EQ(handedOver.process().exitCode(), 0) << trial;
        EXPECT_EQ(handedOver.logCount("opened a library window"), 0) << trial;
        ASSERT_TRUE(survivor.waitForLog("a later start asked for the library window")) << trial;

        // The survivor still answers: its socket is in place.
        App third(home.path());
        third.start();
        ASSERT_TRUE(third.finish(15000)) << trial;
        EXPECT_EQ(third.process().exitCode(), 0) << trial << third.log().toStdString();
        EXPECT_EQ(third.logCount("opened a library window"), 0) << trial;

        survivor.signal(SIGTERM);
        ASSERT_TRUE(survivor.finish()) << trial;
        EXPECT_EQ(survivor.process().exitCode(), 0) << trial;
    }
}

TEST_F(AppShellTest, ASecondStartHandsOverAlsoWithARuntimeFolderTooDeepForASocketAddress)
{
    // A socket's address holds 107 bytes: the runtime folder's own path is longer than that.
    QString runtime = home.path() + "/run";
    while (runtime.toUtf8().size() <= 110) {
        runtime += "/deeper-runtime-folder";
    }
    App first(home.path(), runtime);
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
    ASSERT_TRUE(first.waitForLog("listening for later starts at")) << first.log().toStdString();
    EXPECT_LE(first.socketPath().toUtf8().size(), 107) << first.socketPath().toStdString();
    EXPECT_EQ(first.logCount("cannot listen"), 0) << first.log().toStdString();

    App second(home.path(), runtime);
    second.start();
    ASSERT_TRUE(second.finish()) << second.log().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
    EXPECT_EQ(second.logCount("opened a library window"), 0) << second.log().toStdString();
    ASSERT_TRUE(first.waitForLog("a later start asked for the library window")) << first.log().toStdString();
    EXPECT_EQ(first.logCount("opened a library window"), 1);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

// A folder where the program's socket goes: the first start says so and leaves it, a second start says
// why it cannot reach the first at once instead of waiting for it.
TEST_F(AppShellTest, AFolderAtTheSocketsPathIsSaidAndASecondStartDoesNotWait)
{
    const QByteArray folder = QDir(appFolder()).absolutePath().toUtf8();
    const QString socket =
        home.path() + "/run/lumbrel-" +
        QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16)) +
        ".sock";
    ASSERT_TRUE(QDir().mkpath(socket));
    ASSERT_TRUE(TestSupport::writeFile(socket + "/kept", "the user's own file"));

    App first(home.path());
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
    ASSERT_TRUE(
        first.waitForLog("cannot listen for later starts at " + socket + ": a folder is in its place"))
        << first.log().toStdString();
    EXPECT_EQ(first.logCount("Unknown error"), 0) << first.log().toStdString();

    QElapsedTimer clock;
    clock.start();
    App second(home.path());
    second.start();
    ASSERT_TRUE(second.finish()) << second.log().toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(second.process().exitCode(), 1);
    EXPECT_EQ(
        second.logCount("cannot reach the running instance at " + socket + ": a folder is in its place"), 1)
        << second.log().toStdString();
    EXPECT_EQ(second.logCount("opened a library window"), 0);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_TRUE(QFileInfo(socket).isDir());
    EXPECT_TRUE(QFileInfo::exists(socket + "/kept"));
}

// A connection to the program's socket, as anything of this user's could open one.
class RawConnection
{
public:
    explicit RawConnection(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        if (m_fd < 0 || encoded.size() >= qsizetype(sizeof address.sun_path)) {
            return;
        }
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        // Bounds on every call, so that a program that neither reads nor drops fails the test
        // instead of hanging it.
        const timeval bound{60, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool connected() const { return m_connected; }
    // Writes up to `total` bytes without a newline; how many the program took before it dropped the
    // connection.
    qint64 flood(qint64 total)
    {
        const QByteArray chunk(64 * 1024, 'x');
        qint64 sent = 0;
        while (sent < total) {
            const ssize_t got = ::send(m_fd, chunk.constData(),
                                       size_t(std::min<qint64>(chunk.size(), total - sent)), MSG_NOSIGNAL);
            if (got <= 0) {
                break;
            }
            sent += got;
        }
        return sent;
    }
    bool send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // All the program answers until it closes the connection (or the bound).
    QByteArray answer()
    {
        QByteArray all;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0 && all.size() < 4096) {
            all.append(buffer, got);
        }
        return all;
    }
    // True when the program closed the connection (a read comes back empty or reset) before the
    // bound.
    bool dropped()
    {
        char byte = 0;
        const ssize_t got = ::recv(m_fd, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST_F(AppShellTest, TheSocketDropsOverlongAndSilentConnectionsAndStillAnswers)
{
    App first(home.path());
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
    ASSERT_TRUE(first.waitForLog("listening for later starts at")) << first.log().toStdString();
    const QString path = first.socketPath();
    const qint64 before = first.residentKiB();
    ASSERT_GT(before, 0);

    // 50 MB without a newline: the connection goes long before, and the memory stays where it was.
    constexpr qint64 kFlood = 50LL * 1024 * 1024;
    {
        RawConnection flood(path);
        ASSERT_TRUE(flood.connected()) << path.toStdString();
        const qint64 taken = flood.flood(kFlood);
        EXPECT_LT(taken, kFlood) << "the program read the whole flood";
        EXPECT_TRUE(flood.dropped());
        ASSERT_TRUE(first.waitForLog("dropped a connection that sent an overlong request"))
            << first.log().toStdString();
    }
    EXPECT_LT(first.residentKiB() - before, 20 * 1024) << "from " << before << " KiB";

    // A connection that never says anything is dropped too.
    {
        RawConnection silent(path);
        ASSERT_TRUE(silent.connected());
        EXPECT_TRUE(silent.dropped());
        ASSERT_TRUE(first.waitForLog("dropped a connection that sent no request in time"))
            << first.log().toStdString();
    }

    // A proper later start is still answered.
    App second(home.path());
    second.start();
    ASSERT_TRUE(second.finish()) << second.log().toStdString();
    EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
    EXPECT_EQ(second.logCount("opened a library window"), 0);
    ASSERT_TRUE(first.waitForLog("a later start asked for the library window")) << first.log().toStdString();

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

TEST_F(AppShellTest, ASecondStartPassesOnItsActivationTokenAndAMalformedOneIsRefused)
{
    App first(home.path());
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
    ASSERT_TRUE(first.waitForLog("listening for later starts at")) << first.log().toStdString();

    // A launcher's token goes over; one that is not a token (a space in it) stays behind, and the
    // start still hands over.
    const struct {
        const char* token;
        const char* heard;
    } starts[] = {{"kwin-1234_abcDEF.5", "asked for the library window with its activation token"},
                  {"two words", "asked for the library window without an activation token"}};
    for (const auto& start : starts) {
        App second(home.path());
        second.setVariable("XDG_ACTIVATION_TOKEN", start.token);
        second.start();
        ASSERT_TRUE(second.finish()) << second.log().toStdString();
        EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
        EXPECT_EQ(second.logCount("opened a library window"), 0);
        EXPECT_TRUE(first.waitForLog(start.heard)) << start.token << ": " << first.log().toStdString();
    }

    // Whatever else writes to the socket is no request: it is neither answered nor shown.
    const QString path = first.socketPath();
    for (const QByteArray& line :
         {QByteArray("show two words\n"), QByteArray("show \x01\x7f\n"), QByteArray("show \n"),
          "show " + QByteArray(201, 'x') + "\n", QByteArray("showing\n")}) {
        RawConnection raw(path);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send(line));
        EXPECT_EQ(raw.answer(), QByteArray()) << line.toStdString();
    }
    EXPECT_EQ(first.logCount("a later start asked for the library window"), 2);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

TEST_F(AppShellTest, QuitSignalsSaveTheRestoredPlayerWindowsOnce)
{
    for (const int number : {SIGTERM, SIGINT}) {
        const QList<VideoOpenRequest> requests = seedSession();
        App app(home.path());
        app.start();
        ASSERT_TRUE(app.waitForLog(kPlayerWindowOpened, 2)) << app.log().toStdString();

        FileWrites writes(appFolder(), "session.json");
        app.signal(number);
        ASSERT_TRUE(app.finish()) << number;
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << number;
        EXPECT_EQ(app.process().exitCode(), 0) << number;
        EXPECT_EQ(writes.count(), 1) << number << app.log().toStdString();
        EXPECT_EQ(identities(readSessions(appFolder() + "/session.json")), identities(requests)) << number;
        EXPECT_FALSE(app.log().contains("Failed to save session")) << app.log().toStdString();
    }
}

// In this process: the application object the program runs, quit from its menu.
TEST(AppQuitTest, QuittingWithTwoPlayerWindowsWritesBothOnce)
{
    Lumbrel::SessionManager& sessions = Lumbrel::SessionManager::shared();
    for (const VideoOpenRequest& request : QList<VideoOpenRequest>(sessions.activeSessions())) {
        sessions.remove(request.id);
    }
    const QString clip = TestSupport::homeFolder() + "/clip.mp4";
    ASSERT_TRUE(
        TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "3"}));
    const QList<VideoOpenRequest> requests{
        {QUuid::createUuid(), QUrl::fromLocalFile(clip), std::nullopt, std::nullopt},
        {QUuid::createUuid(), QUrl::fromLocalFile(clip), 20, QString("v2")}};
    for (const VideoOpenRequest& request : requests) {
        sessions.add(request);
    }

    Lumbrel::LumbrelApp app;
    ASSERT_TRUE(app.start());
    for (const VideoOpenRequest& request : requests) {
        ASSERT_TRUE(app.registry().openPlayerWindow(request));
    }
    EXPECT_EQ(app.registry().playerWindowCount(), 2);

    // A file from an earlier run: every later write replaces it. Delayed saves of the changes so far
    // (the windows' own) are done before the count starts.
    sessions.saveNow();
    ASSERT_TRUE(TestSupport::waitFor([&] { return !sessions.hasPendingSave(); }, 20000));
    FileWrites writes(Lumbrel::DatabaseManager::appSupportDirectory(), "session.json");
    QTimer::singleShot(100, &app, [&] { app.registry().quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(identities(readSessions(sessions.sessionFilePath())), identities(requests));
    // The windows were still open when the list was saved.
    EXPECT_EQ(app.registry().playerWindowCount(), 2);
}

// What a test puts where a file of the program's goes: a FIFO, a link to a file of the test's own, or a
// folder. Each is left exactly as it was.
enum class Stand { fifo, link, folder };

const char* standName(Stand stand)
{
    return stand == Stand::fifo ? "a FIFO" : stand == Stand::link ? "a link" : "a folder";
}

void makeStandIn(Stand stand, const QString& path, const QString& linkTarget)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (stand) {
    case Stand::fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << std::strerror(errno);
        break;
    case Stand::link:
        ASSERT_TRUE(TestSupport::writeFile(linkTarget, "[General]\nvideosFolder=/the/test/own/file\n"));
        ASSERT_TRUE(QFile::link(linkTarget, path));
        break;
    case Stand::folder:
        ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        break;
    }
}

void expectStandInKept(Stand stand, const QString& path, const QString& linkTarget)
{
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    switch (stand) {
    case Stand::fifo:
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        break;
    case Stand::link: {
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(QFile::symLinkTarget(path), linkTarget);
        QFile target(linkTarget);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), "[General]\nvideosFolder=/the/test/own/file\n");
        break;
    }
    case Stand::folder:
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
        break;
    }
}

// The settings file and the instance lock file as something that is no file of the program's: the
// start says so in one line and goes on (with the default settings; without the lock, the socket alone
// keeps it the one instance), a later start still hands over, and the thing is left as it was.
TEST_F(AppShellTest, SettingsAndLockFilesThatAreNoFilesOfOursAreSaidAndTheStartGoesOn)
{
    const QString lock = home.path() + "/run/lumbrel-" + libraryHash(appFolder()) + ".lock";
    const QString settings = home.path() + "/.config/Lumbrel/Lumbrel.conf";
    const struct {
        const char* file;
        QString path;
        QString said;
    } files[] = {{"settings", settings, "Settings: \u201C" + settings + "\u201D "},
                 {"lock", lock, "the instance lock \u201C" + lock + "\u201D "}};
    for (const auto& file : files) {
        for (const Stand stand : {Stand::fifo, Stand::link, Stand::folder}) {
            SCOPED_TRACE(std::string(file.file) + " as " + standName(stand));
            const QString target = home.path() + "/the-test-own-file";
            // The lock file an earlier start left.
            QFile::remove(file.path);
            makeStandIn(stand, file.path, target);
            App first(home.path());
            first.start();
            ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
            EXPECT_EQ(first.log().count(file.said), 1) << first.log().toStdString();
            EXPECT_EQ(first.log().count("; it is left alone"), 1) << first.log().toStdString();

            App second(home.path());
            second.start();
            ASSERT_TRUE(second.finish()) << second.log().toStdString();
            EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
            EXPECT_EQ(second.logCount("opened a library window"), 0);
            ASSERT_TRUE(first.waitForLog("a later start asked for the library window"))
                << first.log().toStdString();

            first.signal(SIGTERM);
            ASSERT_TRUE(first.finish());
            EXPECT_EQ(first.process().exitCode(), 0);
            expectStandInKept(stand, file.path, target);
            QDir(file.path).removeRecursively();
            QFile::remove(file.path);
            QFile::remove(target);
        }
    }
}

// A listening socket made as another user (the user nobody) makes it: it answers nothing, and whether
// anyone connected is seen in what it has waiting.
class ForeignSocket
{
public:
    explicit ForeignSocket(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        m_listening = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(m_fd, 16) == 0 && ::chown(encoded.constData(), kNobody, kNobody) == 0;
    }
    ~ForeignSocket() { ::close(m_fd); }
    bool listening() const { return m_listening; }
    bool connectedTo()
    {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }
    static constexpr uid_t kNobody = 65534;

private:
    int m_fd = -1;
    bool m_listening = false;
};

bool makeForeign(const QString& path)
{
    return ::chown(QFile::encodeName(path).constData(), ForeignSocket::kNobody, ForeignSocket::kNobody) == 0;
}

// Another user's lock and socket where the program's would go, outside a runtime folder of this user's:
// they are never asked or believed. Where a private folder of this user's can hold the program's own,
// it runs there; where none can, the start ends with one line that says why, not with success.
TEST_F(AppShellTest, AnotherUsersLockAndSocketAreNeverBelieved)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Making files of another user takes root.";
    }
    const QString hash = libraryHash(appFolder());
    const uid_t me = ::geteuid();
    enum class Case { foreignFallbackFolder, foreignRuntimeFolder, foreignFilesInOurFolder };
    for (const Case c :
         {Case::foreignFallbackFolder, Case::foreignRuntimeFolder, Case::foreignFilesInOurFolder}) {
        SCOPED_TRACE(int(c));
        const TestSupport::SocketFolder temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString fallback = temporary.path() + QString("/lumbrel-%1").arg(me);
        const QString runtime = home.path() + "/foreign-run";
        // Where the other user's lock and socket are.
        const QString stem =
            c == Case::foreignRuntimeFolder ? runtime + "/lumbrel-" + hash : fallback + "/" + hash;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(stem).absolutePath()));
        ::chmod(QFile::encodeName(QFileInfo(stem).absolutePath()).constData(), 0700);
        ASSERT_TRUE(TestSupport::writeFile(stem + ".lock", ""));
        ASSERT_TRUE(makeForeign(stem + ".lock"));
        ForeignSocket foreign(stem + ".sock");
        ASSERT_TRUE(foreign.listening());
        if (c != Case::foreignFilesInOurFolder) {
            ASSERT_TRUE(makeForeign(QFileInfo(stem).absolutePath()));
        }

        App first(home.path());
        first.setVariable("TMPDIR", temporary.path());
        if (c == Case::foreignRuntimeFolder) {
            first.setVariable("XDG_RUNTIME_DIR", runtime);
        } else {
            first.unsetVariable("XDG_RUNTIME_DIR");
        }
        first.start();
        if (c == Case::foreignRuntimeFolder) {
            // A private folder of this user's in the temporary folder, made for it.
            ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
            ASSERT_TRUE(first.waitForLog("listening for later starts at " + fallback + "/" + hash + ".sock"))
                << first.log().toStdString();
            struct stat info = {};
            ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &info), 0);
            EXPECT_EQ(info.st_uid, me);
            EXPECT_EQ(info.st_mode & 0777, 0700u);

            App second(home.path());
            second.setVariable("TMPDIR", temporary.path());
            second.setVariable("XDG_RUNTIME_DIR", runtime);
            second.start();
            ASSERT_TRUE(second.finish()) << second.log().toStdString();
            EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
            ASSERT_TRUE(first.waitForLog("a later start asked for the library window"))
                << first.log().toStdString();
            first.signal(SIGTERM);
            ASSERT_TRUE(first.finish());
            EXPECT_EQ(first.process().exitCode(), 0);
        } else {
            ASSERT_TRUE(first.finish()) << first.log().toStdString();
            EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(first.process().exitCode(), 1) << first.log().toStdString();
            EXPECT_EQ(first.logCount("lumbrel: "), 1) << first.log().toStdString();
            const QString said = c == Case::foreignFallbackFolder
                                     ? "lumbrel: cannot reach or be the running Lumbrel: " + fallback +
                                           " is not a folder of this user's alone\n"
                                     : "lumbrel: cannot listen for later starts at " + stem +
                                           ".sock (a socket of another user is in its place";
            EXPECT_EQ(first.logCount(said), 1) << first.log().toStdString();
            EXPECT_EQ(first.logCount("opened a library window"), 0);
        }
        EXPECT_FALSE(foreign.connectedTo()) << "the other user's socket was asked";
        for (const char* suffix : {".lock", ".sock"}) {
            struct stat info = {};
            ASSERT_EQ(::lstat(QFile::encodeName(stem + suffix).constData(), &info), 0) << suffix;
            EXPECT_EQ(info.st_uid, ForeignSocket::kNobody) << suffix;
        }
    }
}

// A thousand and more connections that say nothing, under a descriptor limit below their number: the
// program keeps a few dozen at once, keeps listening, says so once, and a later start hands over.
TEST_F(AppShellTest, AFloodOfConnectionsUnderALowDescriptorLimitLeavesTheSocketAnswering)
{
    constexpr rlim_t kLimit = 256;
    App first(home.path());
    first.limitDescriptors(kLimit);
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
    ASSERT_TRUE(first.waitForLog("listening for later starts at")) << first.log().toStdString();
    const QString path = first.socketPath();

    std::vector<std::unique_ptr<RawConnection>> flood;
    int connected = 0;
    for (int i = 0; i < 1100; ++i) {
        flood.push_back(std::make_unique<RawConnection>(path));
        connected += flood.back()->connected();
    }
    EXPECT_EQ(connected, 1100);
    ASSERT_TRUE(first.waitForLog("connections at once to the socket for later starts"))
        << first.log().toStdString();
    EXPECT_LT(first.descriptorCount(), int(kLimit));
    EXPECT_TRUE(QFileInfo::exists(path));

    App second(home.path());
    second.start();
    ASSERT_TRUE(second.finish()) << second.log().toStdString();
    EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
    EXPECT_EQ(second.logCount("opened a library window"), 0);
    ASSERT_TRUE(first.waitForLog("a later start asked for the library window")) << first.log().toStdString();
    EXPECT_EQ(first.logCount("connections at once to the socket for later starts"), 1);
    EXPECT_EQ(first.process().state(), QProcess::Running);

    flood.clear();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

// The temporary files of writes cut short by a kill, left in the program's folders, go at the next start:
// only the program's own names, only regular files; everything else stays.
TEST_F(AppShellTest, TheNextStartRemovesTheTemporaryFilesOfCutWrites)
{
    const QString thumbnails = appFolder() + "/thumbnails";
    ASSERT_TRUE(QDir().mkpath(thumbnails));
    const QStringList leftovers{
        appFolder() + "/session.json.1x2k9ab.tmp", appFolder() + "/searchable-index.json.zz81.tmp",
        appFolder() + "/library.db-lengths.0.tmp", thumbnails + "/ab12.png.k3j4l5m6.tmp"};
    const QStringList kept{appFolder() + "/notes.tmp",
                           appFolder() + "/session.json.tmp",
                           appFolder() + "/session.json.ABC.tmp",
                           appFolder() + "/other.json.k3j.tmp",
                           appFolder() + "/ab12.png.k3j4.tmp",
                           thumbnails + "/ab12.jpg.k3j4.tmp"};
    for (const QString& file : leftovers + kept) {
        ASSERT_TRUE(TestSupport::writeFile(file, "cut short"));
    }
    // A link and a folder under a leftover's name are not files of the program's.
    const QString ownFile = home.path() + "/own-file";
    ASSERT_TRUE(TestSupport::writeFile(ownFile, "the user's"));
    const QString link = appFolder() + "/session.json.abc.tmp";
    ASSERT_TRUE(QFile::link(ownFile, link));
    const QString folder = thumbnails + "/x.png.abc.tmp";
    ASSERT_TRUE(QDir().mkpath(folder));

    App first(home.path());
    first.start();
    ASSERT_TRUE(first.waitForLog(kLibraryWindowOpened)) << first.log().toStdString();
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return std::none_of(leftovers.begin(), leftovers.end(),
                                [](const QString& f) { return QFileInfo::exists(f); });
        },
        60000))
        << first.log().toStdString();
    for (const QString& file : kept) {
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    QFile own(ownFile);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), "the user's");

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
}

} // namespace
