// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/RendererDiscoverer.h"
#include "Norvane/Core/VLCError.h"
#include "Norvane/MediaClips.h"
#include "Platform/Background.h"

#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <chrono>
#include <cstdint>
#include <vector>

// libvlccore's renderer items are the items that libvlc's renderer calls take; libvlc offers no way of
// its own to make one.
extern "C" {
// Declared without a body because the tests only pass pointers around. The C linkage makes the
// names match the symbols that the library exports.
struct vlc_renderer_item_t;
// This declaration is written by hand, so the compiler can't compare it with the library. The
// order and types of the parameters must stay equal to libvlccore's.
vlc_renderer_item_t* vlc_renderer_item_new(const char* type, const char* name, const char* uri,
                                           const char* extraSout, const char* demuxFilter,
                                           const char* iconUri, int flags);
void vlc_renderer_item_release(vlc_renderer_item_t* item);
}

using MediaClips::errorOf;
using namespace Norvane;
using namespace std::chrono_literals;

namespace
{

// One constructed renderer item, released when the test lets go of it.
class NativeItem
{
public:
    // Each instance starts with one reference of its own. The icon may be null, which later shows
    // as an item without an icon URI.
    explicit NativeItem(int flags, const char* name = "Living room", const char* icon = nullptr)
        : m_item(vlc_renderer_item_new("chromecast", name, "chromecast://192.168.1.20:8009", nullptr, nullptr,
                                       icon, flags))
    {
    }
    ~NativeItem()
    {
        if (m_item) {
            vlc_renderer_item_release(m_item);
        }
    }
    // A copy would release the same reference a second time, so copying is ruled out.
    NativeItem(const NativeItem&) = delete;
    NativeItem& operator=(const NativeItem&) = delete;

    // Both type names stand for the same object, so the cast changes only the type. No reference
    // is added: the pointer is valid while this object lives or while someone else holds the item.
    libvlc_renderer_item_t* get() const { return reinterpret_cast<libvlc_renderer_item_t*>(m_item); }

private:
    vlc_renderer_item_t* m_item;
};

libvlc_event_t nativeEvent(libvlc_event_type_t type, libvlc_renderer_item_t* item)
{
    libvlc_event_t event{};
    event.type = type;
    // The type decides which member of the event's union is read, so the item must go into the
    // matching one. Other types get theirs in the added member, which gives the test for ignored
    // events a real item to overlook.
    if (type == libvlc_RendererDiscovererItemDeleted) {
        event.u.renderer_discoverer_item_deleted.item = item;
    } else {
        event.u.renderer_discoverer_item_added.item = item;
    }
    return event;
}

void waitForReleases()
{
    // As with the media discoverers, call this only after the discoverer has left its block, since
    // its destruction is what queues the release.
    Platform::backgroundPool()->waitForDone();
}

bool avahiDaemonRuns()
{
    // The daemon's socket file is taken as the sign that it runs; no connection is tried.
    return QFileInfo::exists("/run/avahi-daemon/socket");
}

} // namespace

TEST(RendererDiscovery, ListsTheInstalledServices)
{
    const auto services = RendererDiscoverer::availableServices(*MediaClips::instance());
    EXPECT_TRUE(services.contains(RendererService{"avahi_renderer", "Avahi Zeroconf renderer Discovery"}));
    for (const RendererService& service : services) {
        EXPECT_FALSE(service.longName.isEmpty()) << service.name.toStdString();
    }

    const RendererService avahi{"avahi_renderer", "Avahi"};
    EXPECT_NE(avahi, (RendererService{"avahi_renderer", "Avahi Zeroconf"}));
    // The second entry repeats the first. The third has the same texts swapped and counts as
    // another service, so 3 entries give 2.
    EXPECT_EQ(QSet<RendererService>({avahi, RendererService{"avahi_renderer", "Avahi"},
                                     RendererService{"Avahi", "avahi_renderer"}})
                  .size(),
              2);
}

