// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Playback/Player.h"

#include <QPointer>

#include <utility>

struct libvlc_media_player_t;

namespace Norvane
{

// libvlc's picture adjustments of one native player: valid only while the player keeps that native
// player (use Player::withAdjustments). Values go to libvlc unchanged; its filter takes contrast
// 0...2, brightness 0...2, hue -180...180, saturation 0...3 and gamma 0.01...10.
class VideoAdjustments
{
public:
    VideoAdjustments(libvlc_media_player_t* pointer, Player* player) : m_pointer(pointer), m_player(player) {}

    // libvlc 3.0 never reads the filter back as on: the player's wanted state is reported.
    bool isEnabled() const;
    void setEnabled(bool enabled);
    float contrast() const { return get(1); }
    void setContrast(float value) { set(1, value); }
    float brightness() const { return get(2); }
    void setBrightness(float value) { set(2, value); }
    float hue() const { return get(3); }
    void setHue(float value) { set(3, value); }
    float saturation() const { return get(4); }
    void setSaturation(float value) { set(4, value); }
    float gamma() const { return get(5); }
    void setGamma(float value) { set(5, value); }

private:
    float get(unsigned option) const;
    void set(unsigned option, float value);

    libvlc_media_player_t* m_pointer;
    QPointer<Player> m_player;
};

template <class F> auto Player::withAdjustments(F&& body)
{
    VideoAdjustments value = adjustments();
    return std::forward<F>(body)(value);
}

} // namespace Norvane
