// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The window registry: library windows with their own view models, one player window per distinct
// request, the focused library window's view model and the menu rules that follow it, and the
// once-per-process restore of the saved player windows.
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/App/FileDialogs.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/LibraryViewModelFixture.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/VideoTable.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/MediaClips.h"
#include "support/Waiting.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

using Lumbrel::LibraryCommandStates;
using Lumbrel::VideoOpenRequest;
using Lumbrel::WindowRegistry;

namespace
{

// Add Videos offers the videos the library takes first (in either case), every file second.
TEST(AddVideosDialogTest, OffersVideosFirstAndAllFilesSecond)
{
    // Qt separates the filters of a file dialog with ";;", so two pieces mean one separator and
    // two choices in the dialog.
    const QStringList filters = Lumbrel::videoFileFilter().split(";;");
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].startsWith("Videos (")) << filters[0].toStdString();
    for (const char* pattern : {"*.mp4", "*.MP4", "*.mkv", "*.webm"}) {
        // Splitting at spaces and parentheses leaves whole patterns: "Videos (*.mp4 *.MP4)" gives
        // "*.mp4" and "*.MP4" among its pieces. A plain substring search would also accept a
        // longer pattern that merely begins the same way.
        EXPECT_TRUE(filters[0].split(QRegularExpression("[ ()]")).contains(pattern)) << pattern;
    }
    EXPECT_EQ(filters[1], "All Files (*)");
}