TEST(RendererDiscovery, StartFailsCleanlyWhenNoModuleCanRun)
{
    if (avahiDaemonRuns()) {
        GTEST_SKIP() << "an avahi daemon runs here, so its discovery can start";
    }
    {
        // The avahi module is installed but needs its daemon; the other name has no module at all.
        RendererDiscoverer avahi("avahi_renderer", MediaClips::instance());
        RendererDiscoverer unknown("no_such_renderer_module", MediaClips::instance());
        // The stream is opened before the failing start, so it would catch any event or early end
        // that the failure caused.
        auto stream = avahi.events();
        for (RendererDiscoverer* discoverer : {&avahi, &unknown}) {
            // A stop before any start is harmless.
            discoverer->stop();
            auto error = errorOf([&] { discoverer->start(); });
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, VLCError::operationFailed("Start renderer discovery"));
            EXPECT_EQ(error->description(), "Start renderer discovery failed");
            EXPECT_FALSE(discoverer->isRunning());
            // Stopping after a failed start does nothing, however often it is repeated.
            discoverer->stop();
            discoverer->stop();
        }
        // A failed start neither publishes an event nor ends the stream, so a subscriber may keep
        // waiting for a later start.
        EXPECT_EQ(stream.tryNext(), std::nullopt);
        EXPECT_FALSE(stream.isFinished());
    }
    waitForReleases();
}

TEST(RendererDiscovery, ItemsCarryTheirIdNamesAndFlags)
{
    // The four items cover each combination of the two flags, from both to neither.
    NativeItem both(LIBVLC_RENDERER_CAN_AUDIO | LIBVLC_RENDERER_CAN_VIDEO, "Living room",
                    "http://192.168.1.20/icon.png");
    NativeItem video(LIBVLC_RENDERER_CAN_VIDEO);
    NativeItem audio(LIBVLC_RENDERER_CAN_AUDIO);
    NativeItem none(0);
    ASSERT_TRUE(both.get() && video.get() && audio.get() && none.get());

    auto item = RendererItem::hold(both.get());
    ASSERT_TRUE(item);
    // The id is the native item's address written in decimal: an item at address 4096 would be
    // "renderer:4096". It therefore identifies the item only while that item is held.
    EXPECT_EQ(item->id(), "renderer:" + QString::number(reinterpret_cast<std::uintptr_t>(both.get())));
    EXPECT_EQ(item->name(), "Living room");
    EXPECT_EQ(item->type(), "chromecast");
    EXPECT_EQ(item->iconURI(), "http://192.168.1.20/icon.png");
    EXPECT_TRUE(item->canRenderAudio());
    EXPECT_TRUE(item->canRenderVideo());
    // The item was made without an icon, and the null shows as nullopt, not as an empty text.
    EXPECT_EQ(RendererItem::hold(video.get())->iconURI(), std::nullopt);

    struct Case {
        // Held by reference because NativeItem can't be copied; the items above outlive the table.
        const NativeItem& native;
        bool audio;
        bool video;
    };
    for (const Case& c : {Case{video, false, true}, Case{audio, true, false}, Case{none, false, false}}) {
        auto held = RendererItem::hold(c.native.get());
        EXPECT_EQ(held->canRenderAudio(), c.audio) << held->id().toStdString();
        EXPECT_EQ(held->canRenderVideo(), c.video) << held->id().toStdString();
    }

    // Equal exactly when they hold the same native item.
    auto again = RendererItem::hold(both.get());
    // The first check compares the shared pointers and finds two holders. The next ones compare
    // the items and find them equal, with equal hashes as equality demands.
    EXPECT_NE(item, again);
    EXPECT_EQ(*item, *again);
    EXPECT_EQ(qHash(*item), qHash(*again));
    EXPECT_FALSE(*item == *RendererItem::hold(video.get()));
    // There is nothing to hold for a null item, so the result is null and callers must check it.
    EXPECT_EQ(RendererItem::hold(nullptr), nullptr);
}

TEST(RendererDiscovery, AnItemOutlivesTheReferenceThatBroughtIt)
{
    std::shared_ptr<RendererItem> item;
    {
        // The native holder releases its reference at the end of this block. The name can be read
        // afterwards only because hold took a reference of its own.
        NativeItem native(LIBVLC_RENDERER_CAN_VIDEO, "Bedroom");
        item = RendererItem::hold(native.get());
    }
    EXPECT_EQ(item->name(), "Bedroom");
    EXPECT_TRUE(item->canRenderVideo());
}

