// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/LumbrelApp.h"

#include "Lumbrel/App/InstanceServer.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Services/SettingsWatcher.h"
#include "Lumbrel/Services/UpdaterController.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Platform/AtomicFile.h"
#include "Platform/Background.h"
#include "Platform/SideFile.h"
#include "Platform/WindowActivation.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef LUMBREL_VERSION
#define LUMBREL_VERSION ""
#endif

namespace Lumbrel
{

Q_LOGGING_CATEGORY(lcApp, "lumbrel.app", QtInfoMsg)

namespace
{

// "show\n", or "show <token>\n" with the later start's activation token (Wayland's xdg-activation).
const QByteArray kShowRequest = "show";
const QByteArray kNewWindowRequest = "new-window\n";
const QByteArray kShowAnswer = "ok\n";
constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";

// A request is one short line: a connection whose first line grows past this, or that sends none in
// time, is dropped, so that a stray writer can neither fill memory nor hold a connection open.
constexpr qint64 kLongestRequest = 256;
constexpr int kRequestPatienceMs = 5000;

// A Unix socket's address holds a path of at most this many bytes.
constexpr qsizetype kLongestSocketPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

struct SocketPlace {
    QString name;
    QString lock;
    // Why there is no place of this user's alone for them; the start then neither hands over nor
    // serves.
    QString refusal;
};

bool isPrivateFolder(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The folder `path` as a folder of this user's alone, made when missing. Anyone may make a folder in
// /tmp, so one that is not a real folder of this user's, closed to everyone else, is refused.
bool usePrivateFolder(const QString& path, QString& problem)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        problem = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    if (!isPrivateFolder(path)) {
        problem = QStringLiteral("%1 is not a folder of this user's alone").arg(path);
        return false;
    }
    return true;
}

// What holds the socket's name when it is not a socket (a folder, a file): never removed, since it is not
// ours; empty when the name is free or a socket.
QString notASocket(const QString& path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISSOCK(status.st_mode)) {
        return QString();
    }
    return S_ISDIR(status.st_mode) ? QStringLiteral("a folder is in its place")
                                   : QStringLiteral("something that is not a socket is in its place");
}

// A socket at the name that another user made: never connected to, never removed.
bool isForeignSocket(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid != ::geteuid();
}

// One socket per library: the folder that holds the session file names it. It lives in the runtime
// folder when that is this user's alone; otherwise (none set, another user's, one open to others, or too
// deep for a socket's address) in a short folder of this user's in the temporary folder, never under a
// shared folder's predictable names.
SocketPlace socketPlace()
{
    const QByteArray folder = QDir(DatabaseManager::appSupportDirectory()).absolutePath().toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
    const auto place = [](const QString& stem) {
        return SocketPlace{stem + QStringLiteral(".sock"), stem + QStringLiteral(".lock"), {}};
    };
    // Read here rather than through QStandardPaths, which warns on the terminal when it is unset.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        const QString stem = runtime + QStringLiteral("/lumbrel-") + hash;
        if (QFile::encodeName(stem + QStringLiteral(".sock")).size() <= kLongestSocketPath) {
            return place(stem);
        }
    }
    QStringList bases{QDir::tempPath()};
    if (bases.constFirst() != u"/tmp") {
        bases.append(QStringLiteral("/tmp"));
    }
    for (const QString& base : std::as_const(bases)) {
        const QString shortFolder = base + QStringLiteral("/lumbrel-%1").arg(::geteuid());
        const QString stem = shortFolder + QLatin1Char('/') + hash;
        if (QFile::encodeName(stem + QStringLiteral(".sock")).size() > kLongestSocketPath) {
            continue;
        }
        QString problem;
        if (!usePrivateFolder(shortFolder, problem)) {
            SocketPlace refused = place(stem);
            refused.refusal = problem;
            return refused;
        }
        return place(stem);
    }
    SocketPlace refused = place(QStringLiteral("/tmp/lumbrel-%1/").arg(::geteuid()) + hash);
    refused.refusal = QStringLiteral("no folder of this user's alone has a path short enough for a socket's "
                                     "address (%1 bytes)")
                          .arg(kLongestSocketPath);
    return refused;
}

// The write end is used from the signal handler: only async-signal-safe calls there.
int signalPipe[2] = {-1, -1};

