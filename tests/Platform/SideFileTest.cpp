// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SideFile.h"
#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything that may hold a side file's name and is not a regular file of this user, each made inside
// the test's own folder (a link points at a file beside the folder, never at a system file).
struct ForeignName {
    const char* what;
    std::function<bool(const QString& path, const QString& outside)> make;
    const char* reason;
};

const std::vector<ForeignName>& foreignNames()
{
    static const std::vector<ForeignName> names = {
        {"link to a file outside the folder",
         [](const QString& p, const QString& outside) { return QFile::link(outside, p); },
         "is not a regular file but a link"},
        {"dangling link", [](const QString& p, const QString&) { return QFile::link(p + ".gone", p); },
         "is not a regular file but a link"},
        {"FIFO",
         [](const QString& p, const QString&) {
             return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
         },
         "is not a regular file"},
        {"folder", [](const QString& p, const QString&) { return QDir().mkdir(p); }, "is not a regular file"},
        {"another user's file",
         [](const QString& p, const QString&) {
             // Only root can give a file away; for others this case is the same as a regular file.
             return writeBytes(p, "theirs") &&
                    (::geteuid() != 0 || ::chown(QFile::encodeName(p), 65534, 65534) == 0);
         },
         "is not a file of this user"},
    };
    return names;
}

} // namespace

TEST(SideFile, NothingButARegularFileOfThisUserIsReadOrReplaced)
{
    for (const ForeignName& name : foreignNames()) {
        SCOPED_TRACE(name.what);
        if (std::string(name.what) == "another user's file" && ::geteuid() != 0) {
            continue;
        }
        QTemporaryDir outer;
        const QString outside = outer.filePath("outside.json");
        ASSERT_TRUE(writeBytes(outside, "the user's own file"));
        const QString folder = outer.filePath("data");
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString path = folder + "/side.json";
        ASSERT_TRUE(name.make(path, outside));
        const QFileInfo before(path);

        // Read: refused at once (a FIFO does not block), with the reason.
        const Platform::SideFileRead read = Platform::readSideFile(path, 1024);
        EXPECT_EQ(read.outcome, Platform::SideFileRead::Outcome::leftAlone);
        EXPECT_EQ(read.error, name.reason);
        EXPECT_TRUE(read.bytes.isEmpty());
        EXPECT_EQ(Platform::sideFileProblem(path), QString(name.reason));

        // Replaced: never, and the answer names the file and says why.
        const auto error = Platform::writeFileAtomically(path, "written by the program");
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, QStringLiteral("\u201C%1\u201D %2; it is left alone.").arg(path, name.reason));
        const QFileInfo after(path);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(after.ownerId(), before.ownerId());
        EXPECT_EQ(fileContents(outside), "the user's own file");
        // Nothing was left beside it, and nothing was made where a dangling link points.
        EXPECT_EQ(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"side.json"});
        EXPECT_FALSE(QFileInfo::exists(path + ".gone"));
    }
}

TEST(SideFile, ARegularFileIsReadWholeUpToItsCapAndReplacedWithItsAccessRights)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("side.json");
    EXPECT_EQ(Platform::readSideFile(path, 10).outcome, Platform::SideFileRead::Outcome::missing);
    EXPECT_EQ(Platform::sideFileProblem(path), std::nullopt);

    ASSERT_EQ(Platform::writeFileAtomically(path, "0123456789"), std::nullopt);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    Platform::SideFileRead read = Platform::readSideFile(path, 10);
    EXPECT_EQ(read.outcome, Platform::SideFileRead::Outcome::read);
    EXPECT_EQ(read.bytes, "0123456789");
    EXPECT_EQ(Platform::readSideFile(path, 9).outcome, Platform::SideFileRead::Outcome::tooLarge);

    // Parts are written one after the other; the replacement keeps the old file's access rights.
    ASSERT_EQ(Platform::writeFileAtomically(path, QList<QByteArrayView>{"ab", "", "cde"}), std::nullopt);
    EXPECT_EQ(fileContents(path), "abcde");
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // 200 MB (sparse) is refused by its size alone, before anything is read.
    const QString large = dir.filePath("large.json");
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(200 * 1024 * 1024));
    }
    read = Platform::readSideFile(large, 64 * 1024 * 1024);
    EXPECT_EQ(read.outcome, Platform::SideFileRead::Outcome::tooLarge);
    EXPECT_TRUE(read.bytes.isEmpty());
}
