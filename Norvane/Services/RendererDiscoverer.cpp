// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/RendererDiscoverer.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Platform/Background.h"

#include <vlc/vlc.h>

#include <cstdint>

namespace Norvane
{

namespace
{

// The constructor attaches exactly these types and the destructor detaches them, so the two loops
// stay in step. A type added here also needs a case in handleEvent, whose default branch drops it
// otherwise.
constexpr libvlc_event_type_t kListenedEvents[] = {libvlc_RendererDiscovererItemAdded,
                                                   libvlc_RendererDiscovererItemDeleted};

// Never returns null: qFatal ends the process first, so the attach and detach loops use the result
// unchecked.
libvlc_event_manager_t* eventManager(libvlc_renderer_discoverer_t* discoverer)
{
    libvlc_event_manager_t* manager = libvlc_renderer_discoverer_event_manager(discoverer);
    if (!manager) {
        qFatal("Norvane: a renderer discoverer without an event manager");
    }
    return manager;
}

} // namespace

// Hashes the same two fields that the defaulted == compares, so equal services get equal hashes.
size_t qHash(const RendererService& service, size_t seed) noexcept
{
    return qHashMulti(seed, service.name, service.longName);
}

std::shared_ptr<RendererItem> RendererItem::hold(libvlc_renderer_item_t* pointer)
{
    if (!pointer) {
        return nullptr;
    }
    // The hold adds the reference that the new object's handle then owns. std::make_shared cannot
    // reach the private constructor, hence the plain new.
    return std::shared_ptr<RendererItem>(new RendererItem(libvlc_renderer_item_hold(pointer)));
}

RendererItem::~RendererItem() = default;

QString RendererItem::id() const
{
    // The address tells items apart only while they are held: once the last reference is gone, a
    // later item may get the same address and so the same id.
    return QStringLiteral("renderer:") + QString::number(reinterpret_cast<std::uintptr_t>(m_pointer.get()));
}

QString RendererItem::name() const
{
    return QString::fromUtf8(libvlc_renderer_item_name(m_pointer.get()));
}

QString RendererItem::type() const
{
    return QString::fromUtf8(libvlc_renderer_item_type(m_pointer.get()));
}

std::optional<QString> RendererItem::iconURI() const
{
    const char* uri = libvlc_renderer_item_icon_uri(m_pointer.get());
    // fromUtf8 would turn a null pointer into a null string; nullopt keeps "no icon" apart from a
    // text.
    if (!uri) {
        return std::nullopt;
    }
    return QString::fromUtf8(uri);
}

bool RendererItem::canRenderAudio() const
{
    // The flags are a bit set, so one item can answer true both here and in canRenderVideo().
    return (libvlc_renderer_item_flags(m_pointer.get()) & LIBVLC_RENDERER_CAN_AUDIO) != 0;
}

bool RendererItem::canRenderVideo() const
{
    return (libvlc_renderer_item_flags(m_pointer.get()) & LIBVLC_RENDERER_CAN_VIDEO) != 0;
}

size_t qHash(const RendererItem& item, size_t seed) noexcept
{
    // The id is built from the address that == compares, so two objects for one native item hash
    // alike.
    return qHash(item.id(), seed);
}

RendererDiscoverer::RendererDiscoverer(const QString& name, std::shared_ptr<VLCInstance> instance)
    : m_instance(std::move(instance))
{
    const QByteArray utf8 = name.toUtf8();
    m_pointer.reset(libvlc_renderer_discoverer_new(m_instance->pointer(), utf8.constData()));
    if (!m_pointer) {
        // The destructor does not run after a throw here, and it need not: no listener is attached
        // yet and m_opaque is still null.
        throw VLCError::instanceCreationFailed();
    }
    m_broadcaster = std::make_shared<EventBroadcaster>(defaultBufferSize);
    // libvlc carries only a void*, so the reference to the broadcaster is put on the heap. It has
    // to exist before the first attach.
    m_opaque = new std::shared_ptr<EventBroadcaster>(m_broadcaster);
    libvlc_event_manager_t* manager = eventManager(m_pointer.get());
    for (libvlc_event_type_t type : kListenedEvents) {
        libvlc_event_attach(manager, type, &RendererDiscoverer::handleEvent, m_opaque);
    }
}

RendererDiscoverer::~RendererDiscoverer()
{
    // The job may run after this object is gone, so it takes over everything it needs. release()
    // gives up the pointer without freeing it, which leaves the freeing to the job.
    Platform::runInBackground([pointer = m_pointer.release(), opaque = m_opaque,
                               broadcaster = std::move(m_broadcaster),
                               instance = std::move(m_instance)]() mutable {
        // No callback may run once the listeners are detached (libvlc waits for one in progress), so
        // the streams end with nothing after them and the context can go.
        libvlc_event_manager_t* manager = eventManager(pointer);
        for (libvlc_event_type_t type : kListenedEvents) {
            // libvlc finds a listener by type, callback and user data together, so all three must
            // be those given when attaching.
            libvlc_event_detach(manager, type, &RendererDiscoverer::handleEvent, opaque);
        }
        broadcaster->finish();
        delete opaque;
        // The explicit resets fix the order: the native discoverer goes while the instance it was
        // created from is still referenced.
        VlcHandle<libvlc_renderer_discoverer_t>(pointer).reset();
        instance.reset();
        broadcaster.reset();
    });
}

void RendererDiscoverer::start()
{
    const std::lock_guard lock(m_mutex);
    if (m_running) {
        return;
    }
    if (libvlc_renderer_discoverer_start(m_pointer.get()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Start renderer discovery"));
    }
    // Set only once libvlc has accepted the start, so after a failure start() can be tried again.
    m_running = true;
}

void RendererDiscoverer::stop()
{
    const std::lock_guard lock(m_mutex);
    libvlc_renderer_discoverer_stop(m_pointer.get());
    m_running = false;
}

bool RendererDiscoverer::isRunning() const
{
    const std::lock_guard lock(m_mutex);
    return m_running;
}

QList<RendererService> RendererDiscoverer::availableServices(const VLCInstance& instance)
{
    QList<RendererService> services;
    libvlc_rd_description_t** items = nullptr;
    const size_t count = libvlc_renderer_discoverer_list_get(instance.pointer(), &items);
    const VlcArray<libvlc_rd_description_t> entries(items, count);
    if (count == 0 || !items) {
        return services;
    }
    for (size_t index = 0; index < count; ++index) {
        const libvlc_rd_description_t* entry = entries[index];
        if (!entry) {
            continue;
        }
        // fromUtf8 copies both texts, so the returned list does not depend on libvlc's array.
        services.append(
            RendererService{QString::fromUtf8(entry->psz_name), QString::fromUtf8(entry->psz_longname)});
    }
    return services;
}

void RendererDiscoverer::handleEvent(const libvlc_event_t* event, void* userData)
{
    if (!event || !userData) {
        return;
    }
    // A copy of the shared_ptr, so this call holds its own reference to the broadcaster until it
    // returns.
    const std::shared_ptr<EventBroadcaster> broadcaster =
        *static_cast<std::shared_ptr<EventBroadcaster>*>(userData);
    RendererEvent::Kind kind;
    libvlc_renderer_item_t* item = nullptr;
    switch (event->type) {
    case libvlc_RendererDiscovererItemAdded:
        kind = RendererEvent::Kind::itemAdded;
        item = event->u.renderer_discoverer_item_added.item;
        break;
    case libvlc_RendererDiscovererItemDeleted:
        kind = RendererEvent::Kind::itemDeleted;
        item = event->u.renderer_discoverer_item_deleted.item;
        break;
    default:
        return;
    }
    // The event only lends the item. Taking a reference here lets a subscriber read the event
    // later, even after libvlc has dropped the item. A null item produces no event.
    if (auto held = RendererItem::hold(item)) {
        broadcaster->broadcast(RendererEvent{kind, std::move(held)});
    }
}

} // namespace Norvane
