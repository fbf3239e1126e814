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

// libvlc's text overlay of a player's current native player. Changing the colour, opacity or size
// of a shown text makes libvlc draw it again (it would otherwise keep the old rendering).
class Marquee
{
public:
    explicit Marquee(Player& player) : m_player(&player) {}

    bool isEnabled() const;
    void setEnabled(bool enabled);
    // 0xRRGGBB
    std::int64_t color() const { return get(2); }
    void setColor(std::int64_t value) { setRendering(2, value); }
    std::int64_t opacity() const { return get(3); }
    void setOpacity(std::int64_t value) { setRendering(3, value); }
    std::int64_t position() const { return get(4); }
    void setPosition(std::int64_t value) { set(4, value); }
    OverlayPosition screenPosition() const { return OverlayPosition(int(get(4))); }
    void setScreenPosition(OverlayPosition value) { set(4, value.rawValue()); }
    std::int64_t refresh() const { return get(5); }
    void setRefresh(std::int64_t value) { set(5, value); }
    std::int64_t fontSize() const { return get(6); }
    void setFontSize(std::int64_t value) { setRendering(6, value); }
    std::int64_t timeout() const { return get(7); }
    void setTimeout(std::int64_t value) { set(7, value); }
    std::int64_t x() const { return get(8); }
    void setX(std::int64_t value) { set(8, value); }
    std::int64_t y() const { return get(9); }
    void setY(std::int64_t value) { set(9, value); }

    void setText(const QString& text);
    void show(const QString& text, std::int64_t fontSize, std::int64_t color, std::int64_t opacity,
              OverlayPosition position, std::int64_t timeout);
    void hide() { setEnabled(false); }

private:
    std::int64_t get(unsigned option) const;
    void set(unsigned option, std::int64_t value);
    void setRendering(unsigned option, std::int64_t value);

    Player* m_player;
};

template <class F> auto Player::withMarquee(F&& body)
{
    Marquee value = marquee();
    return std::forward<F>(body)(value);
}

} // namespace Norvane
