// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/LibraryWindowLogic.h"

#include "Lumbrel/Store/Search/SearchQuery.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"

#include <QHash>

#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace Lumbrel
{

// Turns the state of the library window into what it shows and what its keys do: the progress
// card, alert texts, titles, texts for an empty grid, key actions and window sizes. The free
// functions decide from their arguments alone, and the LibraryWindowLogic methods wrap them for
// QML, passing enums as ints and structs as maps. For progress, a ProgressState is copied from the
// view model or read from a map, chooseProgressCard picks one job from it, and toVariant converts
// the card. For an import, the result map is split into counts and lists, which the AlertText
// functions word.
ProgressState ProgressState::of(const LibraryViewModel& viewModel)
{
    ProgressState state;
    state.isImporting = viewModel.imports().isImporting();
    state.importingCount = viewModel.imports().importingCount();
    state.importingTotal = viewModel.imports().importingTotal();
    state.importProgress = viewModel.imports().importProgress();
    state.importStatus = viewModel.imports().importStatus();
    state.isCancellingImport = viewModel.imports().isCancellingImport();
    state.isEnriching = viewModel.youTube().isEnriching();
    state.enrichCount = viewModel.youTube().enrichCount();
    state.enrichTotal = viewModel.youTube().enrichTotal();
    state.enrichProgress = viewModel.youTube().enrichProgress();
    state.enrichStatus = viewModel.youTube().enrichStatus();
    state.isDownloading = viewModel.youTube().isDownloading();
    state.downloadProgress = viewModel.youTube().downloadProgress();
    state.downloadStatus = viewModel.youTube().downloadStatus();
    return state;
}

namespace
{

// The locale's own percent pattern, from ICU: the sign may come first ("%42", Turkish), stand apart
// ("42 %", French) or carry direction marks (Arabic); Qt only knows the sign. Empty when ICU cannot.
QString icuPercent(double share, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::array<char, ULOC_FULLNAME_CAPACITY> id{};
    // The C locale names no language, so it is given US English in its POSIX variant.
    const QByteArray tag =
        locale.language() == QLocale::C ? QByteArray("en-US-u-va-posix") : locale.bcp47Name().toLatin1();
    uloc_forLanguageTag(tag.constData(), id.data(), int32_t(id.size()), nullptr, &status);
    if (U_FAILURE(status)) {
        return QString();
    }
    // The deleter closes the formatter on every way out, including the early returns below.
    std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
        unum_open(UNUM_PERCENT, nullptr, 0, id.data(), nullptr, &status), &unum_close);
    if (U_FAILURE(status) || !format) {
        return QString();
    }
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, 0);
    // ICU rounds halves to the even neighbour by default, which would make 0.125 "12%". Half up
    // gives "13%", the same as lround in the fallback of percentText.
    unum_setAttribute(format.get(), UNUM_ROUNDING_MODE, UNUM_ROUND_HALFUP);
    std::array<UChar, 64> text{};
    const int32_t length =
        unum_formatDouble(format.get(), share, text.data(), int32_t(text.size()), nullptr, &status);
    // On overflow ICU returns the length it would have needed, so a length beyond the buffer must
    // not be used to read from it.
    if (U_FAILURE(status) || length <= 0 || length > int32_t(text.size())) {
        return QString();
    }
    // UChar and QChar are both single UTF-16 units. The length is passed along, so the text needs
    // no final null.
    return QString(reinterpret_cast<const QChar*>(text.data()), length);
}

} // namespace

QString percentText(double fraction, const QLocale& locale)
{
    // A share outside 0...1 (or not a number) would print nonsense such as "-2147483648%".
    const double share = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const QString text = icuPercent(share, locale);
    // Without an ICU pattern the number comes first and the locale's percent sign directly after
    // it: 0.42 gives "42%" in English.
    return text.isEmpty() ? locale.toString(qint64(std::lround(share * 100))) + locale.percent() : text;
}

