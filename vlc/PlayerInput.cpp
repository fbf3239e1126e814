// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "vlc/PlayerInput.h"

#include <vlc/vlc.h>
#include <vlc_common.h>
#include <vlc_variables.h>

#include <cstdlib>
#include <cstring>

namespace Norvane
{

namespace
{

// A libvlc 3.0 media player is a libvlc object whose running input is its child named "input"
// (the same layout the display drawable relies on).
vlc_object_t* playerObject(libvlc_media_player_t* player)
{
    auto* object = reinterpret_cast<vlc_object_t*>(player);
    if (!player || var_Type(object, "vmem-lock") != VLC_VAR_ADDRESS) {
        return nullptr;
    }
    return object;
}

// Runs `body` with the player's input, held for the call; false without one.
template <class F> bool withInput(libvlc_media_player_t* player, F&& body)
{
    vlc_object_t* object = playerObject(player);
    if (!object) {
        return false;
    }
    vlc_list_t* children = vlc_list_children(object);
    if (!children) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < children->i_count && !found; ++i) {
        auto* child = static_cast<vlc_object_t*>(children->p_values[i].p_address);
        if (child && child->obj.object_type && std::strcmp(child->obj.object_type, "input") == 0) {
            found = true;
            body(child);
        }
    }
    vlc_list_release(children);
    return found;
}

} // namespace

QList<InputProgram> inputPrograms(libvlc_media_player_t* player)
{
    QList<InputProgram> programs;
    withInput(player, [&](vlc_object_t* input) {
        if (var_Type(input, "program") == 0) {
            return;
        }
        const int64_t selected = var_GetInteger(input, "program");
        vlc_value_t values;
        vlc_value_t texts;
        if (var_Change(input, "program", VLC_VAR_GETCHOICES, &values, &texts) != VLC_SUCCESS) {
            return;
        }
        for (int i = 0; i < values.p_list->i_count; ++i) {
            InputProgram program;
            program.id = int(values.p_list->p_values[i].i_int);
            const char* name = i < texts.p_list->i_count ? texts.p_list->p_values[i].psz_string : nullptr;
            if (name && *name) {
                program.name = QString::fromUtf8(name);
            }
            program.isSelected = values.p_list->p_values[i].i_int == selected;
            programs.append(program);
        }
        var_FreeList(&values, &texts);
    });
    return programs;
}

bool selectInputProgram(libvlc_media_player_t* player, int id)
{
    bool accepted = false;
    withInput(player, [&](vlc_object_t* input) {
        accepted = var_Type(input, "program") != 0 && var_SetInteger(input, "program", id) == VLC_SUCCESS;
    });
    return accepted;
}

bool setInputRecording(libvlc_media_player_t* player, bool recording, const std::optional<QString>& directory)
{
    bool accepted = false;
    withInput(player, [&](vlc_object_t* input) {
        if (var_Type(input, "record") == 0 || (recording && !var_GetBool(input, "can-record"))) {
            return;
        }
        if (recording) {
            // The input reads the folder when the recording starts, creating the variable then
            // with a reference of its own that is never given back, so a destroy here would leave
            // the last folder in place: the folder is always written, the engine's (empty: libvlc's
            // videos folder) when none is given.
            QByteArray path;
            if (directory) {
                path = directory->toUtf8();
            } else if (char* inherited = input->obj.parent
                                             ? var_InheritString(input->obj.parent, "input-record-path")
                                             : nullptr) {
                path = inherited;
                free(inherited);
            }
            if (var_Type(input, "input-record-path") == 0) {
                var_Create(input, "input-record-path", VLC_VAR_STRING);
            }
            var_SetString(input, "input-record-path", path.constData());
        }
        accepted = var_SetBool(input, "record", recording) == VLC_SUCCESS;
    });
    return accepted;
}

bool isInputRecording(libvlc_media_player_t* player)
{
    bool recording = false;
    withInput(player, [&](vlc_object_t* input) {
        recording = var_Type(input, "record") != 0 && var_GetBool(input, "record");
    });
    return recording;
}

} // namespace Norvane
