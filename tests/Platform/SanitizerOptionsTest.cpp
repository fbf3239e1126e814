// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Under the sanitizers, the options a test binary starts with follow the environment it is started
// in: on a real X server or a Wayland compositor (the window tests' children) allocations keep fast
// stacks, elsewhere full ones.
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(SanitizerOptions, FastAllocationStacksOnlyOnARealXServer)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "built without AddressSanitizer";
#else
    for (const auto& [platform, fast] : {std::pair{"xcb", true}, {"wayland", true}, {"offscreen", false}}) {
        SCOPED_TRACE(platform);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", platform);
        environment.insert("ASAN_OPTIONS", "help=1"); // prints every option with its value at start-up
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Qt itself runs headless whatever the environment says: only the options are looked at.
        child.start(QCoreApplication::applicationFilePath(),
                    {"-platform", "offscreen", "--gtest_list_tests"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        const auto value =
            QRegularExpression(R"(\tfast_unwind_on_malloc\n[^\n]*Current Value: (\w+))").match(output);
        ASSERT_TRUE(value.hasMatch()) << output.left(4000).toStdString();
        EXPECT_EQ(value.captured(1), fast ? "true" : "false");
    }
#endif
}
