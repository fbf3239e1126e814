// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Playback/OverlayPosition.h"
#include "Norvane/Playback/Player.h"

#include <QString>

#include <cstdint>
#include <utility>

namespace Norvane
{

// libvlc's logo overlay of a player's current native player; every property is read from or
// written to libvlc at the moment of access. Integers are clamped to libvlc's 32 bits.
class Logo
{
public:
    explicit Logo(Player& player) : m_player(&player) {}

    // While no video output exists libvlc cannot switch the logo; the wanted state reads back and is
    // given to the next output.
    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::int64_t x() const { return get(2); }
    void setX(std::int64_t value) { set(2, value); }
    std::int64_t y() const { return get(3); }
    void setY(std::int64_t value) { set(3, value); }
    std::int64_t delay() const { return get(4); }
    void setDelay(std::int64_t value) { set(4, value); }
    std::int64_t repeatCount() const { return get(5); }
    void setRepeatCount(std::int64_t value) { set(5, value); }
    std::int64_t opacity() const { return get(6); }
    void setOpacity(std::int64_t value) { set(6, value); }
    std::int64_t position() const { return get(7); }
    void setPosition(std::int64_t value) { set(7, value); }
    OverlayPosition screenPosition() const { return OverlayPosition(int(get(7))); }
    void setScreenPosition(OverlayPosition value) { set(7, value.rawValue()); }

    // One image path, or libvlc's list of images ("file,delay,alpha;file,...").
    void setFile(const QString& file);
    void show(const QString& file, std::int64_t opacity, OverlayPosition position);
    void hide() { setEnabled(false); }

private:
    std::int64_t get(unsigned option) const;
    void set(unsigned option, std::int64_t value);

    Player* m_player;
};

template <class F> auto Player::withLogo(F&& body)
{
    Logo value = logo();
    return std::forward<F>(body)(value);
}

} // namespace Norvane
