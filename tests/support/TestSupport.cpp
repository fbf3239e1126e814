#include "TestSupport.h"

#include "PrivateHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace TestSupport {

QString homeFolder() { return qEnvironmentVariable("HOME"); }

bool makeClip(const QString& path, const QStringList& arguments)
{
    if (QFileInfo(path).size() > 0) {
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    QStringList args{"-hide_banner", "-loglevel", "error", "-y"};
    args << arguments << path;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << path.toStdString() << ": "
                      << ffmpeg.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition()) {
        return true;
    }
    QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    // Sleeps in the event loop until something arrives: every event is handled the moment it comes,
    // and a waiting test leaves the processor to the work it waits for. The tick checks conditions
    // that other threads change without posting anything here.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        timeoutMs);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(bytes) == bytes.size();
}

SocketFolder::SocketFolder() : m_folder(QStringLiteral("/tmp/lumbrel-sockets-XXXXXX"))
{
    if (m_folder.isValid()) {
        detail::clearWhenProcessEnds("tree " + QFile::encodeName(m_folder.path()).toStdString());
    }
}

} // namespace TestSupport
