// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/ViewModel/LibraryBookmarks.h"
#include "Lumbrel/ViewModel/LibraryImports.h"
#include "Lumbrel/ViewModel/LibraryYouTube.h"
#include "Lumbrel/ViewModel/TaskHandle.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace Platform
{
class SerialQueue;
}

namespace Lumbrel
{

class CoreSpotlightIndexer;
class DatabaseManager;
struct DatabaseDamage;
class NativeLibraryService;
class NativeSearchService;

// What the search box holds: free words for the subtitle search plus field filters ("title:",
// "filename:"/"file:", "category:"/"folder:") that narrow the grid.
struct ParsedQuery {
    QString fullText;
    std::optional<QString> title;
    std::optional<QString> filename;
    std::optional<QString> category;

    bool operator==(const ParsedQuery&) const = default;
    bool hasFilters() const { return title || filename || category; }

    // Tokens split at plain spaces; a double quote toggles quoting and is dropped. In the free text a
    // token that held a closed, non-empty quote stays quoted, as the phrase the search matches.
    static QStringList tokenize(const QString& text);
    static ParsedQuery parse(const QString& text);

private:
    struct Token {
        QString text;
        bool phrase = false;
    };
    static QList<Token> tokensOf(const QString& text);
};

// A row of the library window's sidebar.
class SidebarItem
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    enum class Kind { all, continueWatching, recentlyAdded, tag };
    Q_ENUM(Kind)

    SidebarItem() = default;
    static SidebarItem all() { return SidebarItem(Kind::all); }
    static SidebarItem continueWatching() { return SidebarItem(Kind::continueWatching); }
    static SidebarItem recentlyAdded() { return SidebarItem(Kind::recentlyAdded); }
    static SidebarItem tag(QString name) { return SidebarItem(Kind::tag, std::move(name)); }

    Kind kind() const { return m_kind; }
    // The carried name of a tag row; empty for the other rows.
    QString name() const { return m_name; }
    // The tag whose list the row shows; none for the other rows.
    std::optional<QString> tagName() const
    {
        return m_kind == Kind::tag ? std::optional<QString>(m_name) : std::nullopt;
    }

    bool operator==(const SidebarItem&) const = default;

private:
    explicit SidebarItem(Kind kind, QString name = {}) : m_kind(kind), m_name(std::move(name)) {}

    Kind m_kind = Kind::all;
    QString m_name;
};

size_t qHash(const SidebarItem& item, size_t seed = 0);

