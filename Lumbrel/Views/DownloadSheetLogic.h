// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the YouTube download sheet derives from its fields, as plain functions, and the two small
// objects it reads from C++: the functions for QML and the duplicate lookup.
#include "Lumbrel/Store/Records.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Lumbrel
{

class LibraryViewModel;

namespace DownloadSheetLogic
{

// The folder offered first when the videos folder has one of that name, or has none at all.
inline const QString kDefaultFolder = QStringLiteral("youtube");

// An address is acceptable when it names a YouTube video.
bool isAcceptableUrl(const QString& urlString);
// The red line under the address field: "" for an empty field or an acceptable address.
QString urlMessage(const QString& urlString);
// The typed folder name without spaces, tabs and other space separators at its ends (line breaks stay).
QString trimmedFolderName(const QString& newFolderName);
// The folder that receives the download: the typed name when it holds more than blanks, else the pick.
QString targetFolderName(const QString& newFolderName, const QString& selectedCategory);
// The picker only counts while no new name is typed.
bool isPickerEnabled(const QString& newFolderName);
// The preselected folder: "youtube" when present (or when there is no folder), else the first one.
QString initialCategory(const QStringList& categories);
// The clipboard's text when it is a YouTube video address, trimmed of white space and line breaks.
std::optional<QString> prefilledUrl(const QString& clipboardText);
// "<videos folder>/<target>/".
QString destinationLine(const QString& abbreviatedVideosFolder, const QString& targetFolderName);
// Why the target cannot hold a download (it must name one folder inside the videos folder); "" when it can.
QString folderMessage(const QString& newFolderName, const QString& selectedCategory);
// `Already in your library: "T" (C)`.
QString duplicateNotice(const Video& video);
// Shown while yt-dlp cannot be found; the command is rendered as inline code.
QString toolMissingText();
// "Download": an acceptable address, a usable folder and the tool present.
bool canDownload(const QString& urlString, const QString& newFolderName, const QString& selectedCategory,
                 bool toolPresent);
// Return in the address field: an acceptable address and a usable folder; the tool is not asked about.
bool canSubmit(const QString& urlString, const QString& newFolderName, const QString& selectedCategory);

} // namespace DownloadSheetLogic

// The functions above for the sheet, plus the clipboard; QML reaches it as the singleton
// DownloadSheetLogic of module Lumbrel.
class DownloadSheetFunctions : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DownloadSheetLogic)
    QML_SINGLETON
    Q_PROPERTY(QString defaultFolder READ defaultFolder CONSTANT)
    Q_PROPERTY(QString toolMissingText READ toolMissingText CONSTANT)
public:
    using QObject::QObject;

    QString defaultFolder() const { return DownloadSheetLogic::kDefaultFolder; }
    QString toolMissingText() const { return DownloadSheetLogic::toolMissingText(); }

    Q_INVOKABLE bool isAcceptableUrl(const QString& urlString) const;
    Q_INVOKABLE QString urlMessage(const QString& urlString) const;
    Q_INVOKABLE QString targetFolderName(const QString& newFolderName, const QString& selectedCategory) const;
    Q_INVOKABLE bool isPickerEnabled(const QString& newFolderName) const;
    Q_INVOKABLE QString initialCategory(const QStringList& categories) const;
    // The prefill for the address field, or null.
    Q_INVOKABLE QVariant prefilledUrl(const QString& clipboardText) const;
    Q_INVOKABLE QString destinationLine(const QString& abbreviatedVideosFolder,
                                        const QString& targetFolderName) const;
    Q_INVOKABLE QString folderMessage(const QString& newFolderName, const QString& selectedCategory) const;
    // Takes a `video` value of the views.
    Q_INVOKABLE QString duplicateNotice(const QVariant& video) const;
    Q_INVOKABLE bool canDownload(const QString& urlString, const QString& newFolderName,
                                 const QString& selectedCategory, bool toolPresent) const;
    Q_INVOKABLE bool canSubmit(const QString& urlString, const QString& newFolderName,
                               const QString& selectedCategory) const;
    // The text on the application's clipboard ("" when it holds none).
    Q_INVOKABLE QString clipboardText() const;
};

// Finds the library video that has the YouTube id of `urlString`, matched exactly as the download's
// own duplicate check does. Every change of the address clears `duplicate` at once and looks again;
// an answer for an older address is dropped, and a failed lookup counts as none.
class DownloadDuplicateLookup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Lumbrel/ViewModel/LibraryViewModel.h")
    Q_PROPERTY(Lumbrel::LibraryViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    // The video object of the views, or null.
    Q_PROPERTY(QVariant duplicate READ duplicate NOTIFY duplicateChanged)
    Q_PROPERTY(bool isLookingUp READ isLookingUp NOTIFY isLookingUpChanged)
public:
    using QObject::QObject;

    LibraryViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(LibraryViewModel* viewModel);
    const QString& urlString() const { return m_urlString; }
    void setUrlString(const QString& urlString);
    QVariant duplicate() const;
    const std::optional<Video>& duplicateVideo() const { return m_duplicate; }
    bool isLookingUp() const { return m_lookingUp; }

signals:
    void viewModelChanged();
    void urlStringChanged();
    void duplicateChanged();
    void isLookingUpChanged();

private:
    void lookUp();
    QCoro::Task<void> runLookUp(QString youtubeId, quint64 generation);
    void setDuplicate(const std::optional<Video>& video);
    void setLookingUp(bool lookingUp);

    QPointer<LibraryViewModel> m_viewModel;
    QString m_urlString;
    std::optional<Video> m_duplicate;
    bool m_lookingUp = false;
    quint64 m_generation = 0;
};

} // namespace Lumbrel
