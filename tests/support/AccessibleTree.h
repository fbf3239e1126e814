// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

QT_BEGIN_NAMESPACE
class QWindow;
QT_END_NAMESPACE

namespace TestSupport
{

// A window as assistive tools see it: the tree of its QAccessible interfaces, as the platform's
// accessibility bridge hands it to the desktop's bus. Scenes reach it as `accessibility`.
class AccessibleTree : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Turns the accessibility layer on, as a running screen reader does; the controls then give their
    // roles and names.
    static void activate();
    Q_INVOKABLE static bool isActive();
    // Every control shown in the window (a button, a field, a slider, a menu, …) that has no name, or no
    // working range for a value, as "role 'name' at path"; empty when every one is named.
    Q_INVOKABLE static QStringList controlsWithoutNames(QObject* window);
    // Every control shown in the window, as "role 'name'".
    Q_INVOKABLE static QStringList controls(QObject* window);
    // The press action of the item's accessible interface, as a screen reader triggers it. False when
    // it has none.
    Q_INVOKABLE static bool press(QObject* item);
    // The accessible name, role name and value range of one item.
    Q_INVOKABLE static QString name(QObject* item);
    Q_INVOKABLE static QString role(QObject* item);
    Q_INVOKABLE static QVariantList valueRange(QObject* item);
};

} // namespace TestSupport
