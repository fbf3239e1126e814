// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/PiP/MemoryVideoCallbacks.h"
#include "Norvane/PiP/PixelBufferRenderer.h"
#include "Norvane/Playback/NativePlayerHandleLifetime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct libvlc_media_player_t;

namespace Norvane
{

// How the memory video callbacks are put on a native player and taken off again.
struct DirectPiPVideoCallbackAPI {
    std::function<void(libvlc_media_player_t*, void*)> install;
    std::function<void(libvlc_media_player_t*)> clear;

    // installVideoCallbacks and clearVideoCallbacks.
    static DirectPiPVideoCallbackAPI live();
};

class DirectPiPVideoCallbackSlot;

// What the picture-in-picture controller wants from the player: frames to this renderer, through
// these functions. `current` names the slot it is bound through and the player's binding
// generation at that time.
class DirectPiPVideoCallbackRegistration
{
public:
    struct Binding {
        std::shared_ptr<DirectPiPVideoCallbackSlot> slot;
        std::uint64_t generation = 0;
        bool operator==(const Binding&) const = default;
    };

    DirectPiPVideoCallbackRegistration(std::shared_ptr<PixelBufferRenderer> renderer,
                                       DirectPiPVideoCallbackAPI api)
        : renderer(std::move(renderer)), api(std::move(api))
    {
    }

    const std::shared_ptr<PixelBufferRenderer> renderer;
    const DirectPiPVideoCallbackAPI api;
    std::optional<Binding> current;
};

// The memory video callbacks as installed on one native player for its lifetime: installed at
// most once, taken off before the player lets the native player go, with a handle context that
// stays valid until the native player is released and no display callback runs. Broken
// invariants of the player's protocol stop the program.
class DirectPiPVideoCallbackSlot
{
public:
    DirectPiPVideoCallbackSlot(std::shared_ptr<NativePlayerHandleLifetime> lifetime,
                               std::shared_ptr<PixelBufferRenderer> renderer, DirectPiPVideoCallbackAPI api);
    DirectPiPVideoCallbackSlot(const DirectPiPVideoCallbackSlot&) = delete;
    DirectPiPVideoCallbackSlot& operator=(const DirectPiPVideoCallbackSlot&) = delete;

    // Sets the display renderer; installs the callbacks the first time.
    void install(std::shared_ptr<PixelBufferRenderer> renderer);
    // Drops the display renderer and takes installed callbacks off.
    void clear();
    // Ends the slot for good.
    void retire();

    const std::shared_ptr<NativePlayerHandleLifetime>& lifetime() const { return m_lifetime; }
    const std::shared_ptr<PixelBufferRendererCallbackContext>& context() const { return m_context; }
    void* opaque() const { return m_opaque; }
    bool callbacksInstalled() const;
    bool isRetired() const;

private:
    // Takes installed callbacks off the native player; under the lock.
    void uninstall();

    const std::shared_ptr<NativePlayerHandleLifetime> m_lifetime;
    const DirectPiPVideoCallbackAPI m_api;
    std::shared_ptr<PixelBufferRendererCallbackContext> m_context;
    void* m_opaque = nullptr;
    // Serialises install, clear and retire, which are meant for the GUI thread.
    mutable std::mutex m_mutex;
    bool m_callbacksInstalled = false;
    bool m_isRetired = false;
};

} // namespace Norvane
