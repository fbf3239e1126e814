// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;
class QQmlApplicationEngine;
class QSocketNotifier;

namespace Lumbrel
{

class InstanceServer;
class WindowRegistry;

// The application: its engine and windows, the quit-time behaviour and the single running instance.
// A second start hands over to the first one (which shows its library window) instead of running
// beside it, so two processes never write the same session file. SIGTERM and SIGINT become a normal
// quit, so that the list of open player windows is saved as at any quit.
class LumbrelApp : public QObject
{
    Q_OBJECT
public:
    explicit LumbrelApp(QObject* parent = nullptr);
    ~LumbrelApp() override;

    // Sets the application's names, version, style, palette and icons; call before any window exists.
    static void configure();

    // How a start goes on: it is the library's one instance, it handed over to the running one, or the
    // running one neither answered nor ended in time, or it can neither reach a running instance nor
    // be one (claimProblem says why).
    enum class Claim { primary, handedOver, busy, refused };
    // What a later start asks of the running instance: to show its library window, or to open another.
    enum class Request { showLibraryWindow, newLibraryWindow };
    // Takes the library's instance lock, held until the process ends, or else hands over to the
    // instance holding it. Two starts at once leave exactly one program: only the lock holder listens
    // (and may clear a socket left behind), and a start that finds the lock taken waits for the holder
    // to answer or to end (a quitting instance no longer answers), up to `patienceMs`.
    // Only a lock, a socket and a program of this user's are believed; the lock holder, or without a
    // usable lock the start that takes the socket's name, listens.
    static Claim claimInstance(int patienceMs = 20000, Request request = Request::showLibraryWindow);
    // Why the claim was refused: one line.
    static QString claimProblem();
    // Asks a running instance of this library folder to show its library window, passing on this
    // start's activation token (XDG_ACTIVATION_TOKEN, set by a Wayland launcher) where it has one, or
    // to open another library window. True when it answered.
    static bool handOverToRunningInstance(int timeoutMs = 3000, Request request = Request::showLibraryWindow);
    // Removes, on a pool thread, the temporary files that writes of an earlier run left in the
    // program's own folders when they were cut short (see Platform/AtomicFile.h); those of this run
    // are newer than the moment of this call. Call once the instance is claimed.
    static void removeLeftoversInBackground();
    // Opens the library (its connections, one after another) on a pool thread, while the caller makes
    // the engine and the window; the first use on the GUI thread waits for whatever is left of it.
    // Opening early makes a broken library folder visible at once.
    static void openLibraryInBackground();
    // On X11, connects to the session bus on a pool thread, ahead of the accessibility bridge's first
    // use by the first window (see the definition).
    static void connectSessionBusInBackground();
    // Starts answering later starts, turns the quit signals into a quit and opens the first library
    // window. False when the window cannot be made.
    bool start();

    QQmlApplicationEngine& engine() { return *m_engine; }
    WindowRegistry& registry() { return *m_registry; }

    // The path of the instance's local socket: one per library folder, in the runtime folder when it
    // is this user's alone, or else in <temporary folder>/lumbrel-<uid> (this user's alone), or
    // /tmp/lumbrel-<uid> where that is too long for a socket's address.
    static QString serverName();
    // The lock file beside it.
    static QString lockFileName();

private:
    void installSignalHandlers();
    void listen();
    void answer(QLocalSocket* socket);

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<WindowRegistry> m_registry;
    InstanceServer* m_server = nullptr;
    QSocketNotifier* m_signalNotifier = nullptr;
};

} // namespace Lumbrel
