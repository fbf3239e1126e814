// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The road a user takes, in real windows under an X server of the test's own: a videos folder of clips
// with spoken subtitles is scanned from the empty library's button, a spoken phrase is typed into the
// search field, the result opens with a double click and plays from the passage, closing the player
// stores the watch position by the window's rules, and a player window open at quit is back after a
// restart. Each run of the application is a child process of this binary on one shared home folder:
// the real library (SQLite), the real player (libvlc) and the application object the program runs.
#include "Lumbrel/App/AppSettings.h"
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <optional>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_WHOLE_ROAD_CHILD";
constexpr const char* kVideosVariable = "LUMBREL_WHOLE_ROAD_VIDEOS";

// Generous: CI machines are slow, and every wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

struct Clip {
    QString category;
    QString title;
    int seconds;
    QStringList lines; // one cue every 4 s from 0:01, each 3 s long
};

// The night train clip is longer than 20 s, so that a position in it is kept.
const QList<Clip> kClips{
    {"Travel",
     "Night Train to Vienna",
     40,
     {"We arrived just as the sun was coming up.", "The old town is full of narrow streets and tiny cafés.",
      "Our guide told us the station was built in eighteen ninety.",
      "Let's take the tram up the hill to the viewpoint.", "From here you can see the whole river.",
      "Tomorrow we head north on the night train."}},
    {"Cooking",
     "Weeknight Tomato Soup",
     16,
     {"First, preheat the oven and get your ingredients ready.",
      "We need flour, water, salt and a little patience.", "Mix everything until the dough comes together."}},
    {"Lectures",
     "Graph Theory in Practice",
     18,
     {"Good morning everyone, and welcome back.",
      "Let me start with a simple experiment you can try at home.",
      "That is the key idea, so keep it in mind for next week."}},
};
const QString kTrainFile = "Travel/Night Train to Vienna.mp4";

QString stamp(int seconds)
{
    return QString::asprintf("%02d:%02d:%02d,000", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// The videos folder: clips in category folders, each with an English sidecar of spoken lines.
bool makeVideosFolder(const QString& folder)
{
    for (const Clip& clip : kClips) {
        const QString base = folder + "/" + clip.category + "/" + clip.title;
        QDir().mkpath(QFileInfo(base).path());
        if (!TestSupport::makeClip(base + ".mp4", {"-f",       "lavfi",
                                                   "-i",       "testsrc2=size=640x360:rate=25",
                                                   "-f",       "lavfi",
                                                   "-i",       "sine=frequency=440:sample_rate=44100",
                                                   "-t",       QString::number(clip.seconds),
                                                   "-c:v",     "libx264",
                                                   "-preset",  "ultrafast",
                                                   "-g",       "25",
                                                   "-pix_fmt", "yuv420p",
                                                   "-c:a",     "aac",
                                                   "-b:a",     "64k",
                                                   "-shortest"})) {
            return false;
        }
        QByteArray srt;
        for (int i = 0; i < clip.lines.size(); ++i) {
            const int start = 1 + 4 * i;
            srt += QString("%1\n%2 --> %3\n%4\n\n")
                       .arg(i + 1)
                       .arg(stamp(start), stamp(start + 3), clip.lines[i])
                       .toUtf8();
        }
        if (!TestSupport::writeFile(base + ".en.srt", srt)) {
            return false;
        }
    }
    return true;
}

TEST(WholeRoadXvfb, ScanSearchPlayStoreAndRestoreInRealWindows)
{
    if (TestSupport::isChildProcess(kChildVariable)) {
        GTEST_SKIP() << "the child runs the application itself";
    }
    QElapsedTimer took;
    took.start();
    // Inside this process's private home, so that it goes with it.
    const QString home = TestSupport::homeFolder() + "/road";
    const QString videos = home + "/Road Videos";
    ASSERT_TRUE(makeVideosFolder(videos));

    TestSupport::SceneOptions options;
    options.environment = {{"LUMBREL_TEST_HOME", home}, {kVideosVariable, videos}};
    options.timeoutMs = 180000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable,
                                           {"WholeRoadScene.FirstRun", "WholeRoadScene.Restart"}, options);
    std::cout << "the whole road took " << took.elapsed() << " ms\n";
}

// ---- In the children, on the X server ----

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

QPointF centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

void click(QQuickWindow* window, QQuickItem* item)
{
    TestSupport::mouseClick(window, centreOf(item).toPoint());
}

// The items of the name in the window's scene (delegates included, which have no object parent).
QList<QQuickItem*> itemsNamed(QQuickWindow* window, const QString& name)
{
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                   : window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeLast();
        if (item->objectName() == name) {
            found.append(item);
        }
        pending.append(item->childItems());
    }
    return found;
}

