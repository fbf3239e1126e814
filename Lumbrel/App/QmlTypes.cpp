// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/QmlTypes.h"

#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/Views/ThumbnailImageProvider.h"

#include "Lumbrel/Store/BookmarkEvents.h"
#include "Norvane/PiP/PiPVideoView.h"
#include "Norvane/Playback/VideoView.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>
#include <mutex>
#include <utility>

// Generated from the QML_ELEMENT types of LumbrelCore (the module "Lumbrel"). Called by name, so that
// the linker keeps it from the static library.
void qml_register_types_Lumbrel();

namespace Lumbrel
{

BookmarkEvents* BookmarkEventsForeign::create(QQmlEngine*, QJSEngine*)
{
    QQmlEngine::setObjectOwnership(&BookmarkEvents::shared(), QQmlEngine::CppOwnership);
    return &BookmarkEvents::shared();
}

void registerQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Norvane::VideoView::registerQmlType();
        qml_register_types_Lumbrel();
        Norvane::PiPVideoView::registerQmlType();
        registerPlayerQmlTypes();
    });
}

namespace
{

// A Qt Quick palette's colour groups and roles by their QML names.
constexpr std::pair<const char*, QPalette::ColorGroup> kQuickPaletteGroups[] = {
    {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
constexpr std::pair<const char*, QPalette::ColorRole> kQuickPaletteRoles[] = {
    {"alternateBase", QPalette::AlternateBase},
    {"base", QPalette::Base},
    {"brightText", QPalette::BrightText},
    {"button", QPalette::Button},
    {"buttonText", QPalette::ButtonText},
    {"dark", QPalette::Dark},
    {"highlight", QPalette::Highlight},
    {"highlightedText", QPalette::HighlightedText},
    {"light", QPalette::Light},
    {"link", QPalette::Link},
    {"linkVisited", QPalette::LinkVisited},
    {"mid", QPalette::Mid},
    {"midlight", QPalette::Midlight},
    {"placeholderText", QPalette::PlaceholderText},
    {"shadow", QPalette::Shadow},
    {"text", QPalette::Text},
    {"toolTipBase", QPalette::ToolTipBase},
    {"toolTipText", QPalette::ToolTipText},
    {"window", QPalette::Window},
    {"windowText", QPalette::WindowText}};

// A Qt Quick Controls configuration file (QT_QUICK_CONTROLS_CONF) gives the controls a palette of
// its own, which plain items, windows that are no controls and the file dialogs do not see: they keep
// the application's. The application takes the controls' palette, so that every part of a window is
// drawn in one (light text on a light column otherwise). The desktop's palette needs nothing: the
// controls take it from the application, and follow its changes.
void adoptControlsPalette(QQmlEngine& engine)
{
    if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_CONF")) {
        return;
    }
    QQmlComponent probe(&engine);
    probe.setData("import QtQuick.Controls\nControl {}\n", QUrl());
    const std::unique_ptr<QObject> control(probe.create());
    QObject* palette = control ? control->property("palette").value<QObject*>() : nullptr;
    if (!palette) {
        return;
    }
    QPalette adopted = QGuiApplication::palette();
    readQuickPalette(palette, adopted);
    if (adopted != QGuiApplication::palette()) {
        QGuiApplication::setPalette(adopted);
    }
}

} // namespace

void setQuickPalette(QObject* quickPalette, const QPalette& palette)
{
    if (!quickPalette) {
        return;
    }
    for (const auto& [groupName, group] : kQuickPaletteGroups) {
        if (QObject* colors = quickPalette->property(groupName).value<QObject*>()) {
            for (const auto& [name, role] : kQuickPaletteRoles) {
                colors->setProperty(name, palette.color(group, role));
            }
        }
    }
}

void readQuickPalette(const QObject* quickPalette, QPalette& palette)
{
    if (!quickPalette) {
        return;
    }
    for (const auto& [groupName, group] : kQuickPaletteGroups) {
        const QObject* colors = quickPalette->property(groupName).value<QObject*>();
        for (const auto& [name, role] : kQuickPaletteRoles) {
            const QColor color = colors ? colors->property(name).value<QColor>() : QColor();
            if (color.isValid()) {
                palette.setColor(group, role, color);
            }
        }
    }
}

void prepareQmlEngine(QQmlEngine& engine)
{
    registerQmlTypes();
    adoptControlsPalette(engine);
    engine.addImportPath(QStringLiteral("qrc:/qml"));
    engine.addImageProvider(QStringLiteral("thumbnail"),
                            new ThumbnailImageProvider(ThumbnailImageProvider::defaultFolder()));
}

} // namespace Lumbrel
