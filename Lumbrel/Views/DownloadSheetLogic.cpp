// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/DownloadSheetLogic.h"

#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Lumbrel
{

namespace DownloadSheetLogic
{

// Works out what the download sheet accepts and says from the typed address, the typed folder name
// and the picked folder. The free functions keep no state and build on each other: the target
// folder feeds the folder message, which together with the address check decides canSubmit, and
// canDownload adds the tool. DownloadSheetFunctions passes them on to QML. DownloadDuplicateLookup
// holds the state: a new view model or address goes through lookUp, which raises a generation
// number, clears the old answer and starts a coroutine whose result counts only while that number
// is the newest.
bool isAcceptableUrl(const QString& urlString)
{
    return youTubeVideoId(urlString).has_value();
}

QString urlMessage(const QString& urlString)
{
    if (urlString.isEmpty() || isAcceptableUrl(urlString)) {
        return QString();
    }
    return QStringLiteral("Not a recognizable YouTube video URL.");
}

QString trimmedFolderName(const QString& newFolderName)
{
    return trimHorizontalSpace(newFolderName);
}

QString targetFolderName(const QString& newFolderName, const QString& selectedCategory)
{
    // Trimming comes before the test, so a name of blanks alone falls back to the pick: " talks "
    // gives "talks", "  " gives the selected category.
    const QString typed = trimmedFolderName(newFolderName);
    return typed.isEmpty() ? selectedCategory : typed;
}

bool isPickerEnabled(const QString& newFolderName)
{
    // Uses the same trimming as targetFolderName, so the picker is enabled exactly when its value
    // would be used.
    return trimmedFolderName(newFolderName).isEmpty();
}

QString initialCategory(const QStringList& categories)
{
    // The empty list has to be caught here, because first() below needs at least one entry.
    if (categories.contains(kDefaultFolder) || categories.isEmpty()) {
        return kDefaultFolder;
    }
    return categories.first();
}

std::optional<QString> prefilledUrl(const QString& clipboardText)
{
    if (clipboardText.isEmpty() || !isAcceptableUrl(clipboardText)) {
        return std::nullopt;
    }
    // Unlike the folder name, the address also loses line breaks at its ends, which copied text
    // often carries.
    return clipboardText.trimmed();
}

QString destinationLine(const QString& abbreviatedVideosFolder, const QString& targetFolderName)
{
    // The folder may come with its own final "/" ("~/archive/videos/").
    QString folder = abbreviatedVideosFolder;
    // Stops at one character so that the root stays "/": "~/videos//" becomes "~/videos", "///"
    // becomes "/".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    // The root is emptied because the next line adds its own slash; otherwise "/" would give
    // "//youtube/" instead of "/youtube/".
    if (folder == u"/") {
        folder.clear();
    }
    return folder + QLatin1Char('/') + targetFolderName + QLatin1Char('/');
}

QString folderMessage(const QString& newFolderName, const QString& selectedCategory)
{
    // Checks the resolved target, not just the typed text, so a picked folder has to pass the same
    // test.
    return LibraryYouTube::downloadFolderNameProblem(targetFolderName(newFolderName, selectedCategory))
        .value_or(QString());
}

QString duplicateNotice(const Video& video)
{
    // Joined with + instead of arg(), so a title that contains "%1" appears unchanged.
    return QStringLiteral("Already in your library: \"") + video.title + QStringLiteral("\" (") +
           video.category + QLatin1Char(')');
}

QString toolMissingText()
{
    return QStringLiteral("yt-dlp not found — install with `sudo apt install yt-dlp`");
}

bool canSubmit(const QString& urlString, const QString& newFolderName, const QString& selectedCategory)
{
    return isAcceptableUrl(urlString) && folderMessage(newFolderName, selectedCategory).isEmpty();
}

bool canDownload(const QString& urlString, const QString& newFolderName, const QString& selectedCategory,
                 bool toolPresent)
{
    return toolPresent && canSubmit(urlString, newFolderName, selectedCategory);
}

} // namespace DownloadSheetLogic

bool DownloadSheetFunctions::isAcceptableUrl(const QString& urlString) const
{
    return DownloadSheetLogic::isAcceptableUrl(urlString);
}

QString DownloadSheetFunctions::urlMessage(const QString& urlString) const
{
    return DownloadSheetLogic::urlMessage(urlString);
}

QString DownloadSheetFunctions::targetFolderName(const QString& newFolderName,
                                                 const QString& selectedCategory) const
{
    return DownloadSheetLogic::targetFolderName(newFolderName, selectedCategory);
}

bool DownloadSheetFunctions::isPickerEnabled(const QString& newFolderName) const
{
    return DownloadSheetLogic::isPickerEnabled(newFolderName);
}

QString DownloadSheetFunctions::initialCategory(const QStringList& categories) const
{
    return DownloadSheetLogic::initialCategory(categories);
}

QVariant DownloadSheetFunctions::prefilledUrl(const QString& clipboardText) const
{
    return optionalText(DownloadSheetLogic::prefilledUrl(clipboardText));
}

QString DownloadSheetFunctions::destinationLine(const QString& abbreviatedVideosFolder,
                                                const QString& targetFolderName) const
{
    return DownloadSheetLogic::destinationLine(abbreviatedVideosFolder, targetFolderName);
}

QString DownloadSheetFunctions::folderMessage(const QString& newFolderName,
                                              const QString& selectedCategory) const
{
    return DownloadSheetLogic::folderMessage(newFolderName, selectedCategory);
}

QString DownloadSheetFunctions::duplicateNotice(const QVariant& video) const
{
    // A value that holds no video gives an empty notice.
    const std::optional<Video> value = optionalVideoFrom(video);
    return value ? DownloadSheetLogic::duplicateNotice(*value) : QString();
}

bool DownloadSheetFunctions::canDownload(const QString& urlString, const QString& newFolderName,
                                         const QString& selectedCategory, bool toolPresent) const
{
    return DownloadSheetLogic::canDownload(urlString, newFolderName, selectedCategory, toolPresent);
}

bool DownloadSheetFunctions::canSubmit(const QString& urlString, const QString& newFolderName,
                                       const QString& selectedCategory) const
{
    return DownloadSheetLogic::canSubmit(urlString, newFolderName, selectedCategory);
}

QString DownloadSheetFunctions::clipboardText() const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

void DownloadDuplicateLookup::setViewModel(LibraryViewModel* viewModel)
{
    if (m_viewModel == viewModel) {
        return;
    }
    m_viewModel = viewModel;
    emit viewModelChanged();
    lookUp();
}

void DownloadDuplicateLookup::setUrlString(const QString& urlString)
{
    if (m_urlString == urlString) {
        return;
    }
    m_urlString = urlString;
    emit urlStringChanged();
    lookUp();
}

QVariant DownloadDuplicateLookup::duplicate() const
{
    return optionalVideo(m_duplicate);
}

void DownloadDuplicateLookup::setDuplicate(const std::optional<Video>& video)
{
    // Clearing an already empty duplicate stops here, so typing without a match emits no signals.
    if (m_duplicate == video) {
        return;
    }
    m_duplicate = video;
    emit duplicateChanged();
}

void DownloadDuplicateLookup::setLookingUp(bool lookingUp)
{
    if (m_lookingUp == lookingUp) {
        return;
    }
    m_lookingUp = lookingUp;
    emit isLookingUpChanged();
}

void DownloadDuplicateLookup::lookUp()
{
    // Raised even when no new lookup will start, because that is what outdates one still running:
    // if lookup 4 is waiting and the address is emptied, the number becomes 5 and the answer of 4
    // is dropped.
    const quint64 generation = ++m_generation;
    setDuplicate(std::nullopt);
    const std::optional<QString> id = youTubeVideoId(m_urlString);
    if (!id || !m_viewModel) {
        // The flag must fall here, since an outdated lookup leaves it alone when it ends.
        setLookingUp(false);
        return;
    }
    // Set before the coroutine starts: it runs at once and may finish without suspending, and the
    // flag would then stay true if it were set afterwards.
    setLookingUp(true);
    runLookUp(*id, generation);
}

// The id is taken by value because the coroutine can outlive the local variable in lookUp that it
// comes from.
QCoro::Task<void> DownloadDuplicateLookup::runLookUp(QString youtubeId, quint64 generation)
{
    // This object may be destroyed while the lookup is awaited; the pointer, a local of the
    // coroutine, tells afterwards.
    QPointer<DownloadDuplicateLookup> self(this);
    NativeLibraryService& library = m_viewModel->libraryService();
    std::optional<Video> found;
    try {
        QCoro::Task<std::optional<Video>> lookup = LibraryYouTube::videoWithYouTubeId(library, youtubeId);
        found = co_await std::move(lookup);
    } catch (...) {
        // Swallowing the exception lets the code below run, so a failed lookup still ends the
        // looking-up state.
        found.reset();
    }
    // `self` is tested first because m_generation is a member and must not be read once the object
    // is gone. An outdated lookup changes nothing, as the flag now belongs to the newer one.
    if (!self || generation != m_generation) {
        co_return;
    }
    // The result is set before the flag falls, so whoever waits for isLookingUp to end finds the
    // final duplicate.
    setDuplicate(found);
    setLookingUp(false);
}

} // namespace Lumbrel
