// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/WindowControls.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

namespace Platform
{

// Builds the controls from a QML file at once and hangs them in the window's content item, which
// then owns them. The engine is returned even when no controls were made, so a non-null result
// does not mean success.
std::unique_ptr<QQmlEngine> loadWindowControls(QQuickWindow& window, QObject* controller, const QString& name,
                                               const QLoggingCategory& category)
{
    auto engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qml/Platform/") + name),
                            QQmlComponent::PreferSynchronous);
    // The property is given at creation because a required property must be set before the object
    // is complete.
    QObject* controls = component.isReady() ? component.createWithInitialProperties(
                                                  {{QStringLiteral("pip"), QVariant::fromValue(controller)}})
                                            : nullptr;
    if (!controls) {
        qCWarning(category) << "The window's controls could not be made:" << component.errorString();
    }
    if (auto* item = qobject_cast<QQuickItem*>(controls)) {
        item->setParent(window.contentItem());
        item->setParentItem(window.contentItem());
        // Siblings have a z of 0 by default, so 1 draws the controls above them whatever the order
        // of creation.
        item->setZ(1);
    } else {
        delete controls;
    }
    return engine;
}

} // namespace Platform
