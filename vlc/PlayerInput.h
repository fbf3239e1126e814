// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What libvlc 3.0's media player does not offer but its running input does, reached through the
// input's own variables: the program list and selection, and recording.
#include <QList>
#include <QString>

#include <optional>

struct libvlc_media_player_t;

namespace Norvane
{

struct InputProgram {
    int id = 0;
    // None when the stream gives the program no name.
    std::optional<QString> name;
    bool isSelected = false;
};

// The programs of the player's running input, in the input's order; empty without an input.
QList<InputProgram> inputPrograms(libvlc_media_player_t* player);
// False without a running input or when the input refuses.
bool selectInputProgram(libvlc_media_player_t* player, int id);
// Starts or stops recording the running input into `directory` (none: the videos folder). False
// without a running input, when it cannot record, or when it refuses.
bool setInputRecording(libvlc_media_player_t* player, bool recording,
                       const std::optional<QString>& directory);
// Whether the running input is recording.
bool isInputRecording(libvlc_media_player_t* player);

} // namespace Norvane
