// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/AudioOutput.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

namespace Norvane
{

// Translates between the audio modes and libvlc's numbers, and copies libvlc's module and device
// lists into Qt values. Each list lookup holds the native chain in a handle while it follows the
// p_next links and copies the texts, so the results do not depend on libvlc's memory. A null
// instance or player gives an empty list or an unset mode, and a stereo write to a null player
// does nothing.
QString description(StereoMode mode)
{
    switch (mode) {
    case StereoMode::unset:
        return QStringLiteral("unset");
    case StereoMode::stereo:
        return QStringLiteral("stereo");
    case StereoMode::reverseStereo:
        return QStringLiteral("reverse stereo");
    case StereoMode::left:
        return QStringLiteral("left");
    case StereoMode::right:
        return QStringLiteral("right");
    case StereoMode::dolbySurround:
        return QStringLiteral("Dolby Surround");
    case StereoMode::mono:
        return QStringLiteral("mono");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new mode lacks a case.
    return QStringLiteral("unset");
}

QString description(MixMode mode)
{
    switch (mode) {
    case MixMode::unset:
        return QStringLiteral("unset");
    case MixMode::stereo:
        return QStringLiteral("stereo");
    case MixMode::binaural:
        return QStringLiteral("binaural");
    case MixMode::fourPointZero:
        return QStringLiteral("4.0");
    case MixMode::fivePointOne:
        return QStringLiteral("5.1");
    case MixMode::sevenPointOne:
        return QStringLiteral("7.1");
    }
    return QStringLiteral("unset");
}

// Reads back what libVLCValue(StereoMode) sends. A cast would not do: mono is the enumerator at
// position 6 but libvlc's number for it is 7, so 7 needs its own case and 6 falls through to
// unset.
StereoMode stereoMode(std::int32_t value)
{
    switch (value) {
    case 0:
        return StereoMode::unset;
    case 1:
        return StereoMode::stereo;
    case 2:
        return StereoMode::reverseStereo;
    case 3:
        return StereoMode::left;
    case 4:
        return StereoMode::right;
    case 5:
        return StereoMode::dolbySurround;
    case 7:
        return StereoMode::mono;
    default:
        return StereoMode::unset;
    }
}

MixMode mixMode(std::int32_t value)
{
    // 0 has no case of its own; it reaches unset through the default, together with numbers out of
    // range such as 6 or -1.
    switch (value) {
    case 1:
        return MixMode::stereo;
    case 2:
        return MixMode::binaural;
    case 3:
        return MixMode::fourPointZero;
    case 4:
        return MixMode::fivePointOne;
    case 5:
        return MixMode::sevenPointOne;
    default:
        return MixMode::unset;
    }
}

// Spelled out because mono sits at position 6 and must be sent as 7. stereoMode() holds the same
// pairs in reverse, so a new mode needs an entry in both.
std::int32_t libVLCValue(StereoMode mode)
{
    switch (mode) {
    case StereoMode::unset:
        return 0;
    case StereoMode::stereo:
        return 1;
    case StereoMode::reverseStereo:
        return 2;
    case StereoMode::left:
        return 3;
    case StereoMode::right:
        return 4;
    case StereoMode::dolbySurround:
        return 5;
    case StereoMode::mono:
        return 7;
    }
    return 0;
}

std::int32_t libVLCValue(MixMode mode)
{
    // Relies on the declaration order: fivePointOne is at position 4 and gives 4, which mixMode()
    // turns back into fivePointOne. Reordering the enumeration would break that round trip.
    return static_cast<std::int32_t>(mode);
}

size_t qHash(const AudioOutput& output, size_t seed) noexcept
{
    // Mixes the same two texts that equality compares, so equal outputs hash alike. Outputs that
    // share a name but differ in description remain separate keys, although their id() is the
    // same.
    return qHashMulti(seed, output.name, output.outputDescription);
}

size_t qHash(const AudioDevice& device, size_t seed) noexcept
{
    return qHashMulti(seed, device.deviceId, device.deviceDescription);
}

namespace
{

QString text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Walks libvlc's device chain and always releases it.
QList<AudioDevice> takeDevices(libvlc_audio_output_device_t* chain)
{
    // Only the head is owned: releasing it frees the whole chain, so the loop uses plain pointers
    // and frees no entry itself.
    const VlcHandle<libvlc_audio_output_device_t> head(chain);
    QList<AudioDevice> devices;
    for (auto* entry = head.get(); entry; entry = entry->p_next) {
        devices.append(AudioDevice{text(entry->psz_device), text(entry->psz_description)});
    }
    return devices;
}

} // namespace

QList<AudioOutput> audioOutputs(const VLCInstance& instance)
{
    return audioOutputs(instance.pointer());
}

QList<AudioOutput> audioOutputs(libvlc_instance_t* instance)
{
    QList<AudioOutput> outputs;
    // A null instance gives a null head, the loop does not run and the list stays empty.
    const VlcHandle<libvlc_audio_output_t> head(instance ? libvlc_audio_output_list_get(instance) : nullptr);
    for (auto* entry = head.get(); entry; entry = entry->p_next) {
        outputs.append(AudioOutput{text(entry->psz_name), text(entry->psz_description)});
    }
    return outputs;
}

QList<AudioDevice> audioDevices(libvlc_media_player_t* player)
{
    // The chain that libvlc returns passes into the ownership of takeDevices().
    return player ? takeDevices(libvlc_audio_output_device_enum(player)) : QList<AudioDevice>();
}

QList<AudioDevice> audioDevices(libvlc_instance_t* instance, const QString& outputName)
{
    if (!instance) {
        return {};
    }
    const QByteArray name = outputName.toUtf8();
    return takeDevices(libvlc_audio_output_device_list_get(instance, name.constData()));
}

StereoMode nativeStereoMode(libvlc_media_player_t* player)
{
    return player ? stereoMode(libvlc_audio_get_channel(player)) : StereoMode::unset;
}

void setNativeStereoMode(libvlc_media_player_t* player, StereoMode mode)
{
    if (player) {
        libvlc_audio_set_channel(player, libVLCValue(mode));
    }
}

MixMode nativeMixMode(libvlc_media_player_t*)
{
    return MixMode::unset;
}

void setNativeMixMode(libvlc_media_player_t*, MixMode mode)
{
    if (mode != MixMode::unset) {
        throw VLCError::operationFailed(QStringLiteral("Set mix mode '") + description(mode) +
                                        QLatin1Char('\''));
    }
}

} // namespace Norvane