// Picks one card even when several jobs run: an import hides metadata fetching, which hides a
// download. With no job running the card keeps its defaults, the same card that progressCard gives
// without a view model.
ProgressCardChoice chooseProgressCard(const ProgressState& state, const QLocale& locale)
{
    using Job = ProgressCardChoice::Job;
    using Cancel = ProgressCardChoice::Cancel;
    const QString separator = QStringLiteral(" / ");

    ProgressCardChoice card;
    if (state.isImporting) {
        card.job = Job::import;
        card.title = QStringLiteral("Indexing Videos…");
        card.counter =
            QString::number(state.importingCount) + separator + QString::number(state.importingTotal);
        card.fraction = state.importProgress;
        // While an import is stopping, its own status is replaced and the cancel action is
        // withdrawn, so it cannot be cancelled a second time from the card.
        card.status = state.isCancellingImport ? QStringLiteral("Stopping…") : state.importStatus;
        card.cancel = state.isCancellingImport ? Cancel::none : Cancel::import;
    } else if (state.isEnriching) {
        card.job = Job::enrich;
        card.title = QStringLiteral("Fetching YouTube Metadata…");
        card.counter = QString::number(state.enrichCount) + separator + QString::number(state.enrichTotal);
        card.fraction = state.enrichProgress;
        card.status = state.enrichStatus;
        card.cancel = Cancel::enrich;
    } else if (state.isDownloading) {
        card.job = Job::download;
        card.title = QStringLiteral("Downloading from YouTube…");
        // A download may not know its progress yet. The counter then stays unset, like the
        // fraction below, and both reach QML as null instead of 0.
        if (state.downloadProgress) {
            card.counter = percentText(*state.downloadProgress, locale);
        }
        card.fraction = state.downloadProgress;
        card.status = state.downloadStatus;
        card.cancel = Cancel::download;
    }
    return card;
}

namespace AlertText
{

QString importMessage(qint64 indexed, qint64 errorCount)
{
    // Only exactly 1 takes the singular, so an import that added nothing says "0 videos added."
    const QString added =
        indexed == 1 ? QStringLiteral("1 video added.") : QStringLiteral("%1 videos added.").arg(indexed);
    if (errorCount == 0) {
        return added;
    }
    return added + QStringLiteral("\n\n%1 could not be indexed.").arg(errorCount);
}

namespace
{

// Every failure as "name: reason", in name order, each reason one capped line; at most `most` of them,
// then how many more there are.
QString failureLines(const QVariantMap& errors, qsizetype most)
{
    // A tool or file system can answer with a whole page; one line of a reason is enough here.
    constexpr qsizetype kReasonLength = 300;
    struct Line {
        QString name;
        QString reason;
    };
    QList<Line> lines;
    for (auto it = errors.constBegin(); it != errors.constEnd(); ++it) {
        // The keys are paths, of which only the file name is shown: "/v/a.mp4" gives "a.mp4". A
        // key without a slash is kept whole.
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        // Folds line breaks and runs of blanks into single spaces. This comes before the length
        // test, so the cap counts the characters that are really shown.
        QString reason = it.value().toString().simplified();
        if (reason.size() > kReasonLength) {
            reason = reason.left(kReasonLength) + QChar(0x2026);
        }
        lines.append({slash >= 0 ? it.key().mid(slash + 1) : it.key(), reason});
    }
    // The map runs in order of whole paths, where "/a/z.mp4" comes before "/b/c.mp4", so the names
    // need a sort of their own. A stable one leaves equal names from different folders in path
    // order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.name < b.name; });
    QStringList text;
    // The cut comes after the sort, so the lines kept are the first by name. With 12 failures and
    // a limit of 10, ten lines are followed by "…and 2 more."
    for (qsizetype i = 0; i < std::min(most, lines.size()); ++i) {
        text.append(lines[i].name + QStringLiteral(": ") + lines[i].reason);
    }
    if (lines.size() > most) {
        text.append(QStringLiteral("…and %1 more.").arg(lines.size() - most));
    }
    return text.join(QLatin1Char('\n'));
}

// Shared by the two functions below, so that details exist exactly when the message had to leave
// failures out.
constexpr qsizetype kFailuresShown = 10;

} // namespace

QString importFailureLines(const QVariantMap& errors)
{
    return failureLines(errors, kFailuresShown);
}

QString importFailureDetails(const QVariantMap& errors)
{
    // All of them, where the message names only the first: as many as a scrolling list lays out at once.
    constexpr qsizetype kListed = 1000;
    // Ten errors give an empty text, as the message lists them all; eleven give all eleven here.
    // With 1200 the list ends in "…and 200 more."
    return errors.size() > kFailuresShown ? failureLines(errors, kListed) : QString();
}

QString removeMessage(const QString& title)
{
    // A single arg() call does not look into the text it inserts, so a title containing "%1" stays
    // as it is.
    return QStringLiteral(
               "This removes \"%1\" from the library and its index. The file on disk is not deleted.")
        .arg(title);
}

QString renameTagMessage(const QString& oldName)
{
    return QStringLiteral("Rename \"%1\" everywhere it's used.").arg(oldName);
}

QString deleteTagMessage(const QString& name)
{
    return QStringLiteral("Remove the tag \"%1\" from all videos. The videos themselves are kept.").arg(name);
}

} // namespace AlertText

