// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Another process writes the library while it is open here: a second Lumbrel writer, and plain SQL as
// the sqlite3 shell runs it. It deletes the newest rows and stores rows that take their rowids, longer
// and shorter, and rewrites a row in place. No hook of this process sees those writes: every search
// still answers as the plain bm25 statement does on the state it read, nothing is called damaged, and
// the same holds once the library is opened again.
#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/PlainSearchRows.h"
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <sqlite3.h>

#include <iostream>
#include <string>

using namespace Lumbrel;
using TestSupport::run;

namespace
{

constexpr char kChildVariable[] = "LUMBREL_TEST_OTHER_WRITER";

const QStringList kWords{"lantern", "harbour", "river", "stone", "dusk", "the", "you", "know"};

// Words of the rewritten rows, the newest video's own word among them, and kinds the search reads
// differently: from the pages, in ranges, through FTS5.
const char* const kQueries[] = {"zqxjprobe",     "zqxjprobe lantern", "lantern",      "the", "th",
                                "\"river the\"", "stone dusk",        "river OR you", "kno"};

QString plainStatement()
{
    return QStringLiteral("SELECT video_id, time, snippet(fts_videos, 2, '', '', '…', 12) AS snippet, "
                          "bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH ? "
                          "ORDER BY rank, rowid LIMIT 60");
}

QStringList rowKeys(const SearchRows& rows)
{
    QStringList keys;
    for (const SearchRow& row : rows) {
        keys.append(row.videoId + '@' + QString::number(row.time) + ':' + row.snippet + '=' +
                    QString::number(row.rank, 'g', 17));
    }
    return keys;
}

QStringList resultKeys(const QList<SearchResult>& results)
{
    QStringList keys;
    for (const SearchResult& result : results) {
        QStringList passages;
        for (const Passage& passage : result.passages) {
            passages.append(QString::number(passage.time) + ':' + passage.text);
        }
        passages.sort();
        keys.append(result.videoId + ' ' + result.title + ' ' + passages.join('|'));
    }
    return keys;
}

// The videos a search shows for the plain statement's rows: each at its best row, with its rows.
QStringList expectedResults(const SearchRows& rows, const QHash<QString, QString>& titles)
{
    QStringList order;
    QHash<QString, QStringList> passages;
    for (const SearchRow& row : rows) {
        const QString& id = row.videoId;
        if (!titles.contains(id)) {
            continue;
        }
        if (!passages.contains(id)) {
            order.append(id);
        }
        passages[id].append(QString::number(row.time) + ':' + row.snippet);
    }
    QStringList keys;
    for (const QString& id : order) {
        QStringList sorted = passages.value(id);
        sorted.sort();
        keys.append(id + ' ' + titles.value(id) + ' ' + sorted.join('|'));
    }
    return keys;
}

// `count` rows of `words` words each (the last row's one more), every one holding `word`.
QList<Passage> passages(int count, int words, const QString& word, int seed)
{
    QList<Passage> out;
    for (int p = 0; p < count; ++p) {
        QStringList text{word};
        for (int w = 0; w < words + (p == count - 1 ? 1 : 0); ++w) {
            text.append(kWords[(p * 7 + w * 3 + seed) % kWords.size()]);
        }
        out.append({text.join(' '), p * 4});
    }
    return out;
}

NativeLibraryService::IndexedVideo video(const QString& id, QList<Passage> rows)
{
    NativeLibraryService::IndexedVideo v;
    v.id = id;
    v.title = "Title " + id;
    v.category = "Talks";
    v.filepath = "/videos/" + id + ".mp4";
    v.dateAdded = "2024-01-01T00:00:00Z";
    v.passages = std::move(rows);
    return v;
}

class SearchBesideAnotherWriterTest : public LibraryFixture
{
protected:
    QProcess child;
    QByteArray childOutput;

    void startChild()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, dir.filePath("library.db"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SearchBesideAnotherWriterChild.WritesWhatItIsTold"});
        ASSERT_TRUE(child.waitForStarted());
    }

    // Has the other process make one write, and waits until it has committed it.
    void write(const QByteArray& what)
    {
        child.write(what + '\n');
        const QByteArray done = "done " + what + '\n';
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                childOutput += child.readAll();
                return childOutput.contains(done) || child.state() == QProcess::NotRunning;
            },
            120000));
        ASSERT_TRUE(childOutput.contains(done)) << childOutput.toStdString();
        childOutput.clear();
    }

    void endChild()
    {
        child.closeWriteChannel();
        ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(60000));
        childOutput += child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << childOutput.toStdString();
    }

    // Every query, rows and videos, against the plain statement on the state the file holds now.
    static void searchesAnswerAsPlain(DatabaseManager& opened, NativeSearchService& service, const char* when)
    {
        QHash<QString, QString> titles;
        for (const SqlRow& row : opened.query("SELECT id, title FROM videos").result()) {
            titles.insert(row.value("id").toString(), row.value("title").toString());
        }
        for (const char* text : kQueries) {
            SCOPED_TRACE(std::string(when) + ": " + text);
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const SearchRows plain =
                plainSearchRows(opened.search().query(plainStatement(), {query.expression()}).result());
            ASSERT_FALSE(plain.isEmpty());
            EXPECT_EQ(rowKeys(run(service.matchingRows(query))), rowKeys(plain));
            EXPECT_EQ(resultKeys(run(service.search(QString::fromUtf8(text)))),
                      expectedResults(plain, titles));
        }
        EXPECT_FALSE(opened.damage().has_value()) << opened.damage()->reason.toStdString();
        EXPECT_FALSE(opened.isReadOnly());
        // The next watch-position write is saved.
        opened.execute("UPDATE videos SET last_position = last_position + 1 WHERE id = 'base-0'")
            .waitForFinished();
    }
};

} // namespace