// The visible item of the name, none while there is none.
QQuickItem* visibleItem(QQuickWindow* window, const QString& name)
{
    for (QQuickItem* item : itemsNamed(window, name)) {
        if (item->isVisible() && item->width() > 0 && item->height() > 0) {
            return item;
        }
    }
    return nullptr;
}

// What the application needs before its first window, as the program's main() does it; the player
// engine is the program's own with the audio going nowhere (no sound device in a test).
void prepareApplication()
{
    LumbrelApp::configure();
    QStringList arguments = Norvane::VLCInstance::defaultArguments();
    arguments.prepend("--aout=adummy");
    PlayerWindowModel::setEngine(Norvane::VLCInstance::create(arguments));
    DatabaseManager::shared();
}

std::optional<double> storedPosition(const QString& filepath)
{
    const auto rows = DatabaseManager::shared()
                          .query("SELECT last_position FROM videos WHERE filepath = ?", sqlParams(filepath))
                          .result();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rowNumber(rows.first(), "last_position");
}

// The player window the next double click opens, with the first time its player reports.
class PlayerWatch
{
public:
    explicit PlayerWatch(WindowRegistry& registry)
    {
        m_connection = QObject::connect(&registry, &WindowRegistry::playerWindowsChanged, [this, &registry] {
            const QList<QQuickWindow*> windows = registry.playerWindows();
            if (m_window || windows.isEmpty()) {
                return;
            }
            m_window = windows.last();
            m_model = m_window->property("model").value<PlayerWindowModel*>();
            if (m_model) {
                QObject::connect(m_model, &PlayerWindowModel::timesChanged, m_model, [this] {
                    if (!m_firstTime && m_model->currentTimeSeconds() > 0) {
                        m_firstTime = m_model->currentTimeSeconds();
                    }
                });
            }
        });
    }
    ~PlayerWatch() { QObject::disconnect(m_connection); }

    QQuickWindow* window() const { return m_window; }
    PlayerWindowModel* model() const { return m_model; }
    std::optional<double> firstTime() const { return m_firstTime; }

private:
    QMetaObject::Connection m_connection;
    QPointer<QQuickWindow> m_window;
    QPointer<PlayerWindowModel> m_model;
    std::optional<double> m_firstTime;
};

// What the search shows, for a failure's message.
std::string describeResults(QQuickWindow* library)
{
    QString text;
    for (QQuickItem* cell : itemsNamed(library, "resultCell")) {
        text += QString("[visible %1 opacity %2 passage %3] ")
                    .arg(cell->isVisible())
                    .arg(cell->opacity())
                    .arg(cell->property("passage").toString());
    }
    if (auto* view = library->findChild<QQuickItem*>("searchResultsView")) {
        text += "view visible " + QString::number(view->isVisible()) + " state " +
                view->property("contentState").toString();
    }
    return text.toStdString();
}

