// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <thread>

class QQmlEngine;

namespace Lumbrel
{

// The first Qt Quick window of a process starts the render loop, which on X11 makes a throwaway
// OpenGL context to learn whether the driver renders on a thread of its own, and so loads the driver
// (the longest step of a start). A context made on a thread of its own loads it while this thread
// makes the library window's content; the render loop then starts (a window made and dropped at
// once) with the driver in place.
class RenderLoopStart
{
public:
    RenderLoopStart();
    ~RenderLoopStart() { finish(); }
    RenderLoopStart(const RenderLoopStart&) = delete;
    RenderLoopStart& operator=(const RenderLoopStart&) = delete;

    // The render loop starts here (a window made and dropped at once) unless it has already.
    void finish();

private:
    static inline bool started = false;
    std::thread m_driverLoad;
};

// Loads the plugins of the Qt modules the library window imports, of the style's controls and of the
// image formats its icons are read with, now, before the OpenGL driver loads. Loading a library holds
// the dynamic loader's lock, also while the driver loads: the loader thread reading the window's QML,
// and this one making its content, would wait that long for their first plugin instead of going on
// meanwhile. The imports are read, not made.
void loadQtQuickPlugins(QQmlEngine& engine);

} // namespace Lumbrel
