// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The file-system side of ingestion: the videos folder, video files, sidecar subtitles and SRT text.
#include "Lumbrel/Services/VideoIndexer.h"

#include "Lumbrel/Services/PathNames.h"
#include "Lumbrel/Services/SettingsWatcher.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Platform/Background.h"
#include "Platform/SideFile.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace Lumbrel
{

namespace
{

const QString kVideosFolderKey = QStringLiteral("videosFolder");

QSettings& settings()
{
    static QSettings* instance = new QSettings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel"));
    return *instance;
}

// "+12", "-3", "007": an optional sign and ASCII digits; saturated at the 64-bit limits.
std::optional<qint64> parseInteger(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok) {
        return value;
    }
    return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                             : std::numeric_limits<qint64>::max();
}

std::optional<double> parseDecimal(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// Windows-1252 for the bytes 0x80 ... 0x9F; the five it leaves undefined keep their Latin-1 meaning.
const char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isVideoFileName(const QString& path)
{
    return VideoIndexer::videoExtensions().contains(pathExtension(QFileInfo(path).fileName()).toLower());
}

} // namespace

QString decodeSubtitleText(const QByteArray& bytes)
{
    // Editors on Windows save "Unicode" subtitles as UTF-16 with a byte-order mark.
    const auto startsWith = [&bytes](std::initializer_list<unsigned char> mark) {
        return bytes.size() >= qsizetype(mark.size()) &&
               std::equal(mark.begin(), mark.end(), bytes.begin(),
                          [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
    };
    if (startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF})) {
        QStringDecoder utf16(startsWith({0xFF, 0xFE}) ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return utf16.decode(bytes.mid(2));
    }
    // Some save it without the mark. Text in UTF-8 or Windows-1252 holds no zero bytes; UTF-16 of the
    // numbers, times and Latin letters a subtitle file is made of has one in every other byte.
    if (bytes.size() >= 2 && bytes.contains('\0')) {
        const qsizetype sample = std::min<qsizetype>(bytes.size() & ~qsizetype(1), 4096);
        qsizetype zeroEven = 0;
        qsizetype zeroOdd = 0;
        for (qsizetype i = 0; i < sample; i += 2) {
            zeroEven += bytes[i] == '\0';
            zeroOdd += bytes[i + 1] == '\0';
        }
        const qsizetype pairs = sample / 2;
        if (zeroOdd * 2 >= pairs && zeroEven * 8 < pairs) {
            return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
        }
        if (zeroEven * 2 >= pairs && zeroOdd * 8 < pairs) {
            return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes);
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    // Not UTF-8: older subtitle files are Windows-1252 (a superset of Latin-1 in its printable range).
    text.clear();
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        text.append(b >= 0x80 && b <= 0x9F ? QChar(kWindows1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

namespace
{

// The address of a local path given by its bytes; it keeps the raw bytes of a name that is not UTF-8
// (its local path cannot).
QUrl urlOfPath(const QByteArray& path)
{
    return QUtf8StringView(path).isValidUtf8()
               ? QUrl::fromLocalFile(QFile::decodeName(path))
               : QUrl::fromEncoded("file://" + path.toPercentEncoding("/"), QUrl::StrictMode);
}

// The bytes of a local file's path, also for a name that is not UTF-8.
QByteArray pathBytes(const QUrl& file)
{
    return QByteArray::fromPercentEncoding(file.path(QUrl::FullyEncoded).toLatin1());
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void listFolder(const QByteArray& folder, VideoIndexer::Listing& listing)
{
    DIR* dir = opendir(folder.constData());
    if (!dir) {
        // Said, never taken for an empty folder: the rest of the listing goes on.
        listing.unreadable.append({displayPath(urlOfPath(folder)), errnoText(errno)});
        return;
    }
    QList<QUrl>& files = listing.files;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                listing.unreadable.append({displayPath(urlOfPath(folder)), errnoText(errno)});
            }
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {
            };
            isFolder = lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        const QString text = QFile::decodeName(path);
        if (isVideoFileName(text)) {
            files.append(urlOfPath(path));
        }
        if (isFolder) {
            listFolder(path, listing);
        }
    }
    closedir(dir);
}

struct ReadOutcome {
    QByteArray bytes;
    std::optional<QString> problem;
};

// Only a regular file of a sane size is read. A FIFO, a device or a link to one would block the open
// or never end the read; the open never waits, and what is opened is checked before a byte is read.
ReadOutcome readSubtitleFile(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {{},
                QStringLiteral("The subtitle file could not be read: ") +
                    QString::fromLocal8Bit(std::strerror(errno))};
    }
    const auto closeLater = qScopeGuard([fd] { ::close(fd); });
    struct stat info {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return {{}, QStringLiteral("The subtitle file is not a regular file, so it was not read.")};
    }
    const auto tooLarge = [] {
        return QStringLiteral("The subtitle file is larger than %1 MB, so it was not read.")
            .arg(VideoIndexer::kMaxSubtitleFileBytes / (1024 * 1024));
    };
    if (info.st_size > VideoIndexer::kMaxSubtitleFileBytes) {
        return {{}, tooLarge()};
    }
    // The file may grow while it is read: never more than the cap and one byte to tell.
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > VideoIndexer::kMaxSubtitleFileBytes) {
                return {{}, tooLarge()};
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, VideoIndexer::kMaxSubtitleFileBytes + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return {{},
                    QStringLiteral("The subtitle file could not be read: ") +
                        QString::fromLocal8Bit(std::strerror(errno))};
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    bytes.truncate(filled);
    return {bytes, std::nullopt};
}

} // namespace

QUrl defaultVideosFolderURL()
{
    const QString archive = QDir::homePath() + QStringLiteral("/archive/videos");
    if (QFileInfo::exists(archive)) {
        return QUrl::fromLocalFile(archive + QLatin1Char('/'));
    }
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) +
                               QLatin1Char('/'));
}

QUrl videosFolderURL()
{
    const QString stored = settings().value(kVideosFolderKey).toString();
    if (!stored.isEmpty()) {
        return QUrl::fromLocalFile(stored);
    }
    return defaultVideosFolderURL();
}

std::optional<QString> setVideosFolderURL(const std::optional<QUrl>& url)
{
    // A settings object of its own: its status tells of this write only.
    QSettings writer(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel"));
    // Qt replaces the file through a link, where one has taken its place since.
    if (const auto problem = Platform::sideFileProblem(writer.fileName())) {
        return QStringLiteral("The setting could not be saved in \u201C%1\u201D: it %2; it is left alone.")
            .arg(writer.fileName(), *problem);
    }
    if (url) {
        writer.setValue(kVideosFolderKey, url->toLocalFile());
    } else {
        writer.remove(kVideosFolderKey);
    }
    writer.sync();
    settings().sync();
    if (writer.status() != QSettings::NoError) {
        return QStringLiteral("The setting could not be saved in \u201C%1\u201D.").arg(writer.fileName());
    }
    if (const std::optional<QString> unused = SettingsWatcher::unusedSettingsFile()) {
        return QStringLiteral("The setting is used until Lumbrel quits, but it is not saved: ") + *unused +
               QLatin1Char('.');
    }
    return std::nullopt;
}

QString displayPath(const QUrl& file)
{
    const QString path = file.toLocalFile();
    if (!path.contains(QChar::ReplacementCharacter)) {
        return path;
    }
    const QByteArray raw = QByteArray::fromPercentEncoding(file.path(QUrl::FullyEncoded).toLatin1());
    QString text;
    qsizetype i = 0;
    while (i < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[i]);
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        const QByteArrayView sequence = QByteArrayView(raw).sliced(i, std::min(length, raw.size() - i));
        if (length > 0 && sequence.size() == length && QUtf8StringView(sequence).isValidUtf8()) {
            text += QString::fromUtf8(sequence);
            i += length;
        } else {
            text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper();
            ++i;
        }
    }
    return text;
}

QString abbreviatedPath(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const QString home = QDir::homePath();
    if (path.startsWith(home)) {
        return QLatin1Char('~') + path.mid(home.size());
    }
    return path;
}

const QSet<QString>& VideoIndexer::videoExtensions()
{
    static const QSet<QString> extensions{"mp4", "mov", "m4v", "webm", "mkv", "avi",
                                          "flv", "wmv", "mpg", "mpeg", "ts",  "gif"};
    return extensions;
}

bool VideoIndexer::isVideoFile(const QString& path)
{
    return isVideoFileName(path);
}

VideoIndexer::Listing VideoIndexer::listVideoFiles(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    if (!info.isDir()) {
        return isVideoFile(path) ? Listing{{url}, {}} : Listing{};
    }
    // Hidden files included; links are listed but not followed into. The folder is read directly rather
    // than with QDirIterator, which silently drops names that are not valid UTF-8 and folders it cannot
    // read: those names are listed too (their text is not their real name), so that indexing reports
    // each instead of missing it, and each unreadable folder is named with the reason.
    Listing listing;
    listFolder(QFile::encodeName(path), listing);
    return listing;
}

QCoro::Task<VideoIndexer::Listing> VideoIndexer::listVideoFiles(QList<QUrl> urls)
{
    QFuture<Listing> work = Platform::runInBackground([urls] {
        Listing all;
        for (const QUrl& url : urls) {
            Listing one = listVideoFiles(url);
            all.files.append(std::move(one.files));
            all.unreadable.append(std::move(one.unreadable));
        }
        return all;
    });
    co_return co_await work;
}

QCoro::Task<QList<QUrl>> VideoIndexer::videoFiles(QList<QUrl> urls)
{
    QCoro::Task<Listing> listing = listVideoFiles(std::move(urls));
    co_return (co_await std::move(listing)).files;
}

VideoIndexer::Sidecar VideoIndexer::sidecarSubtitles(const QUrl& videoFile)
{
    // By the names' bytes: QDir drops a name that is not UTF-8, and its text would not open it again.
    const QByteArray videoPath = pathBytes(videoFile);
    const qsizetype slash = videoPath.lastIndexOf('/');
    if (slash < 0) {
        return {};
    }
    const QByteArray folder = slash == 0 ? QByteArray("/") : videoPath.left(slash);
    const QString base = deletingPathExtension(QString::fromUtf8(videoPath.mid(slash + 1)));
    DIR* dir = opendir(folder.constData());
    if (!dir) {
        return {};
    }
    const auto closeLater = qScopeGuard([dir] { closedir(dir); });
    QByteArray chosen;
    int chosenLength = INT_MAX;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..") {
            continue;
        }
        const QString name = QString::fromUtf8(bytes);
        if (pathExtension(name).toLower() != QLatin1String("srt") ||
            !deletingPathExtension(name).startsWith(base)) {
            continue;
        }
        const int length = graphemeCount(name);
        if (length < chosenLength) {
            chosen = bytes;
            chosenLength = length;
        }
    }
    if (chosen.isEmpty()) {
        return {};
    }
    const QByteArray sidecarPath = (folder.endsWith('/') ? folder : folder + '/') + chosen;
    Sidecar sidecar;
    sidecar.path = displayPath(urlOfPath(sidecarPath));
    const ReadOutcome read = readSubtitleFile(sidecarPath);
    if (read.problem) {
        sidecar.problem = read.problem;
        return sidecar;
    }
    sidecar.passages = parseSRT(decodeSubtitleText(read.bytes));
    return sidecar;
}

