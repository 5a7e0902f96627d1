/*
 * Keeps the colours and frames of five equal segments and paints them at the owner's position.
 * setFrame() lights all segments, so setQuality() or setRecording() has to follow it to show a
 * real value. A transparent fill or border is skipped by paint(), which is how the bar is hidden.
 */
#include "views/QualityLayer.h"

#include <QPainter>

namespace ks {

QualityLayer::QualityLayer() {
    for (auto& s : layers_) {
        s.fill = Qt::transparent;
        s.border = Qt::transparent;
    }
}

void QualityLayer::setFrame(const QRectF& frame) {
    frame_ = frame;
    const float w = float(frame.width()) / 5.0f;
    float x = 0;
    for (auto& s : layers_) {
        s.frame = QRectF(x, 0, w, frame.height());
        s.fill = lit();
        s.border = Qt::black;
        x += w;
    }
}

void QualityLayer::setQuality(int q) {
    for (int i = 0; i < 5; ++i) {
        auto& s = layers_[i];
        if (q == 0) {
            s.fill = Qt::transparent;
            s.border = Qt::transparent;
        } else {
            // With q = 3 segments 0 to 2 are lit and 3 and 4 black; a q above 5 lights all five.
            s.fill = i < q ? lit() : QColor(Qt::black);
            s.border = Qt::black;
        }
    }
}

void QualityLayer::setRecording(int r) {
    if (r <= 0) {
        setQuality(0);
        return;
    }
    for (auto& s : layers_) {
        s.fill = recording();
        s.border = Qt::black;
    }
}

void QualityLayer::paint(QPainter& p) const {
    p.save();
    // Segment frames count from the bar's own corner.
    p.translate(frame_.topLeft());
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& s : layers_) {
        if (s.fill.alpha() > 0) p.fillRect(s.frame, s.fill);
        if (s.border.alpha() > 0) {
            // A layer border lies inside the layer's bounds.
            p.setPen(QPen(s.border, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(s.frame.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    p.restore();
}

}  // namespace ks
