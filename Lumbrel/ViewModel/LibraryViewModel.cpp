// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/LibraryViewModel.h"

#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"
#include "Platform/SerialQueue.h"

#include <QCollator>
#include <QCoroFuture>
#include <QDate>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <vector>

namespace Lumbrel
{

using namespace std::chrono_literals;

// ---- Query syntax ----

QStringList ParsedQuery::tokenize(const QString& text)
{
    QStringList tokens;
    for (const Token& token : tokensOf(text)) {
        tokens.append(token.text);
    }
    return tokens;
}

QList<ParsedQuery::Token> ParsedQuery::tokensOf(const QString& text)
{
    // A quote turns splitting at spaces off or on and is itself dropped: title:"big cat" dog gives
    // the token title:big cat, marked as a phrase, and the token dog. Only the plain space splits;
    // a tab stays inside its token.
    QList<Token> tokens;
    Token current;
    bool quoted = false;
    qsizetype quotedStart = 0;
    // Characters as users see them: a quote or space carrying a combining mark is an ordinary character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary. Taking the rest of the text then
        // keeps the loop moving forward and lets it end.
        if (end <= start) {
            end = text.size();
        }
        const QStringView character = QStringView(text).mid(start, end - start);
        if (character == u"\"") {
            quoted = !quoted;
            if (quoted) {
                quotedStart = current.text.size();
            } else if (current.text.size() > quotedStart) {
                // Only a closed quote with something between makes a phrase; one still being typed
                // searches as the words typed so far.
                current.phrase = true;
            }
        } else if (character == u" " && !quoted) {
            if (!current.text.isEmpty()) {
                tokens.append(current);
            }
            // The fresh token also clears the phrase mark. Repeated spaces add nothing, since a
            // token without text is not appended.
            current = Token();
        } else {
            current.text.append(character);
        }
        start = end;
    }
    // The last token has no space after it. An unclosed quote ends here too: "big cat without its
    // second quote gives one token, big cat, that is no phrase.
    if (!current.text.isEmpty()) {
        tokens.append(current);
    }
    return tokens;
}

ParsedQuery ParsedQuery::parse(const QString& text)
{
    ParsedQuery query;
    QStringList freeTokens;
    for (const Token& typed : tokensOf(text)) {
        const QString& token = typed.text;
        // Free text keeps a quoted phrase's quotes, so that the search matches its words in that order.
        const QString freeText = typed.phrase ? QLatin1Char('"') + token + QLatin1Char('"') : token;
        const qsizetype colon = token.indexOf(QLatin1Char(':'));
        // No colon gives -1 and a leading one gives 0; neither leaves a key in front, so the token
        // is free text.
        if (colon <= 0) {
            freeTokens.append(freeText);
            continue;
        }
        const QString key = token.left(colon).toLower();
        const QString value = token.mid(colon + 1);
        // A key whose value is not typed yet, such as title:, neither filters nor searches. This
        // holds for unknown keys as well.
        if (value.isEmpty()) {
            continue;
        }
        // Only the first colon splits, so title:a:b filters by a:b. A key given twice keeps its
        // last value. A token with an unknown key goes whole to the free text, so 12:30 is
        // searched as typed.
        if (key == u"title") {
            query.title = value;
        } else if (key == u"filename" || key == u"file") {
            query.filename = value;
        } else if (key == u"category" || key == u"folder") {
            query.category = value;
        } else {
            freeTokens.append(freeText);
        }
    }
    // For title:cat "big dog" run the title filter is cat and the full text is "big dog" run, with
    // the quotes kept.
    query.fullText = trimHorizontalSpace(freeTokens.join(QLatin1Char(' ')));
    return query;
}

size_t qHash(const SidebarItem& item, size_t seed)
{
    // Only a tag's name enters the hash. Items of another kind hash by the kind alone, which can
    // at worst make unequal items share a bucket and never separates equal ones.
    return qHashMulti(seed, int(item.kind()),
                      item.kind() == SidebarItem::Kind::tag ? item.name() : QString());
}

// ---- Construction and properties ----

