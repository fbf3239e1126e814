// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The program itself over a damaged library database: it says which file is damaged, runs with a
// player window that saves its position at quit, and leaves every byte of the file as it was.
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/VideoRows.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using namespace Lumbrel;

namespace
{

QByteArray sha256(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
               : QByteArray();
}

} // namespace

TEST(DamagedLibraryAppTest, TheProgramNamesTheDamagedFileAndNeverWritesIt)
{
    QTemporaryDir home;
    const QString folder = home.filePath(".local/share/Lumbrel");
    const QString library = folder + "/library.db";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString clip = home.filePath("clip.mp4");
    ASSERT_TRUE(
        TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "3"}));
    {
        DatabaseManager db(library, 1);
        VideoRows::insertVideo(db, {.id = "clip",
                                    .title = "Clip",
                                    .filepath = clip,
                                    .category = "Home",
                                    .thumbnailPath = "",
                                    .dateAdded = VideoRows::now()});
        db.execute("INSERT INTO tags (video_id, tag) VALUES ('clip', 'Home')").waitForFinished();
        db.close();
    }
    // 16 KB of noise from 12 KB on: the tag pages are gone, the videos are still readable.
    QByteArray noise(16 * 1024, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i) {
        noise[i] = char((i * 2654435761u) >> 13);
    }
    {
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(12 * 1024));
        ASSERT_EQ(file.write(noise), noise.size());
    }
    const QByteArray before = sha256(library);
    // A player window of a stored video: it writes its position at quit.
    {
        QFile session(folder + "/session.json");
        ASSERT_TRUE(session.open(QIODevice::WriteOnly));
        session.write(
            SessionManager::encode({{QUuid::createUuid(), QUrl::fromLocalFile(clip), 1, QString("clip")}}));
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    QDir().mkpath(home.path() + "/run");
    QFile::setPermissions(home.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "lumbrel.windows.debug=true");
    app.setProcessEnvironment(env);
    QByteArray out;
    QByteArray log;
    QObject::connect(&app, &QProcess::readyReadStandardOutput, [&] { out += app.readAllStandardOutput(); });
    QObject::connect(&app, &QProcess::readyReadStandardError, [&] { log += app.readAllStandardError(); });
    app.start(LUMBREL_APP_BINARY, {});
    // A whole start (engine, windows, the restored player) takes half a minute on a loaded machine.
    ASSERT_TRUE(TestSupport::waitFor([&] { return log.contains("opened a player window"); }, 90000))
        << log.constData();
    // One line, as every failed opening.
    EXPECT_TRUE(out.startsWith("DatabaseManager: Error opening database: " + QFile::encodeName(library)))
        << out.constData();
    EXPECT_EQ(out.count('\n'), 1) << out.constData();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(TestSupport::waitFor([&] { return app.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << log.constData();
    EXPECT_EQ(sha256(library), before);
}
