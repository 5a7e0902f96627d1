#pragma once
// A plain drawing of a level curve's stroke, pixel by pixel from its
// geometry, to hold the overlay's renderer against: the stroke is a rectangle
// as wide as the line around each segment, a bevel triangle on each side of
// a joint (a pen's square turned on its corner at each joint for a line of a
// pixel or less, whose rectangles are as thick as the line across the
// segment's main direction), and square caps half the width beyond both
// ends. At four places across each pixel column the stroke covers one span
// of rows, from the highest to the lowest point of those pieces there; a
// pixel's coverage is the part of its area inside those spans.
//
// Slow on purpose: every piece is cut with every sample line it reaches, in
// doubles, one pixel at a time; nothing is shared with the renderer.
#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QRgb>

#include <vector>

namespace kstest {

// Coverage (0 to 1) of each pixel of box, row by row, for the polyline pts
// (image pixels) with a line lineWidth pixels wide.
std::vector<double> curveCoverage(const std::vector<QPointF>& pts, double lineWidth, const QRect& box);

// Draws that coverage in an opaque colour over a premultiplied 32-bit image,
// inside clip only (rounded as a raster engine rounds: alpha to 1/255, each
// channel of the mix to the nearest of 255 steps).
void drawReferenceCurve(QImage& image, const std::vector<QPointF>& pts, double lineWidth, QRgb color,
                        const QRegion& clip);

// The largest difference of one channel between two 32-bit images of one
// size and format, pixels compared as stored.
int largestChannelDifference(const QImage& a, const QImage& b);

}  // namespace kstest