// The instance lock: the open file of the flock, kept open (and so held) until the process ends.
int instanceLock = -1;
// The lock file cannot be used (a folder without write access, something not a file of this user's in
// its place): starts go on without it, as the hand-over and the socket's own name allow.
bool instanceLockUnusable = false;
// The socket, bound and listening, until the application takes it.
int listeningSocket = -1;
// Why this start can neither hand over nor run.
QString claimRefusal;

bool takeInstanceLock(const QString& lockPath)
{
    if (instanceLock >= 0) {
        return true;
    }
    if (instanceLockUnusable) {
        return false;
    }
    const QByteArray path = QFile::encodeName(lockPath);
    const auto unusable =
        [&](const QString& why) {
            qCWarning(lcApp).noquote()
                << QStringLiteral("the instance lock \u201C%1\u201D %2; it is left alone").arg(lockPath, why);
            instanceLockUnusable = true;
            return false;
        };
    // Never opened when it is no file of ours: a FIFO would hold the start, a link leads elsewhere,
    // and another user's lock is no proof of a running instance.
    if (const auto problem = Platform::sideFileProblem(lockPath)) {
        return unusable(*problem);
    }
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        return unusable(error == ELOOP ? QStringLiteral("is not a regular file but a link")
                                       : QStringLiteral("cannot be opened: ") +
                                             QString::fromLocal8Bit(::strerror(error)));
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return unusable(QStringLiteral("is not a regular file of this user"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    instanceLock = fd;
    return true;
}

// Whether a program answers at the socket: a refused connection means that nobody listens.
bool someoneListens(const QByteArray& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.constData(), size_t(address.size()));
    const bool listens =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno != ECONNREFUSED;
    ::close(fd);
    return listens;
}

enum class Bound { listening, taken, failed };

// Binds and listens at the socket's name. A socket of ours left there by an instance that did not end
// cleanly is replaced, by the lock holder, or without the lock when nobody answers at it: anyone else
// would delete a live instance's socket. What is not our socket is never removed.
Bound bindSocket(const QString& path, bool locked, QString& problem)
{
    const QByteArray address = QFile::encodeName(path);
    if (address.size() > kLongestSocketPath) {
        problem = QStringLiteral("its path is longer than the %1 bytes a socket's address holds")
                      .arg(kLongestSocketPath);
        return Bound::failed;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            problem = QString::fromLocal8Bit(::strerror(errno));
            return Bound::failed;
        }
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, address.constData(), size_t(address.size()));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            // Only this user may ask (the folder is this user's alone as well).
            ::chmod(address.constData(), 0600);
            if (::listen(fd, 64) != 0) {
                problem = QString::fromLocal8Bit(::strerror(errno));
                ::close(fd);
                ::unlink(address.constData());
                return Bound::failed;
            }
            listeningSocket = fd;
            return Bound::listening;
        }
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) {
            problem = QString::fromLocal8Bit(::strerror(error));
            return Bound::failed;
        }
        if (const QString blocked = notASocket(path); !blocked.isEmpty()) {
            problem = blocked;
            return Bound::failed;
        }
        if (isForeignSocket(path)) {
            problem = QStringLiteral("a socket of another user is in its place; it is left alone");
            return Bound::failed;
        }
        if (attempt > 0 || (!locked && someoneListens(address))) {
            break;
        }
        ::unlink(address.constData());
    }
    problem = QStringLiteral("another program listens there");
    return Bound::taken;
}

QByteArray showRequest(const QString& activationToken)
{
    if (!Platform::isActivationToken(activationToken)) {
        return kShowRequest + '\n';
    }
    return kShowRequest + ' ' + activationToken.toLatin1() + '\n';
}

// The activation token of a show request (empty when it has none); nothing for any other line.
std::optional<QString> activationTokenOf(const QByteArray& request)
{
    if (request == kShowRequest + '\n') {
        return QString();
    }
    if (!request.startsWith(kShowRequest + ' ') || !request.endsWith('\n')) {
        return std::nullopt;
    }
    const QString token = QString::fromLatin1(request.mid(kShowRequest.size() + 1).chopped(1));
    if (!Platform::isActivationToken(token)) {
        return std::nullopt;
    }
    return token;
}

void handleQuitSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

