// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Window tests under Wayland: weston with its X11 backend, nested in an X server of the test's own.
// Its seat takes the X server's pointer and keyboard, so xdotool on that server reaches the Wayland
// clients as a user's input. (A compositor without a seat, weston's headless backend, crashes Qt
// 6.4's Wayland client as soon as a text field is made.)
#include "VirtualDisplay.h"

#include <QMap>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace TestSupport
{

class SocketFolder;

// weston on `display`, its one output of `output` at the X screen's top left, ended with the object.
class NestedWayland
{
public:
    NestedWayland(const VirtualDisplay& display, QSize output);
    ~NestedWayland();
    NestedWayland(const NestedWayland&) = delete;
    NestedWayland& operator=(const NestedWayland&) = delete;

    // False, with the reason in problem(), when weston could not start.
    bool start();
    const QString& problem() const { return m_problem; }
    // What a Qt client needs to run on it: the wayland platform and the compositor's socket (a whole
    // path, since each child of a test has a runtime folder of its own).
    QMap<QString, QString> clientEnvironment() const;

private:
    void enterWithThePointer();

    const VirtualDisplay& m_display;
    QSize m_output;
    std::unique_ptr<SocketFolder> m_folder;
    std::unique_ptr<QProcess> m_process;
    QString m_socket;
    QString m_problem;
};

// The parent half of a scene test under Wayland, as runScenesOnVirtualDisplay is for X11: an X
// server, weston in it, and each of `scenes` ("Suite.Test") in a child of this binary of its own with
// `QT_QPA_PLATFORM=wayland`. The test is skipped, saying why, where weston cannot start.
void runScenesUnderWayland(const char* childVariable, const QStringList& scenes, const SceneOptions& options);
// The scene half's first check: false outside the child (skipped) and false with a failure when the
// child does not run on Wayland.
bool inWaylandScene(const char* childVariable);

} // namespace TestSupport
