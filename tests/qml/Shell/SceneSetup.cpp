// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Scene tests of the shell: the QML files of the application, loaded from its resources. The update
// checker reads a feed that a local server answers (testFeed), and "Add Videos…" picks its files
// without a modal dialog.
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/LocalHttpServer.h"
#include "Lumbrel/Services/UpdaterController.h"
#include "support/QuickSceneSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QtQuickTest>

#include <memory>

class TestFeed : public QObject
{
    Q_OBJECT
public:
    // Serves an appcast whose newest version is `version` (with where to get it), or fails with 404
    // for an empty version.
    Q_INVOKABLE void serve(const QString& version)
    {
        if (version.isEmpty()) {
            m_server.answer(404, "missing");
        } else {
            m_server.answer(200, "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                                 "<channel><item><link>https://example.org/lumbrel/" +
                                     version.toUtf8() + "</link><sparkle:version>" + version.toUtf8() +
                                     "</sparkle:version></item></channel></rss>");
        }
        QSettings settings("Lumbrel", "Lumbrel");
        settings.setValue("LumbrelUpdateFeedURL", m_server.url("/appcast.xml").toString());
        settings.sync();
    }
    Q_INVOKABLE void remove()
    {
        QSettings settings("Lumbrel", "Lumbrel");
        settings.remove("LumbrelUpdateFeedURL");
        settings.sync();
    }

private:
    LocalHttpServer m_server;
};

class SceneSetup : public TestSupport::QuickSceneSetup
{
    void prepareEngine(QQmlEngine& engine) override
    {
        m_updater =
            std::make_unique<Lumbrel::UpdaterController>(Lumbrel::UpdaterController::Options{"1.0", true});
        m_feed = std::make_unique<TestFeed>();
        Lumbrel::WindowRegistry* registry = Lumbrel::WindowRegistry::forEngine(&engine);
        registry->setUpdater(*m_updater);
        // A file that is no video: its import ends at once with its error.
        registry->setVideoChooser([] {
            const QString picked = QDir::homePath() + "/picked.mp4";
            QFile file(picked);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("not a video");
            }
            return QList<QUrl>{QUrl::fromLocalFile(picked)};
        });
        // A folder holding one file that is no video, beside one that is no video file at all.
        registry->setFolderChooser([] {
            const QString folder = QDir::homePath() + "/Picked Folder";
            QDir().mkpath(folder);
            for (const char* name : {"inside.mp4", "notes.txt"}) {
                QFile file(folder + "/" + QLatin1String(name));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write("not a video");
                }
            }
            return QUrl::fromLocalFile(folder);
        });
        engine.rootContext()->setContextProperty("testFeed", m_feed.get());
    }

    std::unique_ptr<Lumbrel::UpdaterController> m_updater;
    std::unique_ptr<TestFeed> m_feed;
};

QUICK_TEST_MAIN_WITH_SETUP(Shell, SceneSetup)

#include "SceneSetup.moc"