LumbrelApp::LumbrelApp(QObject* parent) : QObject(parent), m_engine(std::make_unique<QQmlApplicationEngine>())
{
    prepareQmlEngine(*m_engine);
    m_registry = std::make_unique<WindowRegistry>(*m_engine, SessionManager::shared());
    // Read while the library opens and the window is prepared.
    m_registry->prepareLibraryWindow();
}

LumbrelApp::~LumbrelApp()
{
    // The windows go before the engine that made them.
    m_registry.reset();
    m_engine.reset();
}

void LumbrelApp::configure()
{
    QGuiApplication::setOrganizationName(QStringLiteral("Lumbrel"));
    QGuiApplication::setApplicationName(QStringLiteral("Lumbrel"));
    QGuiApplication::setApplicationVersion(QStringLiteral(LUMBREL_VERSION));
    SettingsWatcher::checkSettingsFiles();
    // The desktop entry's name: Wayland compositors find the window's icon through it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumbrel.Lumbrel"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // Icons by their freedesktop names; the few the theme lacks come with the application.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor") {
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QStringLiteral(":/icons"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lumbrel.svg")));
}

void LumbrelApp::openLibraryInBackground()
{
    Platform::runInBackground([] { DatabaseManager::shared(); }, QThreadPool::globalInstance());
}

void LumbrelApp::removeLeftoversInBackground()
{
    timespec now = {};
    // The clock that files are stamped with, so that a file made just after this call is never older.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    Platform::runInBackground(
        [now] {
            const QString folder = DatabaseManager::appSupportDirectory();
            // The files the program replaces atomically there: its session, its published items, the
            // search index's row lengths, and the thumbnails.
            static const QStringList besideTheLibrary{QStringLiteral("session.json"),
                                                      QStringLiteral("searchable-index.json"),
                                                      QStringLiteral("library.db-lengths")};
            int removed = Platform::removeLeftoverTemporaries(
                folder, [](const QString& name) { return besideTheLibrary.contains(name); }, now);
            removed += Platform::removeLeftoverTemporaries(
                folder + QStringLiteral("/thumbnails"),
                [](const QString& name) { return name.endsWith(QLatin1String(".png")); }, now);
            if (removed > 0) {
                qCDebug(lcApp) << "removed" << removed << "temporary files left by cut writes";
            }
        },
        QThreadPool::globalInstance());
}

void LumbrelApp::connectSessionBusInBackground()
{
    // The accessibility bridge connects to the session bus when the first window's items ask for it,
    // and that starts D-Bus's own thread. Started while the OpenGL driver loads, a thread waits for the
    // dynamic loader's lock until the driver is in, and the GUI thread with it (50 ms and more): made
    // now, before the driver, the connection is there when the bridge asks.
    if (QGuiApplication::platformName() == u"xcb") {
        Platform::runInBackground([] { QDBusConnection::sessionBus(); }, QThreadPool::globalInstance());
    }
}

QString LumbrelApp::lockFileName()
{
    return socketPlace().lock;
}

QString LumbrelApp::claimProblem()
{
    return claimRefusal;
}

LumbrelApp::Claim LumbrelApp::claimInstance(int patienceMs, Request request)
{
    const SocketPlace place = socketPlace();
    const auto refuse = [](const QString& why) {
        claimRefusal = why;
        return Claim::refused;
    };
    if (!place.refusal.isEmpty()) {
        return refuse(QStringLiteral("cannot reach or be the running Lumbrel: ") + place.refusal);
    }
    QDeadlineTimer deadline(patienceMs);
    for (;;) {
        const bool locked = takeInstanceLock(place.lock);
        if (locked || instanceLockUnusable) {
            QString problem;
            const Bound bound =
                listeningSocket >= 0 ? Bound::listening : bindSocket(place.name, locked, problem);
            if (bound == Bound::listening) {
                qCDebug(lcApp).noquote() << "listening for later starts at" << place.name;
                return Claim::primary;
            }
            if (locked) {
                // The one instance all the same (the lock says so); later starts cannot reach it.
                qCWarning(lcApp).noquote()
                    << "cannot listen for later starts at" << place.name + ":" << problem;
                return Claim::primary;
            }
            if (bound == Bound::failed) {
                return refuse(
                    QStringLiteral("cannot listen for later starts at %1 (%2), and the instance lock "
                                   "cannot be used either")
                        .arg(place.name, problem));
            }
        }
        if (isForeignSocket(place.name)) {
            return refuse(QStringLiteral("cannot reach the running instance at %1: it is a socket of another "
                                         "user; it is left alone")
                              .arg(place.name));
        }
        if (handOverToRunningInstance(1000, request)) {
            return Claim::handedOver;
        }
        // The holder can never listen where something else holds the socket's name: no use waiting.
        if (const QString blocked = notASocket(place.name); !blocked.isEmpty()) {
            qCWarning(lcApp).noquote()
                << "cannot reach the running instance at" << place.name + ":" << blocked;
            return Claim::busy;
        }
        // The holder is starting (not listening yet) or quitting (no longer listening).
        if (deadline.hasExpired()) {
            return Claim::busy;
        }
        QThread::msleep(50);
    }
}

