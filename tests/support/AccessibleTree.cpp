#include "AccessibleTree.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QMetaEnum>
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
        return true;
    default:
        return false;
    }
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

void walkWindow(QObject* window, const std::function<void(QAccessibleInterface*, const QString&)>& visit)
{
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

QStringList AccessibleTree::controlsWithoutNames(QObject* window)
{
    QStringList problems;
    walkWindow(window, [&](QAccessibleInterface* node, const QString& path) {
        const QAccessible::Role role = node->role();
        if (!isControl(role)) {
            return;
        }
        const QString name = node->text(QAccessible::Name);
        const QString description =
            roleName(role) + QStringLiteral(" '") + name + QStringLiteral("' at ") + path;
        if (name.trimmed().isEmpty() || name.contains(QLatin1Char('&'))) {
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
        if (isControl(node->role())) {
            shown.append(roleName(node->role()) + QStringLiteral(" '") + node->text(QAccessible::Name) +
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
    return node ? node->text(QAccessible::Name) : QString();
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
