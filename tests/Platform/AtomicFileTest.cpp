// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/AtomicFile.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace
{

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(AtomicFile, ReplacesTheFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.json");
    EXPECT_EQ(Platform::writeFileAtomically(path, "first"), std::nullopt);
    EXPECT_EQ(Platform::writeFileAtomically(path, "second, longer"), std::nullopt);
    EXPECT_EQ(contents(path), "second, longer");
    EXPECT_EQ(Platform::writeFileAtomically(path, ""), std::nullopt);
    EXPECT_EQ(contents(path), "");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.json");
    const QByteArray old = "the previous contents";
    ASSERT_EQ(Platform::writeFileAtomically(path, old), std::nullopt);

    // A missing folder, and a full disk for a small write (which fails only at the flush) and a large one.
    const auto missing = Platform::writeFileAtomically(dir.filePath("no/such/folder/a.json"), "x");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->isEmpty());
    for (const qsizetype size : {qsizetype(100), qsizetype(16 * 1024), qsizetype(200 * 1024)}) {
        std::optional<QString> error;
        {
            FileSizeLimit full(10);
            ASSERT_TRUE(full.isActive());
            error = Platform::writeFileAtomically(path, QByteArray(size, 'x'));
        }
        ASSERT_TRUE(error) << size;
        // The system's own reason, also when part of the bytes fit before the disk filled up.
        EXPECT_EQ(*error, QString::fromLocal8Bit(std::strerror(EFBIG))) << size;
        EXPECT_EQ(contents(path), old) << size;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"}) << size;
    }
}