// Types the phrase into the library window's search field (emptied first) and opens the one result
// with a double click; `watch` has the player window once it plays, `passageStart` the second the
// result's passage starts at (its first cue; a passage holds a few).
void searchAndOpen(WindowRegistry& registry, QQuickWindow* library, const QString& phrase, PlayerWatch& watch,
                   double& passageStart)
{
    if (QQuickItem* clear = visibleItem(library, "clearSearchButton")) {
        click(library, clear);
    }
    LibraryViewModel* viewModel = registry.viewModelOf(library);
    QQuickItem* field = visibleItem(library, "searchField");
    ASSERT_NE(field, nullptr);
    click(library, field);
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    // Typed key by key (QTest::keyClicks takes widgets only).
    for (const char key : phrase.toLatin1()) {
        TestSupport::keyClick(library, key);
    }
    ASSERT_EQ(field->property("text").toString(), phrase);

    QQuickItem* cell = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const QList<QQuickItem*> cells = itemsNamed(library, "resultCell");
        int shown = 0;
        for (QQuickItem* candidate : cells) {
            if (candidate->isVisible() && candidate->opacity() > 0.99 && candidate->parentItem() &&
                candidate->parentItem()->isVisible()) {
                ++shown;
                cell = candidate;
            }
        }
        // The search of the whole phrase, not of a prefix typed on the way.
        return shown == 1 && viewModel->queryText() == phrase && !viewModel->isLoading() &&
               cell->property("passage").toString().contains(phrase, Qt::CaseInsensitive);
    })) << "one result for "
        << phrase.toStdString() << ": " << describeResults(library) << " query "
        << viewModel->queryText().toStdString() << " loading " << viewModel->isLoading();
    QVariant result = cell->property("result");
    ASSERT_TRUE(result.value<QObject*>() != nullptr);
    passageStart = result.value<QObject*>()->property("startTime").toDouble();
    // The results grid settles before the click lands on the cell.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* grid = visibleItem(library, "resultsGrid");
        return grid && !grid->property("moving").toBool();
    }));
    TestSupport::mouseDoubleClick(library, centreOf(cell).toPoint());
    ASSERT_TRUE(waitUntil([&] { return watch.window() != nullptr && watch.model() != nullptr; }))
        << "a double click opens the player window";
    ASSERT_TRUE(waitUntil([&] { return watch.window()->isExposed(); }));
    ASSERT_TRUE(waitUntil([&] {
        return watch.firstTime() && watch.model()->player()->state() == Norvane::PlayerState::playing;
    })) << "it plays";
}

// The window's close button: what a user does to leave the player.
double closeAfterPlayingTo(PlayerWatch& watch, double seconds)
{
    EXPECT_TRUE(waitUntil([&] { return watch.model()->currentTimeSeconds() >= seconds; }));
    const double closedAt = watch.model()->currentTimeSeconds();
    watch.window()->close();
    return closedAt;
}

