// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/PlainSearchRows.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHashSeed>

#include <sqlite3.h>

#include <functional>
#include <limits>

using namespace Lumbrel;
using TestSupport::run;

TEST(BuildFTSQuery, Table)
{
    const struct {
        const char* text;
        const char* expression;
    } cases[] = {
        {"hello world", R"("hello"* "world"*)"},
        {"Cats OR dogs", R"("Cats"* OR "dogs"*)"},
        {"Cats or dogs", R"("Cats"* "or"* "dogs"*)"},
        {"(test*) -- !!", R"("test"*)"},
        {"rock! and", R"("rock"* "and"*)"},
        {"rock AND", R"("rock"*)"},
        {"NOT this", ""}, // only excludes: nothing to search for
        {"that NOT this", R"("that"* NOT "this"*)"},
        {"a OR OR b", R"("a"* OR "b"*)"},
        {"don't", R"("don't"*)"},
        {"e-mail", R"("e-mail"*)"},
        {"12:30", R"("12:30"*)"},
        {"word*", R"("word"*)"},
        {"*lead", R"("lead"*)"},
        {"content:secret", R"("content:secret"*)"},
        {"ab\"cd", R"("ab""cd"*)"},
        {"\"exact phrase\" more", R"("exact phrase" "more"*)"},
        {"\u201Ctypographic quotes\u201D", R"("typographic quotes")"},
        {"\"", ""},
        {"  !! -- ?? ", ""},
        {"*", ""},
        {"NEAR(a b)", R"("NEAR(a"* "b"*)"},
        {"ab\001cd\177", R"("abcd"*)"},
        {"tab\tand\nline", R"("tab"* "and"* "line"*)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchQuery::parse(QString::fromUtf8(c.text)).expression(), QString::fromUtf8(c.expression))
            << c.text;
    }
}

class NativeSearchServiceTest : public LibraryFixture
{
protected:
    void SetUp() override
    {
        addVideo("v1", "Hamlet");
        addVideo("v2", "Cooking");
        addVideo("v3", "Mail");
        db.turn([](DatabaseSession& s) {
              s.insertPassages("v1", {{"to be or not to be, that is the question", 12},
                                      {"whether tis nobler in the mind to suffer", 20},
                                      {"to be or not to be", 300},
                                      {"to be or not to be", 300}});
              s.insertPassages("v2", {{"don't burn the onions at 12:30", 5}, {"the question of salt", 9}});
              s.insertPassages("v3", {{"send an e-mail (quickly)", 7}});
              s.execute(
                  "INSERT INTO fts_videos (video_id, time, content) VALUES ('v3', -1, 'A description about "
                  "postal history')");
              s.insertPassages("gone", {{"question without a video", 1}});
          }).waitForFinished();
    }

    QList<SearchResult> find(const char* text) { return run(search.search(QString::fromUtf8(text))); }

    // The statement on one connection, its ranks weighed as the service weighs them.
    SearchRows singleStatement(const SearchQuery& query)
    {
        return LibrarySearch::weighed({db.search().ranked(query).result()});
    }
};

TEST_F(NativeSearchServiceTest, FindsPhrasesPrefixesAndDescriptions)
{
    const auto phrase = find("\"to be or not to be\"");
    ASSERT_EQ(phrase.size(), 1);
    EXPECT_EQ(phrase.first().videoId, "v1");
    // Two rows with the same time and text make one passage.
    EXPECT_EQ(phrase.first().passages.size(), 2);

    const auto prefix = find("nob");
    ASSERT_EQ(prefix.size(), 1);
    EXPECT_EQ(prefix.first().passages.first().time, 20);

    const auto description = find("postal");
    ASSERT_EQ(description.size(), 1);
    EXPECT_EQ(description.first().passages.first().time, -1);
    EXPECT_EQ(description.first().title, "Mail");
}

TEST_F(NativeSearchServiceTest, ResultsAreRankedByTheirBestPassage)
{
    const auto results = find("question");
    ASSERT_EQ(results.size(), 2); // the row of a deleted video gives nothing
    for (const SearchResult& r : results) {
        EXPECT_GT(r.score, 1.0);
    }
    EXPECT_GE(results[0].score, results[1].score);
    const auto rows =
        db.query("SELECT video_id, bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH "
                 "'\"question\"*' ORDER BY rank")
            .result();
    const SqlRow best = rows.first().value("video_id").toString() == "gone" ? rows[1] : rows[0];
    EXPECT_EQ(results[0].videoId, best.value("video_id").toString());
    EXPECT_DOUBLE_EQ(results[0].score, 1.0 - best.value("rank").toDouble() / 100.0);
}

TEST_F(NativeSearchServiceTest, TypedTextNeverFailsOrPrints)
{
    const struct {
        const char* text;
        const char* expectedVideo; // nullptr: nothing is found
    } cases[] = {{"don't", "v2"},
                 {"e-mail", "v3"},
                 {"to be or not to be", "v1"},
                 {"12:30", "v2"},
                 {"\"unterminated", nullptr},
                 {"\"", nullptr},
                 {"(quickly)", "v3"},
                 {"*", nullptr},
                 {"NEAR(", nullptr},
                 {"NEAR(to be)", nullptr},
                 {"'; DROP TABLE videos; --", nullptr},
                 {"content:onions", nullptr},
                 {"^to", "v1"},
                 {"onions AND", "v2"},
                 {"OR", nullptr},
                 {"not", "v1"},
                 {"\"\"", nullptr},
                 {"\"!!\"", nullptr},
                 {"onions NOT salt", "v2"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const auto results = find(c.text);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "") << c.text;
        if (c.expectedVideo) {
            ASSERT_EQ(results.size(), 1) << c.text;
            EXPECT_EQ(results.first().videoId, c.expectedVideo) << c.text;
        } else {
            EXPECT_TRUE(results.isEmpty()) << c.text;
        }
    }
    EXPECT_EQ(db.query("SELECT count(*) AS n FROM videos").result().first().value("n").toLongLong(), 3);
}

TEST_F(NativeSearchServiceTest, ANulInTheTypedTextIsDropped)
{
    // Bound as text, a NUL would cut the phrase short and leave it unterminated.
    const QString typed = QString("\"to be") + QChar(0) + QString(" or\"");
    EXPECT_EQ(SearchQuery::parse(typed).expression(), QString("\"to be or\""));
    testing::internal::CaptureStdout();
    const auto results = run(search.search(typed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first().videoId, "v1");
}

TEST_F(NativeSearchServiceTest, TheSearchConnectionOnlyReads)
{
    try {
        db.search().query("DELETE FROM videos").waitForFinished();
        FAIL() << "a write went through the search connection";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), 8); // SQLITE_READONLY
    }
    EXPECT_EQ(db.query("SELECT count(*) AS n FROM videos").result().first().value("n").toLongLong(), 3);
}

TEST_F(NativeSearchServiceTest, AStoppedSearchReturnsNothingAndPrintsNothing)
{
    std::stop_source stop;
    stop.request_stop();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(run(search.search("question", stop.get_token())).isEmpty());
    EXPECT_THROW(db.search().query("SELECT 1", {}, stop.get_token()).waitForFinished(), QueryInterrupted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(find("question").size(), 2);
}

TEST_F(NativeSearchServiceTest, AtMostSixtyPassagesInAll)
{
    db.turn([](DatabaseSession& s) {
          QList<Passage> many;
          for (int i = 0; i < 100; ++i) {
              many.append({QString("repeated word number %1").arg(i), i});
          }
          s.insertPassages("v2", many);
      }).waitForFinished();
    const auto results = find("repeated");
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first().passages.size(), 60);
}

TEST_F(NativeSearchServiceTest, AFailingStatementPrintsOneLineAndReturnsNothing)
{
    exec("DROP TABLE fts_videos");
    testing::internal::CaptureStdout();
    const auto results = find("question");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(out.rfind("NativeSearchService: FTS query failed for '\"question\"*': ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// Read in rowid ranges on several connections and merged, the rows are those of the single statement:
// the same rows in the same bm25 order (rows tied with the 60th may be others of that score).
TEST_F(NativeSearchServiceTest, RangesGiveTheRowsOfTheSingleStatement)
{
    db.turn([](DatabaseSession& s) {
          QStringList words{"alpha", "beta", "gamma", "delta", "alps", "bet"};
          QList<Passage> passages;
          for (int i = 0; i < 500; ++i) {
              QStringList text;
              for (int w = 0; w < 3 + i % 7; ++w) {
                  text.append(words[(i * 7 + w * 3) % words.size()]);
              }
              passages.append({text.join(' '), i});
          }
          s.insertPassages("v2", {{"alpha alpha alpha beta", 1000}}); // the best rows at both ends
          s.insertPassages("v1", passages);
          s.insertPassages("v3", {{"alpha alpha alpha beta", 1001}});
      }).waitForFinished();
    ASSERT_GT(db.search().connections(), 1);

    const auto key = [](const SearchRow& r) {
        return QStringList{QString::number(r.rank, 'g', 17), r.videoId, QString::number(r.time), r.snippet}
            .join('|');
    };
    // Ranges for every query of several phrases, and ranges only for those that can match many rows.
    NativeSearchService late(db, library, 50);
    for (const char* text :
         {"alpha", "alpha beta", "\"alpha beta\"", "a", "al", "bet", "gamma OR delta", "question"}) {
        const SearchQuery query = SearchQuery::parse(text);
        const SearchRows single = singleStatement(query);
        for (NativeSearchService* service : {&search, &late}) {
            const SearchRows ranged = run(service->matchingRows(query));
            ASSERT_EQ(ranged.size(), single.size()) << text;
            ASSERT_FALSE(single.isEmpty()) << text;
            QStringList a, b;
            const double last = single.back().rank;
            for (qsizetype i = 0; i < single.size(); ++i) {
                EXPECT_EQ(ranged[i].rank, single[i].rank) << text << " row " << i;
                if (single[i].rank != last) {
                    a.append(key(ranged[i]));
                    b.append(key(single[i]));
                }
            }
            a.sort();
            b.sort();
            EXPECT_EQ(a, b) << text;
        }
    }
}

// The service ranks as FTS5's own bm25() does, to the last bit: on passages of every length (some past
// 127 words, whose lengths take two bytes), with a word in most rows, repeated words, phrases,
// prefixes, OR and NOT; through the rowid ranges and through the single statement alike.
TEST_F(NativeSearchServiceTest, RanksAsTheEnginesOwnBm25)
{
    db.turn([](DatabaseSession& s) {
          const QStringList words{"river", "stone", "the", "light", "rivet", "storm", "lantern", "été"};
          QList<Passage> passages;
          for (int i = 0; i < 400; ++i) {
              QStringList text;
              const int length = 1 + (i * 37) % 180;
              for (int w = 0; w < length; ++w) {
                  text.append(words[(i * 5 + w * w) % words.size()]);
              }
              if (i % 3 != 0) {
                  text.append("the");
              }
              passages.append({text.join(' '), i});
          }
          s.insertPassages("v2", passages);
      }).waitForFinished();
    const QString bm25 =
        QStringLiteral("SELECT video_id, time, snippet(fts_videos, 2, '', '', '…', 12) as snippet, "
                       "bm25(fts_videos) as rank FROM fts_videos WHERE fts_videos MATCH ? "
                       "ORDER BY rank LIMIT 60");
    const auto key = [](const SearchRow& r) {
        return QStringList{QString::number(r.rank, 'g', 17), r.videoId, QString::number(r.time), r.snippet}
            .join('|');
    };
    // First with the lengths out of date (the rows were just written), then with them prepared.
    for (const bool prepared : {false, true}) {
        if (prepared) {
            db.search().prepare().waitForFinished();
        }
        for (const char* text : {"river", "the", "river stone", "\"the river\"", "riv", "r", "st",
                                 "light OR lantern", "river NOT storm", "été", "the question", "nowhere"}) {
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const QString& expression = query.expression();
            const SearchRows expected = plainSearchRows(db.search().query(bm25, {expression}).result());
            for (const SearchRows& rows : {run(search.matchingRows(query)), singleStatement(query)}) {
                ASSERT_EQ(rows.size(), expected.size()) << text;
                QStringList a, b;
                const double last = expected.isEmpty() ? 0 : expected.back().rank;
                for (qsizetype i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(rows[i].rank, expected[i].rank) << text << " row " << i;
                    if (expected[i].rank != last) {
                        a.append(key(rows[i]));
                        b.append(key(expected[i]));
                    }
                }
                a.sort();
                b.sort();
                EXPECT_EQ(a, b) << text;
            }
        }
    }
}

// The connections reading ranges keep the rows' lengths: an edit that changes a row's length but not
// the table's rowids is seen by the next read all the same.
TEST_F(NativeSearchServiceTest, ARowsNewLengthIsRankedByTheNextRead)
{
    db.turn([](DatabaseSession& s) {
          QList<Passage> passages;
          for (int i = 0; i < 300; ++i) {
              passages.append({QString("river ") + QString("stone ").repeated(1 + i % 9), i});
          }
          s.insertPassages("v2", passages);
      }).waitForFinished();
    const QString bm25 =
        QStringLiteral("SELECT time, bm25(fts_videos) as rank FROM fts_videos WHERE fts_videos "
                       "MATCH ? ORDER BY rank LIMIT 60");
    const SearchQuery query = SearchQuery::parse("river");
    const QString& expression = query.expression();
    const SqlRow ends =
        db.query("SELECT min(rowid) AS lo, max(rowid) AS hi FROM fts_videos").result().first();
    const qint64 lo = ends.value("lo").toLongLong();
    const qint64 hi = ends.value("hi").toLongLong();
    // The ranks of the rows better than the 60th, which are the same rows whatever the ties.
    const auto best = [](const SearchRows& rows) {
        QStringList out;
        for (const SearchRow& row : rows) {
            if (row.rank < rows.back().rank) {
                out.append(QString::number(row.time) + '=' + QString::number(row.rank, 'g', 17));
            }
        }
        out.sort();
        return out;
    };
    const auto ranged = [&] {
        SearchRows rows = LibrarySearch::weighed({db.search().rankedRange(query, lo, hi, {}, 1).result()});
        std::stable_sort(rows.begin(), rows.end(),
                         [](const SearchRow& a, const SearchRow& b) { return a.rank < b.rank; });
        return rows;
    };
    const auto plain = [&] { return plainSearchRows(db.search().query(bm25, {expression}).result()); };
    ASSERT_EQ(best(ranged()), best(plain()));
    // Rows in the middle of the table shrink and grow; the table's first and last rowids stay.
    exec("UPDATE fts_videos SET content = 'river' WHERE video_id = 'v2' AND time BETWEEN 100 AND 119");
    exec("UPDATE fts_videos SET content = 'river ' || content || content WHERE video_id = 'v2' AND time < "
         "100");
    EXPECT_EQ(best(ranged()), best(plain()));
}

// Videos tied on score come in one order, whatever the process's hash seed: the order of their best
// rows in the plain bm25 statement's rows, ties in rowid order; and the passages are that statement's
// rows. Through each way the service reads: one pass over one list (before and after the lengths are
// prepared), the single statement and the rowid ranges.
TEST_F(NativeSearchServiceTest, OneSearchAlwaysShowsOneOrder)
{
    QStringList ids;
    for (int v = 0; v < 24; ++v) {
        // Ids whose hash order is unlike their rowid order.
        ids.append(QString("tie-%1").arg((v * 7) % 24, 2, 10, QChar('0')));
        addVideo(ids.last(), "Tie " + ids.last());
    }
    db.turn([&](DatabaseSession& s) {
          for (int v = 0; v < ids.size(); ++v) {
              // Equal rows in every video; every third video has a better one too.
              s.insertPassages(ids[v], {{"lantern harbour at dusk", 10}});
              if (v % 3 == 0) {
                  s.insertPassages(ids[v], {{"lantern harbour", 20}});
              }
          }
      }).waitForFinished();
    const QString plain =
        QStringLiteral("SELECT video_id, time, rowid, bm25(fts_videos) AS rank FROM fts_videos "
                       "WHERE fts_videos MATCH ? ORDER BY rank, rowid LIMIT 60");
    NativeSearchService single(db, library, std::numeric_limits<qint64>::max() / 4);
    for (const char* text : {"lantern", "la", "lantern harbour", "\"lantern harbour\"", "harb"}) {
        const SearchQuery query = SearchQuery::parse(text);
        const QString& expression = query.expression();
        const SqlRows rows = db.search().query(plain, {expression}).result();
        ASSERT_LT(rows.size(), 60) << text;
        QStringList expectedOrder;
        QStringList expectedPassages;
        for (const SqlRow& row : rows) {
            const QString id = row.value("video_id").toString();
            if (!expectedOrder.contains(id)) {
                expectedOrder.append(id);
            }
            expectedPassages.append(id + '@' + row.value("time").toString());
        }
        expectedPassages.sort();
        for (int round = 0; round < 6; ++round) {
            if (round == 2) {
                db.search().prepare().waitForFinished();
            }
            if (round % 2) {
                QHashSeed::setDeterministicGlobalSeed();
            } else {
                QHashSeed::resetRandomGlobalSeed();
            }
            for (NativeSearchService* service : {&search, &single}) {
                const QList<SearchResult> results = run(service->search(text));
                QStringList order;
                QStringList passages;
                for (const SearchResult& result : results) {
                    order.append(result.videoId);
                    for (const Passage& passage : result.passages) {
                        passages.append(result.videoId + '@' + QString::number(passage.time));
                    }
                }
                passages.sort();
                EXPECT_EQ(order, expectedOrder) << text << " round " << round;
                EXPECT_EQ(passages, expectedPassages) << text << " round " << round;
            }
        }
    }
    QHashSeed::resetRandomGlobalSeed();
}

// A query of one phrase skips the rows that cannot be among the best 60 on a bound from their
// instances and length: the rows are still exactly those of the plain bm25 statement, in its order
// with ties in rowid order, down to the 60th. Many rows tie (the same instances in the same length),
// better rows come late, when the bound is tight, and a prefix adds the instances of several words.
// Through each way the service reads one phrase: one pass over one list (before and after the lengths
// are prepared) and the statement for a long prefix.
TEST_F(NativeSearchServiceTest, RowsSkippedOnTheBoundAreNeverAmongTheBest)
{
    db.turn([](DatabaseSession& s) {
          const QStringList fillers{"harbour", "stone", "river", "dusk"};
          QList<Passage> passages;
          quint32 state = 12345;
          const auto next = [&state](quint32 n) {
              state = state * 1103515245u + 12345u;
              return (state >> 16) % n;
          };
          for (int i = 0; i < 1500; ++i) {
              QStringList text;
              // Few kinds of row, so that ranks tie often; the best kinds are rare and come late too.
              const int lanterns = 1 + int(next(i > 1200 ? 4 : 2));
              const int lamps = int(next(2));
              const int fill = 1 + int(next(4));
              for (int w = 0; w < lanterns; ++w) {
                  text.append("lantern");
              }
              for (int w = 0; w < lamps; ++w) {
                  text.append("lamplight");
              }
              for (int w = 0; w < fill; ++w) {
                  text.append(fillers[int(next(quint32(fillers.size())))]);
              }
              passages.append({text.join(' '), i});
          }
          s.insertPassages("v2", passages);
      }).waitForFinished();
    const QString plain =
        QStringLiteral("SELECT time, bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH ? "
                       "ORDER BY rank, rowid LIMIT 60");
    const auto rows = [](const SearchRows& found) {
        QStringList out;
        for (const SearchRow& row : found) {
            out.append(QString::number(row.time) + '=' + QString::number(row.rank, 'g', 17));
        }
        return out;
    };
    for (const bool prepared : {false, true}) {
        if (prepared) {
            db.search().prepare().waitForFinished();
        }
        for (const char* text : {"lantern", "la", "lamp", "lante", "lamplight"}) {
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const QString& expression = query.expression();
            const QStringList expected =
                rows(plainSearchRows(db.search().query(plain, {expression}).result()));
            ASSERT_EQ(expected.size(), 60) << text;
            EXPECT_EQ(rows(run(search.matchingRows(query))), expected) << text << " prepared " << prepared;
            // The rows were skipped, by the pass and by the statement alike.
            LibrarySearch::Rows top = db.search().rankedTop(query).result();
            EXPECT_GT(top.tally.skipped, 0) << text << " prepared " << prepared;
            EXPECT_EQ(rows(LibrarySearch::weighed({std::move(top)})), expected) << text;
            LibrarySearch::Rows statement = db.search().ranked(query).result();
            EXPECT_GT(statement.tally.skipped, 0) << text;
            EXPECT_EQ(rows(LibrarySearch::weighed({std::move(statement)})), expected) << text;
        }
    }
}

// The prepared lengths follow every kind of write: after rows are added (an import) only the new rows
// are read, and after rows are deleted or rewritten, whose rowids new rows may take again (a video
// indexed anew), none is left with the length of the row it replaced. Each read ranks as bm25() does.
TEST_F(NativeSearchServiceTest, PreparedLengthsFollowImportsDeletionsAndRewrites)
{
    const auto passages = [](int count, int seed) {
        QList<Passage> out;
        for (int i = 0; i < count; ++i) {
            out.append({"river " + QString("stone ").repeated((i * 7 + seed) % 13) + "lantern", i});
        }
        return out;
    };
    const auto write = [this](const std::function<void(DatabaseSession&)>& body) {
        db.turn(body).waitForFinished();
        db.search().prepare().waitForFinished();
    };
    const QString bm25 =
        QStringLiteral("SELECT time, bm25(fts_videos) as rank FROM fts_videos WHERE fts_videos "
                       "MATCH ? ORDER BY rank, rowid LIMIT 60");
    const auto ranks = [](const SearchRows& rows) {
        QStringList out;
        for (const SearchRow& row : rows) {
            out.append(QString::number(row.rank, 'g', 17));
        }
        return out;
    };
    const struct {
        const char* what;
        std::function<void(DatabaseSession&)> body;
    } steps[] = {
        {"first rows", [&](DatabaseSession& s) { s.insertPassages("v1", passages(200, 1)); }},
        {"an import", [&](DatabaseSession& s) { s.insertPassages("v2", passages(150, 2)); }},
        {"the last video indexed anew",
         [&](DatabaseSession& s) {
             s.execute("DELETE FROM fts_videos WHERE video_id = 'v2'");
             s.insertPassages("v2", passages(150, 5));
         }},
        {"rows in the middle deleted, then an import",
         [&](DatabaseSession& s) {
             s.execute("DELETE FROM fts_videos WHERE video_id = 'v1' AND time BETWEEN 50 AND 80");
             s.insertPassages("v3", passages(40, 3));
         }},
        {"rows rewritten",
         [&](DatabaseSession& s) {
             s.execute("UPDATE fts_videos SET content = content || ' stone stone' WHERE video_id = 'v3'");
         }},
        {"the newest rows deleted, then new ones in their place",
         [&](DatabaseSession& s) {
             s.execute("DELETE FROM fts_videos WHERE video_id = 'v3'");
             s.transaction([&](DatabaseSession& t) { t.insertPassages("v3", passages(40, 9)); });
         }},
    };
    for (const auto& step : steps) {
        write(step.body);
        for (const char* text : {"river", "riv", "\"lantern\"", "river lantern", "stone"}) {
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const QString& expression = query.expression();
            const SearchRows expected = plainSearchRows(db.search().query(bm25, {expression}).result());
            ASSERT_FALSE(expected.isEmpty()) << text;
            EXPECT_EQ(ranks(run(search.matchingRows(query))), ranks(expected)) << step.what << ": " << text;
        }
    }
}

// The lengths copied for the search are kept beside the library for its next opening, and used only
// while the full-text table is as they were copied from: not after another program changed it, rows
// taking the rowids of deleted ones, nor from a damaged file.
TEST_F(NativeSearchServiceTest, KeptLengthsServeTheNextOpeningOnlyWhileTheyHold)
{
    const QString file = dir.filePath("kept.db");
    const QString kept = file + "-lengths";
    const auto passages = [](int count, int seed) {
        QList<Passage> out;
        for (int i = 0; i < count; ++i) {
            out.append({"river " + QString("stone ").repeated((i * 7 + seed) % 13) + "lantern", i});
        }
        return out;
    };
    const QString bm25 = QStringLiteral("SELECT bm25(fts_videos) as rank FROM fts_videos WHERE fts_videos "
                                        "MATCH ? ORDER BY rank, rowid LIMIT 60");
    const auto ranks = [](const SearchRows& rows) {
        QStringList out;
        for (const SearchRow& row : rows) {
            out.append(QString::number(row.rank, 'g', 17));
        }
        return out;
    };
    const auto rawExec = [&](const QByteArray& sql) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
        sqlite3_close(raw);
    };
    // Opens the library, waits for its lengths and checks every way of reading against bm25().
    const auto openAndCheck = [&](const char* what) {
        DatabaseManager opened(file, 4);
        NativeSearchService service(opened, library, 1);
        opened.search().prepare().waitForFinished();
        for (const char* text : {"river", "riv", "\"lantern\"", "river lantern"}) {
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const QString& expression = query.expression();
            const SearchRows expected = plainSearchRows(opened.search().query(bm25, {expression}).result());
            ASSERT_FALSE(expected.isEmpty()) << what << ": " << text;
            EXPECT_EQ(ranks(run(service.matchingRows(query))), ranks(expected)) << what << ": " << text;
        }
    };
    {
        DatabaseManager first(file, 4);
        first.turnBlocking([&](DatabaseSession& s) { s.insertPassages("v1", passages(300, 1)); });
        first.search().prepare().waitForFinished();
    }
    ASSERT_TRUE(QFileInfo::exists(kept));
    openAndCheck("reopened as it was");
    // Another program deletes the newest rows and writes others, of other lengths, in their rowids.
    rawExec(
        "DELETE FROM fts_videos WHERE rowid > 200;"
        "INSERT INTO fts_videos (video_id, time, content) SELECT 'v2', time, content || ' stone stone stone' "
        "FROM fts_videos WHERE rowid BETWEEN 1 AND 100;");
    openAndCheck("changed by another program");
    // A damaged file: cut short, then nothing but zeros.
    QFile cut(kept);
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    cut.close();
    openAndCheck("cut short");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cut.write(QByteArray(4096, '\0'));
    cut.close();
    openAndCheck("zeros");
}

// A delete brings the lengths kept beside the library up to date by itself, so that the next start
// reads them instead of copying every length again; a replaced description does the same.
TEST_F(NativeSearchServiceTest, DeletesRefreshTheKeptLengths)
{
    const QString kept = db.dbPath() + "-lengths";
    db.search().prepare().waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(kept));
    const auto structure = [this] {
        return db.query("SELECT block FROM fts_videos_data WHERE id = 10")
            .result()
            .value(0)
            .value("block")
            .toByteArray();
    };
    const auto keptHolds = [&](const QByteArray& index) {
        QFile file(kept);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(index);
    };
    ASSERT_TRUE(keptHolds(structure()));

    run(library.deleteVideo("v2"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return keptHolds(structure()); }, 30000));

    library
        .saveYouTubeDetails("v3", "abcdefghijk", {std::nullopt, QString("A new description"), std::nullopt})
        .waitForFinished();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return keptHolds(structure()); }, 30000));
    EXPECT_EQ(find("postal").size(), 0);
    EXPECT_EQ(find("new description").size(), 1);
}