// The rules as a table, tested on plain flags without any window. Each busy flag takes away its
// own commands and no others; find needs nothing but a view model.
TEST(LibraryCommandStatesTest, FollowTheFlagsOfTheFocusedViewModel)
{
    struct Case {
        bool hasViewModel, importing, downloading, enriching;
        LibraryCommandStates expected; // add, scan, download, fetch, find
    };
    // The second row sets every busy flag without a view model and still expects nothing enabled,
    // so the missing model decides first. In the fourth row an import alone turns off both add and
    // scan. In the last row all three jobs run and find is the one command left.
    const QList<Case> cases{
        {false, false, false, false, {false, false, false, false, false}},
        {false, true, true, true, {false, false, false, false, false}},
        {true, false, false, false, {true, true, true, true, true}},
        {true, true, false, false, {false, false, true, true, true}},
        {true, false, true, false, {true, true, false, true, true}},
        {true, false, false, true, {true, true, true, false, true}},
        {true, true, true, true, {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryCommandStates::of(c.hasViewModel, c.importing, c.downloading, c.enriching),
                  c.expected)
            << c.hasViewModel << c.importing << c.downloading << c.enriching;
    }
    // The overload that takes the view model itself must accept null, the case when no library
    // window has the focus.
    EXPECT_EQ(LibraryCommandStates::of(nullptr), LibraryCommandStates{});
}

// Adds a registry, its QML engine and a session file of its own to the view model fixture. Members
// are built in the order written and destroyed in reverse: the session manager takes its path from
// the directory above it, and the registry holds on to the engine and the sessions declared before
// it.
class WindowRegistryTest : public ViewModelFixture
{
protected:
    QTemporaryDir sessionDir;
    Lumbrel::SessionManager sessions{sessionDir.filePath("session.json"), 50};
    QQmlEngine engine;
    std::unique_ptr<WindowRegistry> registry;

    void SetUp() override
    {
        // The engine is prepared before the registry gets it, and so before a window can be loaded
        // through it.
        Lumbrel::prepareQmlEngine(engine);
        registry = std::make_unique<WindowRegistry>(engine, sessions);
        // The registry asks this factory for a view model for each library window. It returns a
        // new object at every call, which is what keeps the windows' models apart while they share
        // one library, search, spotlight and indexer.
        registry->setViewModelFactory(
            [this] { return new Lumbrel::LibraryViewModel(library, search, spotlight, indexer); });
    }
    void TearDown() override
    {
        // The view models work on objects that belong to the base fixture, so the registry has to
        // go before the base takes those down.
        registry.reset();
        ViewModelFixture::TearDown();
    }

    // Every call makes a fresh id, so two calls with the same path give two different requests. A
    // test that needs equal requests has to keep one value and copy it. The video id is "v1"
    // whatever the path.
    static VideoOpenRequest request(const QString& path, std::optional<qint64> start = std::nullopt)
    {
        return {QUuid::createUuid(), QUrl::fromLocalFile(path), start, QString("v1")};
    }

    // Activation is a request to the window system and takes effect later, through the event loop.
    // The helper therefore waits until the window really has the focus and returns false if that
    // takes more than five seconds.
    static bool activate(QWindow* window)
    {
        window->requestActivate();
        return TestSupport::waitFor([&] { return QGuiApplication::focusWindow() == window; }, 5000);
    }
};

TEST_F(WindowRegistryTest, EachLibraryWindowHasItsOwnViewModelAtItsDefaultSize)
{
    QQuickWindow* first = registry->openLibraryWindow();
    QQuickWindow* second = registry->openLibraryWindow();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(registry->libraryWindowCount(), 2);
    EXPECT_EQ(first->size(), QSize(1200, 800));
    EXPECT_NE(registry->viewModelOf(first), registry->viewModelOf(second));
    EXPECT_EQ(registry->groupOf(first), "library");
    EXPECT_EQ(first->property("viewModel").value<QObject*>(), registry->viewModelOf(first));

    // A QPointer turns null when its object is destroyed, so it can be asked after the close,
    // where a plain pointer would dangle. The model must end with its window.
    QPointer<Lumbrel::LibraryViewModel> viewModel = registry->viewModelOf(first);
    first->close();
    ASSERT_TRUE(TestSupport::waitFor([&] { return viewModel.isNull(); }, 5000));
    EXPECT_EQ(registry->libraryWindowCount(), 1);
}

TEST_F(WindowRegistryTest, ALibraryWindowReadsItsListOnceAsItIsMade)
{
    // The video is stored before the window opens, so the first read already finds it and no later
    // change has to bring it in.
    addVideo("v1", "One", "/videos/one.mp4");
    // Counts the reads of the whole list on the connection that serves them.
    struct Watch {
        QByteArray sql;
        // Atomic because the trace callback runs on whichever thread executes the statement, while
        // the test reads the count on its own.
        std::atomic<int> reads{0};
    } watch;
    db.turnBlocking([&](Lumbrel::DatabaseSession& s) {
        // The text comes from the table's own query, so the comparison below follows when that
        // query changes. The trace is in place before the window opens, or the first read would be
        // missed.
        watch.sql = Lumbrel::VideoTable::all(s).toUtf8();
        sqlite3_trace_v2(
            s.connection(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void*, void* text) {
                auto* watch = static_cast<Watch*>(context);
                // For this event SQLite passes the statement's unexpanded SQL as the last
                // argument. Comparing the full text counts reads of the whole list and leaves out
                // other queries on the same table.
                if (QByteArray(static_cast<const char*>(text)) == watch->sql) {
                    ++watch->reads;
                }
                return 0;
            },
            &watch);
    });
    QQuickWindow* window = registry->openLibraryWindow();
    ASSERT_TRUE(window);
    Lumbrel::LibraryViewModel* viewModel = registry->viewModelOf(window);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return !viewModel->isLoading() && viewModel->videoCount() == 1; }, 30000));
    // The wait above ends as soon as one load is finished. Draining before the count gives a
    // second read that is still queued the chance to show up.
    drain();
    EXPECT_EQ(watch.reads.load(), 1)
        << "the read started with the window is the one its first showing waits for";
    // A mask of zero with no callback ends the trace. SQLite holds the address of the local watch,
    // so this has to happen before the test returns.
    db.turnBlocking(
        [](Lumbrel::DatabaseSession& s) { sqlite3_trace_v2(s.connection(), 0, nullptr, nullptr); });
}

