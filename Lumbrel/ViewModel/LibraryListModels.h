// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The lists the library window's views show, as list models over one LibraryViewModel. Each follows
// its source list and reports the difference of every change as row insertions, removals and moves.
#include "Lumbrel/ViewModel/KeyedListModel.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Lumbrel
{

class LibraryViewModel;

// The base of the models that follow one view model.
class ViewModelListModel : public KeyedListModel
{
    Q_OBJECT
    Q_MOC_INCLUDE("Lumbrel/ViewModel/LibraryViewModel.h")
    Q_PROPERTY(Lumbrel::LibraryViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // The list narrowed by the search box's field filters (filteredVideos, filteredSearchResults).
    Q_PROPERTY(bool filtered READ filtered WRITE setFiltered NOTIFY filteredChanged)
public:
    using KeyedListModel::KeyedListModel;

    LibraryViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(LibraryViewModel* viewModel);
    bool filtered() const { return m_filtered; }
    void setFiltered(bool filtered);

signals:
    void viewModelChanged();
    void filteredChanged();

protected:
    // Builds the rows from the view model's current state.
    virtual QList<Row> buildRows(const LibraryViewModel& viewModel) const = 0;
    // The view model's change signals (its own or its parts') after which the rows are rebuilt, each
    // given to listen: one per change of the list the model shows (filtered or not), since rebuilding a
    // long list is the costly part.
    virtual void connectSources(LibraryViewModel& viewModel) = 0;
    template <class Sender, class Signal> void listen(const Sender* sender, Signal signal)
    {
        m_sources.append(connect(sender, signal, this, &ViewModelListModel::refresh));
    }
    void refresh();

private:
    void follow();
    void stopListening();

    QList<QMetaObject::Connection> m_sources;

    QPointer<LibraryViewModel> m_viewModel;
    bool m_filtered = false;
};

// `videos` or `filteredVideos`: a role for each property of the `video` value, and "video", the whole
// value. A row keeps only its Video; the roles are read from it when a view asks for them.
class VideoListModel : public ViewModelListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum class Role {
        id = Qt::UserRole + 1,
        title,
        category,
        duration,
        durationText,
        thumbnailPath,
        thumbnailSource,
        filepath,
        fileUrl,
        fileName,
        tags,
        youtubeId,
        channel,
        videoDescription,
        uploadDate,
        lastPosition,
        progress,
        video,
    };
    Q_ENUM(Role)

    explicit VideoListModel(QObject* parent = nullptr);

protected:
    QList<Row> buildRows(const LibraryViewModel& viewModel) const override;
    void connectSources(LibraryViewModel& viewModel) override;
    QVariant roleValue(const Row& row, int role) const override;
};

// `searchResults` or `filteredSearchResults`: the result's fields, its first passage ("hasPassage",
// "passageText", "passageTime", "passageLine"), "startTime" for playing it, and "video": the loaded
// library video with the result's id or, when none is loaded, a video made from the result.
class SearchResultListModel : public ViewModelListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum class Role {
        videoId = Qt::UserRole + 1,
        title,
        filepath,
        fileUrl,
        fileName,
        thumbnailPath,
        thumbnailSource,
        score,
        passageCount,
        hasPassage,
        passageText,
        passageTime,
        passageLine,
        startTime,
        video,
    };
    Q_ENUM(Role)

    explicit SearchResultListModel(QObject* parent = nullptr);

protected:
    QList<Row> buildRows(const LibraryViewModel& viewModel) const override;
    void connectSources(LibraryViewModel& viewModel) override;
    QVariant roleValue(const Row& row, int role) const override;
};

// `allTags`; one role, "name".
class TagListModel : public ViewModelListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum class Role { name = Qt::UserRole + 1 };
    Q_ENUM(Role)

    explicit TagListModel(QObject* parent = nullptr);

protected:
    QList<Row> buildRows(const LibraryViewModel& viewModel) const override;
    void connectSources(LibraryViewModel& viewModel) override;
    QVariant roleValue(const Row& row, int role) const override;
};

// `bookmarks`: "id", "videoId", "label", "time", "timeText", "createdAt".
class BookmarkListModel : public ViewModelListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum class Role { id = Qt::UserRole + 1, videoId, label, time, timeText, createdAt };
    Q_ENUM(Role)

    explicit BookmarkListModel(QObject* parent = nullptr);

protected:
    QList<Row> buildRows(const LibraryViewModel& viewModel) const override;
    void connectSources(LibraryViewModel& viewModel) override;
    QVariant roleValue(const Row& row, int role) const override;
};

} // namespace Lumbrel
