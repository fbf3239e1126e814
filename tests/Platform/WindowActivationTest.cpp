// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a later start's activation token may be, and that only Wayland uses one.
#include "Platform/WindowActivation.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

namespace
{

// The length limit is tried from both sides: 200 characters pass and 201 fail. The null case is
// put together with QChar(0), because a plain literal would end at the null character and leave
// just "nul".
TEST(WindowActivationToken, IsOnePrintableWordOfAtMost200Characters)
{
    const struct {
        QString token;
        bool accepted;
    } cases[] = {
        {"kwin-1234_abcDEF.5", true},
        {"gnome-shell/Lumbrel/9999-3-host_TIME0", true},
        {QString(200, 'x'), true},
        {QString(), false},
        {QString(201, 'x'), false},
        {"two words", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {QString("nul") + QChar(0) + "inside", false},
        {"del\x7f", false},
        {QString::fromUtf8("caf\xc3\xa9"), false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(Platform::isActivationToken(each.token), each.accepted) << each.token.toStdString();
    }
}

TEST(WindowActivationToken, ElsewhereThanWaylandTheWindowIsAskedThePlainWayAndTheVariableStays)
{
    // Asserts before the variable is set, so a run on Wayland stops here with its environment
    // untouched.
    ASSERT_FALSE(QGuiApplication::platformName().startsWith("wayland"));
    // Differs from the token passed below, so overwriting or clearing the variable would show in
    // the last check.
    qputenv("XDG_ACTIVATION_TOKEN", "the-launchers-own");
    QWindow window;
    window.resize(200, 100);
    window.show();
    EXPECT_EQ(Platform::activateWindow(&window, "a-later-starts-token"),
              Platform::WindowActivation::requested);
    EXPECT_EQ(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), "the-launchers-own");
    // Reached even when an expectation above fails, since EXPECT_EQ does not leave the test.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

} // namespace