TEST(WholeRoadScene, FirstRun)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    const QString videos = qEnvironmentVariable(kVideosVariable);
    ASSERT_FALSE(videos.isEmpty());
    // The videos folder a user chose in Settings.
    AppSettings::shared().setVideosFolder(videos);
    prepareApplication();

    LumbrelApp app;
    ASSERT_TRUE(app.start());
    WindowRegistry& registry = app.registry();
    ASSERT_EQ(registry.libraryWindowCount(), 1);
    QQuickWindow* library = registry.libraryWindows().first();
    ASSERT_TRUE(waitUntil([&] { return library->isExposed(); }));
    LibraryViewModel* viewModel = registry.viewModelOf(library);
    ASSERT_NE(viewModel, nullptr);

    // The empty library offers the scan.
    QQuickItem* scan = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (scan = visibleItem(library, "scanVideosFolderButton")) != nullptr; }));
    click(library, scan);
    ASSERT_TRUE(waitUntil([&] { return viewModel->imports().lastImportResult().has_value(); }, 120000))
        << "the scan ends";
    EXPECT_EQ(viewModel->imports().lastImportResult()->indexed, kClips.size());
    EXPECT_TRUE(viewModel->imports().lastImportResult()->errors.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return viewModel->videoCount() == kClips.size(); }));
    // The alert that reports it, dismissed with its button.
    QObject* alert = library->findChild<QObject*>("importAlert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
    QVariant button;
    QMetaObject::invokeMethod(alert, "button", Q_RETURN_ARG(QVariant, button),
                              Q_ARG(QVariant, QString("OK")));
    auto* ok = button.value<QQuickItem*>();
    ASSERT_NE(ok, nullptr);
    click(library, ok);
    ASSERT_TRUE(waitUntil([&] { return !alert->property("visible").toBool(); }));

    const QString train = videos + "/" + kTrainFile;
    {
        // A phrase spoken at 0:21 of the 40 s clip, in a passage from 0:17 or so: it plays from there,
        // and closing past 20 s keeps the position.
        PlayerWatch watch(registry);
        double passage = 0;
        searchAndOpen(registry, library, "night train", watch, passage);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_GT(passage, 10.0);
        EXPECT_LE(passage, 21.0);
        EXPECT_EQ(watch.window()->title(), "Night Train to Vienna.mp4");
        EXPECT_NEAR(*watch.firstTime(), passage, 1.0) << "starts at the passage";
        const double closedAt = closeAfterPlayingTo(watch, 22.0);
        EXPECT_TRUE(waitUntil([&] { return std::abs(storedPosition(train).value_or(-1) - closedAt) < 0.6; }))
            << "stored " << storedPosition(train).value_or(-1) << ", closed at " << closedAt;
        EXPECT_TRUE(waitUntil([&] { return registry.playerWindowCount() == 0; }));
    }
    {
        // A phrase at 0:05 of the same clip: a position under 20 s is not kept (the stored one becomes 0).
        PlayerWatch watch(registry);
        double passage = 0;
        searchAndOpen(registry, library, "narrow streets", watch, passage);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_LE(passage, 5.0);
        EXPECT_NEAR(*watch.firstTime(), passage, 1.0) << "starts at the passage";
        closeAfterPlayingTo(watch, passage + 1.0);
        EXPECT_TRUE(waitUntil([&] { return storedPosition(train) == 0.0; }))
            << "stored " << storedPosition(train).value_or(-1);
    }

    // Open once more and quit with the window open (File ▸ Quit, Ctrl+Q in the library window).
    PlayerWatch watch(registry);
    double passage = 0;
    searchAndOpen(registry, library, "night train", watch, passage);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return watch.model()->currentTimeSeconds() >= 22.0; }));
    library->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == library; }))
        << "the shortcut goes to the active window";
    bool timedOut = false;
    QTimer::singleShot(0, library, [&] { TestSupport::keyClick(library, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(60000, QCoreApplication::instance(), [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut) << "Ctrl+Q quits";
    QFile session(SessionManager::shared().sessionFilePath());
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QJsonArray saved = QJsonDocument::fromJson(session.readAll()).array();
    ASSERT_EQ(saved.size(), 1) << "the window open at quit";
    const auto request = VideoOpenRequest::fromJson(saved.first().toObject());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, QUrl::fromLocalFile(train));
}

TEST(WholeRoadScene, Restart)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    const QString train = qEnvironmentVariable(kVideosVariable) + "/" + kTrainFile;
    prepareApplication();

    LumbrelApp app;
    WindowRegistry& registry = app.registry();
    PlayerWatch watch(registry);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return registry.sessionsRestored() && watch.window() != nullptr; }))
        << "the player window open at quit comes back";
    EXPECT_EQ(registry.playerWindowCount(), 1);
    const auto request = registry.requestOf(watch.window());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, QUrl::fromLocalFile(train));
    EXPECT_EQ(watch.window()->title(), "Night Train to Vienna.mp4");
    ASSERT_TRUE(waitUntil([&] { return watch.window()->isExposed(); }));
    ASSERT_TRUE(waitUntil([&] {
        return watch.firstTime() && watch.model()->player()->state() == Norvane::PlayerState::playing;
    })) << "it plays again";
    EXPECT_GE(*watch.firstTime(), 20.5) << "where it was at quit";

    QTimer::singleShot(0, &app, [&] { registry.quit(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

} // namespace