// Each press undoes one thing, in a fixed order: first the search field's focus, then the query,
// then the selection. With all three present it takes three presses to clear everything.
KeyAction escapeAction(bool searchFieldFocused, bool queryEmpty, bool hasSelection)
{
    if (searchFieldFocused) {
        return KeyAction::unfocusSearch;
    }
    if (!queryEmpty) {
        return KeyAction::clearQuery;
    }
    return hasSelection ? KeyAction::clearSelection : KeyAction::ignored;
}

KeyAction returnAction(bool searchFieldFocused, bool hasSelection)
{
    // The focused field comes first, so Return runs the search even while a video is selected.
    if (searchFieldFocused) {
        return KeyAction::runSearch;
    }
    return hasSelection ? KeyAction::openSelection : KeyAction::ignored;
}

KeyAction deleteAction(bool hasSelection)
{
    return hasSelection ? KeyAction::confirmDelete : KeyAction::ignored;
}

bool isContextMenuKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad flag only tells where a key sits, so it is dropped. The rest must match exactly:
    // Ctrl+Shift+F10 is not a menu key.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    return (key == Qt::Key_Menu && held == Qt::NoModifier) ||
           (key == Qt::Key_F10 && held == Qt::ShiftModifier);
}

// Finds the cell a key leads to. Cells are numbered row by row, so cell i stands in row i /
// columns and column i % columns. The answer -1 means that the key is not one for the grid or that
// there are no cells; a move that is blocked at an edge returns `current` instead.
int gridKeyTarget(int key, Qt::KeyboardModifiers modifiers, int current, int count, int columns, int pageRows)
{
    // Shift is not in this list, so Shift with an arrow moves like the arrow alone.
    if (count <= 0 || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return -1;
    }
    // At least one column is needed for the divisions below, and at least one row for a page key
    // to move at all.
    columns = std::max(1, columns);
    pageRows = std::max(1, pageRows);
    const int last = count - 1;
    // Other keys have to be turned away before the next test, which would otherwise answer them
    // with cell 0 when nothing is selected.
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        break;
    default:
        return -1;
    }
    // With no current cell, or one beyond a list that has shrunk, End goes to the last cell and
    // the other keys to the first.
    if (current < 0 || current > last) {
        return key == Qt::Key_End ? last : 0;
    }
    // A step down from a row above a shorter last row, where no cell stands below, lands on the last cell.
    const auto down = [&](int rows) {
        // Take 10 cells in 4 columns, where the last row holds 8 and 9. One row down from 6 would
        // be 10, past the end, so the code below clamps to the last row and then to cell 9.
        const int target = current + rows * columns;
        if (target <= last) {
            return target;
        }
        const int lastRow = last / columns;
        // A long page jump is held at the last row and keeps its column where that row has one:
        // five rows down from 0 lands on 8. From 8 itself no lower row exists, so the cell stays.
        const int row = std::min(lastRow, current / columns + rows);
        return row > current / columns ? std::min(last, row * columns + current % columns) : current;
    };
    const auto up = [&](int rows) {
        const int target = current - rows * columns;
        // A jump past the top lands in the first row of the same column: three rows up from cell 6
        // in 4 columns gives 2.
        return target >= 0 ? target : current % columns;
    };
    switch (key) {
    case Qt::Key_Left:
        // Left and Right follow the numbering and not the row, so Left from the first cell of a
        // row goes to the last cell of the row above. They stop at the ends of the list.
        return std::max(0, current - 1);
    case Qt::Key_Right:
        return std::min(last, current + 1);
    case Qt::Key_Up:
        return current >= columns ? current - columns : current;
    case Qt::Key_Down:
        return down(1);
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return last;
    case Qt::Key_PageUp:
        return up(pageRows);
    case Qt::Key_PageDown:
        return down(pageRows);
    default:
        return -1;
    }
}

WindowSizes fittedWindowSizes(QSize preferred, QSize minimum, QSize available, QSize frame)
{
    // An available size without width or height tells nothing about the screen, so both sizes are
    // returned unchanged.
    if (available.isEmpty()) {
        return {preferred, minimum};
    }
    // The window's frame takes part of the available area. A frame larger than that area would
    // leave a negative size, hence the floor of 1 by 1.
    const QSize room = (available - frame).expandedTo(QSize(1, 1));
    const QSize size = preferred.boundedTo(room);
    // The minimum may not exceed the fitted size, or it would force the window larger again. With
    // 800 x 600 available and a frame of 0 x 40, a preferred 1200 x 800 and a minimum of 900 x 600
    // both become 800 x 560.
    return {size, minimum.boundedTo(size)};
}

