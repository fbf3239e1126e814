// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The library window's decisions and texts, kept out of the views so that they can be tested without
// a scene: which progress card shows, the alerts' messages, what Escape, Return and Delete do, and
// which view fills the results area.
#include <QLocale>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Lumbrel
{

class LibraryViewModel;

// What the progress overlay reads of the view model's three long jobs.
struct ProgressState {
    bool isImporting = false;
    qint64 importingCount = 0;
    qint64 importingTotal = 0;
    double importProgress = 0;
    QString importStatus;
    bool isCancellingImport = false;

    bool isEnriching = false;
    qint64 enrichCount = 0;
    qint64 enrichTotal = 0;
    double enrichProgress = 0;
    QString enrichStatus;

    bool isDownloading = false;
    std::optional<double> downloadProgress;
    QString downloadStatus;

    static ProgressState of(const LibraryViewModel& viewModel);
};

// The card the overlay shows; at most one.
struct ProgressCardChoice {
    enum class Job { none, import, enrich, download };
    enum class Cancel { none, import, enrich, download };

    Job job = Job::none;
    QString title;
    std::optional<QString> counter;
    // Absent: the bar is indeterminate.
    std::optional<double> fraction;
    QString status;
    // What the Cancel button stops; none: no button. The metadata and download buttons stop the
    // running task when there is one.
    Cancel cancel = Cancel::none;

    bool operator==(const ProgressCardChoice&) const = default;
};

// The first running job wins: import, then metadata fetch, then download.
ProgressCardChoice chooseProgressCard(const ProgressState& state, const QLocale& locale = QLocale());
// A share of 0 to 1 as a whole percentage in the locale's own form ("42%", "42 %", "%42").
QString percentText(double fraction, const QLocale& locale = QLocale());

// The alerts' texts. Each message is built with one substitution, so text typed by the user (a title,
// a tag name) is never read as a placeholder.
namespace AlertText
{
inline const QString importTitle = QStringLiteral("Import Complete");
inline const QString enrichTitle = QStringLiteral("YouTube Metadata");
inline const QString downloadTitle = QStringLiteral("YouTube Download");
inline const QString noticeTitle = QStringLiteral("Notice");
inline const QString databaseTitle = QStringLiteral("Library Database Damaged");
inline const QString removeTitle = QStringLiteral("Remove from Library?");
inline const QString newTagTitle = QStringLiteral("New Tag");
inline const QString renameTagTitle = QStringLiteral("Rename Tag");
inline const QString deleteTagTitle = QStringLiteral("Delete Tag");

// "N videos added." ("1 video added.") and, when some failed, a blank line and "M could not be indexed.".
QString importMessage(qint64 indexed, qint64 errorCount);
// One line per failure, "name: reason", in name order; after the first ten, "…and N more.".
QString importFailureLines(const QVariantMap& errors);
// Every failure, for the alert's details, when the message names only the first ones; else empty.
QString importFailureDetails(const QVariantMap& errors);
QString removeMessage(const QString& title);
QString renameTagMessage(const QString& oldName);
QString deleteTagMessage(const QString& name);
} // namespace AlertText

// What a key press in the detail column does.
enum class KeyAction {
    ignored,
    unfocusSearch,
    clearQuery,
    clearSelection,
    openSelection,
    confirmDelete,
    runSearch
};

// Escape leaves the search field, then empties the query, then clears the selection.
KeyAction escapeAction(bool searchFieldFocused, bool queryEmpty, bool hasSelection);
// Return plays the selected video; in the search field it runs the search at once.
KeyAction returnAction(bool searchFieldFocused, bool hasSelection);
// Delete asks to remove the selected video, wherever the focus is.
KeyAction deleteAction(bool hasSelection);

// Where a key moves the selection in a grid of `count` cells laid out in `columns` columns, with
// `pageRows` rows to a screen: the arrows by one cell or row, Home and End to the first and the last
// cell, Page Up and Page Down by a screen in the same column. `current` is -1 when nothing is
// selected: then any of these keys selects the first cell (End the last). -1: the key is not one of
// them (or comes with Ctrl, Alt or Meta), or the grid is empty.
int gridKeyTarget(int key, Qt::KeyboardModifiers modifiers, int current, int count, int columns,
                  int pageRows);
// The keys that open the focused item's context menu, as on every Linux desktop: the Menu key and
// Shift+F10.
bool isContextMenuKey(int key, Qt::KeyboardModifiers modifiers);

// A window's first size and least size on a screen whose free area (without panels and docks) is
// `available`, in device-independent pixels: as asked while they fit with the frame's borders and
// title bar (`frame`), else as large as fits. A large scale factor makes a screen small.
struct WindowSizes {
    QSize size;
    QSize minimum;
    bool operator==(const WindowSizes&) const = default;
};
WindowSizes fittedWindowSizes(QSize preferred, QSize minimum, QSize available, QSize frame = QSize(16, 48));
// The library window's size and least size where the screen has room: wide enough for the sidebar,
// the detail column and the inspector at their least widths with their content; tall enough for the
// inspector's empty state and a row of cells.
inline constexpr QSize kLibraryWindowSize(1200, 800);
inline constexpr QSize kLibraryWindowMinimum(880, 560);
// A player window's, as its view asks for them (VideoPlayerWindow.qml).
inline constexpr QSize kPlayerWindowSize(960, 600);
inline constexpr QSize kPlayerWindowMinimum(480, 270);

// What the sidebar item is called (SidebarItem.Kind as a number; the name for a tag).
QString sidebarItemTitle(int kind, const QString& tagName);
// The detail column's title: the sidebar item's name; while a search runs, "Search Results" with the
// sidebar item that narrows it.
QString headerTitle(bool isSearching, int kind, const QString& tagName);

// What an empty grid says, and whether it offers to scan the videos folder: only for an empty library,
// where that is the way to fill it.
struct EmptyGridText {
    QString title;
    QString message;
    bool offersScan = false;
    bool operator==(const EmptyGridText&) const = default;
};
EmptyGridText emptyGridText(int kind, const QString& tagName, bool hasFilter, bool isImporting,
                            const QString& videosFolder);
// What search results without a cell say: the words, and the videos the sidebar's item or the field
// filters leave out (`hiddenCount`), so a word found elsewhere is not taken for a misspelling.
EmptyGridText noResultsText(const QString& words, int kind, const QString& tagName, int hiddenCount);

// Which view fills the results area: the search results while the query holds free words, the grid
// otherwise (a query of field filters only narrows the grid).
bool showsSearchResults(const QString& queryText);

// The same for the views, as the QML singleton LibraryWindowLogic of module Lumbrel.
class LibraryWindowLogic : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Key { Ignored, UnfocusSearch, ClearQuery, ClearSelection, OpenSelection, ConfirmDelete, RunSearch };
    Q_ENUM(Key)

    using QObject::QObject;

    // "job" ("" when no card), "title", "counter" (text or null), "fraction" (number or null),
    // "status", "cancel" ("", "import", "enrich" or "download").
    Q_INVOKABLE QVariantMap progressCard(Lumbrel::LibraryViewModel* viewModel) const;
    // The card choice for the same fields given as an object (what the card's scenes feed it).
    Q_INVOKABLE QVariantMap progressCardFor(const QVariantMap& state) const;

    Q_INVOKABLE int escapeAction(bool searchFieldFocused, bool queryEmpty, bool hasSelection) const;
    Q_INVOKABLE int returnAction(bool searchFieldFocused, bool hasSelection) const;
    Q_INVOKABLE int deleteAction(bool hasSelection) const;
    Q_INVOKABLE bool showsSearchResults(const QString& queryText) const;
    Q_INVOKABLE QString headerTitle(bool isSearching, int kind, const QString& tagName) const;
    // "title", "message", "offersScan".
    Q_INVOKABLE QVariantMap emptyGridText(int kind, const QString& tagName, bool hasFilter, bool isImporting,
                                          const QString& videosFolder) const;
    Q_INVOKABLE QVariantMap noResultsText(const QString& words, int kind, const QString& tagName,
                                          int hiddenCount) const;
    Q_INVOKABLE int gridKeyTarget(int key, int modifiers, int current, int count, int columns,
                                  int pageRows) const;
    Q_INVOKABLE bool isContextMenuKey(int key, int modifiers) const;

    Q_INVOKABLE QString alertTitle(const QString& alert) const;
    Q_INVOKABLE QString importMessage(const QVariant& importResult) const;
    Q_INVOKABLE QString importDetails(const QVariant& importResult) const;
    Q_INVOKABLE QString removeMessage(const QString& title) const;
    Q_INVOKABLE QString renameTagMessage(const QString& oldName) const;
    Q_INVOKABLE QString deleteTagMessage(const QString& name) const;

    static QVariantMap toVariant(const ProgressCardChoice& choice);
};

} // namespace Lumbrel
