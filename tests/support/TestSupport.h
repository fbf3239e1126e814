// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Waiting.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

// Readable QString values in GoogleTest messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

QT_BEGIN_NAMESPACE
class QWindow;
QT_END_NAMESPACE

namespace TestSupport
{

// Runs a coroutine to its end, spinning an event loop meanwhile, and passes on its result or the
// exception it threw (QCoro::waitFor would wait forever on a throwing task).
namespace detail
{
template <class T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                        QEventLoop& loop)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<void> drive(QCoro::Task<void> task, std::exception_ptr& error, bool& done,
                               QEventLoop& loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <class T> T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive<T>(std::move(task), result, error, done, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void run(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(std::move(task), error, done, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// The private home folder that the test main() set up.
QString homeFolder();

// Runs ffmpeg with the given arguments (before the output path) to make a media file, once per
// process: a second call with the same path returns at once. Fails the calling test on error.
// Example: makeClip(dir + "/a.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2"}).
bool makeClip(const QString& path, const QStringList& arguments);

// A real key press and release to a window, as QTest::keyClick sends them. Code that links the
// widgets must use these: there QTest's own reaches the application through qApp as a
// QApplication, which the tests' QGuiApplication is not.
void keyClick(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void keyClick(QWindow* window, char key);
// The same for QTest::mouseClick and QTest::mouseDClick, at a point in the window.
void mouseClick(QWindow* window, QPoint point, Qt::MouseButton button = Qt::LeftButton);
void mouseDoubleClick(QWindow* window, QPoint point, Qt::MouseButton button = Qt::LeftButton);

// Writes bytes to a file, creating folders; returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

// File permissions do not bind root. Called by a test that needs them to hold: run as root, it runs
// the calling test again in a child process as the user "nobody" (via setpriv) and says how that run
// ended; run as anyone else, it returns with `here` set and the test goes on itself.
struct UnprivilegedRun {
    bool here = false;
    // False when no unprivileged run was possible (no setpriv, or it could not start).
    bool ran = false;
    bool passed = false;
    QString output;
};
UnprivilegedRun runUnprivileged();

// A folder for the sockets of a server a test starts (a session bus, a local server). A socket's
// address holds 107 bytes, and TMPDIR, where every QTemporaryDir goes, may itself be 60 or more
// deep: this folder is /tmp/lumbrel-sockets-XXXXXX (this user's only) whatever TMPDIR is. It goes
// with the object, and also when the process ends in a crash or a kill.
class SocketFolder
{
public:
    SocketFolder();
    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

} // namespace TestSupport
