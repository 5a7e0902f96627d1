#pragma once
// Five-segment link-quality bar of a tile, or an all-red recording mark for
// receivers that report a recording state. Drawn by its tile.

#include <QColor>
#include <QRectF>

#include <array>

class QPainter;

namespace ks {

class QualityLayer {
public:
    struct Segment {
        QRectF frame;  // in the bar's own coordinates
        QColor fill;
        QColor border;  // 1 wide
    };

    QualityLayer();

    // Frame in the owner's coordinates (top-left origin); lays out the segments.
    void setFrame(const QRectF& frame);
    QRectF frame() const { return frame_; }
    // q segments from the left lit; 0 hides the bar.
    void setQuality(int q);
    // r > 0: all segments red; otherwise the bar is hidden.
    void setRecording(int r);

    const std::array<Segment, 5>& segments() const { return layers_; }
    void paint(QPainter& p) const;

    static QColor lit() { return QColor::fromRgbF(1, 0, 1, 1); }
    static QColor recording() { return QColor::fromRgbF(1, 0, 0, 1); }

private:
    QRectF frame_;
    std::array<Segment, 5> layers_;
};

}  // namespace ks
