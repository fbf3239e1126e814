// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Scene tests of the inspector and the download sheet: the application's views over a real
// LibraryViewModel on a seeded library (the shared database file in the private home).
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/Services/YouTubeMetadataService.h"
#include "Lumbrel/Store/BookmarkEvents.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/VideoRows.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "support/QuickSceneSetup.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTextDocument>
#include <QUrl>
#include <QUuid>
#include <QtQuickTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

namespace
{

// What the scenes need of the library beside the view model: a known set of videos, answers straight
// from the database, the clipboard, the videos folder, the tool folders and the desktop's openings.
class InspectorSeed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
public:
    using QObject::QObject;

    // Empties the library and fills it with the demo videos, tags and bookmarks.
    Q_INVOKABLE void reset()
    {
        auto& db = Lumbrel::DatabaseManager::shared();
        // Rows that name a video go before the videos themselves. Each delete is waited for, so
        // the inserts below start from empty tables.
        for (const char* table : {"tags", "tag_definitions", "bookmarks", "fts_videos", "videos"}) {
            db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table)).waitForFinished();
        }
        // One timestamp serves all four videos, so the date added cannot tell them apart or give
        // them an order.
        const QString now = Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
        struct Row {
            const char* id;
            const char* title;
            const char* category;
            double duration;
            const char* filepath;
        };
        // The last row is the awkward one: no category, a duration of 0, and a title with markup
        // and a "%2". A view that reads the title as rich text or passes it through arg() may show
        // something else. Its path has "<b>" twice because the slash of "</b>" would split the
        // file name.
        const Row rows[] = {
            {"v-bread", "Baking Bread", "Cooking", 754, "/videos/Cooking/Baking Bread.mp4"},
            {"v-knife", "Knife Skills", "Cooking", 423, "/videos/Cooking/Knife Skills.mp4"},
            {"v-talk", "How Sourdough Works", "youtube", 1325,
             "/videos/youtube/How Sourdough Works [dQw4w9WgXcQ].mp4"},
            {"v-plain", "<b>Plain</b> & %2", "", 0, "/videos/<b>Plain<b> & %2.mkv"},
        };
        for (const Row& row : rows) {
            VideoRows::insertVideo(db, {.id = QString::fromUtf8(row.id),
                                        .title = QString::fromUtf8(row.title),
                                        .filepath = QString::fromUtf8(row.filepath),
                                        .category = QString::fromUtf8(row.category),
                                        .duration = row.duration,
                                        .thumbnailPath = "",
                                        .dateAdded = now});
        }
        db.execute(QStringLiteral("UPDATE videos SET youtube_id = 'dQw4w9WgXcQ', channel = 'The Bread Lab', "
                                  "upload_date = '2024-03-05', video_description = ? WHERE id = 'v-talk'"),
                   {longDescription()})
            .waitForFinished();
        // "v-plain" gets no tag, and "Cooking" is shared by two videos, so removing it from one
        // must leave the other's row alone.
        for (const auto& [id, tag] : {std::pair{"v-bread", "Cooking"}, std::pair{"v-bread", "_hidden"},
                                      std::pair{"v-knife", "favourite"}, std::pair{"v-talk", "science"},
                                      std::pair{"v-talk", "Cooking"}}) {
            db.execute(QStringLiteral("INSERT INTO tags (video_id, tag) VALUES (?, ?)"),
                       {QString::fromUtf8(id), QString::fromUtf8(tag)})
                .waitForFinished();
        }
        // The three orders differ on purpose of comparison: inserted b-1, b-2, b-3; by time b-3
        // (30), b-2 (90), b-1 (754); by creation b-2, b-1, b-3. A list sorted by the wrong key
        // therefore shows. b-2 has an empty label.
        for (const auto& [id, video, label, time, created] :
             {std::tuple{"b-1", "v-talk", "Starter feeding", qint64(754), "2025-01-01T10:00:00Z"},
              std::tuple{"b-2", "v-talk", "", qint64(90), "2025-01-01T09:00:00Z"},
              std::tuple{"b-3", "v-talk", "Crumb shot", qint64(30), "2025-01-02T09:00:00Z"}}) {
            insertBookmark(QString::fromUtf8(id), QString::fromUtf8(video), QString::fromUtf8(label), time,
                           QString::fromUtf8(created));
        }
    }

    // Twenty lines of text.
    Q_INVOKABLE static QString longDescription()
    {
        QStringList lines;
        for (int i = 1; i <= 20; ++i) {
            lines.append(QStringLiteral("Line %1 of the description.").arg(i));
        }
        // Joined rather than ended with line breaks: 20 lines, 19 breaks, none at the end.
        return lines.join(QLatin1Char('\n'));
    }

    // Changes one column of a stored video. The view model is not told, so what it loaded earlier
    // does not change through this call itself.
    Q_INVOKABLE void setField(const QString& videoId, const QString& column, const QVariant& value)
    {
        // A column name cannot be bound as a parameter and is written into the SQL text, so just
        // these names get through. Another name returns without touching the database.
        static const QStringList columns{"youtube_id",  "channel",  "video_description",
                                         "upload_date", "category", "duration"};
        if (!columns.contains(column)) {
            return;
        }
        // Text is tested first because a QString also converts to double: "2024-03-05" would be
        // stored as 0. A value that is neither text nor a number leaves the default-constructed
        // SqlValue to be bound.
        Lumbrel::SqlValue bound;
        if (value.metaType().id() == QMetaType::QString) {
            bound = value.toString();
        } else if (value.canConvert<double>() && !value.isNull()) {
            bound = value.toDouble();
        }
        Lumbrel::DatabaseManager::shared()
            .execute(QStringLiteral("UPDATE videos SET %1 = ? WHERE id = ?").arg(column), {bound, videoId})
            .waitForFinished();
    }

    // A bookmark made elsewhere (as a player window does): stored, then announced.
    Q_INVOKABLE QString addBookmarkElsewhere(const QString& videoId, const QString& label, qint64 time)
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        insertBookmark(id, videoId, label, time, Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc()));
        // Comes after insertBookmark has waited for its write, so a listener that reads the table
        // on this signal finds the new row.
        Lumbrel::BookmarkEvents::shared().announce(videoId);
        return id;
    }
    // Deletes without announcing, unlike addBookmarkElsewhere; a scene calls announce() itself
    // when listeners should hear of it.
    Q_INVOKABLE void deleteBookmarkElsewhere(const QString& id)
    {
        Lumbrel::DatabaseManager::shared()
            .execute(QStringLiteral("DELETE FROM bookmarks WHERE id = ?"), {id})
            .waitForFinished();
    }
    Q_INVOKABLE void announce(const QString& videoId) { Lumbrel::BookmarkEvents::shared().announce(videoId); }

    Q_INVOKABLE QStringList bookmarkIds(const QString& videoId) const
    {
        // Bookmarks at the same second are ordered by their creation time. For the seeded "v-talk"
        // the answer is b-3, b-2, b-1.
        return column(QStringLiteral("SELECT id FROM bookmarks WHERE video_id = ? ORDER BY time, created_at"),
                      {videoId});
    }
    Q_INVOKABLE QStringList tagsOf(const QString& videoId) const
    {
        return column(QStringLiteral("SELECT tag FROM tags WHERE video_id = ? ORDER BY tag"), {videoId});
    }
    Q_INVOKABLE QString titleOf(const QString& videoId) const
    {
        const QStringList titles = column(QStringLiteral("SELECT title FROM videos WHERE id = ?"), {videoId});
        // An unknown id and an empty title both give an empty string.
        return titles.isEmpty() ? QString() : titles.first();
    }

    Q_INVOKABLE void setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    // The videos folder holds exactly these subfolders (and one file).
    Q_INVOKABLE void setCategoryFolders(const QStringList& names)
    {
        // The whole videos folder is deleted with its contents, which relies on the home being the
        // private one of the test run.
        const QString root = Lumbrel::videosFolderURL().toLocalFile();
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        for (const QString& name : names) {
            QDir(root).mkpath(name);
        }
        // An empty file beside the folders: code that lists categories without filtering for
        // directories would pick it up as well.
        QFile file(root + QStringLiteral("/loose.mp4"));
        file.open(QIODevice::WriteOnly);
    }

    // Points the view model's YouTube services at these folders only (an empty list: no tool at all).
    Q_INVOKABLE void useToolFolders(Lumbrel::LibraryViewModel* viewModel, const QStringList& folders)
    {
        // The metadata service is built on the download service, so that one is made first. The
        // view model is handed references, so replaced services stay in the vectors instead of
        // being destroyed. The vectors hold pointers, so their growth does not move the services.
        m_downloads.push_back(std::make_unique<Lumbrel::YouTubeDownloadService>(folders));
        m_metadata.push_back(std::make_unique<Lumbrel::YouTubeMetadataService>(*m_downloads.back()));
        viewModel->youTube().setYouTubeServices(*m_downloads.back(), *m_metadata.back());
    }
    // A folder holding an executable "yt-dlp" that fails at once.
    Q_INVOKABLE QString fakeToolFolder() const
    {
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/fake-tools");
        QDir().mkpath(folder);
        QFile tool(folder + QStringLiteral("/yt-dlp"));
        if (tool.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            tool.write("#!/bin/sh\necho 'ERROR: offline' >&2\nexit 1\n");
            // Closed before it is made executable, so the script is fully written and no longer
            // open for writing when it is run.
            tool.close();
            tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
        }
        return folder;
    }

    // The words an item puts on the screen, as a reader takes them in: a text item's content as
    // its format draws it (Markdown and HTML without their marks, an elided text elided), the
    // shown descendants of any other item top to bottom and left to right, joined by spaces.
    // Hidden and transparent items show nothing.
    Q_INVOKABLE QString shownText(QQuickItem* item) const
    {
        // isVisible() already takes hidden parents into account, but opacity() is the item's own.
        // A transparent parent hides its children because the walk stops at it; one above the
        // starting item goes unnoticed.
        if (!item || !item->isVisible() || item->opacity() <= 0) {
            return QString();
        }
        // Compared by class name, which needs no private Qt header and also matches types derived
        // from it. Input fields are not among them and are handled below.
        if (item->inherits("QQuickText")) {
            return drawnText(*item);
        }
        QStringList words;
        const QString own = item->property("text").toString();
        // Only input fields add their own "text". A button has that property too, but a child item
        // draws it, so it would be counted twice.
        if ((item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) && !own.isEmpty()) {
            words.append(own);
        }
        QList<QQuickItem*> children = item->childItems();
        // Tops at most 1 pixel apart count as one row, which is then read by x. With items at (50,
        // 10) and (10, 10.5) the second comes first; at (10, 12) it would come after. Items at
        // equal positions keep their child order.
        std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToScene(QPointF()), pb = b->mapToScene(QPointF());
            return pa.y() + 1 < pb.y() || (std::abs(pa.y() - pb.y()) <= 1 && pa.x() < pb.x());
        });
        for (QQuickItem* child : children) {
            const QString text = shownText(child);
            // Children without text are left out, so they add no extra spaces to the joined
            // result.
            if (!text.isEmpty()) {
                words.append(text);
            }
        }
        return words.join(QLatin1Char(' '));
    }

    QStringList openedUrls() const { return m_opened; }
    Q_INVOKABLE void clearOpenedUrls()
    {
        m_opened.clear();
        emit openedUrlsChanged();
    }

