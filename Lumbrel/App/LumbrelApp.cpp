// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/LumbrelApp.h"

#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Services/UpdaterController.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Platform/Background.h"
#include "Platform/WindowActivation.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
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
    QString problem; // why the name is too long to listen at, when it is
};

// The folder `path` as a folder of this user's alone, made when missing. Anyone may make a folder in
// /tmp, so one that is not a real folder of this user's, closed to everyone else, is refused.
bool usePrivateFolder(const QString& path, QString& problem)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        problem = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    struct stat status = {};
    if (::lstat(encoded.constData(), &status) != 0) {
        problem = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        problem = QStringLiteral("%1 is not a folder of this user's alone").arg(path);
        return false;
    }
    return true;
}

// One socket per library: the folder that holds the session file names it. It lives in the runtime
// folder; where that is too deep for a socket's address, in a short folder of this user's instead.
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

SocketPlace socketPlace()
{
    const QByteArray folder = QDir(DatabaseManager::appSupportDirectory()).absolutePath().toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    const QString preferred = runtime + QStringLiteral("/lumbrel-") + hash + QStringLiteral(".sock");
    if (QFile::encodeName(preferred).size() <= kLongestSocketPath) {
        return {preferred, {}};
    }
    const QString shortFolder = QStringLiteral("/tmp/lumbrel-%1").arg(::geteuid());
    QString problem;
    if (usePrivateFolder(shortFolder, problem)) {
        return {shortFolder + QLatin1Char('/') + hash + QStringLiteral(".sock"), {}};
    }
    return {preferred, QStringLiteral("its path is longer than the %1 bytes a socket's address holds, and %2")
                           .arg(kLongestSocketPath)
                           .arg(problem)};
}

// The write end is used from the signal handler: only async-signal-safe calls there.
int signalPipe[2] = {-1, -1};

// The instance lock: the open file of the flock, kept open (and so held) until the process ends.
int instanceLock = -1;
// The lock file cannot be made (a folder without write access): starts go on without it, as the
// hand-over alone allows.
bool instanceLockUnusable = false;

bool takeInstanceLock()
{
    if (instanceLock >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(LumbrelApp::lockFileName());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcApp) << "cannot open the instance lock" << path << ::strerror(errno);
        instanceLockUnusable = true;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    instanceLock = fd;
    return true;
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
    QString name = serverName();
    name.chop(int(qstrlen(".sock")));
    return name + QStringLiteral(".lock");
}

LumbrelApp::Claim LumbrelApp::claimInstance(int patienceMs, Request request)
{
    QDeadlineTimer deadline(patienceMs);
    for (;;) {
        if (takeInstanceLock()) {
            return Claim::primary;
        }
        if (handOverToRunningInstance(1000, request)) {
            return Claim::handedOver;
        }
        if (instanceLockUnusable) {
            return Claim::primary;
        }
        // The holder can never listen where something else holds the socket's name: no use waiting.
        if (const QString blocked = notASocket(serverName()); !blocked.isEmpty()) {
            qCWarning(lcApp).noquote()
                << "cannot reach the running instance at" << serverName() + ":" << blocked;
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
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs)) {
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
    m_server = new QLocalServer(this);
    // Only this user may ask.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const SocketPlace place = socketPlace();
    if (!m_server->listen(place.name)) {
        if (const QString blocked = notASocket(place.name); !blocked.isEmpty()) {
            qCWarning(lcApp).noquote() << "cannot listen for later starts at" << place.name + ":" << blocked;
            return;
        }
        // Left behind by an instance that did not end cleanly. Only the lock holder may remove it:
        // anyone else would delete a live instance's socket.
        if (!takeInstanceLock() && !instanceLockUnusable) {
            qCWarning(lcApp) << "another instance holds this library; not listening for later starts";
            return;
        }
        QLocalServer::removeServer(place.name);
        if (!m_server->listen(place.name)) {
            qCWarning(lcApp).noquote() << "cannot listen for later starts at" << place.name + ":"
                                       << (place.problem.isEmpty() ? m_server->errorString() : place.problem);
            return;
        }
    }
    qCDebug(lcApp).noquote() << "listening for later starts at" << place.name;
    connect(m_server, &QLocalServer::newConnection, this, &LumbrelApp::answer);
}

void LumbrelApp::answer()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Bytes past a request's length are not even read from the connection.
        socket->setReadBufferSize(kLongestRequest);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
                m_registry->openLibraryWindow();
                guarded->write(kShowAnswer);
                guarded->flush();
            } else if (const std::optional<QString> token = activationTokenOf(request)) {
                qCDebug(lcApp).noquote()
                    << "a later start asked for the library window"
                    << (token->isEmpty() ? "without an activation token" : "with its activation token");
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
