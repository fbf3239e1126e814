// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

namespace Platform
{

// When a quit action runs: stores that others write to at quit (the library database) close last.
enum class QuitHookOrder { normal, last };

// Runs an action when the application is about to quit, whether the application object already exists
// or is created later (a shared service may well be built before it). Actions run on the application's
// thread: the normal ones in the order they were added, then the last ones in that order. Returns an
// id for removeQuitHook.
int addQuitHook(std::function<void()> action, QuitHookOrder order = QuitHookOrder::normal);
// Removes a hook; a hook that already ran or an unknown id is ignored.
void removeQuitHook(int id);

} // namespace Platform
