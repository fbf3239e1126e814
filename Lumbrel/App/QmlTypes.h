#pragma once

class QQmlEngine;

namespace Lumbrel {

// Registers the C++ types the views use (modules "Lumbrel" and "Norvane") and lets the engine find the
// views' folders in the resources; the application and the scene tests share it.
void registerQmlTypes();
void prepareQmlEngine(QQmlEngine& engine);

} // namespace Lumbrel