TEST_F(WindowRegistryTest, AnEqualRequestRaisesItsWindowAndADifferentOneOpensAnother)
{
    // Each copy differs from the first request in a single field: one in its id, the other in its
    // start time. Either difference alone must be enough for a window of its own.
    const VideoOpenRequest a = request("/videos/a.mp4");
    VideoOpenRequest sameFileOtherId = a;
    sameFileOtherId.id = QUuid::createUuid();
    VideoOpenRequest otherStart = a;
    otherStart.startTime = 30;

    QQuickWindow* window = registry->openPlayerWindow(a);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(960, 600));
    EXPECT_EQ(registry->openPlayerWindow(a), window);
    // The views' way in: a request value through the meta-object.
    QQuickWindow* fromView = nullptr;
    // The call goes by name, as from QML. It succeeds only if the method is invokable and the
    // argument types match, so this also covers the registration of the request type.
    ASSERT_TRUE(QMetaObject::invokeMethod(registry.get(), "openPlayerWindow",
                                          Q_RETURN_ARG(QQuickWindow*, fromView),
                                          Q_ARG(Lumbrel::VideoOpenRequest, a)));
    EXPECT_EQ(fromView, window);
    EXPECT_EQ(registry->playerWindowCount(), 1);
    EXPECT_NE(registry->openPlayerWindow(sameFileOtherId), window);
    EXPECT_NE(registry->openPlayerWindow(otherStart), window);
    // Three windows for five openings: the first request, the other id and the other start. The
    // two repeats added none.
    EXPECT_EQ(registry->playerWindowCount(), 3);

    // The window receives its request, through the model the registry made for it.
    EXPECT_EQ(window->property("request").value<VideoOpenRequest>(), a);
    auto* model = window->property("model").value<Lumbrel::PlayerWindowModel*>();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->request(), a);
    // As a child of the window, the model is deleted along with it.
    EXPECT_EQ(model->parent(), window);
    EXPECT_EQ(registry->requestOf(window), a);
    EXPECT_EQ(registry->groupOf(window), "video-player");

    // Closed, it is forgotten: the same request opens a new window.
    window->close();
    ASSERT_TRUE(TestSupport::waitFor([&] { return registry->playerWindowCount() == 2; }, 5000));
    // The new window is recognised by the count going from 2 back to 3. Its address proves
    // nothing, since it may be the one the closed window had.
    QQuickWindow* again = registry->openPlayerWindow(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(registry->playerWindowCount(), 3);
}

// A watch position a player stored reaches the video's entry in every library window, and an edit
// in one library window reaches the others.
TEST_F(WindowRegistryTest, EveryLibraryWindowFollowsWhatThePlayersAndTheOtherWindowsStore)
{
    addVideo("v1", "One", "/videos/one.mp4");
    addVideo("v2", "Two", "/videos/two.mp4");
    QQuickWindow* first = registry->openLibraryWindow();
    QQuickWindow* second = registry->openLibraryWindow();
    ASSERT_TRUE(first && second);
    Lumbrel::LibraryViewModel* a = registry->viewModelOf(first);
    Lumbrel::LibraryViewModel* b = registry->viewModelOf(second);
    // Both lists must be loaded before anything is stored. A first load that came late would read
    // the new values by itself, and the test would pass without any notice reaching the windows.
    ASSERT_TRUE(TestSupport::waitFor([&] { return a->videoCount() == 2 && b->videoCount() == 2; }, 30000));

    QQuickWindow* player = registry->openPlayerWindow(request("/videos/one.mp4"));
    ASSERT_TRUE(player);
    auto* model = player->property("model").value<Lumbrel::PlayerWindowModel*>();
    ASSERT_TRUE(model);
    // The row is changed with plain SQL, past every view model, so the signal emitted next is what
    // tells them to look again.
    exec("UPDATE videos SET duration = 100, last_position = 40 WHERE id = 'v1'");
    emit model->positionPersisted(40);
    for (Lumbrel::LibraryViewModel* viewModel : {a, b}) {
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return viewModel->knownVideo("v1") && viewModel->knownVideo("v1")->lastPosition == 40; },
            5000));
    }

    // The last position, stored as the window closes, arrives once the window is gone.
    exec("UPDATE videos SET last_position = 55 WHERE id = 'v1'");
    // No signal is sent by hand this time: the change from 40 to 55 has to arrive because the
    // window closed.
    player->close();
    for (Lumbrel::LibraryViewModel* viewModel : {a, b}) {
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return viewModel->knownVideo("v1")->lastPosition == 55; }, 5000));
    }

    // The rename goes through the first window's model and is looked for in the second's. Waiting
    // for the loading to end as well keeps a reload from still running when the test finishes.
    TestSupport::run(a->renameVideo(*a->knownVideo("v2"), "Zwei"));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return b->knownVideo("v2") && b->knownVideo("v2")->title == "Zwei" && !b->isLoading(); },
        5000));
}