QString sidebarItemTitle(int kind, const QString& tagName)
{
    switch (kind) {
    case 1:
        return QStringLiteral("Continue Watching");
    case 2:
        return QStringLiteral("Recently Added");
    case 3:
        return tagName;
    // Kind 0 and any unknown number end here, so the title is not empty for an unexpected kind.
    default:
        return QStringLiteral("All Videos");
    }
}

QString headerTitle(bool isSearching, int kind, const QString& tagName)
{
    if (!isSearching) {
        return sidebarItemTitle(kind, tagName);
    }
    // Kind 0 covers the whole library, so the title names no place to search in.
    if (kind == 0) {
        return QStringLiteral("Search Results");
    }
    return QStringLiteral("Search Results in %1").arg(sidebarItemTitle(kind, tagName));
}

EmptyGridText emptyGridText(int kind, const QString& tagName, bool hasFilter, bool isImporting,
                            const QString& videosFolder)
{
    // The filter is tested before the kind and the import, so its message wins even while videos
    // are being imported.
    if (hasFilter) {
        return {
            QStringLiteral("No Matches"),
            kind == 0
                ? QStringLiteral("No videos match your filter.")
                : QStringLiteral("No videos in %1 match your filter.").arg(sidebarItemTitle(kind, tagName)),
            false};
    }
    // Kinds 1 and 3 return here whether or not an import runs. Kind 2 and the full library go on,
    // as new videos may soon fill them.
    switch (kind) {
    case 1:
        return {QStringLiteral("No Videos"),
                QStringLiteral("Videos you have started and not finished show here."), false};
    case 3:
        return {QStringLiteral("No Videos"),
                QStringLiteral("Nothing is tagged \u201C%1\u201D yet. Drag a video onto the tag to add it.")
                    .arg(tagName),
                false};
    default:
        break;
    }
    if (isImporting) {
        return {QStringLiteral("Importing Videos…"),
                QStringLiteral("The videos show here once the import is done."), false};
    }
    if (kind == 2) {
        return {QStringLiteral("No Videos"), QStringLiteral("Videos added in the last three days show here."),
                false};
    }
    // The one text that offers a scan: no filter, no import, and a kind that is not 1, 2 or 3. The
    // folder is joined with +, so a "%" in its path is left alone.
    return {QStringLiteral("No Videos"),
            QStringLiteral("Add videos with +, or scan ") + videosFolder +
                QStringLiteral(". Change that folder in Settings."),
            true};
}

EmptyGridText noResultsText(const QString& words, int kind, const QString& tagName, int hiddenCount)
{
    const QString title = QStringLiteral("No Results for \u201C") + words + QStringLiteral("\u201D");
    // Tested before the hidden count, because for a query made only of exclusions neither spelling
    // nor another view is the reason.
    if (SearchQuery::parse(words).excludesOnly()) {
        return {title,
                QStringLiteral("NOT leaves out the videos that say the words after it, so it needs words "
                               "to find before it, as in \u201Cbread NOT dough\u201D."),
                false};
    }
    if (hiddenCount <= 0) {
        return {title, QStringLiteral("Check the spelling or try a new search."), false};
    }
    const QString videos =
        hiddenCount == 1 ? QStringLiteral("1 video") : QStringLiteral("%1 videos").arg(hiddenCount);
    // Kind 0 already spans all videos, so only the filter can have hidden the matches, and
    // choosing another view would not help.
    if (kind == 0) {
        return {title, QStringLiteral("Found in %1 that your filter leaves out.").arg(videos), false};
    }
    // Passing the three texts to one arg() call replaces them together, so a tag named "%1" is not
    // filled in again. Three hidden videos and the tag "bread" give "Found in 3 videos outside
    // bread. Choose All Videos to see them."
    return {title,
            QStringLiteral("Found in %1 outside %2. Choose All Videos to see %3.")
                .arg(videos, sidebarItemTitle(kind, tagName),
                     hiddenCount == 1 ? QStringLiteral("it") : QStringLiteral("them")),
            false};
}

