// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Norvane
{

// Carries the state enumeration's meta-object, so that QML and QVariant know its names.
class PlayerStateMeta
{
    Q_GADGET
public:
    enum class PlayerState { idle, opening, buffering, playing, paused, stopped, stopping, error };
    Q_ENUM(PlayerState)
};

// The state a player shows.
using PlayerState = PlayerStateMeta::PlayerState;

// From libvlc's state number, by symbolic name: libvlc 3.0 calls the end of a media "Ended" (6), which
// the player shows as stopped (it is at rest and can be played again); unknown numbers read as idle.
PlayerState playerStateFromLibvlc(int libvlcState);

// The case name: "idle", "opening", ...
QString toString(PlayerState state);

// The sets of states the player's operations test against.
constexpr bool isAtRest(PlayerState s)
{
    return s == PlayerState::idle || s == PlayerState::stopped || s == PlayerState::error;
}
constexpr bool isBusy(PlayerState s)
{
    return s != PlayerState::idle && s != PlayerState::stopped;
}
constexpr bool isEnding(PlayerState s)
{
    return isAtRest(s) || s == PlayerState::stopping;
}
constexpr bool isRunning(PlayerState s)
{
    return s == PlayerState::opening || s == PlayerState::buffering || s == PlayerState::playing;
}
constexpr bool isLive(PlayerState s)
{
    return isRunning(s) || s == PlayerState::paused;
}
constexpr bool isFinished(PlayerState s)
{
    return s == PlayerState::stopped || s == PlayerState::error;
}

} // namespace Norvane
