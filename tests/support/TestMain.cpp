// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Shared main() of every test binary: a private home folder (tests never touch the real one),
// headless Qt, then GoogleTest.
#include "Platform/Background.h"
#include "PrivateHome.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestSupport::PrivateHome home;
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Work a test left on the pools (a release, the last reference to an engine) ends before the
    // application and the process's statics go.
    Platform::waitForBackgroundWork();
    return status;
}