bool showsSearchResults(const QString& queryText)
{
    // Asks about the parsed full text, not the raw input: a query that leaves no full text after
    // parsing shows no search results, even though something was typed.
    return !ParsedQuery::parse(queryText).fullText.isEmpty();
}

namespace
{

QVariant nullValue()
{
    // A QVariant holding nullptr arrives in QML as null, while an invalid QVariant would arrive as
    // undefined.
    return QVariant::fromValue(nullptr);
}

QString jobName(ProgressCardChoice::Job job)
{
    // There is no default label, so a compiler can warn when a new job has no name here. The job
    // `none` gives an empty string.
    switch (job) {
    case ProgressCardChoice::Job::import:
        return QStringLiteral("import");
    case ProgressCardChoice::Job::enrich:
        return QStringLiteral("enrich");
    case ProgressCardChoice::Job::download:
        return QStringLiteral("download");
    case ProgressCardChoice::Job::none:
        break;
    }
    return QString();
}

QString cancelName(ProgressCardChoice::Cancel cancel)
{
    // Handled like jobName: `none` becomes an empty string, which tells QML that the card has no
    // cancel action.
    switch (cancel) {
    case ProgressCardChoice::Cancel::import:
        return QStringLiteral("import");
    case ProgressCardChoice::Cancel::enrich:
        return QStringLiteral("enrich");
    case ProgressCardChoice::Cancel::download:
        return QStringLiteral("download");
    case ProgressCardChoice::Cancel::none:
        break;
    }
    return QString();
}

} // namespace

QVariantMap LibraryWindowLogic::toVariant(const ProgressCardChoice& choice)
{
    return {
        {QStringLiteral("job"), jobName(choice.job)},
        {QStringLiteral("title"), choice.title},
        {QStringLiteral("counter"), choice.counter ? QVariant(*choice.counter) : nullValue()},
        {QStringLiteral("fraction"), choice.fraction ? QVariant(*choice.fraction) : nullValue()},
        {QStringLiteral("status"), choice.status},
        {QStringLiteral("cancel"), cancelName(choice.cancel)},
    };
}

QVariantMap LibraryWindowLogic::progressCard(LibraryViewModel* viewModel) const
{
    // Without a view model a default card is converted, so QML gets the same keys in either case.
    return toVariant(viewModel ? chooseProgressCard(ProgressState::of(*viewModel)) : ProgressCardChoice());
}

QVariantMap LibraryWindowLogic::progressCardFor(const QVariantMap& map) const
{
    // Keys absent from the map become false, 0 or an empty text, so a caller need only give those
    // of the job it wants.
    ProgressState state;
    state.isImporting = map.value(QStringLiteral("isImporting")).toBool();
    state.importingCount = map.value(QStringLiteral("importingCount")).toLongLong();
    state.importingTotal = map.value(QStringLiteral("importingTotal")).toLongLong();
    state.importProgress = map.value(QStringLiteral("importProgress")).toDouble();
    state.importStatus = map.value(QStringLiteral("importStatus")).toString();
    state.isCancellingImport = map.value(QStringLiteral("isCancellingImport")).toBool();
    state.isEnriching = map.value(QStringLiteral("isEnriching")).toBool();
    state.enrichCount = map.value(QStringLiteral("enrichCount")).toLongLong();
    state.enrichTotal = map.value(QStringLiteral("enrichTotal")).toLongLong();
    state.enrichProgress = map.value(QStringLiteral("enrichProgress")).toDouble();
    state.enrichStatus = map.value(QStringLiteral("enrichStatus")).toString();
    state.isDownloading = map.value(QStringLiteral("isDownloading")).toBool();
    const QVariant progress = map.value(QStringLiteral("downloadProgress"));
    // Both a missing and a null progress leave the optional unset. Converting them would give 0,
    // and the card would show "0%" for an unknown progress.
    if (progress.isValid() && !progress.isNull()) {
        state.downloadProgress = progress.toDouble();
    }
    state.downloadStatus = map.value(QStringLiteral("downloadStatus")).toString();
    return toVariant(chooseProgressCard(state));
}

int LibraryWindowLogic::escapeAction(bool searchFieldFocused, bool queryEmpty, bool hasSelection) const
{
    // The namespace is needed in these wrappers: inside the class the plain name finds the member,
    // which hides the free function.
    return int(Lumbrel::escapeAction(searchFieldFocused, queryEmpty, hasSelection));
}

int LibraryWindowLogic::returnAction(bool searchFieldFocused, bool hasSelection) const
{
    return int(Lumbrel::returnAction(searchFieldFocused, hasSelection));
}

