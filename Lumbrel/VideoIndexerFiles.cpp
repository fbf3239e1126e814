// The file-system side of ingestion: the videos folder, video files, sidecar subtitles and SRT text.
#include "Lumbrel/VideoIndexer.h"

#include "Lumbrel/PathNames.h"
#include "Lumbrel/TextTrimming.h"
#include "Platform/Background.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <climits>
#include <cmath>
#include <limits>

namespace Lumbrel {

namespace {

const QString kVideosFolderKey = QStringLiteral("videosFolder");

QSettings& settings()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static QSettings* instance = new QSettings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel"));
    return *instance;
}

// "+12", "-3", "007": an optional sign and ASCII digits; saturated at the 64-bit limits.
std::optional<qint64> parseInteger(const QString& text)
{
    // Stricter than toLongLong, which would also accept surrounding white space.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok) {
        return value;
    }
    // The pattern has matched, so only overflow can have failed: "99999999999999999999" becomes
    // the largest value, with a minus sign the smallest.
    return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                              : std::numeric_limits<qint64>::max();
}

std::optional<double> parseDecimal(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Counts characters as a reader sees them: a letter followed by a combining accent is one, though
// it is two QChars.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

} // namespace

QUrl defaultVideosFolderURL()
{
    const QString archive = QDir::homePath() + QStringLiteral("/archive/videos");
    if (QFileInfo::exists(archive)) {
        // The trailing slash marks a folder, so a relative URL resolved against it lands inside it
        // and not beside it.
        return QUrl::fromLocalFile(archive + QLatin1Char('/'));
    }
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QLatin1Char('/'));
}

QUrl videosFolderURL()
{
    // A missing key and an empty value both read as empty text and lead to the default folder.
    const QString stored = settings().value(kVideosFolderKey).toString();
    if (!stored.isEmpty()) {
        return QUrl::fromLocalFile(stored);
    }
    return defaultVideosFolderURL();
}

void setVideosFolderURL(const std::optional<QUrl>& url)
{
    if (url) {
        // A URL that is not a local file gives an empty path here, which videosFolderURL() then
        // treats as no setting.
        settings().setValue(kVideosFolderKey, url->toLocalFile());
    } else {
        settings().remove(kVideosFolderKey);
    }
    // Writes at once instead of waiting for the event loop.
    settings().sync();
}

QString abbreviatedPath(const QUrl& url)
{
    // Other URLs show their path only, without scheme or host.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const QString home = QDir::homePath();
    if (path.startsWith(home)) {
        return QLatin1Char('~') + path.mid(home.size());
    }
    return path;
}

const QSet<QString>& VideoIndexer::videoExtensions()
{
    // Entries must be lower case and without a dot, since isVideoFile lowers the extension before
    // looking it up.
    static const QSet<QString> extensions{"mp4", "mov", "m4v", "webm", "mkv", "avi",
                                          "flv", "wmv", "mpg", "mpeg", "ts",  "gif"};
    return extensions;
}

bool VideoIndexer::isVideoFile(const QString& path)
{
    // Only the name decides; the file is neither opened nor required to exist.
    return videoExtensions().contains(pathExtension(QFileInfo(path).fileName()).toLower());
}

QList<QUrl> VideoIndexer::videoFiles(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    if (!info.isDir()) {
        return isVideoFile(path) ? QList<QUrl>{url} : QList<QUrl>{};
    }
    // Hidden files included; links are listed but not followed into.
    QList<QUrl> files;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Entries come in file-system order, unsorted.
    while (it.hasNext()) {
        const QString item = it.next();
        if (isVideoFile(item)) {
            files.append(QUrl::fromLocalFile(item));
        }
    }
    return files;
}

QCoro::Task<QList<QUrl>> VideoIndexer::videoFiles(QList<QUrl> urls)
{
    // The list is captured by value, so the background thread works on its own copy. Overlapping
    // paths are not merged: a folder given together with a file inside it lists that file twice.
    QFuture<QList<QUrl>> listing = Platform::runInBackground([urls] {
        QList<QUrl> files;
        for (const QUrl& url : urls) {
            files.append(videoFiles(url));
        }
        return files;
    });
    co_return co_await listing;
}