// The file name has a space and a "#" on purpose. In a URL parsed from plain text, "#" would begin
// a fragment and cut the name short, so the path coming back whole shows that it was encoded as a
// local file.
TEST_F(WindowRegistryTest, NewRequestsCarryAFreshIdTheFileAndTheirStart)
{
    const std::optional<VideoOpenRequest> one = registry->makeRequest("/videos/a b#1.mp4", 42, "v9");
    const std::optional<VideoOpenRequest> two = registry->makeRequest("/videos/a b#1.mp4");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->id, two->id);
    EXPECT_EQ(one->url.toLocalFile(), "/videos/a b#1.mp4");
    EXPECT_EQ(one->startTime, 42);
    EXPECT_EQ(one->videoId, "v9");
    // Arguments left out give empty optionals. A start of 0 would be a value and would fail here.
    EXPECT_FALSE(two->startTime);
    EXPECT_FALSE(two->videoId);
}

TEST_F(WindowRegistryTest, PlayOpensAWindowForANewRequestOrHandsItToThePlayHandler)
{
    QQuickWindow* window = registry->play("/videos/a.mp4", 12, "v1");
    ASSERT_TRUE(window);
    const std::optional<VideoOpenRequest> opened = registry->requestOf(window);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->url, QUrl::fromLocalFile("/videos/a.mp4"));
    EXPECT_EQ(opened->startTime, 12);
    EXPECT_EQ(opened->videoId, "v1");

    QList<VideoOpenRequest> handed;
    // Once a handler is set, play makes the request as before but passes it on instead of opening
    // a window, and returns null. The count below stays at 1, the window of the first play.
    registry->setPlayHandler([&](const VideoOpenRequest& request) { handed.append(request); });
    EXPECT_EQ(registry->play("/videos/b.mp4"), nullptr);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].url, QUrl::fromLocalFile("/videos/b.mp4"));
    EXPECT_FALSE(handed[0].startTime);
    EXPECT_FALSE(handed[0].videoId);
    EXPECT_EQ(registry->playerWindowCount(), 1);
}

TEST_F(WindowRegistryTest, TheFocusedLibraryWindowsViewModelDrivesTheMenus)
{
    QQuickWindow* first = registry->openLibraryWindow();
    QQuickWindow* second = registry->openLibraryWindow();
    QQuickWindow* player = registry->openPlayerWindow(request("/videos/a.mp4"));
    ASSERT_TRUE(first && second && player);

    ASSERT_TRUE(activate(first));
    EXPECT_EQ(registry->focusedViewModel(), registry->viewModelOf(first));
    EXPECT_TRUE(registry->canFindInLibrary());
    EXPECT_TRUE(registry->canAddVideos());

    ASSERT_TRUE(activate(player));
    // A player window has no library view model, so focusing it leaves the menus with the default
    // states and does not keep those of the library window focused before.
    EXPECT_EQ(registry->focusedViewModel(), nullptr);
    EXPECT_EQ(registry->commandStates(), LibraryCommandStates{});

    // The menus reach the active window's model only.
    ASSERT_TRUE(activate(second));
    EXPECT_EQ(registry->focusedViewModel(), registry->viewModelOf(second));
    // Asked twice because the model counts the requests: the focused window must end at 2 and the
    // other stay at 0.
    registry->findInLibrary();
    registry->findInLibrary();
    EXPECT_EQ(registry->viewModelOf(second)->searchFocusRequests(), 2);
    EXPECT_EQ(registry->viewModelOf(first)->searchFocusRequests(), 0);
    registry->downloadFromYouTube();
    EXPECT_TRUE(registry->viewModelOf(second)->youTube().showDownloadSheet());
    EXPECT_FALSE(registry->viewModelOf(first)->youTube().showDownloadSheet());
}

