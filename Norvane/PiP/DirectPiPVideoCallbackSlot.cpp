// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/DirectPiPVideoCallbackSlot.h"

#include <QtGlobal>

namespace Norvane
{

namespace
{

bool isReleased(const NativePlayerHandleLifetime& lifetime)
{
    return lifetime.counters().isReleased;
}

} // namespace

DirectPiPVideoCallbackAPI DirectPiPVideoCallbackAPI::live()
{
    return DirectPiPVideoCallbackAPI{&installVideoCallbacks, &clearVideoCallbacks};
}

DirectPiPVideoCallbackSlot::DirectPiPVideoCallbackSlot(std::shared_ptr<NativePlayerHandleLifetime> lifetime,
                                                       std::shared_ptr<PixelBufferRenderer> renderer,
                                                       DirectPiPVideoCallbackAPI api)
    : m_lifetime(std::move(lifetime)), m_api(std::move(api))
{
    // The null test comes first because isReleased dereferences the lifetime.
    if (!m_lifetime || isReleased(*m_lifetime)) {
        qFatal("DirectPiPVideoCallbackSlot: the native player is already released");
    }
    m_context = PixelBufferRendererCallbackContext::create(std::move(renderer));
    m_opaque = m_context->opaque();
    // The action holds the context, so that it can still mark it after the slot went away.
    std::shared_ptr<PixelBufferRendererCallbackContext> context = m_context;
    m_lifetime->addReleaseAction([context] { context->nativeHandleReleaseAction(); });
    // An action added after the release is dropped without running.
    if (isReleased(*m_lifetime) && !m_context->state().nativePlayerHandleReleased) {
        // Reached when the release falls between the check at the top and addReleaseAction. The
        // context is then marked by hand, since its action will not run.
        m_context->nativeHandleReleaseAction();
        qFatal("DirectPiPVideoCallbackSlot: the native player was released while the slot was made");
    }
}

void DirectPiPVideoCallbackSlot::install(std::shared_ptr<PixelBufferRenderer> renderer)
{
    std::lock_guard lock(m_mutex);
    if (m_isRetired || isReleased(*m_lifetime)) {
        qFatal("DirectPiPVideoCallbackSlot: install on a retired slot or a released native player");
    }
    // The flags are tested and the renderer swapped under the context's own lock, so a release on
    // another thread cannot fall between the two. The slot's lock is taken before the context's;
    // the release action takes only the context's.
    const bool usable = m_context->withState([&](PixelBufferRendererCallbackContext::State& state) {
        if (state.retirementRequested || state.nativePlayerHandleReleased || state.opaqueRetainReleased) {
            return false;
        }
        state.displayRenderer = std::move(renderer);
        return true;
    });
    if (!usable) {
        qFatal("DirectPiPVideoCallbackSlot: install on a retired or released handle context");
    }
    // A second install only swaps the renderer: the display callback reads it from the context for
    // each frame. After clear() the flag is down again, so the next install puts the callbacks
    // back.
    if (!m_callbacksInstalled) {
        m_api.install(m_lifetime->pointer(), m_opaque);
        m_callbacksInstalled = true;
    }
}

void DirectPiPVideoCallbackSlot::clear()
{
    std::lock_guard lock(m_mutex);
    if (m_isRetired) {
        return;
    }
    // The renderer goes before the callbacks do, so a frame displayed in between finds none and is
    // dropped. A context that is already retired or released is left as it is.
    m_context->withState([](PixelBufferRendererCallbackContext::State& state) {
        if (!state.retirementRequested && !state.nativePlayerHandleReleased && !state.opaqueRetainReleased) {
            state.displayRenderer.reset();
        }
    });
    uninstall();
}

void DirectPiPVideoCallbackSlot::retire()
{
    std::lock_guard lock(m_mutex);
    if (m_isRetired) {
        return;
    }
    // Once this is set, install stops the program, while clear and a second retire return without
    // doing anything.
    m_isRetired = true;
    m_context->withState([](PixelBufferRendererCallbackContext::State& state) {
        state.retirementRequested = true;
        state.displayRenderer.reset();
    });
    uninstall();
}

void DirectPiPVideoCallbackSlot::uninstall()
{
    if (m_callbacksInstalled) {
        // Lowering the flag here makes each installation be taken off once, whichever of clear and
        // retire comes first.
        m_callbacksInstalled = false;
        m_api.clear(m_lifetime->pointer());
    }
}

bool DirectPiPVideoCallbackSlot::callbacksInstalled() const
{
    std::lock_guard lock(m_mutex);
    return m_callbacksInstalled;
}

bool DirectPiPVideoCallbackSlot::isRetired() const
{
    std::lock_guard lock(m_mutex);
    return m_isRetired;
}

} // namespace Norvane
