// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/MediaList.h"
#include "Norvane/Core/VLCInstance.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

using Norvane::MediaList;
using Norvane::VLCInstance;

TEST(MediaList, AdoptsWithoutRetainAndReportsReadOnlyLists)
{
    auto instance = VLCInstance::create({"--aout=adummy", "--vout=dummy"});
    EXPECT_EQ(MediaList::adopt(nullptr), nullptr);

    // The adopted list holds the only reference to a media: when the list object goes, libvlc frees
    // the list and with it the media, which an extra retain of the list would keep alive.
    libvlc_media_t* media = libvlc_media_new_location(instance->pointer(), "file:///tmp/a.mp4");
    bool freed = false;
    libvlc_event_manager_t* events = libvlc_media_event_manager(media);
    const auto onFreed = [](const libvlc_event_t*, void* data) { *static_cast<bool*>(data) = true; };
    ASSERT_EQ(libvlc_event_attach(events, libvlc_MediaFreed, onFreed, &freed), 0);
    auto own = MediaList::adopt(libvlc_media_list_new(instance->pointer()));
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->isReadOnly());
    libvlc_media_list_lock(own->pointer());
    EXPECT_EQ(libvlc_media_list_add_media(own->pointer(), media), 0);
    EXPECT_EQ(libvlc_media_list_count(own->pointer()), 1);
    libvlc_media_list_unlock(own->pointer());
    libvlc_media_release(media);
    EXPECT_FALSE(freed) << "the list still holds the media";
    own.reset();
    EXPECT_TRUE(freed) << "the list was released with its last reference";

    // libvlc fills a media's sub-items itself; that list refuses changes.
    libvlc_media_t* parent = libvlc_media_new_location(instance->pointer(), "file:///tmp/b.mp4");
    libvlc_media_t* other = libvlc_media_new_location(instance->pointer(), "file:///tmp/c.mp4");
    auto subitems = MediaList::adopt(libvlc_media_subitems(parent));
    ASSERT_TRUE(subitems);
    EXPECT_TRUE(subitems->isReadOnly());
    libvlc_media_list_lock(subitems->pointer());
    EXPECT_NE(libvlc_media_list_add_media(subitems->pointer(), other), 0);
    libvlc_media_list_unlock(subitems->pointer());
    subitems.reset();
    libvlc_media_release(other);
    libvlc_media_release(parent);
}
