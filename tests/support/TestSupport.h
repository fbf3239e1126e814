#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <utility>

namespace TestSupport {

// Runs a coroutine to its end, spinning an event loop meanwhile.
template <class T>
T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

// The private home folder that the test main() set up.
QString homeFolder();

// Runs ffmpeg with the given arguments (before the output path) to make a media file, once per
// process: a second call with the same path returns at once. Fails the calling test on error.
// Example: makeClip(dir + "/a.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2"}).
bool makeClip(const QString& path, const QStringList& arguments);

// Writes bytes to a file, creating folders; returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace TestSupport
