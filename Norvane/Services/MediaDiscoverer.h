// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Media/MediaList.h"
#include "vlc/VlcHandle.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct libvlc_media_discoverer_t;

namespace Norvane
{

class VLCInstance;

// libvlc's category value is the case's position.
enum class DiscoveryCategory { devices, lan, podcasts, localDirectories };

// Values outside 0-3 read as devices.
DiscoveryCategory discoveryCategory(std::int64_t libVLCValue);

// A services-discovery module: `name` is what a MediaDiscoverer is created with.
struct DiscoveryService {
    QString name;
    QString longName;
    DiscoveryCategory category = DiscoveryCategory::devices;

    friend bool operator==(const DiscoveryService&, const DiscoveryService&) = default;
};

size_t qHash(const DiscoveryService& service, size_t seed = 0) noexcept;

// One of libvlc's services-discovery modules (network shares, local devices, ...), started and stopped,
// with the media list the running module fills. Not confined to a thread: start() and stop() take the
// object's own lock, because libvlc's running check and its start or stop are two steps.
class MediaDiscoverer
{
public:
    // Throws VLCError::instanceCreationFailed when libvlc refuses (a name beginning with "podcast", in
    // any case, or no memory). libvlc only looks for the module at start().
    MediaDiscoverer(const QString& name, std::shared_ptr<VLCInstance> instance);
    // Returns at once: the native release (which stops a running discovery) runs on the background pool.
    ~MediaDiscoverer();

    MediaDiscoverer(const MediaDiscoverer&) = delete;
    MediaDiscoverer& operator=(const MediaDiscoverer&) = delete;

    // Throws VLCError::operationFailed "Start media discovery" when libvlc cannot start the module (no
    // module of that name); isRunning() stays false then. Starting a running discoverer does nothing.
    void start();
    // Ends a running discovery; the items found so far stay in the list. Does nothing when not
    // running: libvlc 3.0 crashes when told to stop a discoverer that is not running.
    void stop();
    bool isRunning() const;
    // A new MediaList object over libvlc's one list on each call, each with its own reference; none
    // when libvlc has no list.
    std::shared_ptr<MediaList> mediaList() const;

    libvlc_media_discoverer_t* pointer() const { return m_pointer.get(); }
    const std::shared_ptr<VLCInstance>& instance() const { return m_instance; }

    // The modules of a category in libvlc's order; empty when libvlc lists none.
    static QList<DiscoveryService> availableServices(DiscoveryCategory category, const VLCInstance& instance);

private:
    VlcHandle<libvlc_media_discoverer_t> m_pointer;
    std::shared_ptr<VLCInstance> m_instance;
    mutable std::mutex m_mutex;
};

} // namespace Norvane

template <> struct std::hash<Norvane::DiscoveryService> {
    size_t operator()(const Norvane::DiscoveryService& value) const noexcept { return Norvane::qHash(value); }
};
