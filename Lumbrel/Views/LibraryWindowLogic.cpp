#include "Lumbrel/Views/LibraryWindowLogic.h"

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

ProgressState ProgressState::of(const LibraryViewModel& viewModel)
{
    ProgressState state;
    state.isImporting = viewModel.isImporting();
    state.importingCount = viewModel.importingCount();
    state.importingTotal = viewModel.importingTotal();
    state.importProgress = viewModel.importProgress();
    state.importStatus = viewModel.importStatus();
    state.isCancellingImport = viewModel.isCancellingImport();
    state.isEnriching = viewModel.isEnriching();
    state.enrichCount = viewModel.enrichCount();
    state.enrichTotal = viewModel.enrichTotal();
    state.enrichProgress = viewModel.enrichProgress();
    state.enrichStatus = viewModel.enrichStatus();
    state.isDownloading = viewModel.isDownloading();
    state.downloadProgress = viewModel.downloadProgress();
    state.downloadStatus = viewModel.downloadStatus();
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
    const QByteArray tag =
        locale.language() == QLocale::C ? QByteArray("en-US-u-va-posix") : locale.bcp47Name().toLatin1();
    uloc_forLanguageTag(tag.constData(), id.data(), int32_t(id.size()), nullptr, &status);
    if (U_FAILURE(status)) {
        return QString();
    }
    std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
        unum_open(UNUM_PERCENT, nullptr, 0, id.data(), nullptr, &status), &unum_close);
    if (U_FAILURE(status) || !format) {
        return QString();
    }
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, 0);
    unum_setAttribute(format.get(), UNUM_ROUNDING_MODE, UNUM_ROUND_HALFUP);
    std::array<UChar, 64> text{};
    const int32_t length =
        unum_formatDouble(format.get(), share, text.data(), int32_t(text.size()), nullptr, &status);
    if (U_FAILURE(status) || length <= 0 || length > int32_t(text.size())) {
        return QString();
    }
    return QString(reinterpret_cast<const QChar*>(text.data()), length);
}

} // namespace

QString percentText(double fraction, const QLocale& locale)
{
    // A share outside 0...1 (or not a number) would print nonsense such as "-2147483648%".
    const double share = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const QString text = icuPercent(share, locale);
    return text.isEmpty() ? locale.toString(qint64(std::lround(share * 100))) + locale.percent() : text;
}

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
    if (errorCount == 0) {
        return QStringLiteral("%1 videos added.").arg(indexed);
    }
    return QStringLiteral("%1 videos added.\n\n%2 could not be indexed.")
        .arg(QString::number(indexed), QString::number(errorCount));
}

QString importFailureLines(const QVariantMap& errors)
{
    constexpr qsizetype kShown = 10;
    // A tool or file system can answer with a whole page; one line of a reason is enough here.
    constexpr qsizetype kReasonLength = 300;
    struct Line {
        QString name;
        QString reason;
    };
    QList<Line> lines;
    for (auto it = errors.constBegin(); it != errors.constEnd(); ++it) {
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        QString reason = it.value().toString().simplified();
        if (reason.size() > kReasonLength) {
            reason = reason.left(kReasonLength) + QChar(0x2026);
        }
        lines.append({slash >= 0 ? it.key().mid(slash + 1) : it.key(), reason});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
    QStringList text;
    for (qsizetype i = 0; i < std::min(kShown, lines.size()); ++i) {
        text.append(lines[i].name + QStringLiteral(": ") + lines[i].reason);
    }
    if (lines.size() > kShown) {
        text.append(QStringLiteral("…and %1 more.").arg(lines.size() - kShown));
    }
    return text.join(QLatin1Char('\n'));
}

QString removeMessage(const QString& title)
{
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
    return !searchFieldFocused && hasSelection ? KeyAction::openSelection : KeyAction::ignored;
}

KeyAction deleteAction(bool hasSelection)
{
    return hasSelection ? KeyAction::confirmDelete : KeyAction::ignored;
}

bool showsSearchResults(const QString& queryText)
{
    return !ParsedQuery::parse(queryText).fullText.isEmpty();
}

namespace
{

QVariant nullValue()
{
    return QVariant::fromValue(nullptr);
}

QString jobName(ProgressCardChoice::Job job)
{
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
    return toVariant(viewModel ? chooseProgressCard(ProgressState::of(*viewModel)) : ProgressCardChoice());
}

QVariantMap LibraryWindowLogic::progressCardFor(const QVariantMap& map) const
{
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
    if (progress.isValid() && !progress.isNull()) {
        state.downloadProgress = progress.toDouble();
    }
    state.downloadStatus = map.value(QStringLiteral("downloadStatus")).toString();
    return toVariant(chooseProgressCard(state));
}

int LibraryWindowLogic::escapeAction(bool searchFieldFocused, bool queryEmpty, bool hasSelection) const
{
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

QString LibraryWindowLogic::alertTitle(const QString& alert) const
{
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
    const qint64 errors = result.contains(QStringLiteral("errorCount"))
                              ? result.value(QStringLiteral("errorCount")).toLongLong()
                              : qint64(result.value(QStringLiteral("errors")).toMap().size());
    const QString message = AlertText::importMessage(result.value(QStringLiteral("indexed")).toLongLong(), errors);
    const QString failures = AlertText::importFailureLines(result.value(QStringLiteral("errors")).toMap());
    return failures.isEmpty() ? message : message + QStringLiteral("\n\n") + failures;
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
