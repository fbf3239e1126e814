// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Quitting (Ctrl+Q) and closing the library window (Ctrl+W) while a download or a metadata fetch runs
// in an outside tool: the tool's process group is ended at once, so the program is not held until the
// tool ends, and a download leaves no partial files. The application object the program runs, in this
// process, with main()'s order of ending; the tool is a fake yt-dlp that runs on until it is stopped.
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/FakeTools.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/Services/YouTubeMetadataService.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/VideoRows.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Platform/Background.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace Lumbrel;

namespace
{

enum class Work { download, fetch };
enum class Ending { quit, closeWindow };

struct Case {
    Work work;
    Ending ending;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.work == Work::download ? "Download" : "Fetch") +
           (info.param.ending == Ending::quit ? "Quit" : "CloseWindow");
}

// The runner's grace period between terminate and kill is 1 s (0.2 s at the quit); the tools here would
// run 300 s.
constexpr int kWithinGraceMs = 20000;

class QuitWhileToolsRun : public ::testing::TestWithParam<Case>
{
protected:
    FakeToolFolder tools;
    YouTubeDownloadService downloads{{tools.folder()}};
    // Only a stop can end this fetch in time: its own time-out is far away.
    YouTubeMetadataService metadata{downloads, QUrl("http://127.0.0.1:9/oembed"), 2s, 600s};
    QTemporaryDir videos;
    std::unique_ptr<LumbrelApp> app;
    QQuickWindow* window = nullptr;
    LibraryViewModel* vm = nullptr;

    void SetUp() override
    {
        setVideosFolderURL(QUrl::fromLocalFile(videos.path()));
        tools.setMode("hang");
        DatabaseManager::shared().execute("DELETE FROM videos").waitForFinished();
        app = std::make_unique<LumbrelApp>();
        app->registry().setViewModelFactory([this] {
            auto* model = new LibraryViewModel();
            model->youTube().setYouTubeServices(downloads, metadata);
            return model;
        });
        ASSERT_TRUE(app->start());
        ASSERT_EQ(app->registry().libraryWindows().size(), 1);
        window = app->registry().libraryWindows().first();
        vm = app->registry().viewModelOf(window);
        window->requestActivate();
        ASSERT_TRUE(TestSupport::waitFor([this] { return QGuiApplication::focusWindow() == window; }, 10000));
    }
    void TearDown() override
    {
        app.reset();
        Platform::waitForBackgroundWork();
        setVideosFolderURL(std::nullopt);
    }

    QStringList leftovers() const
    {
        return QDir(videos.filePath("Music")).entryList(QDir::Files | QDir::Hidden);
    }
};

TEST_P(QuitWhileToolsRun, TheToolEndsWithinTheGracePeriodAndLeavesNoPartials)
{
    const Case c = GetParam();
    if (c.work == Work::download) {
        vm->youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", "Music");
    } else {
        VideoRows::insertVideo(DatabaseManager::shared(), {.id = "v1",
                                                           .title = "Talk",
                                                           .filepath = "/videos/Talk [dQw4w9WgXcQ].mp4",
                                                           .category = "Cat",
                                                           .thumbnailPath = "",
                                                           .dateAdded = VideoRows::now()});
        tools.setMode("slow");
        TestSupport::keyClick(window, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    }
    ASSERT_TRUE(
        TestSupport::waitFor([this] { return tools.runningIds().size() == 2 && tools.anyRunning(); }, 30000));
    if (c.work == Work::download) {
        ASSERT_TRUE(TestSupport::waitFor([this] { return leftovers().size() == 3; }, 10000))
            << leftovers().join(", ").toStdString();
        EXPECT_TRUE(vm->youTube().isDownloading());
    } else {
        EXPECT_TRUE(vm->youTube().isEnriching());
    }

    QElapsedTimer clock;
    clock.start();
    if (c.ending == Ending::quit) {
        // As main() runs it: the event loop ends, the application object goes, the pools drain.
        QTimer::singleShot(0, window,
                           [this] { TestSupport::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QCoreApplication::exec();
        app.reset();
        Platform::waitForBackgroundWork();
    } else {
        TestSupport::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(TestSupport::waitFor([this] { return !tools.anyRunning(); }, kWithinGraceMs));
        EXPECT_EQ(app->registry().libraryWindowCount(), 0);
    }
    EXPECT_LT(clock.elapsed(), kWithinGraceMs);
    EXPECT_FALSE(tools.anyRunning());
    // The download's partial files went with it; nothing was half stored.
    EXPECT_TRUE(TestSupport::waitFor([this] { return leftovers().isEmpty(); }, 5000))
        << leftovers().join(", ").toStdString();
    EXPECT_EQ(tools.runs(), 1);
}

// A tool that ignores SIGTERM and leaves a grandchild in a session of its own, which ignores it too: the
// quit ends them within a second, closing the window within two, and nothing is left.
TEST_P(QuitWhileToolsRun, AStubbornToolAndItsWholeTreeEndInTime)
{
    const Case c = GetParam();
    tools.setMode("stubborn");
    if (c.work == Work::download) {
        vm->youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", "Music");
    } else {
        DatabaseManager::shared()
            .execute("INSERT INTO videos (id, title, category, filepath, thumbnail_path, date_added) "
                     "VALUES ('v1', 'Talk', 'Cat', '/videos/Talk [dQw4w9WgXcQ].mp4', '', ?)",
                     {iso8601Style(QDateTime::currentDateTimeUtc())})
            .waitForFinished();
        TestSupport::keyClick(window, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    }
    ASSERT_TRUE(
        TestSupport::waitFor([this] { return tools.runningIds().size() == 2 && tools.anyRunning(); }, 30000));
    const QList<qint64> ids = tools.runningIds();

    QElapsedTimer clock;
    clock.start();
    if (c.ending == Ending::quit) {
        QTimer::singleShot(0, window,
                           [this] { TestSupport::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QCoreApplication::exec();
        app.reset();
        Platform::waitForBackgroundWork();
        EXPECT_LT(clock.elapsed(), TestSupport::scaledTimeout(1000));
    } else {
        TestSupport::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(TestSupport::waitFor([this] { return !tools.anyRunning(); }, kWithinGraceMs));
        EXPECT_LT(clock.elapsed(), TestSupport::scaledTimeout(2000));
    }
    for (const qint64 id : ids) {
        EXPECT_FALSE(FakeToolFolder::isAlive(id)) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, QuitWhileToolsRun,
                         ::testing::Values(Case{Work::download, Ending::quit},
                                           Case{Work::download, Ending::closeWindow},
                                           Case{Work::fetch, Ending::quit},
                                           Case{Work::fetch, Ending::closeWindow}),
                         caseName);

} // namespace
