// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/LibraryListModels.h"

#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace Lumbrel
{

// A grid row's video: its place in the list the rows were built from, which the rows share. With a copy
// of every video, each in a block of its own, building the rows of 10,000 videos took the GUI thread
// about 30 ms at every load instead of 20; this fits in the variant itself.
struct ListedVideo {
    // The rows of one build share this list and keep it alive together. It is const, so an index
    // set at build time keeps naming the same video even after the view model has moved on to a
    // newer list.
    std::shared_ptr<const QList<Video>> list;
    qsizetype index = 0;

    const Video& video() const { return list->at(index); }
    // By the video, so that a reload that changes a video is a data change and one that does not is none.
    bool operator==(const ListedVideo& other) const { return video() == other.video(); }
};

} // namespace Lumbrel

// QVariant keeps a value in place only when its type is relocatable and takes at most three
// pointers: here two for the shared pointer and one for the index, 24 bytes on a 64-bit system.
// One more field would cost a heap block per row again. The macro specializes a Qt template, so it
// stands outside the namespace, and before the first variant made from the type.
Q_DECLARE_TYPEINFO(Lumbrel::ListedVideo, Q_RELOCATABLE_TYPE);

namespace Lumbrel
{

// A search result's row: the result and the video its cell shows.
struct ListedResult {
    SearchResult result;
    Video video;

    // Both parts are compared, so a row counts as changed also when its result is the same and
    // just the library video behind it differs, for example in its title.
    bool operator==(const ListedResult&) const = default;
};

namespace
{

// The record a row of the model holds, or null when it holds another.
template <class Record> const Record* recordOf(const KeyedListModel::Row& row)
{
    // The match is by exact type. The pointer leads into the row's own variant, without a copy, so
    // it holds only while that row is neither changed nor destroyed.
    return row.record.metaType() == QMetaType::fromType<Record>()
               ? static_cast<const Record*>(row.record.constData())
               : nullptr;
}

} // namespace

// ---- ViewModelListModel ----

void ViewModelListModel::setViewModel(LibraryViewModel* viewModel)
{
    if (m_viewModel == viewModel) {
        return;
    }
    // The old connections go first, so that the former view model can no longer trigger a rebuild.
    // The signal comes last, when the rows already show the new one.
    stopListening();
    m_viewModel = viewModel;
    follow();
    refresh();
    emit viewModelChanged();
}

void ViewModelListModel::setFiltered(bool filtered)
{
    if (m_filtered == filtered) {
        return;
    }
    m_filtered = filtered;
    // The signals to follow depend on the list shown.
    stopListening();
    follow();
    refresh();
    emit filteredChanged();
}

void ViewModelListModel::follow()
{
    if (m_viewModel) {
        connectSources(*m_viewModel);
        // The handler empties the rows without touching the dying object. It is recorded with the
        // other connections because, after a switch to another view model, the destruction of the
        // former one would otherwise empty the new one's rows.
        m_sources.append(connect(m_viewModel, &QObject::destroyed, this, [this] { setRows({}); }));
    }
}

void ViewModelListModel::stopListening()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_sources)) {
        disconnect(connection);
    }
    m_sources.clear();
}

void ViewModelListModel::refresh()
{
    // The guarded pointer is null both before a view model is set and after it is destroyed; the
    // list is empty in either case.
    setRows(m_viewModel ? buildRows(*m_viewModel) : QList<Row>());
}

// ---- VideoListModel ----

VideoListModel::VideoListModel(QObject* parent) : ViewModelListModel(roleNamesOf<Role>(), parent) {}

QList<KeyedListModel::Row> VideoListModel::buildRows(const LibraryViewModel& viewModel) const
{
    // The filtered list is computed anew at each call, so it is taken once here and the rows refer
    // to it by position.
    const auto videos =
        std::make_shared<const QList<Video>>(filtered() ? viewModel.filteredVideos() : viewModel.videos());
    QList<Row> rows;
    rows.reserve(videos->size());
    for (qsizetype i = 0; i < videos->size(); ++i) {
        rows.append({videos->at(i).id, QVariant::fromValue(ListedVideo{videos, i})});
    }
    return rows;
}

QVariant VideoListModel::roleValue(const Row& row, int role) const
{
    const ListedVideo* listed = recordOf<ListedVideo>(row);
    if (!listed) {
        return {};
    }
    const Video& video = listed->video();
    // A role outside the enum, such as Qt::DisplayRole, matches no case and ends at the invalid
    // variant below.
    switch (Role(role)) {
    case Role::id:
        return video.id;
    case Role::title:
        return video.title;
    case Role::category:
        return video.category;
    case Role::duration:
        return video.duration;
    case Role::durationText:
        return video.durationText();
    case Role::thumbnailPath:
        return video.thumbnailPath;
    case Role::thumbnailSource:
        return video.thumbnailSource();
    case Role::filepath:
        return video.filepath;
    case Role::fileUrl:
        return video.fileUrl();
    case Role::fileName:
        return video.fileName();
    case Role::tags:
        return video.tags;
    case Role::youtubeId:
        return video.youtubeIdValue();
    case Role::channel:
        return video.channelValue();
    case Role::videoDescription:
        return video.videoDescriptionValue();
    case Role::uploadDate:
        return video.uploadDateValue();
    case Role::lastPosition:
        return video.lastPosition;
    case Role::progress:
        return video.progress();
    case Role::video:
        return QVariant::fromValue(video);
    }
    return {};
}

void VideoListModel::connectSources(LibraryViewModel& viewModel)
{
    // filteredVideosChanged follows every change of `videos` too.
    listen(&viewModel,
           filtered() ? &LibraryViewModel::filteredVideosChanged : &LibraryViewModel::videosChanged);
}

