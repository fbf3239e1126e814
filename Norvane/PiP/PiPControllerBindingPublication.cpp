// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/PiPControllerBindingPublication.h"

#include "Norvane/PiP/PiPController.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Norvane
{

// Defers the write into a host's slot: publish() records the new owner at once and queues the
// writing on the application object's event loop. The queued task shares the state, so it still
// works after the publisher is destroyed, and it writes only while its generation is the latest.
PiPControllerBindingPublication::PiPControllerBindingPublication() : m_state(std::make_shared<State>()) {}

void PiPControllerBindingPublication::publish(PiPController* controller,
                                              std::optional<PiPControllerBinding> binding)
{
    State& state = *m_state;
    // The slot is read again even for the same controller, so a host that emptied it gets the
    // controller anew.
    if (!state.pendingTask && controller && state.publishedController == controller && binding &&
        binding->get() == controller) {
        return;
    }
    const std::uint64_t generation = ++state.generation;
    if (state.pendingTask) {
        *state.pendingTask = true;
    }
    std::optional<PiPControllerBinding> previousBinding = state.ownedBinding;
    QPointer<PiPController> previousController = state.publishedController;
    state.ownedBinding = binding;
    state.publishedController = binding ? controller : nullptr;

    auto cancelled = std::make_shared<bool>(false);
    state.pendingTask = cancelled;
    QPointer<PiPController> newController = controller;
    std::shared_ptr<State> held = m_state;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [held, cancelled, generation, previousBinding, previousController, newController, binding] {
            if (*cancelled || held->generation != generation) {
                return;
            }
            if (previousBinding && previousController &&
                previousBinding->get() == previousController.data()) {
                previousBinding->set(nullptr);
            }
            if (binding) {
                // A controller destroyed while the task waited arrives here as null.
                binding->set(newController.data());
            }
            // The slot's setter is host code and may publish again; the flag then belongs to that
            // newer task and must stay.
            if (held->generation == generation) {
                held->pendingTask.reset();
            }
        },
        Qt::QueuedConnection);
}

} // namespace Norvane
