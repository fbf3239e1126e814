// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QLoggingCategory>
#include <QString>

#include <memory>

class QObject;
class QQmlEngine;
class QQuickWindow;

namespace Platform
{

// Puts the controls of the file `name` of the QML module "Platform" (qrc:/qml/Platform/) over what
// `window` shows, on an engine of their own that the caller keeps while the window lives; the file's
// root item gets `controller` as its required property "pip". Controls that cannot be made are
// told in `category`, and the window then shows none.
std::unique_ptr<QQmlEngine> loadWindowControls(QQuickWindow& window, QObject* controller, const QString& name,
                                               const QLoggingCategory& category);

} // namespace Platform
