#include "Norvane/MediaList.h"
#include "Norvane/VLCInstance.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

using Norvane::MediaList;
using Norvane::VLCInstance;

TEST(MediaList, AdoptsWithoutRetainAndReportsReadOnlyLists)
{
    auto instance = VLCInstance::create({"--aout=adummy", "--vout=dummy"});
    EXPECT_EQ(MediaList::adopt(nullptr), nullptr);

    auto own = MediaList::adopt(libvlc_media_list_new(instance->pointer()));
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->isReadOnly());
    libvlc_media_t* media = libvlc_media_new_location(instance->pointer(), "file:///tmp/a.mp4");
    libvlc_media_list_lock(own->pointer());
    EXPECT_EQ(libvlc_media_list_add_media(own->pointer(), media), 0);
    EXPECT_EQ(libvlc_media_list_count(own->pointer()), 1);
    libvlc_media_list_unlock(own->pointer());

    // libvlc fills a media's sub-items itself; that list refuses changes.
    auto subitems = MediaList::adopt(libvlc_media_subitems(media));
    ASSERT_TRUE(subitems);
    EXPECT_TRUE(subitems->isReadOnly());
    libvlc_media_list_lock(subitems->pointer());
    EXPECT_NE(libvlc_media_list_add_media(subitems->pointer(), media), 0);
    libvlc_media_list_unlock(subitems->pointer());
    libvlc_media_release(media);
}