// In the other process: opens the library with a writer of its own and makes each write it is told.
TEST(SearchBesideAnotherWriterChild, WritesWhatItIsTold)
{
    const QString path = qEnvironmentVariable(kChildVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "run by SearchBesideAnotherWriterTest";
    }
    QTemporaryDir own;
    DatabaseManager db(path, 1);
    Platform::SearchableIndex index(own.path());
    CoreSpotlightIndexer spotlight(index);
    NativeLibraryService library(db, spotlight, own.filePath("thumbnails"));
    // As the sqlite3 shell writes: plain statements on a connection of its own.
    sqlite3* shell = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &shell, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    const SqliteConnection shellOwner(shell);
    sqlite3_busy_timeout(shell, 10000);
    const auto sql = [&](const char* text) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(shell, text, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    };
    int newest = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        // The newest video goes and a new one takes its rows' rowids, with rows longer or shorter.
        if (line == "longer" || line == "shorter") {
            db.transactionBlocking(
                [&](DatabaseSession& s) { s.deleteVideoRows(QString("newest-%1").arg(newest)); });
            ++newest;
            library.storeIndexedVideoBlocking(
                video(QString("newest-%1").arg(newest),
                      passages(line == "longer" ? 40 : 30, line == "longer" ? 18 : 1, "zqxjprobe", newest)));
        } else if (line == "shell") {
            sql("BEGIN; DELETE FROM fts_videos WHERE rowid > (SELECT max(rowid) - 12 FROM fts_videos);");
            for (int r = 0; r < 16; ++r) {
                const QByteArray insert =
                    QStringLiteral(
                        "INSERT INTO fts_videos (video_id, time, content) VALUES ('newest-%1', %2, "
                        "'zqxjprobe %3');")
                        .arg(newest)
                        .arg(1000 + r)
                        .arg(QString("lantern the river ").repeated(1 + (r * 5) % 9))
                        .toUtf8();
                sql(insert.constData());
            }
            sql("COMMIT;");
        } else if (line == "rewrite") {
            // A row rewritten in place: its rowid stays, its length changes.
            sql("UPDATE fts_videos SET content = content || ' stone dusk stone dusk stone dusk zqxjprobe' "
                "WHERE rowid = (SELECT min(rowid) + 3 FROM fts_videos)");
        }
        std::cout << "done " << line << std::endl;
    }
}

TEST_F(SearchBesideAnotherWriterTest, EverySearchIsThePlainStatementsAndNothingIsCalledDamaged)
{
    for (int v = 0; v < 20; ++v) {
        library.storeIndexedVideoBlocking(
            video(QString("base-%1").arg(v), passages(30, 3 + v % 5, "base", v)));
    }
    library.storeIndexedVideoBlocking(video("newest-0", passages(30, 6, "zqxjprobe", 0)));
    db.search().prepare().waitForFinished();
    searchesAnswerAsPlain(db, search, "before the other writer");

    startChild();
    const QByteArray steps[] = {"longer", "shorter", "longer", "shell", "rewrite", "shorter", "shell"};
    for (const QByteArray& step : steps) {
        write(step);
        searchesAnswerAsPlain(db, search, step.constData());
        // Also once this process has copied the lengths of the new state.
        db.search().prepare().waitForFinished();
        searchesAnswerAsPlain(db, search, (step + ", lengths copied").constData());
    }

    // Opened again, with whatever lengths were kept beside the library.
    db.close();
    DatabaseManager reopened(dir.filePath("library.db"), 4);
    NativeLibraryService reopenedLibrary(reopened, spotlight, thumbnails);
    NativeSearchService reopenedSearch(reopened, reopenedLibrary, 1);
    reopened.search().prepare().waitForFinished();
    searchesAnswerAsPlain(reopened, reopenedSearch, "opened again");
    for (const QByteArray& step : {QByteArray("longer"), QByteArray("shell"), QByteArray("shorter")}) {
        write(step);
        searchesAnswerAsPlain(reopened, reopenedSearch, (step + " after opening again").constData());
    }
    endChild();
}