int LibraryWindowLogic::deleteAction(bool hasSelection) const
{
    return int(Lumbrel::deleteAction(hasSelection));
}

bool LibraryWindowLogic::showsSearchResults(const QString& queryText) const
{
    return Lumbrel::showsSearchResults(queryText);
}

QString LibraryWindowLogic::headerTitle(bool isSearching, int kind, const QString& tagName) const
{
    return Lumbrel::headerTitle(isSearching, kind, tagName);
}

namespace
{
QVariantMap emptyGridVariant(const EmptyGridText& text)
{
    return {{QStringLiteral("title"), text.title},
            {QStringLiteral("message"), text.message},
            {QStringLiteral("offersScan"), text.offersScan}};
}
} // namespace

QVariantMap LibraryWindowLogic::emptyGridText(int kind, const QString& tagName, bool hasFilter,
                                              bool isImporting, const QString& videosFolder) const
{
    return emptyGridVariant(Lumbrel::emptyGridText(kind, tagName, hasFilter, isImporting, videosFolder));
}

QVariantMap LibraryWindowLogic::noResultsText(const QString& words, int kind, const QString& tagName,
                                              int hiddenCount) const
{
    return emptyGridVariant(Lumbrel::noResultsText(words, kind, tagName, hiddenCount));
}

int LibraryWindowLogic::gridKeyTarget(int key, int modifiers, int current, int count, int columns,
                                      int pageRows) const
{
    // QML hands over modifiers as an int, which is turned back into flags for the tests on single
    // bits.
    return Lumbrel::gridKeyTarget(key, Qt::KeyboardModifiers(modifiers), current, count, columns, pageRows);
}

bool LibraryWindowLogic::isContextMenuKey(int key, int modifiers) const
{
    return Lumbrel::isContextMenuKey(key, Qt::KeyboardModifiers(modifiers));
}

QString LibraryWindowLogic::alertTitle(const QString& alert) const
{
    // Built on the first call and kept. A name that is not in the table gives an empty title.
    static const QHash<QString, QString> titles{
        {QStringLiteral("import"), AlertText::importTitle},
        {QStringLiteral("enrich"), AlertText::enrichTitle},
        {QStringLiteral("download"), AlertText::downloadTitle},
        {QStringLiteral("notice"), AlertText::noticeTitle},
        {QStringLiteral("database"), AlertText::databaseTitle},
        {QStringLiteral("remove"), AlertText::removeTitle},
        {QStringLiteral("newTag"), AlertText::newTagTitle},
        {QStringLiteral("renameTag"), AlertText::renameTagTitle},
        {QStringLiteral("deleteTag"), AlertText::deleteTagTitle},
    };
    return titles.value(alert);
}

QString LibraryWindowLogic::importMessage(const QVariant& importResult) const
{
    const QVariantMap result = importResult.toMap();
    // A given errorCount wins over the number of listed errors. Only without one are the entries
    // of the map counted.
    const qint64 errors = result.contains(QStringLiteral("errorCount"))
                              ? result.value(QStringLiteral("errorCount")).toLongLong()
                              : qint64(result.value(QStringLiteral("errors")).toMap().size());
    const QString message =
        AlertText::importMessage(result.value(QStringLiteral("indexed")).toLongLong(), errors);
    QStringList parts{message};
    // The failures, then what is worth knowing about videos that were added all the same.
    for (const char* list : {"errors", "notices"}) {
        // A missing list converts to an empty map and yields no lines, and the test below then
        // keeps an empty paragraph out of the message.
        const QString lines = AlertText::importFailureLines(result.value(QLatin1String(list)).toMap());
        if (!lines.isEmpty()) {
            parts.append(lines);
        }
    }
    // Blank lines separate the counts, the failures and the notices, each of the two lists having
    // its own limit of ten lines.
    return parts.join(QStringLiteral("\n\n"));
}

QString LibraryWindowLogic::importDetails(const QVariant& importResult) const
{
    // Looks at the errors alone. More than ten notices do not produce details.
    return AlertText::importFailureDetails(importResult.toMap().value(QStringLiteral("errors")).toMap());
}

QString LibraryWindowLogic::removeMessage(const QString& title) const
{
    return AlertText::removeMessage(title);
}
QString LibraryWindowLogic::renameTagMessage(const QString& oldName) const
{
    return AlertText::renameTagMessage(oldName);
}
QString LibraryWindowLogic::deleteTagMessage(const QString& name) const
{
    return AlertText::deleteTagMessage(name);
}

} // namespace Lumbrel