// Picks the shortest .srt name that begins with the video's base name. For "Talk.mp4", "Talk.srt"
// (8 characters) wins over "Talk.en.srt" (11). The extension matches in either case, the base name
// only exactly.
QList<Passage> VideoIndexer::subtitlePassages(const QUrl& videoFile)
{
    const QFileInfo video(videoFile.toLocalFile());
    const QString base = deletingPathExtension(video.fileName());
    const QDir folder = video.absoluteDir();
    if (!folder.exists()) {
        return {};
    }
    QString chosen;
    int chosenLength = INT_MAX;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : entries) {
        if (pathExtension(name).toLower() != QLatin1String("srt") || !deletingPathExtension(name).startsWith(base)) {
            continue;
        }
        const int length = graphemeCount(name);
        // On equal lengths the first entry found stays, and the listing is unsorted, so the choice
        // between them is not fixed.
        if (length < chosenLength) {
            chosen = name;
            chosenLength = length;
        }
    }
    if (chosen.isEmpty()) {
        return {};
    }
    QFile file(folder.filePath(chosen));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        return {};
    }
    return parseSRT(text);
}

// "00:01:02,500" becomes 0 + 60 + 2 = 62: the comma turns into a decimal point and the fraction is
// cut off. Malformed text gives 0, which callers cannot tell from a real start at 0. Minutes and
// seconds may exceed 59, so "00:90:00" is 5400.
qint64 parseSRTTimestamp(const QString& input)
{
    // Needed because parseSRT passes everything before the arrow, including the space in front of
    // it, and the number patterns accept no white space.
    QString text = trimSpacesAndTabs(input);
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList parts = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.size() != 3) {
        return 0;
    }
    const auto hours = parseInteger(parts[0]);
    const auto minutes = parseInteger(parts[1]);
    const auto seconds = parseDecimal(parts[2]);
    if (!hours || !minutes || !seconds || !std::isfinite(*seconds)) {
        return 0;
    }
    // Computed wide and saturated, so that absurd times cannot overflow.
    const long double total = static_cast<long double>(*hours) * 3600.0L +
                              static_cast<long double>(*minutes) * 60.0L + std::trunc(static_cast<long double>(*seconds));
    // The comparison includes equality because the limit may round up to 2^63 where long double is
    // no wider than double, and casting that back would overflow.
    if (total >= static_cast<long double>(std::numeric_limits<qint64>::max())) {
        return std::numeric_limits<qint64>::max();
    }
    if (total <= static_cast<long double>(std::numeric_limits<qint64>::min())) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(total);
}

QList<Passage> parseSRT(const QString& input)
{
    QString text = input;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    struct Cue {
        QString text;
        qint64 start;
    };
    QList<Cue> cues;
    for (const QString& block : text.split(QStringLiteral("\n\n"))) {
        const QStringList lines = block.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Searching for the arrow skips a cue number above it, and works without one too. A block
        // with no timing line is dropped.
        qsizetype timing = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(QStringLiteral("-->"))) {
                timing = i;
                break;
            }
        }
        if (timing < 0) {
            continue;
        }
        const QString& timingLine = lines[timing];
        // Times stay within 0 ... 2^31-1: they are stored as 32-bit values, and -1 marks description rows.
        const qint64 start =
            std::clamp<qint64>(parseSRTTimestamp(timingLine.left(timingLine.indexOf(QStringLiteral("-->")))), 0, INT_MAX);
        // The lines below the timing line become one, joined by spaces; a cue left without text
        // adds nothing.
        const QString cueText = lines.mid(timing + 1).join(QLatin1Char(' ')).trimmed();
        if (!cueText.isEmpty()) {
            cues.append({cueText, start});
        }
    }

    QList<Passage> passages;
    QStringList group;
    qint64 groupStart = 0;
    for (const Cue& cue : cues) {
        if (group.isEmpty()) {
            groupStart = cue.start;
        }
        group.append(cue.text);
        // The cue that reaches 10 s still belongs to the group it closes. Starts of 0, 4, 11 and
        // 13 give one passage at 0 with three cues and one at 13. A cue that starts before the
        // group does gives a negative difference and just joins it.
        if (cue.start - groupStart >= 10) {
            passages.append({group.join(QLatin1Char(' ')), groupStart});
            group.clear();
        }
    }
    // The last group seldom reaches 10 s and would be lost without this.
    if (!group.isEmpty()) {
        passages.append({group.join(QLatin1Char(' ')), groupStart});
    }
    return passages;
}

} // namespace Lumbrel