LibraryViewModel::LibraryViewModel(QObject* parent)
    : LibraryViewModel(NativeLibraryService::shared(), NativeSearchService::shared(),
                       CoreSpotlightIndexer::shared(), VideoIndexer::shared(), parent)
{
}

// The services are kept by reference, not owned, so they must outlive the view model and the work
// it has started with them.
LibraryViewModel::LibraryViewModel(NativeLibraryService& library, NativeSearchService& search,
                                   CoreSpotlightIndexer& spotlight, VideoIndexer& indexer, QObject* parent)
    : QObject(parent), m_library(library), m_search(search), m_spotlight(spotlight), m_indexer(indexer),
      m_db(library.db()), m_imports(*this, library, search, indexer, this),
      m_youTube(*this, library, search, spotlight, this),
      m_bookmarks(
          library, [this](const QString& failure) { setErrorMessage(failure); }, this)
{
    // The filtered lists are derived: they change whenever one of their sources does.
    for (auto source : {&LibraryViewModel::queryTextChanged, &LibraryViewModel::videosChanged}) {
        connect(this, source, this, &LibraryViewModel::filteredVideosChanged);
    }
    for (auto source :
         {&LibraryViewModel::queryTextChanged, &LibraryViewModel::videosChanged,
          &LibraryViewModel::searchResultsChanged, &LibraryViewModel::currentSidebarItemChanged}) {
        connect(this, source, this, &LibraryViewModel::filteredSearchResultsChanged);
    }
}

LibraryViewModel::~LibraryViewModel()
{
    // A tool started for this window must not outlive it (nor keep the program from ending).
    cancelBackgroundWork();
    // Nor a search's pause: it ends at the next turn of the event loop.
    if (m_searchDebounce) {
        m_searchDebounce->cancel();
    }
    // A publication still queued is finished here, while the index it goes to surely lives.
    m_publisher.reset();
}

void LibraryViewModel::setVideos(const QList<Video>& videos)
{
    assign(m_videos, videos, &LibraryViewModel::videosChanged);
}
void LibraryViewModel::setSearchResults(const QList<SearchResult>& results)
{
    assign(m_searchResults, results, &LibraryViewModel::searchResultsChanged);
}
void LibraryViewModel::setSelectedVideo(const std::optional<Video>& video)
{
    assign(m_selectedVideo, video, &LibraryViewModel::selectedVideoChanged);
}
void LibraryViewModel::setQueryText(const QString& text)
{
    if (m_queryText == text) {
        return;
    }
    // The parsed query is replaced before the signal, because the signal is passed on as a change
    // of the filtered lists and whoever reads them then filters with m_query.
    m_queryText = text;
    m_query = ParsedQuery::parse(text);
    emit queryTextChanged();
    // Only the free text is searched for; the field filters apply when the lists are read. Typing
    // just title:cat therefore clears the search results and narrows the video list.
    scheduleSearch(m_query.fullText);
}
void LibraryViewModel::setIsSearching(bool searching)
{
    assign(m_isSearching, searching, &LibraryViewModel::isSearchingChanged);
}
void LibraryViewModel::setIsLoading(bool loading)
{
    assign(m_isLoading, loading, &LibraryViewModel::isLoadingChanged);
}
void LibraryViewModel::setCurrentSidebarItem(const SidebarItem& item)
{
    assign(m_currentSidebarItem, item, &LibraryViewModel::currentSidebarItemChanged);
}
void LibraryViewModel::setAllTags(const QStringList& tags)
{
    assign(m_allTags, tags, &LibraryViewModel::allTagsChanged);
}
void LibraryViewModel::setErrorMessage(const std::optional<QString>& message)
{
    // Alert texts can carry a tool's or a file's words: capped, so that the alert lays out at once.
    assign(m_errorMessage, message ? std::optional<QString>(cappedMessage(*message)) : std::nullopt,
           &LibraryViewModel::errorMessageChanged);
}
void LibraryViewModel::setDatabaseProblem(const std::optional<QString>& problem)
{
    assign(m_databaseProblem, problem ? std::optional<QString>(cappedMessage(*problem)) : std::nullopt,
           &LibraryViewModel::databaseProblemChanged);
}
void LibraryViewModel::setConfirmDeleteVideo(const std::optional<Video>& video)
{
    assign(m_confirmDeleteVideo, video, &LibraryViewModel::confirmDeleteVideoChanged);
}
void LibraryViewModel::setTrashTargeted(bool targeted)
{
    assign(m_trashTargeted, targeted, &LibraryViewModel::trashTargetedChanged);
}
void LibraryViewModel::setScrollToId(const std::optional<QString>& id)
{
    assign(m_scrollToId, id, &LibraryViewModel::scrollToIdChanged);
}

