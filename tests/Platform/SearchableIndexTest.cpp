// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SearchableIndex.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace Platform;

namespace
{

SearchableItem item(const QString& id, const QString& title = "Title")
{
    return SearchableItem{
        id, "org.example.library", {"public.movie", title, {}, "", std::nullopt, std::nullopt}};
}

qsizetype storedCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isArray() ? doc.array().size() : -1;
}

} // namespace

TEST(SearchableIndex, ABurstOfRequestsIsWrittenOnce)
{
    QTemporaryDir dir;
    std::atomic<int> completions = 0;
    std::atomic<int> failures = 0;
    auto done = [&](const std::optional<QString>& error) {
        ++completions;
        failures += error ? 1 : 0;
    };
    {
        SearchableIndex index(dir.path(), std::chrono::milliseconds(200));
        // An import publishes one video at a time; each request used to rewrite the whole store.
        for (int i = 0; i < 3000; ++i) {
            index.indexSearchableItems({item(QString::number(i))}, done);
        }
        index.deleteSearchableItems({"0", "1"}, done);
        EXPECT_EQ(index.items().size(), 2998);
        index.flush();
        EXPECT_EQ(completions.load(), 3001);
        EXPECT_LE(index.writeCount(), 3);
        EXPECT_EQ(storedCount(index.storePath()), 2998);

        // Whatever is unwritten when the index goes away is written then, once.
        for (int i = 0; i < 3000; ++i) {
            index.indexSearchableItems({item(QString::number(i), "Again")}, done);
        }
    }
    EXPECT_EQ(completions.load(), 6001);
    EXPECT_EQ(failures.load(), 0);
    SearchableIndex reopened(dir.path());
    const auto items = reopened.items();
    ASSERT_EQ(items.size(), 3000);
    EXPECT_EQ(items.last().attributeSet.title, "Again");
    EXPECT_EQ(reopened.writeCount(), 0);
}

TEST(SearchableIndex, AFailedRewriteKeepsTheReadableStoreAndReportsIt)
{
    QTemporaryDir dir;
    SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
    index.indexSearchableItems({item("a")});
    index.flush();
    ASSERT_EQ(storedCount(index.storePath()), 1);

    std::optional<QString> reported;
    {
        FileSizeLimit full(20);
        ASSERT_TRUE(full.isActive());
        index.indexSearchableItems({item("b"), item("c")},
                                   [&](const std::optional<QString>& error) { reported = error; });
        index.flush();
    }
    ASSERT_TRUE(reported);
    EXPECT_FALSE(reported->isEmpty());
    EXPECT_EQ(storedCount(index.storePath()), 1);
    EXPECT_EQ(index.items().size(), 3);

    // The next rewrite holds everything again.
    index.deleteSearchableItems({"a"});
    index.flush();
    EXPECT_EQ(storedCount(index.storePath()), 2);
}

TEST(SearchableIndex, TheStoreIsReadBeforeItsFirstRewriteHoweverSoonItComes)
{
    // The store is read lazily: requests that come first, and an index that goes at once, must still
    // keep what was stored, in its order, before what they add.
    QTemporaryDir dir;
    {
        SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
        index.indexSearchableItems({item("a"), item("b")});
    }
    ASSERT_EQ(storedCount(dir.filePath("searchable-index.json")), 2);
    {
        SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
        index.indexSearchableItems({item("c")});
        index.deleteSearchableItems({"a"});
    }
    {
        SearchableIndex index(dir.path(), std::chrono::milliseconds(500));
        index.indexSearchableItems({item("d")});
        // A reader does not wait for the quiet time before a rewrite.
        const auto items = index.items();
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0].uniqueIdentifier, "b");
        EXPECT_EQ(items[1].uniqueIdentifier, "c");
        EXPECT_EQ(items[2].uniqueIdentifier, "d");
    }
    EXPECT_EQ(storedCount(dir.filePath("searchable-index.json")), 3);
    // An index nobody asks anything of neither reads nor writes the store.
    {
        SearchableIndex untouched(dir.path());
    }
    EXPECT_EQ(storedCount(dir.filePath("searchable-index.json")), 3);
}

