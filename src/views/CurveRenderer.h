#pragma once
// Antialiased level curves drawn straight into a 32-bit image. A level curve
// is a function of x (its points never go left), so its shape is taken one
// pixel column at a time: at each quarter of a column the stroke covers one
// span of rows, between the highest and the lowest edge of its pieces there
// (a rectangle as wide as the line around each segment, a bevel at each
// joint, square caps at the ends: a pen's stroke), and a pixel's coverage is
// the part of its area inside those spans. The coverage goes into a small
// buffer of its own (an alpha byte per pixel of the curve's box, which stays
// in the cache however far apart the image's rows lie), and the image is
// then painted row by row from it, four pixels at a time: every cache line
// of the image is read and written once. The cost follows the columns and
// the rows the curve crosses, hardly the width of the line: a flat run is
// one span per column however thick the line.
//
// It looks like QPainter's antialiased stroke with the same pen: the same
// colour and width, flat runs exactly as thick as the pen, steep segments
// without gaps.
//
// One renderer per view: it keeps its working rows and its coverage buffer
// between repaints and takes nothing from the heap once it has drawn its
// widest and tallest curve.

#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QRgb>
#include <vector>

class QPainter;

namespace ks {

class CurveRenderer {
public:
    // The pixels a painter draws into, when they are reachable: a premultiplied
    // ARGB or an RGB 32-bit image behind a raster painter that only moves and
    // scales (equally in x and y), without a clip of its own.
    struct Target {
        uchar* bits = nullptr;
        qsizetype bytesPerLine = 0;
        QRect rect;     // the image's pixels
        QRegion clip;   // where the painter may draw, in the image's pixels
        double scale = 1.0;
        QPointF offset;  // device = logical * scale + offset
        bool valid() const { return bits != nullptr; }
        QPointF map(QPointF p) const { return p * scale + offset; }
    };
    static Target targetOf(QPainter& painter);

    // The line's width in the target's pixels.
    void setWidth(double width);
    double width() const { return 2.0 * radius_; }

    // Draws the curve through pts[0..n) (the target's pixels) in an opaque
    // colour over what the target holds, inside target.clip only.
    void draw(const Target& target, const QPointF* pts, int n, QRgb color);

    // How far outside the box of its points a curve may draw, in the
    // target's pixels: the corners of a square cap lie up to half the width
    // times the square root of 2 from the end point, plus the antialiased
    // edge.
    double reach() const { return radius_ * 1.415 + 1.0; }

    static constexpr int kSub = 4;  // samples across a pixel column

private:
    void sweep(const QPointF* pts, int n);
    // Writes the coverage of the columns and rows of area (inside the
    // coverage buffer's box) into the buffer; grows drawn_ by what it covers.
    void coverColumns(const QRect& area);
    // Paints drawn_ from the coverage buffer row by row and leaves the
    // buffer cleared.
    void paintRows(const Target& target, QRgb color);

    double radius_ = 0.5;
    // Per sample (kSub per column, from column col0_): the top and the
    // bottom of the stroke there (top > bottom where it draws nothing).
    std::vector<float> top_, bottom_;
    std::vector<QPointF> work_;
    int col0_ = 0;
    int cols_ = 0;
    // Alpha per pixel of the box from column col0_ and row row0_, stride_
    // bytes a row (a multiple of 16); all zero between draws.
    std::vector<uchar> cover_;
    int row0_ = 0;
    int stride_ = 0;
    QRect drawn_;  // where the coverage buffer holds anything, image pixels
};

}  // namespace ks