QList<Passage> VideoIndexer::subtitlePassages(const QUrl& videoFile)
{
    return sidecarSubtitles(videoFile).passages;
}

qint64 parseSRTTimestamp(const QString& input)
{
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
                              static_cast<long double>(*minutes) * 60.0L +
                              std::trunc(static_cast<long double>(*seconds));
    if (total >= static_cast<long double>(std::numeric_limits<qint64>::max())) {
        return std::numeric_limits<qint64>::max();
    }
    if (total <= static_cast<long double>(std::numeric_limits<qint64>::min())) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(total);
}

QList<Passage> parseSRT(const QString& text)
{
    struct Cue {
        QString text;
        qint64 start;
    };
    QList<Cue> cues;
    // One cue: the first line holding "-->" is its timing line, the lines after it its text.
    auto addBlock = [&cues](const QList<QStringView>& lines) {
        qsizetype timing = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(QStringLiteral("-->"))) {
                timing = i;
                break;
            }
        }
        if (timing < 0) {
            return;
        }
        const QStringView timingLine = lines[timing];
        // Times stay within 0 ... 2^31-1: they are stored as 32-bit values, and -1 marks description rows.
        const qint64 start = std::clamp<qint64>(
            parseSRTTimestamp(timingLine.left(timingLine.indexOf(QStringLiteral("-->"))).toString()), 0,
            INT_MAX);
        QStringList textLines;
        for (qsizetype i = timing + 1; i < lines.size(); ++i) {
            textLines.append(lines[i].toString());
        }
        const QString cueText = textLines.join(QLatin1Char(' ')).trimmed();
        if (!cueText.isEmpty()) {
            cues.append({cueText, start});
        }
    };

    // Lines end at CR LF, LF or a lone CR, in one pass (replacing CR LF first is quadratic on long
    // files). A line of only white space separates cues like an empty one.
    QList<QStringView> block;
    const QStringView all(text);
    qsizetype lineStart = 0;
    const qsizetype size = all.size();
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && all[i] != QLatin1Char('\n') && all[i] != QLatin1Char('\r')) {
            continue;
        }
        const QStringView line = all.mid(lineStart, i - lineStart);
        if (i < size && all[i] == QLatin1Char('\r') && i + 1 < size && all[i + 1] == QLatin1Char('\n')) {
            ++i;
        }
        lineStart = i + 1;
        if (line.trimmed().isEmpty()) {
            addBlock(block);
            block.clear();
        } else {
            block.append(line);
        }
    }
    addBlock(block);

    QList<Passage> passages;
    QStringList group;
    qint64 groupStart = 0;
    for (const Cue& cue : cues) {
        if (group.isEmpty()) {
            groupStart = cue.start;
        }
        group.append(cue.text);
        if (cue.start - groupStart >= 10) {
            passages.append({group.join(QLatin1Char(' ')), groupStart});
            group.clear();
        }
    }
    if (!group.isEmpty()) {
        passages.append({group.join(QLatin1Char(' ')), groupStart});
    }
    return passages;
}

} // namespace Lumbrel
