#include "Platform/SearchableIndex.h"
#include "support/FileSizeLimit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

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