TEST(RendererDiscovery, EventsReachEverySubscriberAsEqualItems)
{
    {
        // The discoverer is never started. The test calls handleEvent itself in libvlc's place, so
        // no daemon or device is needed.
        RendererDiscoverer discoverer("avahi_renderer", MediaClips::instance());
        auto first = discoverer.events();
        auto second = discoverer.events();
        NativeItem native(LIBVLC_RENDERER_CAN_AUDIO | LIBVLC_RENDERER_CAN_VIDEO);

        const libvlc_event_t added = nativeEvent(libvlc_RendererDiscovererItemAdded, native.get());
        const libvlc_event_t deleted = nativeEvent(libvlc_RendererDiscovererItemDeleted, native.get());
        const libvlc_event_t emptyAdded = nativeEvent(libvlc_RendererDiscovererItemAdded, nullptr);
        // It carries a valid item, so it can be ignored only for its type.
        const libvlc_event_t other = nativeEvent(libvlc_MediaPlayerPlaying, native.get());
        RendererDiscoverer::handleEvent(&added, discoverer.eventContext());
        // Nothing for a missing item, another event type, or missing event or context.
        RendererDiscoverer::handleEvent(&emptyAdded, discoverer.eventContext());
        RendererDiscoverer::handleEvent(&other, discoverer.eventContext());
        RendererDiscoverer::handleEvent(nullptr, discoverer.eventContext());
        RendererDiscoverer::handleEvent(&added, nullptr);
        // The deletion is sent last, after the calls that must be ignored. The streams then have
        // to show the addition directly followed by the deletion, so anything published in between
        // would be read in its place.
        RendererDiscoverer::handleEvent(&deleted, discoverer.eventContext());

        // Each subscriber has its own queue: reading from the first stream takes nothing from the
        // second.
        for (EventStream<RendererEvent>* stream : {&first, &second}) {
            auto seenAdded = stream->next(1s);
            auto seenDeleted = stream->next(1s);
            ASSERT_TRUE(seenAdded && seenDeleted);
            EXPECT_EQ(seenAdded->kind, RendererEvent::Kind::itemAdded);
            EXPECT_EQ(seenDeleted->kind, RendererEvent::Kind::itemDeleted);
            // A client can remove the item it saw added.
            EXPECT_EQ(*seenAdded->item, *seenDeleted->item);
            EXPECT_EQ(seenAdded->item->id(), seenDeleted->item->id());
            EXPECT_EQ(stream->tryNext(), std::nullopt);
        }
    }
    waitForReleases();
}

TEST(RendererDiscovery, ASubscriberThatDoesNotReadKeepsTheNewestSixteen)
{
    {
        RendererDiscoverer discoverer("avahi_renderer", MediaClips::instance());
        auto stream = discoverer.events();
        // The natives stay alive for the whole test. If one were freed, a later item could get the
        // same address, and the pointer comparison below would no longer tell them apart.
        std::vector<std::unique_ptr<NativeItem>> natives;
        for (int index = 0; index < 20; ++index) {
            natives.push_back(std::make_unique<NativeItem>(LIBVLC_RENDERER_CAN_VIDEO));
            const libvlc_event_t added =
                nativeEvent(libvlc_RendererDiscovererItemAdded, natives.back()->get());
            RendererDiscoverer::handleEvent(&added, discoverer.eventContext());
        }
        // 20 events against room for 16 push out the oldest 4, numbers 0 to 3. The first one read
        // is therefore number 4, and the rest follow in order up to 19.
        for (int index = 4; index < 20; ++index) {
            auto event = stream.tryNext();
            ASSERT_TRUE(event) << index;
            EXPECT_EQ(event->item->pointer(), natives[index]->get()) << index;
        }
        // Sixteen reads empty the buffer, and tryNext returns at once instead of waiting for more.
        EXPECT_EQ(stream.tryNext(), std::nullopt);
    }
    waitForReleases();
}

TEST(RendererDiscovery, DestructionEndsEveryStreamAfterDeliveringWhatWasBuffered)
{
    NativeItem native(LIBVLC_RENDERER_CAN_VIDEO);
    auto discoverer = std::make_unique<RendererDiscoverer>("avahi_renderer", MediaClips::instance());
    auto reading = discoverer->events();
    auto idle = discoverer->events();
    const libvlc_event_t added = nativeEvent(libvlc_RendererDiscovererItemAdded, native.get());
    // Neither stream has read yet, so the event sits in both buffers when the discoverer goes
    // away.
    RendererDiscoverer::handleEvent(&added, discoverer->eventContext());

    discoverer.reset();
    waitForReleases();
    for (EventStream<RendererEvent>* stream : {&reading, &idle}) {
        // The buffered event is delivered first although its source is gone; ending a stream
        // doesn't discard what it holds.
        auto event = stream->next(1s);
        ASSERT_TRUE(event);
        // The item is still usable with the discoverer gone.
        EXPECT_EQ(event->item->name(), "Living room");
        // An empty result alone could also mean that the wait of one second ran out. The
        // isFinished check after it shows that the stream has really ended.
        EXPECT_EQ(stream->next(1s), std::nullopt);
        EXPECT_TRUE(stream->isFinished());
    }
}
