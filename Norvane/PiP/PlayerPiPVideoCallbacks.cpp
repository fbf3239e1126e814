// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player's side of the direct video callbacks: which registration gets the frames of the
// current native player, and how its slot follows native-player replacements and the teardown.
#include "Norvane/PiP/DirectPiPVideoCallbackSlot.h"
#include "Norvane/Playback/Player.h"

namespace Norvane
{

// Makes the registration the one whose renderer this player's slot serves. The slot is reused for
// as long as the native player stays the same, and each bind raises the generation, so bindings
// given out earlier stop matching. With generation 4 before the call, the new binding carries 5.
void Player::bindDirectPiPVideoCallbacks(
    const std::shared_ptr<DirectPiPVideoCallbackRegistration>& registration)
{
    if (!registration) {
        return;
    }
    const std::uint64_t previousGeneration = m_directPiPVideoCallbackGeneration;
    const std::uint64_t generation = ++m_directPiPVideoCallbackGeneration;
    if (m_directPiPVideoCallbackSlot) {
        // A slot belongs to one native player for life, so a slot of another lifetime or a retired
        // one must have been replaced or dropped before a bind; finding one here ends the program.
        if (m_directPiPVideoCallbackSlot->lifetime() != m_nativeHandleLifetime ||
            m_directPiPVideoCallbackSlot->isRetired()) {
            qFatal("Player: the picture-in-picture slot belongs to another native player or is retired");
        }
    } else {
        m_directPiPVideoCallbackSlot = std::make_shared<DirectPiPVideoCallbackSlot>(
            m_nativeHandleLifetime, registration->renderer, registration->api);
    }
    m_directPiPVideoCallbackSlot->install(registration->renderer);
    registration->current =
        DirectPiPVideoCallbackRegistration::Binding{m_directPiPVideoCallbackSlot, generation};

    // Locked before the weak member is overwritten below; null when the earlier registration's
    // owners have already let it go.
    const std::shared_ptr<DirectPiPVideoCallbackRegistration> previous =
        m_directPiPVideoCallbackRegistration.lock();
    m_directPiPVideoCallbackRegistration = registration;
    // Binding the same registration again must not wipe the binding it was just given, and an
    // earlier registration loses its binding only if that still carries the number from before
    // this call.
    if (previous && previous != registration && previous->current &&
        previous->current->generation == previousGeneration) {
        previous->current.reset();
    }
}

void Player::unbindDirectPiPVideoCallbacks(
    const std::shared_ptr<DirectPiPVideoCallbackRegistration>& registration)
{
    if (!registration) {
        return;
    }
    const std::optional<DirectPiPVideoCallbackRegistration::Binding> binding = registration->current;
    // A late unbind must not cut off a successor: if A was bound at 5 and B at 6, A's unbind fails
    // this test and B's slot stays as it is.
    const bool ours = m_directPiPVideoCallbackRegistration.lock() == registration && binding &&
                      binding->generation == m_directPiPVideoCallbackGeneration &&
                      binding->slot == m_directPiPVideoCallbackSlot && m_directPiPVideoCallbackSlot &&
                      m_directPiPVideoCallbackSlot->lifetime() == m_nativeHandleLifetime;
    if (ours) {
        m_directPiPVideoCallbackRegistration.reset();
        ++m_directPiPVideoCallbackGeneration;
        // The slot is cleared but kept, not retired, so the next bind for the same native player
        // can reuse it.
        m_directPiPVideoCallbackSlot->clear();
    }
    // The registration's own binding goes even when the slot was not its to clear.
    if (registration->current == binding) {
        registration->current.reset();
    }
}

// Must run while m_nativeHandleLifetime still names the native player being replaced, with `to`
// naming its successor; the check below ends the program otherwise.
void Player::transferDirectPiPVideoCallbacks(const std::shared_ptr<NativePlayerHandleLifetime>& to)
{
    const std::shared_ptr<DirectPiPVideoCallbackSlot> old = m_directPiPVideoCallbackSlot;
    if (!old) {
        return;
    }
    if (old->lifetime() != m_nativeHandleLifetime || old->lifetime() == to) {
        qFatal("Player: the picture-in-picture slot does not belong to the replaced native player");
    }
    const std::shared_ptr<DirectPiPVideoCallbackRegistration> registration =
        m_directPiPVideoCallbackRegistration.lock();
    if (registration) {
        const std::uint64_t generation = ++m_directPiPVideoCallbackGeneration;
        auto fresh =
            std::make_shared<DirectPiPVideoCallbackSlot>(to, registration->renderer, registration->api);
        // The new native player gets the callbacks before the old slot lets go of its own.
        fresh->install(registration->renderer);
        registration->current = DirectPiPVideoCallbackRegistration::Binding{fresh, generation};
        m_directPiPVideoCallbackSlot = std::move(fresh);
    } else {
        // With no living registration there is nothing to carry over, and the next bind makes a
        // slot for the new native player.
        m_directPiPVideoCallbackSlot.reset();
    }
    old->retire();
}

void Player::tearDownDirectPiPVideoCallbacks()
{
    const std::shared_ptr<DirectPiPVideoCallbackRegistration> registration =
        m_directPiPVideoCallbackRegistration.lock();
    const std::shared_ptr<DirectPiPVideoCallbackSlot> slot = std::move(m_directPiPVideoCallbackSlot);
    const bool hadRegistration = !m_directPiPVideoCallbackRegistration.expired() || registration;
    m_directPiPVideoCallbackRegistration.reset();
    m_directPiPVideoCallbackSlot.reset();
    if (!hadRegistration && !slot) {
        return;
    }
    // The post-increment yields the number the live binding carries: at 7, the binding is compared
    // with 7 and the member moves on to 8. A second teardown finds neither slot nor registration
    // and returns above, leaving the number alone.
    const std::uint64_t generation = m_directPiPVideoCallbackGeneration++;
    if (registration && registration->current && registration->current->generation == generation) {
        registration->current.reset();
    }
    if (slot) {
        slot->retire();
    }
}

} // namespace Norvane
