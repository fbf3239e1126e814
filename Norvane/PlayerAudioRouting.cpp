// Audio output module and device, stereo and mix modes.
#include "Norvane/Player.h"

#include <vlc/vlc.h>

#include <algorithm>

namespace Norvane
{

// Routes a player's sound by passing module, device and channel choices to libvlc. The last
// accepted module and device are kept in members, which change only after the choice has passed
// its check, so a throw leaves them as they were. Queries ask libvlc instead of reading those
// members. The stereo and mix setters store nothing here and emit their signal before they may
// throw.
void Player::setAudioOutput(const QString& module)
{
    const QByteArray name = module.toUtf8();
    if (libvlc_audio_output_set(m_pointer, name.constData()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set audio output '") + module + u'\'');
    }
    if (m_audioOutputModule != module) {
        m_audioOutputModule = module;
        emit audioOutputModuleChanged();
    }
}

QList<Player::OutputDevice> Player::audioDevices() const
{
    QList<OutputDevice> devices;
    libvlc_audio_output_device_t* list = libvlc_audio_output_device_enum(m_pointer);
    for (libvlc_audio_output_device_t* entry = list; entry != nullptr; entry = entry->p_next) {
        devices.append(OutputDevice{QString::fromUtf8(entry->psz_device ? entry->psz_device : ""),
                                    QString::fromUtf8(entry->psz_description ? entry->psz_description : "")});
    }
    if (list != nullptr) {
        // The texts were copied into QStrings above, so the result does not depend on the list.
        libvlc_audio_output_device_list_release(list);
    }
    return devices;
}

void Player::setAudioDevice(const QString& deviceId)
{
    // libvlc 3.0's device setter reports nothing and drops an id its output does not offer, so the
    // id is checked against the output's own list first.
    const QList<OutputDevice> devices = audioDevices();
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const OutputDevice& device) { return device.deviceId == deviceId; });
    if (!known) {
        throw VLCError::operationFailed(QStringLiteral("Set audio device '") + deviceId + u'\'');
    }
    libvlc_audio_output_device_set(m_pointer, nullptr, deviceId.toUtf8().constData());
    if (m_audioOutputDevice != deviceId) {
        m_audioOutputDevice = deviceId;
        emit audioOutputDeviceChanged();
    }
    // Sent even when the id equals the stored one, because currentAudioDevice() reads libvlc,
    // whose device can differ from the last id set here.
    emit currentAudioDeviceChanged();
}

std::optional<QString> Player::currentAudioDevice() const
{
    char* device = libvlc_audio_output_device_get(m_pointer);
    if (device == nullptr) {
        return std::nullopt;
    }
    QString id = QString::fromUtf8(device);
    // libvlc allocated this string for the caller, so it is freed once the copy exists.
    libvlc_free(device);
    return id;
}

// libvlc 3.0's stereo mode is its audio channel (libvlc_AudioChannel_Stereo 1 ... Dolbys 5).
int Player::stereoModeValue() const
{
    const int channel = libvlc_audio_get_channel(m_pointer);
    return channel >= 1 && channel <= 5 ? channel : 0;
}

void Player::setStereoModeValue(int value)
{
    const bool known = value >= 1 && value <= 5;
    // An unknown value such as 0 or 7 is not passed to libvlc; it becomes -1 and ends in the throw
    // below, after listeners were told to read the mode again.
    const int result = known ? libvlc_audio_set_channel(m_pointer, value) : -1;
    emit stereoModeChanged();
    if (result != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set stereo mode"));
    }
}

void Player::setMixModeValue(int value)
{
    emit mixModeChanged();
    if (value != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set mix mode"));
    }
}

} // namespace Norvane
