// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/LibraryListModels.h"

#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include <QFileInfo>
#include <QMetaProperty>
#include <QUrl>

#include <memory>

namespace Lumbrel
{

// A grid row's video: its place in the list the rows were built from, which the rows share. With a copy
// of every video, each in a block of its own, building the rows of 10,000 videos took the GUI thread
// about 30 ms at every load instead of 20; this fits in the variant itself.
struct ListedVideo {
    std::shared_ptr<const QList<Video>> list;
    qsizetype index = 0;

    const Video& video() const { return list->at(index); }
    // By the video, so that a reload that changes a video is a data change and one that does not is none.
    bool operator==(const ListedVideo& other) const { return video() == other.video(); }
};

} // namespace Lumbrel

Q_DECLARE_TYPEINFO(Lumbrel::ListedVideo, Q_RELOCATABLE_TYPE);

namespace Lumbrel
{

namespace
{

const QList<QByteArray> kVideoRoles{
    "id",         "title",        "category", "duration", "durationText", "thumbnailPath", "thumbnailSource",
    "filepath",   "fileUrl",      "fileName", "tags",     "youtubeId",    "channel",       "videoDescription",
    "uploadDate", "lastPosition", "progress", "video"};

const QList<QByteArray> kResultRoles{
    "videoId",       "title",           "filepath",    "fileUrl",      "fileName",
    "thumbnailPath", "thumbnailSource", "score",       "passageCount", "hasPassage",
    "passageText",   "passageTime",     "passageLine", "startTime",    "video"};

QVariantList valuesOf(const QVariantMap& map, const QList<QByteArray>& roles)
{
    QVariantList values;
    values.reserve(roles.size());
    for (const QByteArray& role : roles) {
        values.append(map.value(QString::fromUtf8(role)));
    }
    return values;
}

// The cell's video of a result that is not among the loaded videos.
Video videoOfResult(const SearchResult& result)
{
    Video video;
    video.id = result.videoId;
    video.title = result.title;
    video.filepath = result.filepath;
    video.thumbnailPath = result.thumbnailPath;
    return video;
}

} // namespace

// ---- ViewModelListModel ----

void ViewModelListModel::setViewModel(LibraryViewModel* viewModel)
{
    if (m_viewModel == viewModel) {
        return;
    }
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
    setRows(m_viewModel ? buildRows(*m_viewModel) : QList<Row>());
}

// ---- VideoListModel ----

VideoListModel::VideoListModel(QObject* parent) : ViewModelListModel(kVideoRoles, parent)
{
    for (const QByteArray& role : kVideoRoles) {
        m_fields.append(Video::staticMetaObject.indexOfProperty(role.constData()));
    }
}

QList<KeyedListModel::Row> VideoListModel::buildRows(const LibraryViewModel& viewModel) const
{
    const auto videos =
        std::make_shared<const QList<Video>>(filtered() ? viewModel.filteredVideos() : viewModel.videos());
    QList<Row> rows;
    rows.reserve(videos->size());
    for (qsizetype i = 0; i < videos->size(); ++i) {
        rows.append({videos->at(i).id, {QVariant::fromValue(ListedVideo{videos, i})}});
    }
    return rows;
}

QVariant VideoListModel::roleValue(const Row& row, int column) const
{
    if (row.values.isEmpty() || row.values.first().metaType() != QMetaType::fromType<ListedVideo>() ||
        column < 0 || column >= m_fields.size()) {
        return {};
    }
    const Video& video = static_cast<const ListedVideo*>(row.values.first().constData())->video();
    return m_fields.at(column) < 0
               ? QVariant::fromValue(video)
               : Video::staticMetaObject.property(m_fields.at(column)).readOnGadget(&video);
}

void VideoListModel::connectSources(LibraryViewModel& viewModel)
{
    // filteredVideosChanged follows every change of `videos` too.
    listen(&viewModel,
           filtered() ? &LibraryViewModel::filteredVideosChanged : &LibraryViewModel::videosChanged);
}

// ---- SearchResultListModel ----

SearchResultListModel::SearchResultListModel(QObject* parent) : ViewModelListModel(kResultRoles, parent) {}

QList<KeyedListModel::Row> SearchResultListModel::buildRows(const LibraryViewModel& viewModel) const
{
    const QList<SearchResult> results =
        filtered() ? viewModel.filteredSearchResults() : viewModel.searchResults();
    QHash<QString, const Video*> loaded;
    for (const Video& video : results.isEmpty() ? QList<Video>() : viewModel.videos()) {
        if (!loaded.contains(video.id)) {
            loaded.insert(video.id, &video);
        }
    }
    QList<Row> rows;
    rows.reserve(results.size());
    for (const SearchResult& result : results) {
        QVariantMap map;
        map.insert("videoId", result.videoId);
        map.insert("title", result.title);
        map.insert("filepath", result.filepath);
        map.insert("fileUrl", QUrl::fromLocalFile(result.filepath));
        map.insert("fileName", QFileInfo(result.filepath).fileName());
        map.insert("thumbnailPath", result.thumbnailPath);
        map.insert("thumbnailSource", Video::thumbnailSourceOf(result.thumbnailPath));
        map.insert("score", result.score);
        map.insert("passageCount", qint64(result.passages.size()));
        const bool hasPassage = !result.passages.isEmpty();
        map.insert("hasPassage", hasPassage);
        map.insert("passageText", hasPassage ? result.passages.first().text : QString());
        map.insert("passageTime", hasPassage ? result.passages.first().time : qint64(0));
        map.insert("passageLine", hasPassage ? passageLine(result.passages.first()) : QString());
        const std::optional<qint64> start = resultStartTime(result);
        map.insert("startTime", start ? QVariant(*start) : QVariant::fromValue(nullptr));
        const Video* video = loaded.value(result.videoId, nullptr);
        map.insert("video", QVariant::fromValue(video ? *video : videoOfResult(result)));
        rows.append({result.videoId, valuesOf(map, kResultRoles)});
    }
    return rows;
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

TagListModel::TagListModel(QObject* parent) : ViewModelListModel({"name"}, parent) {}

QList<KeyedListModel::Row> TagListModel::buildRows(const LibraryViewModel& viewModel) const
{
    QList<Row> rows;
    for (const QString& tag : viewModel.allTags()) {
        rows.append({tag, {tag}});
    }
    return rows;
}

void TagListModel::connectSources(LibraryViewModel& viewModel)
{
    listen(&viewModel, &LibraryViewModel::allTagsChanged);
}

// ---- BookmarkListModel ----

namespace
{
const QList<QByteArray> kBookmarkRoles{"id", "videoId", "label", "time", "timeText", "createdAt"};
}

BookmarkListModel::BookmarkListModel(QObject* parent) : ViewModelListModel(kBookmarkRoles, parent) {}

QList<KeyedListModel::Row> BookmarkListModel::buildRows(const LibraryViewModel& viewModel) const
{
    QList<Row> rows;
    for (const Bookmark& bookmark : viewModel.bookmarks().bookmarks()) {
        rows.append({bookmark.id, valuesOf(bookmarkToVariant(bookmark), kBookmarkRoles)});
    }
    return rows;
}

void BookmarkListModel::connectSources(LibraryViewModel& viewModel)
{
    listen(&viewModel.bookmarks(), &LibraryBookmarks::bookmarksChanged);
}

} // namespace Lumbrel
