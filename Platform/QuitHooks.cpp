// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/QuitHooks.h"

#include <QCoreApplication>
#include <QPointer>

#include <map>
#include <mutex>
#include <vector>

namespace Platform
{

namespace
{

// Keeps one process-wide table of quit actions and runs them when the Qt application signals
// aboutToQuit. addQuitHook stores an action under a rising id, then makes sure connectApplication
// has tied runHooks to the application object, now or when one is constructed. One mutex guards
// the table and the connection state, and it is released before actions run.
struct Hooks {
    std::mutex mutex;
    struct Hook {
        QuitHookOrder order;
        std::function<void()> action;
    };
    std::map<int, Hook> actions;
    int nextId = 1;
    bool routineAdded = false;
    QPointer<QCoreApplication> connectedTo;
};

Hooks& hooks()
{
    // Deliberately not deleted, so the table stays usable while other static objects are being
    // destroyed.
    static Hooks* instance = new Hooks;
    return *instance;
}

void runHooks()
{
    // Copied under the lock and run after it, so an action may itself add or remove hooks without
    // deadlocking.
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(hooks().mutex);
        for (const QuitHookOrder order : {QuitHookOrder::normal, QuitHookOrder::last}) {
            for (const auto& [id, hook] : hooks().actions) {
                if (hook.order == order) {
                    actions.push_back(hook.action);
                }
            }
        }
    }
    for (const auto& action : actions) {
        action();
    }
}

// Connects the current application object once; called when an application object is constructed
// (a pre-routine) and when the first hook is added while one exists already.
void connectApplication()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    {
        std::lock_guard lock(hooks().mutex);
        // The QPointer turns null when its application is destroyed, so a later application object
        // gets its own connection.
        if (hooks().connectedTo == app) {
            return;
        }
        hooks().connectedTo = app;
    }
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &runHooks);
}

} // namespace

int addQuitHook(std::function<void()> action, QuitHookOrder order)
{
    bool addRoutine = false;
    int id = 0;
    {
        std::lock_guard lock(hooks().mutex);
        id = hooks().nextId++;
        hooks().actions.emplace(id, Hooks::Hook{order, std::move(action)});
        addRoutine = !hooks().routineAdded;
        hooks().routineAdded = true;
    }
    if (addRoutine) {
        qAddPreRoutine(&connectApplication);
    }
    connectApplication();
    return id;
}

void removeQuitHook(int id)
{
    std::lock_guard lock(hooks().mutex);
    hooks().actions.erase(id);
}

} // namespace Platform
