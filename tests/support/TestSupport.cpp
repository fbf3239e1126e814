// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TestSupport.h"

#include "MediaFile.h"
#include "PrivateHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace TestSupport
{

QString homeFolder()
{
    return qEnvironmentVariable("HOME");
}

bool makeClip(const QString& path, const QStringList& arguments)
{
    // makeMediaFile answers with an empty string on success; any other text says what went wrong
    // and goes into the failure message.
    const QString failure = makeMediaFile(path, arguments, 120000);
    if (!failure.isEmpty()) {
        ADD_FAILURE() << "ffmpeg failed for " << path.toStdString() << ": " << failure.toStdString();
        return false;
    }
    return true;
}

void keyClick(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window, key, modifiers);
}

void keyClick(QWindow* window, char key)
{
    QTest::keyClick(window, key);
}

void mouseClick(QWindow* window, QPoint point, Qt::MouseButton button)
{
    QTest::mouseClick(window, button, Qt::NoModifier, point);
}

void mouseDoubleClick(QWindow* window, QPoint point, Qt::MouseButton button)
{
    QTest::mouseDClick(window, button, Qt::NoModifier, point);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile::open creates the file but not its missing parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // A failed write gives -1 and a short one a smaller count, so neither equals the size.
    return file.write(bytes) == bytes.size();
}

UnprivilegedRun runUnprivileged()
{
    UnprivilegedRun run;
    if (geteuid() != 0) {
        run.here = true;
        return run;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // current_test_info() is null outside a running test, and then there is no name to filter by.
    // Both cases return with `here` and `ran` false.
    if (setpriv.isEmpty() || !test) {
        return run;
    }
    QProcess child;
    // The child makes a private home of its own under a folder it may write to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This process's TMPDIR and runtime folder lie in a home made by root with owner-only access,
    // which the other user cannot enter. With LUMBREL_TEST_HOME gone too, the child makes a new
    // home instead of sharing one.
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.remove(QStringLiteral("LUMBREL_TEST_HOME"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(QStringLiteral("/"));
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names just the calling test: test `ReadOnly` of suite `Files` gives
    // `--gtest_filter=Files.ReadOnly`. In the child geteuid() is no longer 0, so the same call
    // returns there with `here` set and the test body goes on. Without `--clear-groups` root's
    // supplementary groups could still grant access.
    child.start(setpriv,
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    if (!child.waitForStarted()) {
        return run;
    }
    child.closeWriteChannel();
    child.waitForFinished(-1);
    run.output = QString::fromLocal8Bit(child.readAll());
    // setpriv itself failing (no such user, no permission) is no run of the test.
    run.ran = run.output.contains(QStringLiteral("[==========] Running 1 test"));
    // A skipped test also exits with 0, but GoogleTest then reports 0 tests passed, so the summary
    // must name 1.
    run.passed = run.ran && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 run.output.contains(QStringLiteral("[  PASSED  ] 1 test"));
    return run;
}

SocketFolder::SocketFolder() : m_folder(QStringLiteral("/tmp/lumbrel-sockets-XXXXXX"))
{
    // The folder's own destructor clears it in an orderly end; the watcher then finds no such path
    // and does nothing.
    if (m_folder.isValid()) {
        detail::clearWhenProcessEnds("tree " + QFile::encodeName(m_folder.path()).toStdString());
    }
}

} // namespace TestSupport
