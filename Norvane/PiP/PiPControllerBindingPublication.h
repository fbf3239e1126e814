// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Norvane
{

class PiPController;

// A host's slot for the controller a picture-in-picture view made: read and written on the GUI thread.
struct PiPControllerBinding {
    std::function<PiPController*()> get;
    std::function<void(PiPController*)> set;
};

// Publishes a view's controller into its host's binding after the current view update, in a later
// turn of the GUI thread: a newer publication supersedes one that has not run yet, and a controller
// published before is first taken out of its binding, but only while that binding still shows it.
class PiPControllerBindingPublication
{
public:
    PiPControllerBindingPublication();

    // GUI thread. Never writes a binding itself.
    void publish(PiPController* controller, std::optional<PiPControllerBinding> binding);

    std::uint64_t generation() const { return m_state->generation; }
    bool hasPendingPublication() const { return m_state->pendingTask != nullptr; }

private:
    struct State {
        std::uint64_t generation = 0;
        // The cancel flag of the latest publication while it has not run.
        std::shared_ptr<bool> pendingTask;
        std::optional<PiPControllerBinding> ownedBinding;
        QPointer<PiPController> publishedController;
    };
    // Shared with the pending task, which keeps it until it has run.
    std::shared_ptr<State> m_state;
};

} // namespace Norvane
