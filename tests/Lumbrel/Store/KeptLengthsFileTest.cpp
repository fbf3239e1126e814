// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/PlainSearchRows.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>

using namespace Lumbrel;
using TestSupport::run;

namespace
{

// Checks that search ranks stay equal to SQLite's own bm25() when the file of row lengths kept
// beside the index is damaged, or when something else has taken its name. Each test builds a
// library and closes it, which leaves a good lengths file on disk, then tampers with that name and
// opens the library again through openAndCheck. The tampering has to happen while no
// DatabaseManager is open.
class KeptLengthsFileTest : public LibraryFixture
{
protected:
    QString folder = dir.filePath("data");
    QString file = folder + "/kept.db";
    QString kept = file + "-lengths";

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    static QList<Passage> passages(int count, int seed)
    {
        QList<Passage> out;
        for (int i = 0; i < count; ++i) {
            // Seven and thirteen share no factor, so any 13 rows in a row get all the stone counts
            // from 0 to 12: with seed 1 the first rows hold 1, 8 and 2. "river" occurs once in
            // each row, so its rank varies only with the row's length.
            out.append({"river " + QString("stone ").repeated((i * 7 + seed) % 13) + "lantern", i});
        }
        return out;
    }

    static QStringList ranks(const SearchRows& rows)
    {
        QStringList out;
        for (const SearchRow& row : rows) {
            // Seventeen significant digits tell any two different doubles apart, so comparing
            // these strings compares the ranks exactly.
            out.append(QString::number(row.rank, 'g', 17));
        }
        return out;
    }

    // Opens the library, waits for its lengths and checks its ranks against bm25().
    void openAndCheck(const char* what, int addedRows = 0)
    {
        DatabaseManager opened(file, 4);
        if (addedRows > 0) {
            opened.turnBlocking([&](DatabaseSession& s) { s.insertPassages("v2", passages(addedRows, 5)); });
        }
        NativeSearchService service(opened, library, 1);
        opened.search().prepare().waitForFinished();
        const QString bm25 =
            QStringLiteral("SELECT bm25(fts_videos) as rank FROM fts_videos WHERE fts_videos "
                           "MATCH ? ORDER BY rank, rowid LIMIT 60");
        for (const char* text : {"river", "\"lantern\"", "river stone"}) {
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const QString& expression = query.expression();
            const SearchRows expected = plainSearchRows(opened.search().query(bm25, {expression}).result());
            // Two empty lists would compare equal, so an expression that matches nothing must fail
            // here.
            ASSERT_FALSE(expected.isEmpty()) << what << ": " << text;
            EXPECT_EQ(ranks(run(service.matchingRows(query))), ranks(expected)) << what << ": " << text;
        }
    }

    void makeLibrary()
    {
        DatabaseManager first(file, 4);
        first.turnBlocking([&](DatabaseSession& s) { s.insertPassages("v1", passages(300, 1)); });
        first.search().prepare().waitForFinished();
    }
};

} // namespace

// A file whose bytes changed where its form cannot tell (a length inside it) is found by its checksum:
// the lengths are copied again, and the ranks stay right.
TEST_F(KeptLengthsFileTest, AChangedByteIsFoundAndTheRanksStayRight)
{
    makeLibrary();
    ASSERT_TRUE(QFileInfo(kept).isFile());
    const QByteArray whole = [&] {
        QFile in(kept);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    // 300 rows of two bytes make 600, and the checksum adds 32; a smaller file would put the
    // offsets below outside the lengths.
    ASSERT_GT(whole.size(), 32 + 600);
    // Each row's length is two bytes, before the checksum's 32: rows near the end get other lengths.
    for (const qsizetype at : {whole.size() - 32 - 2, whole.size() - 32 - 200, whole.size() - 1}) {
        SCOPED_TRACE(at);
        QByteArray changed = whole;
        // XOR with a nonzero value changes the byte whatever it held. Each round starts from the
        // good bytes, so exactly one differs; the last offset hits the checksum itself.
        changed[at] = char(changed[at] ^ 0x05);
        ASSERT_TRUE(TestSupport::writeFile(kept, changed));
        openAndCheck("a changed byte");
    }
}

TEST_F(KeptLengthsFileTest, ANameThatIsNoFileOfOursIsNeitherReadNorWrittenAndSaidOnce)
{
    makeLibrary();
    struct Case {
        const char* what;
        std::function<bool()> make;
        const char* reason;
    };
    const QString outside = dir.filePath("outside-lengths");
    const std::vector<Case> cases = {
        {"link to a file outside the folder",
         [&] { return TestSupport::writeFile(outside, "the user's own file") && QFile::link(outside, kept); },
         "is not a regular file but a link"},
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(kept).constData(), 0600) == 0; },
         "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name must be free, since neither link() nor mkfifo() replaces an existing entry. In
        // the second round this removes the link, not its target.
        QFile::remove(kept);
        ASSERT_TRUE(c.make());
        const QFileInfo before(kept);
        testing::internal::CaptureStdout();
        // Opened (the file would be read), then more rows and a fresh copy (it would be written): a FIFO
        // holds neither, and the searches rank as bm25 does.
        openAndCheck(c.what, 40);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            out, QStringLiteral("Search: the index's row lengths are not kept: \u201C%1\u201D %2; it is left "
                                "alone.\n")
                     .arg(kept, c.reason)
                     .toStdString());
        const QFileInfo after(kept);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        // isFile() follows links, so an intact link reports a file too; only a regular file under
        // the name itself means it was replaced.
        EXPECT_FALSE(after.isFile() && !after.isSymLink());
        if (before.isSymLink()) {
            QFile in(outside);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_EQ(in.readAll(), "the user's own file");
        }
        // The wildcard would also show a temporary file left beside the name, and a FIFO is listed
        // only with QDir::System.
        EXPECT_EQ(
            QDir(folder).entryList({"kept.db-lengths*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
            QStringList{"kept.db-lengths"});
    }
}