QString LumbrelApp::serverName()
{
    return socketPlace().name;
}

bool LumbrelApp::handOverToRunningInstance(int timeoutMs, Request request)
{
    const QString name = serverName();
    // Only a socket of this user's is asked, and only a program of this user's is believed.
    struct stat status = {};
    if (::lstat(QFile::encodeName(name).constData(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        return false;
    }
    // The launcher's token for this start: with it the running instance may take the focus.
    socket.write(request == Request::newLibraryWindow
                     ? kNewWindowRequest
                     : showRequest(qEnvironmentVariable(kActivationTokenVariable)));
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // The answer is as short as the request.
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kLongestRequest || !socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readLine(kLongestRequest) == kShowAnswer;
}

bool LumbrelApp::start()
{
    listen();
    installSignalHandlers();
    // The update checker exists once launching is done.
    UpdaterController::shared();
    return m_registry->openLibraryWindow() != nullptr;
}

void LumbrelApp::listen()
{
    if (listeningSocket < 0) {
        return; // said when the instance was claimed
    }
    m_server = new InstanceServer(listeningSocket, serverName(), this);
    listeningSocket = -1;
    connect(m_server, &InstanceServer::connection, this, &LumbrelApp::answer);
}

void LumbrelApp::answer(QLocalSocket* socket)
{
    // Bytes past a request's length are not even read from the connection.
    socket->setReadBufferSize(kLongestRequest);
    QPointer<QLocalSocket> guarded(socket);
    const auto drop = [guarded](const char* why) {
        if (guarded) {
            qCDebug(lcApp) << "dropped a connection that" << why;
            guarded->abort();
            guarded->deleteLater();
        }
    };
    QTimer::singleShot(kRequestPatienceMs, socket, [guarded, drop] {
        if (guarded && guarded->state() == QLocalSocket::ConnectedState) {
            drop("sent no request in time");
        }
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, guarded, drop] {
        if (!guarded) {
            return;
        }
        if (!guarded->canReadLine()) {
            if (guarded->bytesAvailable() >= kLongestRequest) {
                drop("sent an overlong request");
            }
            return;
        }
        const QByteArray request = guarded->readLine(kLongestRequest);
        if (request == kNewWindowRequest) {
            qCDebug(lcApp) << "a later start asked for a new library window";
            // The answer goes first: making the window can take longer than that start waits.
            guarded->write(kShowAnswer);
            guarded->flush();
            m_registry->openLibraryWindow();
        } else if (const std::optional<QString> token = activationTokenOf(request)) {
            qCDebug(lcApp).noquote() << "a later start asked for the library window"
                                     << (token->isEmpty() ? "without an activation token"
                                                          : "with its activation token");
            switch (m_registry->showLibraryWindow(*token)) {
            case Platform::WindowActivation::requested:
                break;
            case Platform::WindowActivation::withToken:
                qCDebug(lcApp) << "activated the library window with the token";
                break;
            case Platform::WindowActivation::demandedAttention:
                qCDebug(lcApp) << "the library window demands attention: the compositor takes no "
                                  "activation without a token it honours";
                break;
            }
            guarded->write(kShowAnswer);
            guarded->flush();
        }
        guarded->disconnectFromServer();
    });
}

void LumbrelApp::installSignalHandlers()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcApp) << "cannot watch for quit signals";
        return;
    }
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        qCDebug(lcApp) << "quit signal";
        m_registry->quit();
    });
    struct sigaction action = {};
    action.sa_handler = handleQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace Lumbrel
