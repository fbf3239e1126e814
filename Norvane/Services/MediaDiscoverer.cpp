// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/MediaDiscoverer.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Platform/Background.h"

#include <vlc/vlc.h>

namespace Norvane
{

DiscoveryCategory discoveryCategory(std::int64_t value)
{
    switch (value) {
    case 1:
        return DiscoveryCategory::lan;
    case 2:
        return DiscoveryCategory::podcasts;
    case 3:
        return DiscoveryCategory::localDirectories;
    default:
        return DiscoveryCategory::devices;
    }
}

size_t qHash(const DiscoveryService& service, size_t seed) noexcept
{
    return qHashMulti(seed, service.name, service.longName, static_cast<int>(service.category));
}

MediaDiscoverer::MediaDiscoverer(const QString& name, std::shared_ptr<VLCInstance> instance)
    : m_instance(std::move(instance))
{
    const QByteArray utf8 = name.toUtf8();
    m_pointer.reset(libvlc_media_discoverer_new(m_instance->pointer(), utf8.constData()));
    if (!m_pointer) {
        throw VLCError::instanceCreationFailed();
    }
}

MediaDiscoverer::~MediaDiscoverer()
{
    // libvlc keeps its own reference on the engine inside the discoverer, so the job needs only the handle.
    Platform::runInBackground(
        [pointer = m_pointer.release()] { VlcHandle<libvlc_media_discoverer_t>(pointer).reset(); });
}

void MediaDiscoverer::start()
{
    // libvlc would load a second module over the running one and lose track of the first, which then
    // keeps filling the list (and outlives the discoverer). Checked and started in one turn: two
    // threads that both saw it stopped would each start a module, and two stops free one twice.
    const std::lock_guard lock(m_mutex);
    if (libvlc_media_discoverer_is_running(m_pointer.get()) != 0) {
        return;
    }
    if (libvlc_media_discoverer_start(m_pointer.get()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Start media discovery"));
    }
}

void MediaDiscoverer::stop()
{
    const std::lock_guard lock(m_mutex);
    if (libvlc_media_discoverer_is_running(m_pointer.get()) != 0) {
        libvlc_media_discoverer_stop(m_pointer.get());
    }
}

bool MediaDiscoverer::isRunning() const
{
    const std::lock_guard lock(m_mutex);
    return libvlc_media_discoverer_is_running(m_pointer.get()) != 0;
}

std::shared_ptr<MediaList> MediaDiscoverer::mediaList() const
{
    return MediaList::adopt(libvlc_media_discoverer_media_list(m_pointer.get()));
}

QList<DiscoveryService> MediaDiscoverer::availableServices(DiscoveryCategory category,
                                                           const VLCInstance& instance)
{
    QList<DiscoveryService> services;
    libvlc_media_discoverer_description_t** items = nullptr;
    const auto count = static_cast<std::int64_t>(libvlc_media_discoverer_list_get(
        instance.pointer(), static_cast<libvlc_media_discoverer_category_t>(category), &items));
    const VlcArray<libvlc_media_discoverer_description_t> entries(items, count > 0 ? std::size_t(count) : 0);
    if (count <= 0 || !items) {
        return services;
    }
    for (std::int64_t index = 0; index < count; ++index) {
        const libvlc_media_discoverer_description_t* entry = entries[index];
        if (!entry) {
            continue;
        }
        services.append(DiscoveryService{QString::fromUtf8(entry->psz_name),
                                         QString::fromUtf8(entry->psz_longname),
                                         discoveryCategory(entry->i_cat)});
    }
    return services;
}

} // namespace Norvane
