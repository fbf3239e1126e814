// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The test binaries' private home goes with the process, however the process ends: every folder a
// test makes in the temporary folder is inside it.
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{

const char* const kChildVariable = "LUMBREL_PRIVATE_HOME_TEST_CHILD";

QString reported(const QByteArray& output, const QString& name)
{
    const auto match = QRegularExpression("^" + name + "=(.*)$", QRegularExpression::MultilineOption)
                           .match(QString::fromLocal8Bit(output));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// In the child: makes a temporary folder with a file, says where, then ends as it was asked to.
TEST(PrivateHomeChild, MakesAFolderAndEnds)
{
    const QByteArray how = qgetenv(kChildVariable);
    if (how.isEmpty()) {
        GTEST_SKIP() << "run by PrivateHome.GoesWithTheProcessHoweverItEnds";
    }
    auto* made = new QTemporaryDir; // not deleted on the failing ways out either
    ASSERT_TRUE(made->isValid());
    ASSERT_TRUE(TestSupport::writeFile(made->filePath("inner/a.txt"), "a"));
    QDir().mkpath(TestSupport::homeFolder() + "/locked/inside");
    QFile::setPermissions(TestSupport::homeFolder() + "/locked", QFile::ReadOwner);
    TestSupport::VirtualDisplay display;
    if (how == "display") {
        ASSERT_TRUE(display.start()) << display.failure().toStdString();
        std::printf("display=%s\nserver=%lld\n", qPrintable(display.display().mid(1)), display.serverPid());
    }
    std::printf("home=%s\nmade=%s\n", qPrintable(TestSupport::homeFolder()), qPrintable(made->path()));
    std::fflush(stdout);
    if (how == "abort") {
        std::abort();
    } else if (how == "wait" || how == "display") {
        TestSupport::waitUntil([] { return false; }, 120000);
    } else {
        made->setAutoRemove(false);
        delete made;
        ADD_FAILURE() << "fails on purpose";
    }
}

TEST(PrivateHome, GoesWithTheProcessHoweverItEnds)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP();
    }
    // A failed test that never removed its folder, an abort, a kill as on a time-out (no destructor
    // runs), and that kill with the test's X server taken along.
    for (const char* how : {"fail", "abort", "wait", "display"}) {
        SCOPED_TRACE(how);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, how);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=PrivateHomeChild.MakesAFolderAndEnds"});
        QByteArray output;
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                output += child.readAll();
                return output.contains("made=") && output.endsWith('\n');
            },
            60000))
            << output.toStdString();
        const QString display = reported(output, "display");
        const QString lock = "/tmp/.X" + display + "-lock";
        if (QByteArray(how) == "display") {
            ASSERT_FALSE(display.isEmpty()) << output.toStdString();
            // The server picked its own number and keeps no lock file: the child says which it is.
            const pid_t server = pid_t(reported(output, "server").toLong());
            ASSERT_GT(server, 0);
            ::kill(server, SIGKILL);
        }
        if (QByteArray(how) == "wait" || QByteArray(how) == "display") {
            child.kill();
        }
        // The child may have ended while its output was read: waitForFinished() is false for a process
        // already seen to end.
        ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(60000));
        EXPECT_FALSE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0);
        const QString home = reported(output, "home");
        const QString made = reported(output, "made");
        ASSERT_FALSE(home.isEmpty()) << output.toStdString();
        EXPECT_TRUE(made.startsWith(home + "/")) << made.toStdString();
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return !QFileInfo::exists(home) && !QFileInfo::exists(made); }, 20000))
            << home.toStdString() << " or " << made.toStdString() << " is still there";
        if (!display.isEmpty()) {
            EXPECT_TRUE(TestSupport::waitUntil(
                [&] { return !QFileInfo::exists(lock) && !QFileInfo::exists("/tmp/.X11-unix/X" + display); },
                20000))
                << "the killed server's lock or socket is still there";
        }
    }
}
