#pragma once
// The crest medallion on the frame's left: an oak-wreathed helm, the product's mark.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

namespace oak::skingen {

// A lobed oak leaf lying along the x axis, stem at the origin, tip at (length, 0).
QPainterPath OakLeaf(double length, double width);

void PaintEmblem(QPainter& painter, QPointF center, double radius, const QImage& stone);

}  // namespace oak::skingen
