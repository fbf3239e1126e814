// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "vlc/DisplayDrawable.h"

#include "vlc/SampleBufferDisplay.h"

#include <QQuickItem>
#include <QThread>

#include <vlc/vlc.h>
#include <vlc_common.h>
#include <vlc_modules.h>
#include <vlc_variables.h>

#include <map>
#include <mutex>
#include <vector>

namespace Norvane
{

namespace
{

// Targets handed to each native player, kept until the player is released: an output may read
// the variable on its own thread at any time while the player exists.
// Never destroyed: native players are released on background threads, possibly while the
// process exits.
std::mutex& g_targetsMutexRef()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<libvlc_media_player_t*, std::vector<std::shared_ptr<DisplayTarget>>>& targetsByPlayer()
{
    static auto* targets = new std::map<libvlc_media_player_t*, std::vector<std::shared_ptr<DisplayTarget>>>;
    return *targets;
}

// A libvlc 3.0 media player is a libvlc object (its struct begins with the common members), so
// variables can be set on it; the stock "vmem-lock" variable proves the layout is the expected one.
vlc_object_t* playerObject(libvlc_media_player_t* player)
{
    auto* object = reinterpret_cast<vlc_object_t*>(player);
    if (!player || var_Type(object, "vmem-lock") != VLC_VAR_ADDRESS) {
        return nullptr;
    }
    return object;
}

} // namespace

bool setDisplayDrawable(libvlc_media_player_t* player, QQuickItem* item)
{
    vlc_object_t* object = playerObject(player);
    if (!object) {
        return false;
    }
    std::shared_ptr<DisplayTarget> target = DisplayTarget::of(item);
    if (target) {
        std::lock_guard lock(g_targetsMutexRef());
        auto& targets = targetsByPlayer()[player];
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
            targets.push_back(target);
        }
    }
    if (var_Type(object, kDisplayDrawableVariable) == 0 &&
        var_Create(object, kDisplayDrawableVariable, VLC_VAR_ADDRESS) != VLC_SUCCESS) {
        return false;
    }
    return var_SetAddress(object, kDisplayDrawableVariable, target.get()) == VLC_SUCCESS;
}

std::shared_ptr<DisplayTarget> displayDrawable(libvlc_media_player_t* player)
{
    vlc_object_t* object = playerObject(player);
    if (!object || var_Type(object, kDisplayDrawableVariable) == 0) {
        return nullptr;
    }
    return displayTargetFromAddress(var_GetAddress(object, kDisplayDrawableVariable));
}

void releaseDisplayDrawables(libvlc_media_player_t* player)
{
    std::vector<std::shared_ptr<DisplayTarget>> released;
    {
        std::lock_guard lock(g_targetsMutexRef());
        auto found = targetsByPlayer().find(player);
        if (found == targetsByPlayer().end()) {
            return;
        }
        released = std::move(found->second);
        targetsByPlayer().erase(found);
    }
}

bool isDisplayOutputAvailable()
{
    return module_exists(kDisplayOutputModule);
}

std::shared_ptr<DisplayTarget> displayTargetFromAddress(void* address)
{
    if (!address) {
        return nullptr;
    }
    return static_cast<DisplayTarget*>(address)->shared_from_this();
}

} // namespace Norvane
