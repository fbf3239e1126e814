// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "AccessibleTree.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QMetaEnum>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QVariant>

#include <functional>

namespace TestSupport
{

namespace
{

// The roles a user acts on, each of which a screen reader announces by its name.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::ListItem:
        return true;
    default:
        return false;
    }
}

// A menu bar's item, which Qt gives the menu bar's own role.
bool isMenuBarItem(QAccessibleInterface* node)
{
    return node->object() && node->object()->inherits("QQuickMenuBarItem");
}

QString roleName(QAccessible::Role role)
{
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    const char* key = roles.valueToKey(int(role));
    return key ? QString::fromLatin1(key) : QString::number(int(role));
}

QAccessibleInterface* interfaceOf(QObject* object)
{
    AccessibleTree::activate();
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// Calls `visit` for every shown interface under the window's, with its path of object names.
void walk(QAccessibleInterface* node, const QString& path,
          const std::function<void(QAccessibleInterface*, const QString&)>& visit,
          QSet<QAccessibleInterface*>& seen)
{
    if (!node || !node->isValid() || seen.contains(node)) {
        return;
    }
    seen.insert(node);
    if (node->state().invisible) {
        return;
    }
    QString here = path;
    if (QObject* object = node->object()) {
        const QString name = object->objectName();
        here += QLatin1Char('/') +
                (name.isEmpty() ? QString::fromLatin1(object->metaObject()->className()) : name);
    }
    visit(node, here);
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), here, visit, seen);
    }
}

// Qt Quick leaves an item out of the tree until its Accessible properties exist, which a running
// screen reader makes for the controls; without one they are made here, for every item of the
// window's (popups included), so that no control can hide from the walk.
void makeAccessible(QQuickItem* item)
{
    if (QQmlContext* context = qmlContext(item)) {
        QQmlProperty(item, QStringLiteral("Accessible.role"), context).read();
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        makeAccessible(child);
    }
}

// The name a screen reader announces. A button's (or menu item's) text becomes its name when a
// screen reader starts (Qt's controls set it then); explicit names come first.
QString announcedName(QAccessibleInterface* node)
{
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) {
        return name;
    }
    switch (node->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ListItem:
    case QAccessible::MenuBar:
        return node->object() ? node->object()->property("text").toString() : QString();
    default:
        return QString();
    }
}

void walkWindow(QObject* window, const std::function<void(QAccessibleInterface*, const QString&)>& visit)
{
    if (auto* quickWindow = qobject_cast<QQuickWindow*>(window)) {
        makeAccessible(quickWindow->contentItem());
    }
    QAccessibleInterface* root = interfaceOf(window);
    QSet<QAccessibleInterface*> seen;
    walk(root, QString(), visit, seen);
}

} // namespace

void AccessibleTree::activate()
{
    if (!QAccessible::isActive()) {
        QAccessible::setActive(true);
    }
}

bool AccessibleTree::isActive()
{
    return QAccessible::isActive();
}

QStringList AccessibleTree::controlsWithoutNames(QObject* window)
{
    QStringList problems;
    walkWindow(window, [&](QAccessibleInterface* node, const QString& path) {
        const QAccessible::Role role = node->role();
        if (!isControl(role) && !isMenuBarItem(node)) {
            return;
        }
        const QString name = announcedName(node);
        const QString description =
            roleName(role) + QStringLiteral(" '") + name + QStringLiteral("' at ") + path;
        // Where Qt reads "&" as a mnemonic (buttons, menus), a name that still holds one is read out
        // with it.
        static const QRegularExpression mnemonic(QStringLiteral("&[^&\\s]"));
        const bool takesMnemonics = role == QAccessible::Button || role == QAccessible::MenuItem ||
                                    role == QAccessible::CheckBox || role == QAccessible::RadioButton ||
                                    isMenuBarItem(node);
        if (name.trimmed().isEmpty() || (takesMnemonics && name.contains(mnemonic))) {
            problems.append(description + QStringLiteral(": no name"));
        }
        if (QAccessibleValueInterface* value = node->valueInterface()) {
            if (!(value->maximumValue().toDouble() > value->minimumValue().toDouble())) {
                problems.append(description + QStringLiteral(": no range"));
            }
        }
    });
    return problems;
}

QStringList AccessibleTree::controls(QObject* window)
{
    QStringList shown;
    walkWindow(window, [&](QAccessibleInterface* node, const QString&) {
        if (isControl(node->role()) || isMenuBarItem(node)) {
            shown.append(roleName(node->role()) + QStringLiteral(" '") + announcedName(node) +
                         QLatin1Char('\''));
        }
    });
    return shown;
}

bool AccessibleTree::press(QObject* item)
{
    QAccessibleInterface* node = interfaceOf(item);
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) {
        return false;
    }
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

QString AccessibleTree::name(QObject* item)
{
    QAccessibleInterface* node = interfaceOf(item);
    return node ? announcedName(node) : QString();
}

QString AccessibleTree::role(QObject* item)
{
    QAccessibleInterface* node = interfaceOf(item);
    return node ? roleName(node->role()) : QString();
}

QVariantList AccessibleTree::valueRange(QObject* item)
{
    QAccessibleInterface* node = interfaceOf(item);
    QAccessibleValueInterface* value = node ? node->valueInterface() : nullptr;
    if (!value) {
        return {};
    }
    return {value->minimumValue(), value->maximumValue()};
}

} // namespace TestSupport
