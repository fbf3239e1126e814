// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/CoreSpotlightIndexer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lumbrel;

namespace
{

// Builds the video that the tests vary. Title and path derive from the id, so items made from
// different ids stay distinguishable, and the tags are given as b, a, unsorted, so keywords that
// came back sorted would fail the comparison.
Video video(const QString& id)
{
    return Video{id, "Title " + id, "Category", 12.5, "", "/v/" + id + ".mp4", {"b", "a"}, {}, {}, {}, {}, 0};
}

} // namespace

TEST(CoreSpotlightIndexer, AttributeSetTable)
{
    Video plain = video("a");
    auto set = CoreSpotlightIndexer::makeAttributeSet(plain);
    EXPECT_EQ(set.title, "Title a");
    EXPECT_EQ(set.keywords, (QStringList{"b", "a"}));
    EXPECT_EQ(set.contentDescription, "Category");
    EXPECT_FALSE(set.artist);
    EXPECT_EQ(set.duration, 12.5);

    Video youtube = plain;
    // A description that is present but empty still wins over the category: the set gets "" here,
    // while the plain video, which has none, falls back to "Category".
    youtube.videoDescription = QString();
    youtube.channel = QString("Channel");
    // A duration of 0 counts as unknown and is left out of the set.
    youtube.duration = 0;
    set = CoreSpotlightIndexer::makeAttributeSet(youtube);
    EXPECT_EQ(set.contentDescription, "");
    EXPECT_EQ(set.artist, QString("Channel"));
    EXPECT_FALSE(set.duration);
}

TEST(CoreSpotlightIndexer, PublishesReplacesAndWithdrawsItems)
{
    QTemporaryDir dir;
    {
        // The inner scope ends the first index before a second one opens the same folder, so what
        // the second lists was read back from disk.
        Platform::SearchableIndex index(dir.path());
        CoreSpotlightIndexer spotlight(index);
        EXPECT_EQ(spotlight.domainIdentifier(), CoreSpotlightIndexer::kBundleIdentifier + ".library");
        spotlight.index(video("a"));
        Video renamed = video("a");
        renamed.title = "Renamed";
        spotlight.index(renamed);
        spotlight.indexBatch({video("b"), video("c")});
        spotlight.indexBatch({});
        spotlight.remove("c");
        spotlight.remove("never-published");
        const auto items = index.items();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].uniqueIdentifier, "a");
        EXPECT_EQ(items[0].attributeSet.title, "Renamed");
        EXPECT_EQ(items[0].domainIdentifier, spotlight.domainIdentifier());
        EXPECT_EQ(items[1].uniqueIdentifier, "b");
        // Six calls give six requests: two single items, the batch of two, the empty batch and two
        // removals. The empty batch and the unknown id are therefore counted too.
        EXPECT_EQ(index.requestCount(), 6);
    }
    // The items are kept across runs.
    Platform::SearchableIndex reopened(dir.path());
    EXPECT_EQ(reopened.items().size(), 2);
}

TEST(CoreSpotlightIndexer, AFailingIndexPrintsTheCompletionError)
{
    QTemporaryDir dir;
    Platform::SearchableIndex index(dir.filePath("store-is-a-file"));
    // Opening for writing creates a plain file at the very path the index was given for its store,
    // so its writes there cannot succeed.
    ASSERT_TRUE(QFile(dir.filePath("store-is-a-file")).open(QIODevice::WriteOnly));
    CoreSpotlightIndexer spotlight(index);
    testing::internal::CaptureStdout();
    spotlight.index(video("a"));
    spotlight.indexBatch({video("b")});
    spotlight.remove("a");
    index.flush(); // waits for the rewrite and its completions
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CoreSpotlightIndexer: Error indexing video a: "), std::string::npos) << out;
    EXPECT_NE(out.find("CoreSpotlightIndexer: Error performing batch index: "), std::string::npos);
    EXPECT_NE(out.find("CoreSpotlightIndexer: Error removing item a: "), std::string::npos);
}