TEST_F(WindowRegistryTest, AnImportInTheFocusedWindowDisablesOnlyTheImportCommands)
{
    // A real clip, one second of a generated 160x90 picture at 10 frames per second, so the import
    // has a readable video to work on.
    const QString clip = dir.filePath("clip.mp4");
    ASSERT_TRUE(
        TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "1"}));
    QQuickWindow* first = registry->openLibraryWindow();
    QQuickWindow* second = registry->openLibraryWindow();
    // The registry's states follow the focused window, so the importing window must have the focus
    // before its import starts.
    ASSERT_TRUE(activate(first));
    Lumbrel::LibraryViewModel* importing = registry->viewModelOf(first);

    // The states as the menus see them while the import runs.
    std::optional<LibraryCommandStates> whileImporting;
    // The states are taken inside the signal, since the import of so short a clip may be over
    // before the test could look. The registry is the context object, which ends the connection
    // when the registry is destroyed.
    QObject::connect(&importing->imports(), &Lumbrel::LibraryImports::isImportingChanged, registry.get(),
                     [&] {
                         if (importing->imports().isImporting()) {
                             whileImporting = registry->commandStates();
                         }
                     });
    importing->imports().addVideos({QUrl::fromLocalFile(clip)});
    ASSERT_TRUE(eventually([&] { return whileImporting.has_value(); }));
    EXPECT_EQ(*whileImporting, (LibraryCommandStates{false, false, true, true, true}));

    // The other window is not held back by it.
    if (importing->imports().isImporting()) {
        // Runs only if the import is still going, as its speed is not fixed. The focus then
        // returns to the first window, because the last check asks about the window that imported.
        ASSERT_TRUE(activate(second));
        EXPECT_TRUE(registry->canAddVideos());
        ASSERT_TRUE(activate(first));
    }
    ASSERT_TRUE(eventually([&] { return !importing->imports().isImporting(); }));
    EXPECT_TRUE(registry->canAddVideos());
}

TEST_F(WindowRegistryTest, SessionsAreRestoredOnceAndOnlyForExistingFiles)
{
    const QString clip = dir.filePath("a.mp4");
    // An empty file is enough here: the restore opens a window for a video name that exists,
    // whatever the contents.
    QFile(clip).open(QIODevice::WriteOnly);
    // Three sessions, of which one can return: an existing file, a missing one and a web address.
    sessions.add(request(clip, 12));
    sessions.add(request(dir.filePath("gone.mp4")));
    sessions.add({QUuid::createUuid(), QUrl("https://example.com/a.mp4"), std::nullopt, std::nullopt});

    registry->openLibraryWindow();
    registry->openLibraryWindow();
    EXPECT_EQ(registry->restoreSessions(), 1);
    // The second call returns 0 although the first session is still stored, so it is the registry
    // that remembers having restored.
    EXPECT_EQ(registry->restoreSessions(), 0);
    EXPECT_TRUE(registry->sessionsRestored());
    ASSERT_EQ(registry->playerWindowCount(), 1);
    // Equal requests have equal ids and starts, so the restored window carries the stored session
    // itself, with its start of 12, and not a new request for the same file.
    EXPECT_EQ(registry->requestOf(registry->playerWindows().first()), sessions.activeSessions().first());
}

