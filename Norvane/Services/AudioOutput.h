// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The small audio vocabulary of the player: stereo and mix modes, audio output modules and devices.

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

struct libvlc_instance_t;
struct libvlc_media_player_t;

namespace Norvane
{

class VLCInstance;

// In declaration order; libvlc's values are 0-5 and 7 (libvlc has no stereo mode 6).
enum class StereoMode { unset, stereo, reverseStereo, left, right, dolbySurround, mono };

// In declaration order; libvlc's value is the case's position.
enum class MixMode { unset, stereo, binaural, fourPointZero, fivePointOne, sevenPointOne };

// "unset", "stereo", "reverse stereo", "left", "right", "Dolby Surround", "mono".
QString description(StereoMode mode);
// "unset", "stereo", "binaural", "4.0", "5.1", "7.1".
QString description(MixMode mode);

// Values libvlc does not know read as unset: 6, 8 and above, negative values.
StereoMode stereoMode(std::int32_t libVLCValue);
// 0-5 map by position, everything else to unset.
MixMode mixMode(std::int32_t libVLCValue);
// The value handed to libvlc when a mode is set: mono sends 7.
std::int32_t libVLCValue(StereoMode mode);
std::int32_t libVLCValue(MixMode mode);

// An audio output module: `name` selects it, `outputDescription` is for people.
struct AudioOutput {
    QString name;
    QString outputDescription;

    // Identity is the name alone; equality covers both texts.
    const QString& id() const { return name; }
    friend bool operator==(const AudioOutput&, const AudioOutput&) = default;
};

// An output device: `deviceId` selects it, `deviceDescription` is its readable name.
struct AudioDevice {
    QString deviceId;
    QString deviceDescription;

    const QString& id() const { return deviceId; }
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

size_t qHash(const AudioOutput& output, size_t seed = 0) noexcept;
size_t qHash(const AudioDevice& device, size_t seed = 0) noexcept;

// The audio output modules libvlc knows, in libvlc's order; empty when libvlc gives no list. Any thread.
QList<AudioOutput> audioOutputs(const VLCInstance& instance);
QList<AudioOutput> audioOutputs(libvlc_instance_t* instance);

// The output devices of a media player's current audio output, in libvlc's order. libvlc knows them only
// while the player has an active audio output; before that the list is empty.
QList<AudioDevice> audioDevices(libvlc_media_player_t* player);
// The devices an output module offers without a player (not every module lists its devices).
QList<AudioDevice> audioDevices(libvlc_instance_t* instance, const QString& outputName);

// The stereo mode of a native player (unset when it has no audio output yet), and setting it. libvlc's
// answer to the write is not checked: a player without audio output keeps nothing.
StereoMode nativeStereoMode(libvlc_media_player_t* player);
void setNativeStereoMode(libvlc_media_player_t* player, StereoMode mode);

// libvlc 3.0 has no mix-mode call: the mode always reads as unset. Setting unset therefore holds already;
// setting any other mode throws VLCError::operationFailed "Set mix mode '<description>'" instead of
// pretending that it took.
MixMode nativeMixMode(libvlc_media_player_t* player);
void setNativeMixMode(libvlc_media_player_t* player, MixMode mode);

} // namespace Norvane

template <> struct std::hash<Norvane::AudioOutput> {
    size_t operator()(const Norvane::AudioOutput& value) const noexcept { return Norvane::qHash(value); }
};
template <> struct std::hash<Norvane::AudioDevice> {
    size_t operator()(const Norvane::AudioDevice& value) const noexcept { return Norvane::qHash(value); }
};
