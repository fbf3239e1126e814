// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// "Show in Folder" over a private session bus: a small stand-in for the desktop's file manager owns
// org.freedesktop.FileManager1 on it, so the test sees exactly what a file manager would receive.
#include "Lumbrel/Views/FileManager.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The file manager's side of the call.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per ShowItems call, so its size shows how often the file manager was asked,
    // refused calls included.
    QList<QStringList> calls;
    QStringList startupIds;
    bool refuse = false;

public slots:
    // D-Bus finds this slot by its name and argument types, so both must match what the caller
    // sends.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        calls.append(uris);
        startupIds.append(startupId);
        if (refuse) {
            // The error reply takes the place of the normal one and works just while a D-Bus call
            // is being handled, which is what QDBusContext provides.
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
        }
    }
};

class FileManagerTest : public ::testing::Test
{
protected:
    TestSupport::PrivateBus bus;
    QList<QUrl> openedFolders;
    FakeFileManager fake;

    // The object is registered before the service name, so whoever sees the name can already reach
    // the object. A failed ASSERT here leaves this helper, not the test that called it.
    void serveFileManager()
    {
        QDBusConnection server = bus.connect("file-manager");
        ASSERT_TRUE(
            server.registerObject(Lumbrel::FileManager::kPath, &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(Lumbrel::FileManager::kService));
    }
};

} // namespace

TEST_F(FileManagerTest, TheFileManagerGetsTheFileAsAnEncodedUri)
{
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    serveFileManager();
    Lumbrel::FileManager files(bus.connect("app"),
                               [this](const QUrl& folder) { openedFolders.append(folder); });
    QSignalSpy shown(&files, &Lumbrel::FileManager::shownInFileManager);

    // The file need not exist; characters that mean something in a URL are encoded.
    files.showInFolder("/videos/Talks #1/50% done?.mp4");
    // The fake answers in this same process, so the wait has to let events run.
    ASSERT_TRUE(TestSupport::waitFor([&] { return shown.count() == 1; }, 10000));
    ASSERT_EQ(fake.calls.size(), 1);
    // "#" would start a fragment and "?" a query, so they become %23 and %3F; the literal "%"
    // becomes %25.
    EXPECT_EQ(fake.calls.first(), QStringList{"file:///videos/Talks%20%231/50%25%20done%3F.mp4"});
    EXPECT_EQ(fake.startupIds.first(), "");
    EXPECT_EQ(QUrl(fake.calls.first().first()).toLocalFile(), "/videos/Talks #1/50% done?.mp4");
    EXPECT_TRUE(openedFolders.isEmpty());
}

TEST_F(FileManagerTest, WithoutAnAnsweringFileManagerTheFolderOpens)
{
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    struct Case {
        const char* name;
        bool serve;
        bool refuse;
    };
    // The order matters: the first case needs the name unowned, and the service registered for the
    // second is not removed again.
    for (const Case& c :
         {Case{"nobody owns the name", false, false}, Case{"the file manager refuses", true, true}}) {
        if (c.serve) {
            serveFileManager();
        }
        fake.refuse = c.refuse;
        openedFolders.clear();
        Lumbrel::FileManager files(bus.connect(QString("app-") + c.name),
                                   [this](const QUrl& folder) { openedFolders.append(folder); });
        QSignalSpy opened(&files, &Lumbrel::FileManager::openedFolder);
        files.showInFolder("/videos/Talks #1/clip.mp4");
        ASSERT_TRUE(TestSupport::waitFor([&] { return opened.count() == 1; }, 10000)) << c.name;
        // The fallback opens the parent folder, and its "#" must remain part of the path.
        EXPECT_EQ(openedFolders, QList<QUrl>{QUrl::fromLocalFile("/videos/Talks #1")}) << c.name;
    }
}

TEST(FileManagerWithoutBusTest, WithoutASessionBusTheFolderOpensAtOnce)
{
    QList<QUrl> openedFolders;
    // No connection was made under this name, so the object is a disconnected one.
    Lumbrel::FileManager files(QDBusConnection(QStringLiteral("never-connected")),
                               [&](const QUrl& folder) { openedFolders.append(folder); });
    files.showInFolder("/videos/clip.mp4");
    // There is no wait: the callback must have run before showInFolder returns.
    EXPECT_EQ(openedFolders, QList<QUrl>{QUrl::fromLocalFile("/videos")});
    // An empty path names no file: nothing happens.
    files.showInFolder("");
    // The count is still 1 from the call above, so the empty path added nothing.
    EXPECT_EQ(openedFolders.size(), 1);
}

#include "FileManagerTest.moc"
#include "support/Waiting.h"