// A full-text table made without its docsize table (columnsize=0, by another program) is searched all
// the same, each way, with the ranks of the plain bm25 statement.
TEST_F(NativeSearchServiceTest, ATableWithoutRowSizesIsSearchedAllTheSame)
{
    db.turnBlocking([](DatabaseSession& s) {
        s.transaction([](DatabaseSession& t) {
            t.execute("CREATE VIRTUAL TABLE fts_bare USING fts5(video_id UNINDEXED, time UNINDEXED, content, "
                      "tokenize='unicode61', prefix='1 2 3 4', columnsize=0)");
            t.execute("INSERT INTO fts_bare (rowid, video_id, time, content) SELECT rowid, video_id, time, "
                      "content FROM fts_videos");
            t.execute("DROP TABLE fts_videos");
            t.execute("ALTER TABLE fts_bare RENAME TO fts_videos");
        });
    });
    const QString plain = QStringLiteral("SELECT time, bm25(fts_videos) AS rank FROM fts_videos WHERE "
                                         "fts_videos MATCH ? ORDER BY rank, rowid LIMIT 60");
    const auto timesAndRanks = [](const SearchRows& rows) {
        QStringList out;
        for (const SearchRow& row : rows) {
            out.append(QString::number(row.time) + '=' + QString::number(row.rank, 'g', 17));
        }
        return out;
    };
    NativeSearchService single(db, library, std::numeric_limits<qint64>::max() / 4);
    testing::internal::CaptureStdout();
    for (const char* text : {"question", "to be", "qu", "questi", "\"to be\"", "be OR salt"}) {
        const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
        const QString& expression = query.expression();
        const QStringList expected =
            timesAndRanks(plainSearchRows(db.search().query(plain, {expression}).result()));
        ASSERT_FALSE(expected.isEmpty()) << text;
        for (NativeSearchService* service : {&search, &single}) {
            EXPECT_EQ(timesAndRanks(run(service->matchingRows(query))), expected) << text;
        }
    }
    EXPECT_EQ(find("question").size(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Its videos' passages are still replaced and deleted.
    library.storeIndexedVideoBlocking(
        {"v2", "Cooking", "Cat", 0, "/videos/v2.mp4", "", "", std::nullopt, {{"salted question", 4}}, {}});
    run(library.deleteVideo("v1"));
    EXPECT_EQ(db.query("SELECT video_id, time FROM fts_videos WHERE video_id IN ('v1', 'v2')").result(),
              (SqlRows{{{"video_id", "v2"}, {"time", qint64(4)}}}));
}