void LibraryViewModel::cancelBackgroundWork()
{
    m_youTube.cancelBackgroundWork();
}

qsizetype LibraryViewModel::entryIndex(const QString& id) const
{
    // A linear scan that gives the first video with the id, or -1 when the loaded list has none,
    // which can happen while the library itself still holds it.
    for (qsizetype i = 0; i < m_videos.size(); ++i) {
        if (m_videos.at(i).id == id) {
            return i;
        }
    }
    return -1;
}

// ---- Filtering and ordering ----

namespace
{

bool matches(const QString& text, const std::optional<QString>& filter)
{
    // A filter that is not set accepts any text.
    return !filter || text.contains(*filter, Qt::CaseInsensitive);
}

QString lastPathComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

QList<Video> LibraryViewModel::filterVideos(const QList<Video>& videos, const ParsedQuery& query)
{
    if (!query.hasFilters()) {
        return videos;
    }
    QList<Video> result;
    for (const Video& video : videos) {
        // The filters that are set must hold together. The file name filter sees only the last
        // path component, so a folder's name in the path does not match it.
        if (matches(video.title, query.title) && matches(lastPathComponent(video.filepath), query.filename) &&
            matches(video.category, query.category)) {
            result.append(video);
        }
    }
    return result;
}

QList<SearchResult> LibraryViewModel::filterSearchResults(const QList<SearchResult>& results,
                                                          const QList<Video>& videos,
                                                          const SidebarItem& sidebarItem,
                                                          const ParsedQuery& query)
{
    QList<SearchResult> shown = results;
    // Under any item but the whole library, the loaded videos are the item's own list, and results
    // outside it are dropped. Under the whole library a result is kept even when its video is not
    // loaded.
    if (sidebarItem != SidebarItem::all()) {
        QSet<QString> ids;
        for (const Video& video : videos) {
            ids.insert(video.id);
        }
        shown.removeIf([&ids](const SearchResult& result) { return !ids.contains(result.videoId); });
    }
    if (!query.hasFilters()) {
        return shown;
    }
    QHash<QString, const Video*> byId;
    for (const Video& video : videos) {
        if (!byId.contains(video.id)) {
            byId.insert(video.id, &video);
        }
    }
    QList<SearchResult> result;
    for (const SearchResult& item : shown) {
        const Video* video = byId.value(item.videoId, nullptr);
        // A result without a loaded video has an empty category, so a category filter drops it;
        // the parser never makes a filter from an empty value.
        const QString category = video ? video->category : QString();
        if (matches(item.title, query.title) && matches(lastPathComponent(item.filepath), query.filename) &&
            matches(category, query.category)) {
            result.append(item);
        }
    }
    return result;
}

QList<Video> LibraryViewModel::filteredVideos() const
{
    return filterVideos(m_videos, m_query);
}

QList<SearchResult> LibraryViewModel::filteredSearchResults() const
{
    return filterSearchResults(m_searchResults, m_videos, m_currentSidebarItem, m_query);
}

void LibraryViewModel::sortByTitle(QList<Video>& videos)
{
    if (videos.size() < 2) {
        return;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The positions are sorted, not the records, which are large to move about.
    std::vector<qsizetype> order(size_t(videos.size()));
    // Positions refer to the list as it was read. The sort keys use the same positions, so the
    // list must stay untouched until the order is final.
    for (qsizetype i = 0; i < videos.size(); ++i) {
        order[size_t(i)] = i;
    }
    // Under the C locale the collator compares the text itself, which is cheap; under any other it asks
    // the collation library every time, so each title's sort key is made once instead, which orders
    // alike. A collator that could not be set up gives every text the same key; it still compares.
    const bool keysOrder =
        collator.locale().language() != QLocale::C &&
        collator.sortKey(QStringLiteral("a")).compare(collator.sortKey(QStringLiteral("b"))) < 0;
    if (keysOrder) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(videos.size()));
        for (const Video& video : std::as_const(videos)) {
            keys.push_back(collator.sortKey(video.title));
        }
        // A stable sort leaves videos with equal titles in the order the database gave them, so a
        // reload does not shuffle them.
        std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
            return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return collator.compare(videos.at(a).title, videos.at(b).title) < 0;
        });
    }
    QList<Video> sorted;
    sorted.reserve(videos.size());
    for (const qsizetype i : order) {
        // Each position occurs once in the order, so each record is moved out once. Titles b, a
        // give the order 1, 0 and the list a, b; the emptied list is then replaced.
        sorted.append(std::move(videos[i]));
    }
    videos = std::move(sorted);
}

