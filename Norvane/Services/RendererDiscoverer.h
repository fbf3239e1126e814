// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/Broadcaster.h"
#include "vlc/VlcHandle.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct libvlc_event_t;
struct libvlc_renderer_discoverer_t;
struct libvlc_renderer_item_t;

namespace Norvane
{

class VLCInstance;

// A renderer-discovery module: `name` is what a RendererDiscoverer is created with.
struct RendererService {
    QString name;
    QString longName;

    friend bool operator==(const RendererService&, const RendererService&) = default;
};

size_t qHash(const RendererService& service, size_t seed = 0) noexcept;

// A device found on the network that can play a stream sent to it. Holds its own reference to libvlc's
// item, so it outlives the discoverer that found it. Two objects for the same native item are equal.
class RendererItem
{
public:
    // Takes a new reference to the item; none for a null item.
    static std::shared_ptr<RendererItem> hold(libvlc_renderer_item_t* pointer);
    ~RendererItem();

    RendererItem(const RendererItem&) = delete;
    RendererItem& operator=(const RendererItem&) = delete;

    libvlc_renderer_item_t* pointer() const { return m_pointer.get(); }

    // "renderer:" followed by the native item's address in decimal.
    QString id() const;
    QString name() const;
    // The kind of renderer as libvlc names it ("chromecast", ...).
    QString type() const;
    std::optional<QString> iconURI() const;
    bool canRenderAudio() const;
    bool canRenderVideo() const;

    friend bool operator==(const RendererItem& a, const RendererItem& b)
    {
        return a.m_pointer.get() == b.m_pointer.get();
    }

private:
    explicit RendererItem(libvlc_renderer_item_t* pointer) : m_pointer(pointer) {}

    VlcHandle<libvlc_renderer_item_t> m_pointer;
};

size_t qHash(const RendererItem& item, size_t seed = 0) noexcept;

struct RendererEvent {
    enum class Kind { itemAdded, itemDeleted };
    Kind kind;
    std::shared_ptr<RendererItem> item;
};

// One of libvlc's renderer-discovery modules (casting targets). Its item-added and item-deleted events
// reach every subscriber of events(); each subscriber keeps the newest 16 events it has not read.
class RendererDiscoverer
{
public:
    static constexpr std::int64_t defaultBufferSize = 16;

    // Throws VLCError::instanceCreationFailed when libvlc refuses (no memory). libvlc only looks for
    // the module at start().
    RendererDiscoverer(const QString& name, std::shared_ptr<VLCInstance> instance);
    // Returns at once. On the background pool the release then detaches the native listeners, ends
    // every subscriber's stream, and only then releases the native discoverer and the instance.
    ~RendererDiscoverer();

    RendererDiscoverer(const RendererDiscoverer&) = delete;
    RendererDiscoverer& operator=(const RendererDiscoverer&) = delete;

    // A new, independent subscription; it ends when the discoverer is destroyed.
    EventStream<RendererEvent> events() { return m_broadcaster->subscribe(); }

    // Throws VLCError::operationFailed "Start renderer discovery" when no module of that name can run
    // (avahi's needs its daemon). Starting a running discoverer does nothing. start() and stop() may
    // be called from any thread.
    void start();
    // libvlc drops its references to the items found; every RendererItem keeps its own.
    void stop();
    bool isRunning() const;

    libvlc_renderer_discoverer_t* pointer() const { return m_pointer.get(); }
    const std::shared_ptr<VLCInstance>& instance() const { return m_instance; }

    // The renderer-discovery modules in libvlc's order; empty when libvlc lists none.
    static QList<RendererService> availableServices(const VLCInstance& instance);

    // libvlc's event callback (on its discovery thread): userData is the context given with the
    // listeners, a std::shared_ptr<Broadcaster<RendererEvent>>*.
    static void handleEvent(const libvlc_event_t* event, void* userData);
    // The user data given to libvlc with the listeners.
    void* eventContext() const { return m_opaque; }

private:
    using EventBroadcaster = Broadcaster<RendererEvent>;

    VlcHandle<libvlc_renderer_discoverer_t> m_pointer;
    std::shared_ptr<VLCInstance> m_instance;
    std::shared_ptr<EventBroadcaster> m_broadcaster;
    // The listeners' context: a reference to the broadcaster, dropped only after they are detached.
    std::shared_ptr<EventBroadcaster>* m_opaque = nullptr;
    // libvlc 3.0 cannot tell whether its discoverer runs, and starting it twice loses the first
    // module (which keeps running): the state is kept here, under the lock that start and stop take.
    mutable std::mutex m_mutex;
    bool m_running = false;
};

} // namespace Norvane

template <> struct std::hash<Norvane::RendererService> {
    size_t operator()(const Norvane::RendererService& value) const noexcept { return Norvane::qHash(value); }
};
