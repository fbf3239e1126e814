// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/FlowLayout.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace Lumbrel
{

// Breaks sized children into rows, in one pass from left to right that the other functions reuse.
// sizeThatFits keeps only the resulting size, placeSubviews moves the frames to their bounds, and
// rows converts to and from QML values. Nothing is stored between calls.
FlowLayout::Rows FlowLayout::computeRows(const QList<QSizeF>& children, double availableWidth, double spacing)
{
    Rows rows;
    rows.frames.reserve(children.size());
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    for (const QSizeF& child : children) {
        const double width = child.width();
        const double height = child.height();
        // `x` already includes the gap after the previous child. With width 100 and spacing 10,
        // children 40 and 50 wide end exactly at 100 and share a row; a third wraps. The test x >
        // 0 keeps a too wide child from wrapping out of a row it starts.
        if (x > 0 && x + width > availableWidth) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        rows.frames.append(QRectF(x, y, width, height));
        x += width + spacing;
        rowHeight = std::max(rowHeight, height);
    }
    // No spacing follows the last row, and without children the height is 0.
    rows.size = QSizeF(availableWidth, y + rowHeight);
    return rows;
}

QSizeF FlowLayout::sizeThatFits(const QList<QSizeF>& children, std::optional<double> proposedWidth,
                                double spacing)
{
    return computeRows(children, proposedWidth.value_or(kDefaultWidth), spacing).size;
}

QList<QRectF> FlowLayout::placeSubviews(const QRectF& bounds, const QList<QSizeF>& children, double spacing)
{
    QList<QRectF> frames = computeRows(children, std::abs(bounds.width()), spacing).frames;
    // A rectangle of negative width or height has its left or top edge on the far side, so the
    // smaller coordinates give the real corner: left 200 with width -200 starts at 0.
    const QPointF origin(std::min(bounds.left(), bounds.right()), std::min(bounds.top(), bounds.bottom()));
    for (QRectF& frame : frames) {
        frame.translate(origin);
    }
    return frames;
}

QVariantMap FlowLayout::rows(const QVariantList& sizes, double availableWidth, double spacing) const
{
    QList<QSizeF> children;
    children.reserve(sizes.size());
    for (const QVariant& size : sizes) {
        const QVariantMap map = size.toMap();
        // A missing width or height counts as 0.
        children.append(QSizeF(map.value("width").toDouble(), map.value("height").toDouble()));
    }
    const Rows computed = computeRows(children, availableWidth, spacing);
    QVariantList frames;
    for (const QRectF& frame : computed.frames) {
        frames.append(QVariantMap{
            {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}});
    }
    return {{"frames", frames}, {"width", computed.size.width()}, {"height", computed.size.height()}};
}

} // namespace Lumbrel
