#pragma once

#include <functional>

namespace Platform {

// Runs an action when the application is about to quit, whether the application object already exists
// or is created later (a shared service may well be built before it). Actions run on the application's
// thread, in the order they were added. Returns an id for removeQuitHook.
int addQuitHook(std::function<void()> action);
// Removes a hook; a hook that already ran or an unknown id is ignored.
void removeQuitHook(int id);

} // namespace Platform