// The state and the operations of one library window. Lives on the GUI thread; every property
// notifies only when its value really changes. Its parts see it only through their Window.
class LibraryViewModel : public QObject, private LibraryImports::Window, private LibraryYouTube::Window
{
    Q_OBJECT
    QML_ELEMENT
    // What the views read and write (LibraryViewModelQml.cpp). Optional values are null when absent,
    // and writing null dismisses; videos are `video` values.
    Q_PROPERTY(QVariant selectedVideo READ selectedVideoValue WRITE setSelectedVideoValue NOTIFY
                   selectedVideoChanged)
    Q_PROPERTY(QString queryText READ queryText WRITE setQueryText NOTIFY queryTextChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    // True from a scheduled search of words until its answer (or failure): the results shown are not
    // yet those of the words typed.
    Q_PROPERTY(bool isSearchPending READ isSearchPending NOTIFY isSearchPendingChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(Lumbrel::SidebarItem currentSidebarItem READ currentSidebarItem WRITE setCurrentSidebarItem
                   NOTIFY currentSidebarItemChanged)
    Q_PROPERTY(
        QVariant errorMessage READ errorMessageValue WRITE setErrorMessageValue NOTIFY errorMessageChanged)
    // What is wrong with the library database and what the user can do; null while it is sound.
    Q_PROPERTY(QVariant databaseProblem READ databaseProblemValue WRITE setDatabaseProblemValue NOTIFY
                   databaseProblemChanged)
    // The alert's title for it: what the library is (damaged, newer, read only, …).
    Q_PROPERTY(QString databaseProblemTitle READ databaseProblemTitle NOTIFY databaseProblemChanged)
    Q_PROPERTY(QVariant confirmDeleteVideo READ confirmDeleteVideoValue WRITE setConfirmDeleteVideoValue
                   NOTIFY confirmDeleteVideoChanged)
    Q_PROPERTY(bool trashTargeted READ trashTargeted WRITE setTrashTargeted NOTIFY trashTargetedChanged)
    Q_PROPERTY(QVariant scrollToId READ scrollToIdValue WRITE setScrollToIdValue NOTIFY scrollToIdChanged)
    // Counts the requests to focus the search field: the field takes the focus at each change.
    Q_PROPERTY(qint64 searchFocusRequests READ searchFocusRequests NOTIFY searchFocusRequestsChanged)
    // The window's parts.
    Q_PROPERTY(Lumbrel::LibraryImports* imports READ importsPart CONSTANT)
    Q_PROPERTY(Lumbrel::LibraryYouTube* youTube READ youTubePart CONSTANT)
    Q_PROPERTY(Lumbrel::LibraryBookmarks* bookmarks READ bookmarksPart CONSTANT)
    // The search box read through ParsedQuery.
    Q_PROPERTY(QString queryFullText READ queryFullText NOTIFY queryTextChanged)
    Q_PROPERTY(bool queryHasFilters READ queryHasFilters NOTIFY queryTextChanged)
    // How many videos are loaded (the grid tells a first load from an empty filter by it).
    Q_PROPERTY(int videoCount READ videoCount NOTIFY videosChanged)
    // How many videos the search found in the whole library, before the sidebar's item narrows them.
    Q_PROPERTY(int searchResultCount READ searchResultCount NOTIFY searchResultsChanged)

public:
    using SidebarItem = Lumbrel::SidebarItem;
    using ImportResult = Lumbrel::ImportResult;

    // Over the shared services.
    explicit LibraryViewModel(QObject* parent = nullptr);
    // Over services of the caller's own (tests build a private library this way).
    LibraryViewModel(NativeLibraryService& library, NativeSearchService& search,
                     CoreSpotlightIndexer& spotlight, VideoIndexer& indexer, QObject* parent = nullptr);
    ~LibraryViewModel() override;

    // Ends what this window runs in outside tools, for good (LibraryYouTube::cancelBackgroundWork).
    // Called when the window closes and at quit, so that no tool keeps the program alive.
    void cancelBackgroundWork();
    NativeLibraryService& libraryService() const { return m_library; }

    // Properties.
    const QList<Video>& videos() const { return m_videos; }
    const QList<SearchResult>& searchResults() const { return m_searchResults; }
    const std::optional<Video>& selectedVideo() const override { return m_selectedVideo; }
    const QString& queryText() const { return m_queryText; }
    // queryText as parsed when it was set.
    const ParsedQuery& parsedQuery() const { return m_query; }
    bool isSearching() const { return m_isSearching; }
    bool isSearchPending() const { return m_isSearchPending; }
    bool isLoading() const { return m_isLoading; }
    const SidebarItem& currentSidebarItem() const { return m_currentSidebarItem; }
    const QStringList& allTags() const { return m_allTags; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& databaseProblem() const { return m_databaseProblem; }
    const std::optional<Video>& confirmDeleteVideo() const { return m_confirmDeleteVideo; }
    bool trashTargeted() const { return m_trashTargeted; }
    const std::optional<QString>& scrollToId() const { return m_scrollToId; }
    qint64 searchFocusRequests() const { return m_searchFocusRequests; }
    LibraryImports& imports() { return m_imports; }
    const LibraryImports& imports() const { return m_imports; }
    LibraryImports* importsPart() { return &m_imports; }
    LibraryYouTube& youTube() { return m_youTube; }
    const LibraryYouTube& youTube() const { return m_youTube; }
    LibraryYouTube* youTubePart() { return &m_youTube; }
    LibraryBookmarks& bookmarks() { return m_bookmarks; }
    const LibraryBookmarks& bookmarks() const { return m_bookmarks; }
    LibraryBookmarks* bookmarksPart() { return &m_bookmarks; }
    const std::optional<TaskHandle>& searchDebounce() const { return m_searchDebounce; }

    // What the window writes.
    void setSelectedVideo(const std::optional<Video>& video) override;
    void setQueryText(const QString& text);
    void setCurrentSidebarItem(const SidebarItem& item);
    void setErrorMessage(const std::optional<QString>& message) override;
    void setDatabaseProblem(const std::optional<QString>& problem);
    void setConfirmDeleteVideo(const std::optional<Video>& video);
    void setTrashTargeted(bool targeted);
    void setScrollToId(const std::optional<QString>& id);

    // The grid's list and the results list, narrowed by the query's field filters.
    QList<Video> filteredVideos() const;
    QList<SearchResult> filteredSearchResults() const;
    static QList<Video> filterVideos(const QList<Video>& videos, const ParsedQuery& query);
    static QList<Video> filterVideos(const QList<Video>& videos, const QString& queryText)
    {
        return filterVideos(videos, ParsedQuery::parse(queryText));
    }
    static QList<SearchResult> filterSearchResults(const QList<SearchResult>& results,
                                                   const QList<Video>& videos, const SidebarItem& sidebarItem,
                                                   const ParsedQuery& query);
    static QList<SearchResult> filterSearchResults(const QList<SearchResult>& results,
                                                   const QList<Video>& videos, const SidebarItem& sidebarItem,
                                                   const QString& queryText)
    {
        return filterSearchResults(results, videos, sidebarItem, ParsedQuery::parse(queryText));
    }
    // Case-insensitive title order under the user's locale; equal titles keep their order.
    static void sortByTitle(QList<Video>& videos);

    // Loading and search. Failures reach errorMessage (the tag list's are only printed).
    QCoro::Task<void> loadVideos(std::optional<QString> tag = std::nullopt);
    Q_INVOKABLE void reload();
    // The window's first list, read while its window is being made; the window's first showing then
    // loads nothing more. Each later showing loads the list again.
    void loadBeforeShowing();
    Q_INVOKABLE void reloadOnShowing();
    QCoro::Task<void> loadTags();
    // Runs the subtitle search for the free text once typing has paused for 0.35 s. Every change of
    // queryText schedules the search of its free words.
    void scheduleSearch(const QString& text);
    // The same without the pause (Return in the search field).
    Q_INVOKABLE void searchNow(const QString& text);

    // Edits. Each changes the store first and the window's state only when that succeeded.
    QCoro::Task<void> renameVideo(Video video, QString title);
    QCoro::Task<void> markAsWatched(Video video);
    QCoro::Task<void> deleteVideo(Video video);
    QCoro::Task<void> addTag(QString tag, Video video);
    QCoro::Task<void> removeTag(QString tag, Video video);
    QCoro::Task<void> createTag(QString name);
    QCoro::Task<void> renameTag(QString from, QString to);
    QCoro::Task<void> deleteTag(QString name);
    QCoro::Task<void> dropVideo(Video video, SidebarItem target);

    // Changes made elsewhere: by another library window (libraryEdited), or by a player storing a
    // watch position. followLibraryChange loads the list and the tags again and takes the selected
    // video as stored (none when it is gone); refreshVideo takes one video's stored row into its entry
    // and the selection, where they are.
    QCoro::Task<void> followLibraryChange();
    QCoro::Task<void> refreshVideo(QString id);

    // A damaged library database: the text of databaseProblem, and the way out. startNewLibrary moves
    // the damaged file aside (it is kept, renamed), opens a new library and adds the videos folder to
    // it again; a failure to move it reaches errorMessage.
    static QString databaseProblemText(const DatabaseDamage& damage);
    QString databaseProblemTitle() const;
    QCoro::Task<void> startNewLibrary();
    Q_INVOKABLE void startStartNewLibrary() { startNewLibrary(); }

    // ---- What the views read and write (LibraryViewModelQml.cpp) ----
    QVariant selectedVideoValue() const;
    void setSelectedVideoValue(const QVariant& video);
    QVariant confirmDeleteVideoValue() const;
    void setConfirmDeleteVideoValue(const QVariant& video);
    QVariant errorMessageValue() const;
    void setErrorMessageValue(const QVariant& message);
    QVariant databaseProblemValue() const;
    void setDatabaseProblemValue(const QVariant& problem);
    int videoCount() const { return int(m_videos.size()); }
    int searchResultCount() const { return int(m_searchResults.size()); }
    QVariant scrollToIdValue() const;
    void setScrollToIdValue(const QVariant& id);
    QString queryFullText() const;
    bool queryHasFilters() const;

    // The video with the id as the window knows it: the loaded entry, else the selected or the
    // confirmed one, else one made from a search result; none when the window has no such video.
    std::optional<Video> knownVideo(const QString& id) const;
    // Asks the window's search field to take the focus (Find).
    void requestSearchFocus();

    // A sidebar row from QML: `kind` is a SidebarItem.Kind, `name` only counts for a tag.
    static SidebarItem sidebarItem(int kind, const QString& name = QString());
    Q_INVOKABLE void selectSidebarItem(int kind, const QString& name = QString());

    // The operations, started from the views; each returns at once and reports through the properties.
    // An id that names no video the window knows does nothing.
    Q_INVOKABLE void startRenameVideo(const QString& videoId, const QString& title);
    Q_INVOKABLE void startMarkAsWatched(const QString& videoId);
    Q_INVOKABLE void startDeleteVideo(const QString& videoId);
    Q_INVOKABLE void startAddTag(const QString& tag, const QString& videoId);
    Q_INVOKABLE void startRemoveTag(const QString& tag, const QString& videoId);
    Q_INVOKABLE void startCreateTag(const QString& name);
    Q_INVOKABLE void startRenameTag(const QString& from, const QString& to);
    Q_INVOKABLE void startDeleteTag(const QString& name);
    Q_INVOKABLE void startDropVideo(const QString& videoId, int kind, const QString& name = QString());

    // Texts for the views.
    Q_INVOKABLE QString abbreviatedVideosFolder() const;
    // ---- end of the views' block ----

signals:
    void videosChanged();
    void searchResultsChanged();
    void selectedVideoChanged();
    void queryTextChanged();
    void isSearchingChanged();
    void isSearchPendingChanged();
    void isLoadingChanged();
    void currentSidebarItemChanged();
    void allTagsChanged();
    void errorMessageChanged();
    void databaseProblemChanged();
    void confirmDeleteVideoChanged();
    void trashTargetedChanged();
    void scrollToIdChanged();
    void searchFocusRequestsChanged();
    void filteredVideosChanged();
    void filteredSearchResultsChanged();
    // This window changed what the library holds (an edit, an import): the other windows follow.
    void libraryEdited();

public:
    // Indexes one file of an import or a download; the one place where they reach the indexer.
    QCoro::Task<Video> indexFile(QUrl file, QUrl root, std::stop_token stop,
                                 VideoIndexer::ProblemHandler onProblem) override;
    // True when the database is damaged, which nothing can be added to: databaseProblem then says why
    // (again) and offers a new library.
    bool refuseWhileDamaged() override;
    std::optional<QString> currentTagName() const { return m_currentSidebarItem.tagName(); }

private:
    // What the parts ask of the window.
    void reloadAfterChange(bool libraryChanged) override;
    void announceLibraryEdit() override;
    QCoro::Task<void> loadList(bool wholeLibrary) override;
    void revealVideo(const Video& video) override;

    // Search results of videos no longer in the library leave the results: those named, or those the
    // store no longer holds.
    void dropSearchResults(const QSet<QString>& videoIds);
    QCoro::Task<void> dropResultsOfRemovedVideos();

    template <class T> void assign(T& field, const T& value, void (LibraryViewModel::*changed)())
    {
        if (field == value) {
            return;
        }
        field = value;
        emit(this->*changed)();
    }

    // What a store's task without a value gives an edit.
    struct Done {
    };
    template <class T> using Stored = std::conditional_t<std::is_void_v<T>, Done, T>;
    enum class StoreFailure { reported, ignored };
    // Awaits the store's part of an edit. A failure reaches errorMessage, or, ignored, counts as done.
    // The answer comes only while the view model lives: the edit then goes on with it.
    template <class T>
    QCoro::Task<std::optional<Stored<T>>> awaitStore(QCoro::Task<T> store,
                                                     StoreFailure onFailure = StoreFailure::reported);
    template <class T>
    QCoro::Task<std::optional<Stored<T>>> awaitStore(QFuture<T> store,
                                                     StoreFailure onFailure = StoreFailure::reported);
    // Changes the video's entry, and the selection when it is that video.
    template <class Change> void patchVideo(const QString& id, Change change);
    // The end of an edit of a tag across the library: the shown list loads again unless the edit moved
    // the sidebar (which loads it), then the sidebar's tags, and the edit is announced.
    QCoro::Task<void> finishTagEdit(bool reloadList);

    void setVideos(const QList<Video>& videos);
    void setSearchResults(const QList<SearchResult>& results);
    void setIsSearching(bool searching);
    void setIsLoading(bool loading);
    void setAllTags(const QStringList& tags);

    // Sets databaseProblem once per window when the database is damaged.
    void announceDatabaseProblem();
    // The first entry of `videos` with the id, or -1.
    qsizetype entryIndex(const QString& id) const;
    // Starts a task that refreshes the sidebar's tags.
    void refreshTags();
    QCoro::Task<void> refreshTagsAndPublish(QList<Video> loaded);
    QCoro::Task<void> reloadCurrent();
    QCoro::Task<void> runSearch(QString text, TaskHandle handle, quint64 generation, bool pauseFirst = true);
    void startSearch(const QString& text, bool pauseFirst);

    NativeLibraryService& m_library;
    NativeSearchService& m_search;
    CoreSpotlightIndexer& m_spotlight;
    VideoIndexer& m_indexer;
    DatabaseManager& m_db;

    QList<Video> m_videos;
    QList<SearchResult> m_searchResults;
    std::optional<Video> m_selectedVideo;
    QString m_queryText;
    // Parsed once per change of the text: the filtered lists and the views read it often.
    ParsedQuery m_query;
    bool m_isSearching = false;
    bool m_isSearchPending = false;
    bool m_isLoading = false;
    SidebarItem m_currentSidebarItem;
    QStringList m_allTags;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_databaseProblem;
    bool m_databaseProblemAnnounced = false;
    std::optional<Video> m_confirmDeleteVideo;
    bool m_trashTargeted = false;
    std::optional<QString> m_scrollToId;
    qint64 m_searchFocusRequests = 0;
    std::optional<TaskHandle> m_searchDebounce;

    // Each load and each scheduled search takes a number; an answer that arrives after a newer one
    // has started is dropped, so an older result never overwrites a newer one.
    quint64 m_loadGeneration = 0;
    bool m_loadedBeforeShowing = false;
    quint64 m_searchGeneration = 0;

    LibraryImports m_imports;
    LibraryYouTube m_youTube;
    LibraryBookmarks m_bookmarks;

    // Publishes the loaded lists to the searchable index, off the GUI thread (making the items of a
    // large library takes milliseconds) and in the order of the loads. Made at the first publication.
    std::unique_ptr<Platform::SerialQueue> m_publisher;
};

} // namespace Lumbrel
