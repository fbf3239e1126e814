// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/ScreenSaverInhibitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace Lumbrel
{

namespace
{
// Quiet by default, as a desktop program's terminal is: only the one warning that the screen may blank
// shows; QT_LOGGING_RULES="lumbrel.screensaver.debug=true" shows the rest.
Q_LOGGING_CATEGORY(lcScreenSaver, "lumbrel.screensaver", QtWarningMsg)
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject* parent)
    : ScreenSaverInhibitor(QDBusConnection::sessionBus(), parent)
{
    // The release is sent at quit; a process that ends without it still lets go, as the desktop drops
    // the inhibitions of a client that leaves the bus.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &ScreenSaverInhibitor::finish);
    }
}

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_sources)) {
        disconnect(connection);
    }
    m_sources.clear();
    if (m_state == State::held) {
        release();
    }
}

ScreenSaverInhibitor& ScreenSaverInhibitor::shared()
{
    static ScreenSaverInhibitor* inhibitor = new ScreenSaverInhibitor();
    return *inhibitor;
}

void ScreenSaverInhibitor::setKeepAwake(const QObject* source, bool keepAwake)
{
    if (!source || keepAwake == m_sources.contains(source)) {
        return;
    }
    if (keepAwake) {
        m_sources.insert(
            source, connect(source, &QObject::destroyed, this, [this, source] { forgetSource(source); }));
    } else {
        disconnect(m_sources.take(source));
    }
    update();
}

void ScreenSaverInhibitor::forgetSource(const QObject* source)
{
    if (m_sources.remove(source) > 0) {
        update();
    }
}

void ScreenSaverInhibitor::finish()
{
    m_finished = true;
    // A grant still on its way would arrive after the event loop has ended, and never be given back:
    // it is awaited (each call's own time-out bounds the wait) and released.
    while (m_state == State::requesting && m_pending) {
        QDBusPendingCallWatcher* watcher = m_pending;
        watcher->waitForFinished();
        handlePending(watcher);
    }
    update();
}

void ScreenSaverInhibitor::update()
{
    const bool wanted = isRequested();
    switch (m_state) {
    case State::idle:
        if (wanted) {
            request();
        }
        break;
    case State::held:
        if (!wanted) {
            release();
        }
        break;
    case State::requesting:
        // The answer decides: a grant that is no longer wanted is released at once.
        break;
    case State::failed:
        // No new attempt while the same playing goes on; the next one tries again.
        if (!wanted) {
            m_state = State::idle;
        }
        break;
    }
}

void ScreenSaverInhibitor::request()
{
    if (!m_bus.isConnected()) {
        failed(QStringLiteral("there is no session bus"));
        return;
    }
    m_state = State::requesting;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverInterface, QStringLiteral("Inhibit"));
    call << kApplicationName << kReason;
    await(m_bus.asyncCall(call, kReplyTimeoutMs), [this](const QDBusPendingCall& call) {
        const QDBusPendingReply<uint> reply = call;
        if (reply.isError()) {
            qCDebug(lcScreenSaver) << "the screen saver did not answer:" << reply.error().message();
            requestFromPortal();
            return;
        }
        granted(Holder::screenSaver, reply.value(), QString());
    });
}

void ScreenSaverInhibitor::await(const QDBusPendingCall& call,
                                 std::function<void(const QDBusPendingCall&)> handle)
{
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    m_pending = watcher;
    m_handlePending = std::move(handle);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] { handlePending(watcher); });
}

void ScreenSaverInhibitor::handlePending(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    // Already handled at quit.
    if (m_pending != watcher) {
        return;
    }
    m_pending = nullptr;
    const auto handle = std::move(m_handlePending);
    handle(*watcher);
}

void ScreenSaverInhibitor::requestFromPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface,
                                                       QStringLiteral("Inhibit"));
    call << QString() << kPortalIdleFlag << QVariantMap{{QStringLiteral("reason"), kReason}};
    await(m_bus.asyncCall(call, kReplyTimeoutMs), [this](const QDBusPendingCall& call) {
        const QDBusPendingReply<QDBusObjectPath> reply = call;
        if (reply.isError()) {
            failed(reply.error().message());
            return;
        }
        granted(Holder::portal, 0, reply.value().path());
    });
}

void ScreenSaverInhibitor::granted(Holder holder, uint cookie, const QString& handle)
{
    m_state = State::held;
    m_holder = holder;
    m_cookie = cookie;
    m_portalHandle = handle;
    qCDebug(lcScreenSaver) << "keeping the screen awake through"
                           << (holder == Holder::screenSaver ? kScreenSaverService : kPortalInterface);
    emit heldChanged(true);
    update();
}

void ScreenSaverInhibitor::failed(const QString& why)
{
    m_state = State::failed;
    if (!m_saidUnavailable) {
        m_saidUnavailable = true;
        qCWarning(lcScreenSaver).noquote()
            << "Neither the screen saver nor the desktop portal answers on the session bus (" + why +
                   "): the screen may blank while a video plays.";
    }
    emit unavailable();
    update();
}

void ScreenSaverInhibitor::release()
{
    QDBusMessage call;
    if (m_holder == Holder::screenSaver) {
        call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                              QStringLiteral("UnInhibit"));
        call << m_cookie;
    } else {
        call = QDBusMessage::createMethodCall(kPortalService, m_portalHandle, kPortalRequestInterface,
                                              QStringLiteral("Close"));
    }
    m_state = State::idle;
    m_cookie = 0;
    m_portalHandle.clear();
    if (m_finished) {
        // At quit a message only queued may never leave the process: the release is awaited, briefly.
        // (Should the desktop not answer in time, it still lets go once this process leaves the bus.)
        m_bus.call(call, QDBus::Block, kQuitReplyTimeoutMs);
    } else {
        // Nothing waits for the answer: a service that has gone has released the inhibition with it.
        m_bus.send(call);
    }
    qCDebug(lcScreenSaver) << "the screen may blank again";
    emit heldChanged(false);
    // Asked again meanwhile (a signal handler above): a new request.
    update();
}

} // namespace Lumbrel
