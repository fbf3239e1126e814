// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The library and player windows' first sizes on real screens: the test starts its own X server
// (Xvfb) and runs the windows in a child process of this binary at a scale factor of 2, as a user
// with a 1920x1080 screen and a large scale opens them. Each window and its least size fit the
// screen, as the X server holds the window; at scale 1 on the same screen they keep their own sizes.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's helpers would take qApp
// for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"

#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_LIBRARY_SIZE_CHILD";

TEST(LibraryWindowSizeXvfb, TheFirstSizeFitsTheScreenAtAnyScale)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    TestSupport::VirtualDisplay display(QSize(1920, 1080));
    ASSERT_TRUE(display.start()) << display.failure().toStdString();
    for (const char* scale : {"2", "1"}) {
        SCOPED_TRACE(scale);
        const TestSupport::ChildRun child = TestSupport::runChildOnDisplay(
            display, kChildVariable, {"--gtest_filter=LibraryWindowSizeXvfbScene.*"}, 120000,
            {{"QT_QUICK_CONTROLS_STYLE", "Fusion"}, {"QT_SCALE_FACTOR", scale}});
        ASSERT_TRUE(child.finished);
        EXPECT_EQ(child.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(child.exitCode, 0) << child.output.right(6000).toStdString();
        EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.right(6000).toStdString();
    }
}

TEST(LibraryWindowSizeXvfbScene, OpensInsideTheScreen)
{
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "runs in the child process of TheFirstSizeFitsTheScreenAtAnyScale";
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    QQmlEngine qml;
    prepareQmlEngine(qml);
    WindowRegistry registry(qml, SessionManager::shared());
    // A file that is no video: the window opens all the same and says so.
    const QString missing = QDir::temp().filePath(
        QStringLiteral("lumbrel-size-%1.mp4").arg(QUuid::createUuid().toString(QUuid::Id128)));
    struct Case {
        const char* name;
        QQuickWindow* window;
        QSize size;
        QSize minimum;
    };
    const Case cases[] = {
        {"library", registry.openLibraryWindow(), QSize(1200, 800), QSize(880, 560)},
        {"player",
         registry.openPlayerWindow(
             {QUuid::createUuid(), QUrl::fromLocalFile(missing), std::nullopt, std::nullopt}),
         QSize(960, 600), QSize(480, 270)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickWindow* window = c.window;
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isExposed(); }, 30000));
        const QRect available = window->screen()->availableGeometry();
        if (scale >= 2) {
            EXPECT_LE(window->width(), available.width());
            EXPECT_LE(window->height(), available.height());
            EXPECT_LE(window->minimumWidth(), window->width());
            EXPECT_LE(window->minimumHeight(), window->height());
            // As the X server holds it, in the screen's own pixels.
            const TestSupport::XWindowState state = TestSupport::xWindowState(window->winId());
            ASSERT_TRUE(state.exists);
            EXPECT_LE(state.geometry.width(), 1920);
            EXPECT_LE(state.geometry.height(), 1080);
        } else {
            EXPECT_EQ(window->size(), c.size);
            EXPECT_EQ(window->minimumSize(), c.minimum);
        }
    }
    for (const Case& c : cases) {
        c.window->close();
    }
}

} // namespace