// ---- Loading ----

QCoro::Task<void> LibraryViewModel::loadVideos(std::optional<QString> tag)
{
    // The view model can be destroyed while this waits. The guarded pointer lives in the
    // coroutine, so it can be asked after the wait before any member is touched.
    QPointer<LibraryViewModel> self(this);
    // Each load takes the next number. If load 2 starts while load 1 waits, load 1 resumes with 1
    // against a counter of 2 and leaves without changing the list, the error or the loading flag.
    const quint64 generation = ++m_loadGeneration;
    setIsLoading(true);
    setErrorMessage(std::nullopt);

    std::optional<QList<Video>> loaded;
    std::optional<QString> failure;
    try {
        // The sidebar item picks the query; the tag counts only for kinds other than these two,
        // and no tag means the whole library.
        const SidebarItem::Kind kind = m_currentSidebarItem.kind();
        // Titles are ordered as soon as the list is read, off the GUI thread: a large library takes tens
        // of milliseconds, at every reload.
        QCoro::Task<QList<Video>> query =
            kind == SidebarItem::Kind::continueWatching ? m_library.continueWatching()
            : kind == SidebarItem::Kind::recentlyAdded  ? m_library.recentlyAdded()
                                                        : m_library.videos(tag, sortByTitle);
        loaded = co_await std::move(query);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // A newer load has started meanwhile: its answer is the one to show, and it clears the flag.
    if (!self || generation != m_loadGeneration) {
        co_return;
    }
    announceDatabaseProblem();
    // A damaged database has an alert of its own, which says more than the failed read.
    if (failure && !m_db.damage()) {
        setErrorMessage(failure);
    } else if (!failure) {
        const QList<Video> list = std::move(*loaded);
        const SidebarItem::Kind kind = m_currentSidebarItem.kind();
        setVideos(list);
        // Only the whole library is published; a tag's or a recent list would be just a part of
        // it. The task gets its own copy of the list and is not awaited, so the loading flag
        // clears without waiting for the tags.
        if (kind == SidebarItem::Kind::all) {
            refreshTagsAndPublish(m_videos);
        }
    }
    setIsLoading(false);
}

namespace
{

QString titleOf(DatabaseDamage::Kind kind)
{
    switch (kind) {
    case DatabaseDamage::Kind::newer:
        return QStringLiteral("Library From a Newer Version");
    case DatabaseDamage::Kind::readOnly:
        return QStringLiteral("Library Database Read Only");
    case DatabaseDamage::Kind::foreign:
        return QStringLiteral("Not a Lumbrel Library");
    case DatabaseDamage::Kind::unopened:
        return QStringLiteral("Library Database Not Opened");
    case DatabaseDamage::Kind::damaged:
        break;
    }
    return QStringLiteral("Library Database Damaged");
}

} // namespace

QString LibraryViewModel::databaseProblemTitle() const
{
    const std::optional<DatabaseDamage> damage = m_db.damage();
    // When no damage is recorded, the title is the general one for a damaged database.
    return titleOf(damage ? damage->kind : DatabaseDamage::Kind::damaged);
}

QString LibraryViewModel::databaseProblemText(const DatabaseDamage& damage)
{
    const QString name = QFileInfo(damage.path).fileName();
    // The name shown is the file's own plus a suffix: library.db becomes library.db.damaged-
    // followed by today's date in ISO form. This wording, with its note on what stays in the old
    // file, is used only for the damaged kind.
    const QString way =
        QStringLiteral("Start a new library to move the damaged file aside (it is kept as \"") + name +
        QStringLiteral(".damaged-") + QDate::currentDate().toString(Qt::ISODate) +
        QStringLiteral("\" beside it) and add the videos of the videos folder again. Tags, "
                       "bookmarks and positions stay in the old file.");
    const QString wayForAny = QStringLiteral("Start a new library to move the file aside (it is kept as \"") +
                              name + QStringLiteral(".damaged-") +
                              QDate::currentDate().toString(Qt::ISODate) +
                              QStringLiteral("\" beside it) and add the videos of the videos folder again.");
    switch (damage.kind) {
    case DatabaseDamage::Kind::newer:
        // The advice follows "or" in the middle of a sentence here, so its first letter is made
        // lower case.
        return QStringLiteral("The library database was written by a newer version of Lumbrel:\n") +
               damage.path + QStringLiteral("\n\n(") + damage.reason +
               QStringLiteral(
                   ")\n\nIts videos are shown, read only: nothing is written to it, so changes to the "
                   "library are not saved. Open it with the newer version, or ") +
               wayForAny.left(1).toLower() + wayForAny.mid(1);
    case DatabaseDamage::Kind::foreign:
        return QStringLiteral("The file is not a Lumbrel library:\n") + damage.path +
               QStringLiteral("\n\n(") + damage.reason +
               QStringLiteral(")\n\nNothing is read from it or written to it. Another program may use it: ") +
               wayForAny;
    case DatabaseDamage::Kind::unopened:
        return QStringLiteral("The library database could not be opened:\n") + damage.path +
               QStringLiteral("\n\n(") + damage.reason + QStringLiteral(")\n\nNo videos can be shown. ") +
               wayForAny;
    case DatabaseDamage::Kind::readOnly:
        // This kind offers no new library, since the file may be whole: the way out is to allow
        // writing and start again.
        return QStringLiteral("The library database is read only:\n") + damage.path +
               QStringLiteral("\n\n(") + damage.reason +
               (damage.readable
                    ? QStringLiteral(")\n\nIts videos are shown, but changes to the library are not "
                                     "saved. Allow writing to the file, to the files beside it whose "
                                     "names end in \u201C-wal\u201D and \u201C-shm\u201D, and to its "
                                     "folder, then start Lumbrel again.")
                    : QStringLiteral(")\n\nNo videos can be shown from it. Allow writing to the file, to "
                                     "the files beside it whose names end in \u201C-wal\u201D and "
                                     "\u201C-shm\u201D, and to its folder, then start Lumbrel again."));
    case DatabaseDamage::Kind::damaged:
        break;
    }
    // The damaged kind leaves the switch and is told in two ways, by whether videos could still be
    // read.
    if (damage.readable) {
        return QStringLiteral("The library database is damaged:\n") + damage.path + QStringLiteral("\n\n(") +
               damage.reason +
               QStringLiteral(
                   ")\n\nThe videos that could still be read are shown, read only: nothing is written "
                   "to the damaged file, so changes to the library are not saved.\n\n") +
               way;
    }
    return QStringLiteral("The library database cannot be read:\n") + damage.path + QStringLiteral("\n\n(") +
           damage.reason + QStringLiteral(")\n\nNo videos can be shown from it.\n\n") + way;
}

void LibraryViewModel::announceDatabaseProblem()
{
    // Loads and searches come here each time they finish, so the alert is raised once and not
    // again after the user has closed it. startNewLibrary resets the flag.
    if (m_databaseProblemAnnounced) {
        return;
    }
    if (const std::optional<DatabaseDamage> damage = m_db.damage()) {
        m_databaseProblemAnnounced = true;
        setDatabaseProblem(databaseProblemText(*damage));
    }
}

bool LibraryViewModel::refuseWhileDamaged()
{
    const std::optional<DatabaseDamage> damage = m_db.damage();
    if (!damage) {
        return false;
    }
    // Unlike the announcement after a load, a refused action shows the alert each time. Setting
    // the flag keeps the next load from raising it once more. True tells the caller to stop.
    m_databaseProblemAnnounced = true;
    setDatabaseProblem(databaseProblemText(*damage));
    return true;
}

QCoro::Task<void> LibraryViewModel::startNewLibrary()
{
    QPointer<LibraryViewModel> self(this);
    setDatabaseProblem(std::nullopt);
    std::optional<QString> failure;
    try {
        QFuture<QString> moving = m_db.moveAsideAndStartNew();
        co_await moving;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        setErrorMessage(failure);
        // The lists and the announced flag stay as they were, since the old file was not replaced.
        co_return;
    }
    // The flag is reset so that a problem with the new file is announced too. The selection,
    // results, bookmarks and tags belong to the old file and are cleared before the new library is
    // read.
    m_databaseProblemAnnounced = false;
    setSelectedVideo(std::nullopt);
    setSearchResults({});
    m_bookmarks.setBookmarks({});
    setAllTags({});
    reload();
    m_imports.importFromVideosFolder();
}

QCoro::Task<void> LibraryViewModel::refreshTagsAndPublish(QList<Video> loaded)
{
    QPointer<LibraryViewModel> self(this);
    co_await loadTags();
    if (!self) {
        co_return;
    }
    if (!m_publisher) {
        m_publisher = std::make_unique<Platform::SerialQueue>(QStringLiteral("lumbrel.library.publish"));
    }
    // The serial queue runs publications one after another, so the index ends with the latest
    // list. The block holds the list and a reference to the indexer but not the view model, whose
    // destructor finishes the queue first.
    m_publisher->async(
        [&spotlight = m_spotlight, loaded = std::move(loaded)] { spotlight.indexBatch(loaded); });
}

void LibraryViewModel::reload()
{
    reloadCurrent();
}

void LibraryViewModel::reloadAfterChange(bool libraryChanged)
{
    if (libraryChanged) {
        emit libraryEdited();
    }
    reload();
}

void LibraryViewModel::announceLibraryEdit()
{
    emit libraryEdited();
}

QCoro::Task<void> LibraryViewModel::loadList(bool wholeLibrary)
{
    if (!wholeLibrary) {
        return loadVideos(currentTagName());
    }
    // The sidebar item must change before the load, which picks its query by that item: with
    // Continue Watching still selected, loadVideos would read that list and ignore the missing
    // tag.
    setCurrentSidebarItem(SidebarItem::all());
    return loadVideos(std::nullopt);
}

void LibraryViewModel::revealVideo(const Video& video)
{
    setSelectedVideo(video);
    setScrollToId(video.id);
}

void LibraryViewModel::loadBeforeShowing()
{
    m_loadedBeforeShowing = true;
    reload();
}

void LibraryViewModel::reloadOnShowing()
{
    // The flag is read and cleared in one step, so a load made ahead of showing spares exactly one
    // reload; the next showing reloads as usual.
    if (std::exchange(m_loadedBeforeShowing, false)) {
        return;
    }
    reload();
}

QCoro::Task<void> LibraryViewModel::reloadCurrent()
{
    // Read when the task runs, not when it was asked for.
    co_await loadVideos(currentTagName());
}

QCoro::Task<void> LibraryViewModel::loadTags()
{
    QPointer<LibraryViewModel> self(this);
    // Held apart from the view model, which a failure may meet already gone.
    DatabaseManager& db = m_db;
    try {
        QCoro::Task<QStringList> query = m_library.allTags();
        const QStringList tags = co_await std::move(query);
        if (!self) {
            co_return;
        }
        QStringList shown;
        for (const QString& tag : tags) {
            // Internal tags are stored like any other but never offered.
            if (!tag.startsWith(QLatin1Char('_'))) {
                shown.append(tag);
            }
        }
        // In the order a reader of the user's language expects ("hostile" before "Zeta", "Shelf 2"
        // before "Shelf 10"), not in the database's byte order.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setNumericMode(true);
        // Tags that differ only in case compare equal here and keep the order they were read in.
        std::stable_sort(shown.begin(), shown.end(), [&collator](const QString& a, const QString& b) {
            return collator.compare(a, b) < 0;
        });
        setAllTags(shown);
    } catch (...) {
        // A damaged database has its own alert; the failure would only repeat it at every load.
        if (!db.damage()) {
            // Failing to read the tags goes to the console without an alert, and the tags loaded
            // before stay in place.
            printLine(QStringLiteral("Error rebuilding tags: ") + describeError(std::current_exception()));
        }
    }
}

void LibraryViewModel::refreshTags()
{
    loadTags();
}

QCoro::Task<Video> LibraryViewModel::indexFile(QUrl file, QUrl root, std::stop_token stop,
                                               VideoIndexer::ProblemHandler onProblem)
{
    return m_indexer.index(std::move(file), std::move(root), std::move(stop), std::move(onProblem));
}

// ---- Search ----

void LibraryViewModel::scheduleSearch(const QString& text)
{
    startSearch(text, true);
}

void LibraryViewModel::searchNow(const QString& text)
{
    startSearch(text, false);
}

void LibraryViewModel::startSearch(const QString& text, bool pauseFirst)
{
    if (m_searchDebounce) {
        m_searchDebounce->cancel();
    }
    const TaskHandle handle;
    m_searchDebounce = handle;
    // The number rises for an empty text too, so a search still running finds itself outdated and
    // cannot bring its results back after the query was cleared.
    const quint64 generation = ++m_searchGeneration;
    const bool empty = trimHorizontalSpace(text).isEmpty();
    // Pending is set at once, before the typing pause, so the wait is not taken for a finished
    // search without results.
    assign(m_isSearchPending, !empty, &LibraryViewModel::isSearchPendingChanged);
    if (empty) {
        setIsSearching(false);
        setSearchResults({});
        // A search that was running leaves without clearing the loading flag once it is outdated,
        // so it is cleared here.
        setIsLoading(false);
        return;
    }
    runSearch(text, handle, generation, pauseFirst);
}

QCoro::Task<void> LibraryViewModel::runSearch(QString text, TaskHandle handle, quint64 generation,
                                              bool pauseFirst)
{
    // The text and the handle are the coroutine's own copies, since the caller's have gone by the
    // time it resumes.
    QPointer<LibraryViewModel> self(this);
    if (pauseFirst) {
        // Typing c, ca, cat with less than 350 ms between the keys cancels the first two handles
        // during their pause, so only cat reaches the search service. A cancelled run leaves
        // before it has changed any state.
        co_await pause(350ms, handle.token());
        if (!self || handle.isCancelled()) {
            co_return;
        }
    }
    // This flag says that a query is in force, not that one is running: it stays set after the
    // results arrive and is cleared only by an empty query. The pending flag covers the wait for
    // an answer.
    setIsSearching(!text.isEmpty());
    setIsLoading(true);
    std::optional<QList<SearchResult>> results;
    std::optional<QString> failure;
    try {
        // A newer keystroke cancels this handle, which interrupts the search while it runs, so the newer
        // search never waits behind it.
        QCoro::Task<QList<SearchResult>> search = m_search.search(text, handle.token());
        results = co_await std::move(search);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // Superseded while it ran: the newer search (or the cleared query) owns the results.
    if (!self || generation != m_searchGeneration) {
        co_return;
    }
    if (failure) {
        // The earlier results stay on show when a search fails.
        setErrorMessage(failure);
    } else {
        setSearchResults(*results);
    }
    // Damage the search met (in the full-text pages) is said now, not only at the next action: the
    // empty results are no "No Results".
    announceDatabaseProblem();
    // Only the newest search gets this far, so an outdated one cannot end the waiting state of its
    // successor.
    assign(m_isSearchPending, false, &LibraryViewModel::isSearchPendingChanged);
    setIsLoading(false);
}

} // namespace Lumbrel