namespace
{

// The process's peak resident memory since the last reset, in bytes.
qint64 peakMemory()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

TEST(SearchableIndex, AStoreThatIsNoFileOfOursIsLeftAloneAndSaidOnce)
{
    struct Case {
        const char* what;
        std::function<bool(const QString& store, const QString& outside)> make;
    };
    const std::vector<Case> cases = {
        {"link to a file outside the folder",
         [](const QString& store, const QString& outside) { return QFile::link(outside, store); }},
        {"FIFO", [](const QString& store,
                    const QString&) { return ::mkfifo(QFile::encodeName(store).constData(), 0600) == 0; }},
        // A zero device of the test's own (root only), else a link to the system's, which nobody else can
        // replace.
        {"zero device",
         [](const QString& store, const QString&) {
             return ::geteuid() == 0
                        ? ::mknod(QFile::encodeName(store).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0
                        : QFile::link("/dev/zero", store);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir outer;
        const QString outside = outer.filePath("outside.json");
        {
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the user's own file");
        }
        const QString folder = outer.filePath("data");
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString store = folder + "/searchable-index.json";
        ASSERT_TRUE(c.make(store, outside));
        const QFileInfo before(store);

        std::vector<std::optional<QString>> reported;
        std::mutex mutex;
        const auto done = [&](const std::optional<QString>& error) {
            std::lock_guard lock(mutex);
            reported.push_back(error);
        };
        {
            SearchableIndex index(folder, std::chrono::milliseconds(0));
            index.indexSearchableItems({item("a")}, done);
            index.flush();
            index.indexSearchableItems({item("b")}, done);
            index.flush();
            // The items stay in memory.
            EXPECT_EQ(index.items().size(), 2);
            EXPECT_EQ(index.requestCount(), 2);
            index.indexSearchableItems({item("c")}, done);
        } // and its end writes nothing either
        ASSERT_EQ(reported.size(), 3u);
        ASSERT_TRUE(reported[0]);
        EXPECT_TRUE(
            reported[0]->startsWith(QStringLiteral("\u201C%1\u201D is not a regular file").arg(store)))
            << reported[0]->toStdString();
        EXPECT_TRUE(reported[0]->endsWith("it is left alone.")) << reported[0]->toStdString();
        EXPECT_EQ(reported[1], std::nullopt);
        EXPECT_EQ(reported[2], std::nullopt);
        const QFileInfo after(store);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_FALSE(after.isFile() && !after.isSymLink());
        EXPECT_EQ(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"searchable-index.json"});
        QFile outsideFile(outside);
        ASSERT_TRUE(outsideFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(outsideFile.readAll(), "the user's own file");
    }
}

TEST(SearchableIndex, AStoreLargerThanItsCapStartsEmptyWithoutBeingRead)
{
    QTemporaryDir dir;
    const QString store = dir.filePath("searchable-index.json");
    // 200 MB of valid items, the first among them an item the index would keep if it read them.
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray one =
            QJsonDocument(QJsonArray{QJsonObject{{"uniqueIdentifier", "x"}, {"domainIdentifier", "d"}}})
                .toJson(QJsonDocument::Compact)
                .mid(1)
                .chopped(1);
        QByteArray chunk;
        while (chunk.size() < 1024 * 1024) {
            chunk += one + ',';
        }
        file.write("[");
        for (int i = 0; i < 200; ++i) {
            file.write(chunk);
        }
        file.write(one + "]");
    }
    ASSERT_GT(QFileInfo(store).size(), SearchableIndex::kMaxStoreSize);
    const bool measured = resetPeakMemory();
    const qint64 peakBefore = peakMemory();
    SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
    EXPECT_TRUE(index.items().isEmpty());
    if (measured && peakBefore > 0) {
        EXPECT_LT(peakMemory() - peakBefore, 32 * 1024 * 1024);
    }
    // Ours, so it is replaced at the next rewrite.
    index.indexSearchableItems({item("a")});
    index.flush();
    EXPECT_EQ(storedCount(store), 1);
}

// The store is read item by item as it is stored, and rewritten from those parts: brackets, commas and
// escaped quotes inside strings, white space and fields the index does not know all come back as they
// were, a later copy of an item replaces the earlier, and a store that is no array of items (cut short,
// garbage after it) starts empty.
TEST(SearchableIndex, TheStoreIsReadItemByItemAndRewrittenFromItsParts)
{
    const QByteArray tricky =
        R"({"uniqueIdentifier":"a","domainIdentifier":"d","attributeSet":{"title":"x \"]}, [{\\","keywords":["k,1","]"]}})";
    const struct {
        const char* name;
        QByteArray stored;
        QStringList ids;
        QStringList titles;
    } cases[] = {
        {"brackets and quotes in strings", "[" + tricky + "]", {"a"}, {"x \"]}, [{\\"}},
        {"white space and unknown fields",
         " \n[ {\"uniqueIdentifier\" : \"a\", \"extra\": [1, {\"b\": 2}], \"domainIdentifier\": \"d\"} ,\n"
         "{\"uniqueIdentifier\":\"b\",\"domainIdentifier\":\"d\",\"attributeSet\":{\"title\":\"B\"}} ]\n",
         {"a", "b"},
         {"", "B"}},
        {"a later copy replaces the earlier",
         R"([{"uniqueIdentifier":"a","domainIdentifier":"d","attributeSet":{"title":"old"}},)"
         R"({"uniqueIdentifier":"b","domainIdentifier":"d"},)"
         R"({"uniqueIdentifier":"a","domainIdentifier":"d","attributeSet":{"title":"new"}}])",
         {"b", "a"},
         {"", "new"}},
        {"the same id in two domains",
         R"([{"uniqueIdentifier":"a","domainIdentifier":"d"},{"uniqueIdentifier":"a","domainIdentifier":"e"}])",
         {"a", "a"},
         {"", ""}},
        {"no item that is no object",
         R"([1,"two",{"uniqueIdentifier":"a","domainIdentifier":"d"},[3]])",
         {"a"},
         {""}},
        {"an empty array", " [ ] ", {}, {}},
        {"cut short", "[" + tricky.left(40), {}, {}},
        {"garbage after the array", "[" + tricky + "]x", {}, {}},
        {"an object, not an array", tricky, {}, {}},
        {"a string left open", R"([{"uniqueIdentifier":"a\"}])", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString store = dir.filePath("searchable-index.json");
        {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.stored);
        }
        QStringList ids;
        QStringList titles;
        {
            SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
            for (const SearchableItem& stored : index.items()) {
                ids.append(stored.uniqueIdentifier);
                titles.append(stored.attributeSet.title);
            }
            EXPECT_EQ(ids, c.ids);
            EXPECT_EQ(titles, c.titles);
            // A rewrite keeps every item and adds the new one at the end, as valid JSON.
            index.indexSearchableItems({item("z", "Zed")});
            index.flush();
        }
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument rewritten = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        ASSERT_TRUE(rewritten.isArray());
        ASSERT_EQ(rewritten.array().size(), c.ids.size() + 1);
        EXPECT_EQ(rewritten.array().last().toObject().value("uniqueIdentifier").toString(), "z");
        SearchableIndex again(dir.path(), std::chrono::milliseconds(0));
        QStringList idsAgain;
        for (const SearchableItem& stored : again.items()) {
            idsAgain.append(stored.uniqueIdentifier);
        }
        EXPECT_EQ(idsAgain, c.ids + QStringList{"z"});
    }
}

// A store's items, replaced and deleted one after the other, leave nothing of the store's bytes in
// use: each item read is as its request left it.
TEST(SearchableIndex, ReplacedAndDeletedItemsOfTheStoreAreAsTheRequestsLeftThem)
{
    QTemporaryDir dir;
    {
        SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
        index.indexSearchableItems({item("a", "A"), item("b", "B"), item("c", "C")});
    }
    SearchableIndex index(dir.path(), std::chrono::milliseconds(0));
    index.indexSearchableItems({item("b", "B2")});
    index.deleteSearchableItems({"a"});
    index.deleteSearchableItems({"missing"});
    index.indexSearchableItems({item("c", "C2")});
    index.flush();
    const QList<SearchableItem> items = index.items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], item("b", "B2"));
    EXPECT_EQ(items[1], item("c", "C2"));
    index.deleteSearchableItems({"b", "c"});
    index.flush();
    EXPECT_TRUE(index.items().isEmpty());
    EXPECT_EQ(storedCount(index.storePath()), 0);
}