public slots:
    // Stands in for the desktop: QDesktopServices hands file and web addresses here.
    void open(const QUrl& url)
    {
        // Addresses are kept in the order they were opened, repeats included, until
        // clearOpenedUrls().
        m_opened.append(url.toString());
        emit openedUrlsChanged();
    }

signals:
    void openedUrlsChanged();

private:
    // Rebuilds the text from the item's properties in two steps: first the markup is resolved by
    // format, then the result is shortened if the item reports itself truncated.
    static QString drawnText(const QQuickItem& text)
    {
        // Text.textFormat: 0 plain, 1 rich, 2 automatic, 3 Markdown, 4 styled.
        const int format = text.property("textFormat").toInt();
        const QString source = text.property("text").toString();
        QString plain = source;
        if (format == 3) {
            QTextDocument document;
            document.setMarkdown(source);
            plain = document.toPlainText();
        } else if (format == 1 || format == 4 || (format == 2 && Qt::mightBeRichText(source))) {
            QTextDocument document;
            document.setHtml(source);
            plain = document.toPlainText();
        }
        if (text.property("truncated").toBool()) {
            // The text has the item's width less its side paddings: 200 wide with 8 on each side
            // leaves 184.
            const qreal width =
                text.width() - text.property("leftPadding").toReal() - text.property("rightPadding").toReal();
            const auto mode = Qt::TextElideMode(text.property("elide").toInt());
            // Text can be truncated without an elide mode, for instance by a line limit. ElideNone
            // would then return it whole, so the right end is cut instead.
            plain = QFontMetricsF(text.property("font").value<QFont>())
                        .elidedText(plain, mode == Qt::ElideNone ? Qt::ElideRight : mode, width);
        }
        // Line breaks and runs of blanks become single spaces, so scenes can compare wrapped or
        // multi-line text as one line.
        return plain.simplified();
    }

    // Shared by reset() and addBookmarkElsewhere(). Returns after the write is done and announces
    // nothing.
    static void insertBookmark(const QString& id, const QString& videoId, const QString& label, qint64 time,
                               const QString& created)
    {
        Lumbrel::DatabaseManager::shared()
            .execute(QStringLiteral("INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES "
                                    "(?, ?, ?, ?, ?)"),
                     {id, videoId, label, time, created})
            .waitForFinished();
    }

    // Reads just the first entry of each row, so a query passed here should select a single
    // column. No matching rows give an empty list.
    static QStringList column(const QString& sql, const Lumbrel::SqlParams& params)
    {
        QStringList values;
        for (const auto& row : Lumbrel::DatabaseManager::shared().query(sql, params).result()) {
            values.append(row.begin().value().toString());
        }
        return values;
    }

    QStringList m_opened;
    // Declared before m_metadata, whose services are built on these; members are destroyed in
    // reverse order, so the dependents would go first.
    std::vector<std::unique_ptr<Lumbrel::YouTubeDownloadService>> m_downloads;
    std::vector<std::unique_ptr<Lumbrel::YouTubeMetadataService>> m_metadata;
};

