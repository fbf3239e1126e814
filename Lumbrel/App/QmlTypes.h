// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/BookmarkEvents.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QObject;
class QPalette;
class QQmlEngine;

namespace Lumbrel
{

// Registers the C++ types the views use (modules "Lumbrel" and "Norvane") and lets the engine find the
// views' modules in the resources; the application and the scene tests share it.
void registerQmlTypes();
void prepareQmlEngine(QQmlEngine& engine);

// A Qt Quick palette (the `palette` of a control or a window) and a QPalette, every colour group and
// role the two share: set from one, or read into one (a colour the Qt Quick palette lacks is left).
void setQuickPalette(QObject* quickPalette, const QPalette& palette);
void readQuickPalette(const QObject* quickPalette, QPalette& palette);

// The announcements of bookmark changes, one for the whole program, as the singleton BookmarkEvents.
struct BookmarkEventsForeign {
    Q_GADGET
    QML_FOREIGN(Lumbrel::BookmarkEvents)
    QML_NAMED_ELEMENT(BookmarkEvents)
    QML_SINGLETON
public:
    static BookmarkEvents* create(QQmlEngine*, QJSEngine*);
};

// A player window's request as the views hold it: what WindowRegistry.play() opens.
struct VideoOpenRequestForeign {
    Q_GADGET
    QML_FOREIGN(Lumbrel::VideoOpenRequest)
    QML_VALUE_TYPE(videoOpenRequest)
};

// A library video as the views hold it: the selection, a grid cell's video, a dragged one.
struct VideoForeign {
    Q_GADGET
    QML_FOREIGN(Lumbrel::Video)
    QML_VALUE_TYPE(video)
};

// SidebarItem.Kind for the views; the rows themselves are LibraryViewModel.currentSidebarItem.
namespace SidebarItemForeign
{
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(Lumbrel::SidebarItem)
QML_NAMED_ELEMENT(SidebarItem)
} // namespace SidebarItemForeign

} // namespace Lumbrel