// A window opened before the restore came (a busy start makes that moment late): the session has
// followed its start since, and the restore leaves it as the one window of that session.
TEST_F(WindowRegistryTest, ASessionWhoseWindowIsOpenAlreadyIsNotRestoredAgain)
{
    const QString clip = dir.filePath("a.mp4");
    QFile(clip).open(QIODevice::WriteOnly);
    const VideoOpenRequest early = request(clip);
    sessions.add(early);
    QQuickWindow* window = registry->openPlayerWindow(early);
    ASSERT_TRUE(window);
    // The stored session now starts at 5 while the window's request has no start, so the two are
    // no longer equal. A lookup by equality would open a second window; the id is what still ties
    // them together.
    sessions.updateStartTime(early.id, 5);

    EXPECT_EQ(registry->restoreSessions(), 0);
    ASSERT_EQ(registry->playerWindowCount(), 1);
    EXPECT_EQ(registry->playerWindows().first(), window);
}

TEST_F(WindowRegistryTest, OnlyVideoFilesAreRestoredAndTheOthersAreDroppedWithALine)
{
    const QString clip = dir.filePath("a.mp4");
    QFile(clip).open(QIODevice::WriteOnly);
    sessions.add(request(clip));
    // Three paths without a video ending, two addresses that are not local files, and a video name
    // whose file is missing. The order matters for the output: the first five get a line each and
    // the sixth falls into the closing count.
    for (const char* url :
         {"file:///etc/shadow", "file:///dev/zero", "file:///dev/urandom", "http://127.0.0.1:9/a.mp4",
          "smb://elsewhere/x.mp4", "file:///nowhere/gone.mp4"}) {
        sessions.add({QUuid::createUuid(), QUrl(url), std::nullopt, std::nullopt});
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(registry->restoreSessions(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // A line each for the first five, one for the rest.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
    EXPECT_NE(out.find("Not restoring the window of \u201Cfile:///etc/shadow\u201D: not a video file."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Not restoring 1 more windows."), std::string::npos) << out;
    // Dropped from the session, so that they do not come back at the next start.
    ASSERT_EQ(sessions.activeSessions().size(), 1);
    EXPECT_EQ(sessions.activeSessions().first().url, QUrl::fromLocalFile(clip));
}

TEST_F(WindowRegistryTest, ASessionOfFortyWindowsReopensABoundedNumberAndNamesTheRestInOneLine)
{
    for (int i = 0; i < 40; ++i) {
        // The number in the name is the position in the session, so both the message and the kept
        // order can be checked by name.
        const QString clip = dir.filePath(QStringLiteral("clip%1.mp4").arg(i));
        QFile(clip).open(QIODevice::WriteOnly);
        sessions.add(request(clip));
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(registry->restoreSessions(), WindowRegistry::kMostRestoredWindows);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(registry->playerWindowCount(), WindowRegistry::kMostRestoredWindows);
    // The whole output is compared, so nothing else may be printed. Of 40 sessions, clip0 to
    // clip11 open, which leaves 28; five of those are named, clip12 to clip16, and 28 less 5 gives
    // the 23 more.
    EXPECT_EQ(QString::fromStdString(out),
              QStringLiteral(
                  "Not restoring 28 more windows; at most 12 are reopened at a start, the others stay in the "
                  "session for a later one: \u201Cclip12.mp4\u201D, \u201Cclip13.mp4\u201D, "
                  "\u201Cclip14.mp4\u201D, \u201Cclip15.mp4\u201D, \u201Cclip16.mp4\u201D and 23 more.\n"));
    // Those that did not come back are still the user's: the session keeps them, in their order.
    ASSERT_EQ(sessions.activeSessions().size(), 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(sessions.activeSessions()[i].url.fileName(), QStringLiteral("clip%1.mp4").arg(i));
    }
}

TEST_F(WindowRegistryTest, AFiftyFiveEntrySessionKeepsItsUnopenedEntriesInTheFileAndCountsRight)
{
    // 46 windows of clips on this computer, and 9 entries that are no window request at all.
    QList<QByteArray> entries;
    for (int i = 0; i < 46; ++i) {
        const QString clip = dir.filePath(QStringLiteral("clip%1.mp4").arg(i));
        QFile(clip).open(QIODevice::WriteOnly);
        // A list of one request is encoded as a JSON array; cutting its first and last character
        // leaves the bare entry, ready to be joined with the others.
        entries.append(Lumbrel::VideoOpenRequest::encodeList({request(clip)}).mid(1).chopped(1));
        // True for i = 4, 9 and so on up to 44, nine times. The first odd entry follows five clips
        // and is therefore number 6 counted from one, the next number 12, up to 54. The message
        // names five of these and counts the other four.
        if (i % 5 == 4) {
            entries.append("\"not a window\"");
        }
    }
    ASSERT_EQ(entries.size(), 55);
    const QString path = sessionDir.filePath("fifty-five.json");
    const QByteArray original = "[" + entries.join(',') + "]";
    ASSERT_TRUE(TestSupport::writeFile(path, original));

    testing::internal::CaptureStdout();
    // The capture starts before the manager is made, so whatever is printed while the file is read
    // is caught as well.
    Lumbrel::SessionManager loaded(path, 50);
    // A registry of its own, because the fixture's is tied to the other session manager. It needs
    // no view model factory, as no library window is opened here.
    WindowRegistry own(engine, loaded);
    EXPECT_EQ(own.restoreSessions(), WindowRegistry::kMostRestoredWindows);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(own.playerWindowCount(), WindowRegistry::kMostRestoredWindows);
    // Each count says what it counts: 46 read, 12 opened, 34 not.
    EXPECT_TRUE(out.contains("entries 6, 12, 18, 24, 30 and 4 more are not valid window requests; the other "
                             "46 were read.\n"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("Not restoring 34 more windows; at most 12 are reopened at a start, the others "
                             "stay in the session for a later one: \u201Cclip12.mp4\u201D"))
        << out.toStdString();
    // The output speaks of windows not restored only as "Not restoring", which this search does
    // not match.
    EXPECT_FALSE(out.contains("restored")) << out.toStdString();

    // After the start and its quit, the file still holds every window, the 34 unopened among them.
    loaded.saveAtQuit();
    // A second manager reads the same path, so the list comes from the file and not from the
    // memory of the first. The nine entries that were no requests are not in it.
    const QList<VideoOpenRequest> after = Lumbrel::SessionManager(path).activeSessions();
    ASSERT_EQ(after.size(), 46);
    for (int i = 0; i < 46; ++i) {
        EXPECT_EQ(after[i].url.fileName(), QStringLiteral("clip%1.mp4").arg(i));
    }
}

TEST_F(WindowRegistryTest, TheLibraryWindowRestoresOnItsOwnAMomentAfterShowing)
{
    const QString clip = dir.filePath("a.mp4");
    QFile(clip).open(QIODevice::WriteOnly);
    sessions.add(request(clip));
    registry->openLibraryWindow();
    registry->openLibraryWindow();
    // The test never calls the restore itself; the flag can turn true only through a window's
    // timer.
    ASSERT_TRUE(TestSupport::waitFor([&] { return registry->sessionsRestored(); }, 5000));
    // Each library window restores from a timer of its own: once both have stopped, no second
    // restore can come.
    const auto restoreTimers = [&] {
        QList<QObject*> timers;
        for (QQuickWindow* window : registry->libraryWindows()) {
            for (QObject* object : window->findChildren<QObject*>()) {
                // The QML Timer is an object of the class QQmlTimer, found by its class name; the
                // interval of 500 ms tells the restore timer from other timers in the window.
                if (qstrcmp(object->metaObject()->className(), "QQmlTimer") == 0 &&
                    object->property("interval").toInt() == 500) {
                    timers.append(object);
                }
            }
        }
        return timers;
    };
    // Both timers must be found first. With an empty list the check for none running would hold at
    // once and prove nothing.
    ASSERT_EQ(restoreTimers().size(), 2);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const QList<QObject*> timers = restoreTimers();
            return std::none_of(timers.begin(), timers.end(),
                                [](QObject* timer) { return timer->property("running").toBool(); });
        },
        5000));
    // Two timers have fired for one stored session, and still there is a single player window.
    EXPECT_EQ(registry->playerWindowCount(), 1);
}

} // namespace