InspectorSeed* seed()
{
    // Made on the first call and never deleted. The URL handlers and the QML singleton share this
    // one object, which is how an address opened by the application turns up in a scene's
    // openedUrls.
    static InspectorSeed* instance = new InspectorSeed;
    return instance;
}

} // namespace

class SceneSetup : public TestSupport::QuickSceneSetup
{
    void prepareApplication() override
    {
        // "hicolor" is just the fallback theme, so it is treated like no theme at all. A theme
        // that is already set otherwise stays.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        // Schemes not listed here still go to the desktop. The slot is looked up by its name,
        // "open", so renaming it means changing this string too.
        for (const char* scheme : {"file", "https", "http"}) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), seed(), "open");
        }
    }
    void prepareEngine(QQmlEngine&) override
    {
        qmlRegisterSingletonType<InspectorSeed>(
            "InspectorScenes", 1, 0, "InspectorSeed", [](QQmlEngine*, QJSEngine*) {
                // Without this the engine would own the object its provider returns and delete it
                // at its end, while the URL handlers and later engines still use it.
                QQmlEngine::setObjectOwnership(seed(), QQmlEngine::CppOwnership);
                return seed();
            });
    }
};

// Expands to the program's main(). The .moc include after it is needed because InspectorSeed
// declares Q_OBJECT in a .cpp file.
QUICK_TEST_MAIN_WITH_SETUP(Inspector, SceneSetup)

#include "SceneSetup.moc"
