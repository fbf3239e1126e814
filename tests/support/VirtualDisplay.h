// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Window tests under an X server of their own: the test starts Xvfb and runs its scene in a child
// process of the same test binary that uses it, with Qt's default graphics stack.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport
{

// An X server of our own, ended with the object. The server picks a free display number itself
// (`-displayfd`) and says which once it accepts clients: no other server can take the number between
// a look at the lock files and the start.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(QSize screen = QSize(1280, 800));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // False when no server could be started; failure() then says why.
    bool start();
    // ":N" once started.
    const QString& display() const { return m_display; }
    // The server's process id once started.
    qint64 serverPid() const { return m_server ? m_server->processId() : 0; }
    // Why start() failed: how the server ended and what it wrote.
    const QString& failure() const { return m_failure; }

private:
    QSize m_screen;
    QTemporaryDir m_logFolder; // the server's output, read when it fails
    std::unique_ptr<QProcess> m_server;
    QString m_display;
    QString m_failure;
};

// How a child run of this test binary ended.
struct ChildRun {
    bool finished = false; // false: it was still running at the time-out and has been killed
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray output; // standard output and error, merged unless the errors are kept apart
    QByteArray errors; // standard error, when kept apart
};

// Runs this test binary again on `display` with `arguments` (a --gtest_filter for the scene), the
// environment variable `childVariable` set to "1" (the scene's tests check it) and `extraEnvironment`.
ChildRun runChildOnDisplay(const VirtualDisplay& display, const char* childVariable,
                           const QStringList& arguments, int timeoutMs,
                           const QMap<QString, QString>& extraEnvironment = {});

// What the X server (of DISPLAY) holds of one window, by its id: whether it is there and shown, and
// where it is on the screen (`xwininfo -id`).
struct XWindowState {
    bool exists = false;
    bool viewable = false;
    QRect geometry;
};
XWindowState xWindowState(quint64 windowId);

// Runs xdotool with `arguments` on DISPLAY (pointer and keys as a user's); true when it succeeded.
bool xdotool(const QStringList& arguments);

// Whether this process is the child of a test (its `childVariable` is set).
bool isChildProcess(const char* childVariable);

// What a window test may ask of its X server and child beyond the plain form below.
struct SceneOptions {
    QSize screen = QSize(1280, 800);
    QMap<QString, QString> environment; // added to the child's (after xcb, Fusion and the child variable)
    QStringList removedEnvironment;     // variables the child must not inherit
    int timeoutMs = 240000;             // for each child (scaledTimeout: longer under the sanitizers)
    bool windowManager = false;         // Debian's openbox manages the X server
    bool quietStandardError = false;    // the child's standard error must stay empty
};

// A window test in two halves, in one test binary. The scene half's suite is named *Scene: CTest does
// not list it (tests/CMakeLists.txt), as it only runs in the child that the parent half starts.
//
//     constexpr const char* kChild = "LUMBREL_MY_WINDOWS_CHILD"; // one name per test file
//     TEST(MyWindows, DoTheirThingInARealWindow)
//     {
//         TestSupport::runScenesOnVirtualDisplay(kChild, "MyWindowsScene", 2);
//     }
//     TEST(MyWindowsScene, First)
//     {
//         if (!TestSupport::inScene(kChild)) {
//             return;
//         }
//         ... real windows on the X server ...
//     }
//
// The parent half: starts an X server of its own (and openbox on it when asked), runs the tests of
// the suite `sceneSuite` in a child of this binary on it (xcb, Fusion, the options' environment) and
// fails unless the child ended well having passed `sceneCount` tests within the options' time-out.
// In the child it skips itself.
void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount,
                               const SceneOptions& options = {});
// The same for scenes that need a process each, one after the other on the one X server (a restart
// of the application): `scenes` are full test names ("Suite.Test"), each run in a child of its own
// that must pass it; the first that fails ends the test.
void runScenesOnVirtualDisplay(const char* childVariable, const QStringList& scenes,
                               const SceneOptions& options);
// The earlier forms, which chose a range of display numbers: the server now picks its own, and the
// number is not used.
void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount,
                               int firstDisplayNumber, const QMap<QString, QString>& extraEnvironment = {},
                               int timeoutMs = 240000);
void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount,
                               int firstDisplayNumber, const SceneOptions& options);
void runScenesOnVirtualDisplay(const char* childVariable, const QStringList& scenes, int firstDisplayNumber,
                               const SceneOptions& options);
// The scene half's first check: false outside the child (the test is skipped) and false with a
// failure when the child does not run on xcb; true when the scene may go on.
bool inScene(const char* childVariable);

} // namespace TestSupport
