// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QDBusPendingCall;
class QDBusPendingCallWatcher;

namespace Lumbrel
{

// Keeps the screen awake while a video plays. The video output is our own, so libvlc's inhibition
// never runs: the player windows say here whether they want the screen awake, and while any of them
// does one inhibition of the desktop's idle handling is held on the session bus,
// org.freedesktop.ScreenSaver.Inhibit, or the desktop portal's org.freedesktop.portal.Inhibit where
// only the portal answers (a sandbox). It is released when the last window stops asking and at quit.
// Calls never wait on the GUI thread, but for the release at quit (briefly); when no service answers,
// the log says so once and playback goes on.
class ScreenSaverInhibitor : public QObject
{
    Q_OBJECT
public:
    static inline const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
    static inline const QString kPortalRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
    // The portal's flag for idleness (screen blanking, locking, suspending when idle).
    static constexpr uint kPortalIdleFlag = 8;
    static constexpr int kReplyTimeoutMs = 5000;
    // How long the release at quit may hold the ending program.
    static constexpr int kQuitReplyTimeoutMs = 1000;
    // The application's name and the reason the desktop may show.
    static inline const QString kApplicationName = QStringLiteral("Lumbrel");
    static inline const QString kReason = QStringLiteral("Playing a video");

    // Over the session bus; releases at the application's quit.
    explicit ScreenSaverInhibitor(QObject* parent = nullptr);
    // Over a bus of the caller's own (tests use a private bus).
    explicit ScreenSaverInhibitor(QDBusConnection bus, QObject* parent = nullptr);
    ~ScreenSaverInhibitor() override;

    static ScreenSaverInhibitor& shared();

    // `source` (a player window) wants the screen kept awake, or no longer does. A source that is
    // destroyed no longer asks.
    void setKeepAwake(const QObject* source, bool keepAwake);
    // Some source asks now.
    bool isRequested() const { return !m_sources.isEmpty() && !m_finished; }
    // An inhibition is held: the service confirmed it and it has not been released.
    bool isHeld() const { return m_state == State::held; }
    // Lets go for good, whatever the sources ask: the application quits.
    void finish();

signals:
    // The desktop confirmed an inhibition, or it was released.
    void heldChanged(bool held);
    // Neither service answered a request.
    void unavailable();

private:
    enum class State { idle, requesting, held, failed };
    enum class Holder { screenSaver, portal };

    void update();
    void request();
    void requestFromPortal();
    // The one call in flight, and what its answer does.
    void await(const QDBusPendingCall& call, std::function<void(const QDBusPendingCall&)> handle);
    void handlePending(QDBusPendingCallWatcher* watcher);
    void granted(Holder holder, uint cookie, const QString& handle);
    void failed(const QString& why);
    void release();
    void forgetSource(const QObject* source);

    QDBusConnection m_bus;
    QHash<const QObject*, QMetaObject::Connection> m_sources;
    State m_state = State::idle;
    QDBusPendingCallWatcher* m_pending = nullptr;
    std::function<void(const QDBusPendingCall&)> m_handlePending;
    Holder m_holder = Holder::screenSaver;
    uint m_cookie = 0;
    QString m_portalHandle;
    bool m_finished = false;
    bool m_saidUnavailable = false;
};

} // namespace Lumbrel