// ---- SearchResultListModel ----

SearchResultListModel::SearchResultListModel(QObject* parent)
    : ViewModelListModel(roleNamesOf<Role>(), parent)
{
}

QList<KeyedListModel::Row> SearchResultListModel::buildRows(const LibraryViewModel& viewModel) const
{
    const QList<SearchResult> results =
        filtered() ? viewModel.filteredSearchResults() : viewModel.searchResults();
    // The pointers lead into the view model's list, whose data the loop's copy shares. They serve
    // only until the rows are built; each row then takes its own copy of the video.
    QHash<QString, const Video*> loaded;
    for (const Video& video : results.isEmpty() ? QList<Video>() : viewModel.videos()) {
        // When an id occurs twice the first video wins, as in
        // LibraryViewModel::filterSearchResults, so the cell shows the same video whose category
        // was filtered on.
        if (!loaded.contains(video.id)) {
            loaded.insert(video.id, &video);
        }
    }
    QList<Row> rows;
    rows.reserve(results.size());
    for (const SearchResult& result : results) {
        const Video* video = loaded.value(result.videoId, nullptr);
        rows.append({result.videoId,
                     QVariant::fromValue(ListedResult{result, video ? *video : videoOfResult(result)})});
    }
    return rows;
}

QVariant SearchResultListModel::roleValue(const Row& row, int role) const
{
    const ListedResult* listed = recordOf<ListedResult>(row);
    if (!listed) {
        return {};
    }
    const SearchResult& result = listed->result;
    // A result without passages gives an empty text and line and the time 0; hasPassage tells that
    // 0 from a passage that really starts there.
    const Passage* first = result.passages.isEmpty() ? nullptr : &result.passages.first();
    switch (Role(role)) {
    case Role::videoId:
        return result.videoId;
    case Role::title:
        return result.title;
    case Role::filepath:
        return result.filepath;
    case Role::fileUrl:
        return QUrl::fromLocalFile(result.filepath);
    case Role::fileName:
        return QFileInfo(result.filepath).fileName();
    case Role::thumbnailPath:
        return result.thumbnailPath;
    case Role::thumbnailSource:
        return Video::thumbnailSourceOf(result.thumbnailPath);
    case Role::score:
        return result.score;
    case Role::passageCount:
        return qint64(result.passages.size());
    case Role::hasPassage:
        return first != nullptr;
    case Role::passageText:
        return first ? first->text : QString();
    case Role::passageTime:
        return first ? first->time : qint64(0);
    case Role::passageLine:
        return first ? passageLine(*first) : QString();
    case Role::startTime: {
        const std::optional<qint64> start = resultStartTime(result);
        // This variant reaches QML as null, where an invalid one would be undefined. A start at 0
        // remains a number and is not mistaken for a missing one.
        return start ? QVariant(*start) : QVariant::fromValue(nullptr);
    }
    case Role::video:
        return QVariant::fromValue(listed->video);
    }
    return {};
}

void SearchResultListModel::connectSources(LibraryViewModel& viewModel)
{
    // The cells' videos come from the loaded list; filteredSearchResultsChanged follows both lists.
    if (filtered()) {
        listen(&viewModel, &LibraryViewModel::filteredSearchResultsChanged);
    } else {
        listen(&viewModel, &LibraryViewModel::searchResultsChanged);
        listen(&viewModel, &LibraryViewModel::videosChanged);
    }
}

// ---- TagListModel ----

TagListModel::TagListModel(QObject* parent) : ViewModelListModel(roleNamesOf<Role>(), parent) {}

QList<KeyedListModel::Row> TagListModel::buildRows(const LibraryViewModel& viewModel) const
{
    QList<Row> rows;
    for (const QString& tag : viewModel.allTags()) {
        // The tag is both key and record, so a renamed tag is a different row, not a changed one.
        rows.append({tag, tag});
    }
    return rows;
}

QVariant TagListModel::roleValue(const Row& row, int role) const
{
    return Role(role) == Role::name ? row.record : QVariant();
}

void TagListModel::connectSources(LibraryViewModel& viewModel)
{
    listen(&viewModel, &LibraryViewModel::allTagsChanged);
}

// ---- BookmarkListModel ----

BookmarkListModel::BookmarkListModel(QObject* parent) : ViewModelListModel(roleNamesOf<Role>(), parent) {}

QList<KeyedListModel::Row> BookmarkListModel::buildRows(const LibraryViewModel& viewModel) const
{
    QList<Row> rows;
    for (const Bookmark& bookmark : viewModel.bookmarks().bookmarks()) {
        // The id is the key, so a bookmark given a new label remains the same row with changed
        // data.
        rows.append({bookmark.id, QVariant::fromValue(bookmark)});
    }
    return rows;
}

QVariant BookmarkListModel::roleValue(const Row& row, int role) const
{
    const Bookmark* bookmark = recordOf<Bookmark>(row);
    if (!bookmark) {
        return {};
    }
    switch (Role(role)) {
    case Role::id:
        return bookmark->id;
    case Role::videoId:
        return bookmark->videoId;
    case Role::label:
        return bookmark->label;
    case Role::time:
        return bookmark->time;
    case Role::timeText:
        return secondText(bookmark->time);
    case Role::createdAt:
        return bookmark->createdAt;
    }
    return {};
}

void BookmarkListModel::connectSources(LibraryViewModel& viewModel)
{
    // The sender is the bookmarks part, not the view model itself. listen records this connection
    // like the others, so stopListening drops it too.
    listen(&viewModel.bookmarks(), &LibraryBookmarks::bookmarksChanged);
}

} // namespace Lumbrel
