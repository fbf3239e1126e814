// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Lumbrel
{

// The wrapping layout of the tag chips: children left to right, a new row whenever the next child
// would pass the available width. The QML side is a Flow (qml/Controls/FlowLayout.qml); these
// functions are the rule it follows.
class FlowLayout : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(FlowLayoutRows)
    QML_SINGLETON
public:
    // The width used when the container proposes none.
    static constexpr double kDefaultWidth = 240;

    struct Rows {
        // One frame per child, in the children's order, relative to the layout's origin.
        QList<QRectF> frames;
        // The available width and the bottom of the last row.
        QSizeF size;
    };

    using QObject::QObject;

    // Children are given by their ideal sizes. A child is never narrowed: one wider than the width
    // that starts a row stays there and overflows; a right edge exactly on the width still fits.
    static Rows computeRows(const QList<QSizeF>& children, double availableWidth, double spacing);
    // The size the layout asks for: rows broken at the proposed width, or at 240 without one.
    static QSizeF sizeThatFits(const QList<QSizeF>& children, std::optional<double> proposedWidth,
                               double spacing);
    // Where the children go inside granted bounds: rows broken at the bounds' own width (its absolute
    // value), every frame shifted by the bounds' origin.
    static QList<QRectF> placeSubviews(const QRectF& bounds, const QList<QSizeF>& children, double spacing);

    // computeRows for QML (the scene tests hold the Flow against it): `sizes` are {width, height}
    // objects; the answer is {frames: [{x, y, width, height}], width, height}.
    Q_INVOKABLE QVariantMap rows(const QVariantList& sizes, double availableWidth, double spacing) const;
};

} // namespace Lumbrel
