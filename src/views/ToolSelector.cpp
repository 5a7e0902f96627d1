/*
 * Shows one of three pictures and lets a left click choose the strip-click tool by the third of
 * the widget that was hit. A click goes through toolAt() to selectTool(), which writes the setting
 * and repaints.
 */
#include "views/ToolSelector.h"

#include "views/Artwork.h"
#include "views/ViewSettings.h"

#include <QMouseEvent>
#include <QPainter>

namespace ks {

namespace {
QString toolImageName(int t) { return QStringLiteral("Tools_%1_2.png").arg(t + 1); }
}  // namespace

ToolSelector::ToolSelector(QWidget* parent, Origin origin) : QWidget(parent) {
    setUp();
    if (origin == Origin::Form) selectTool(ToolSolo);
}

ToolSelector::ToolSelector(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setUp();
}

void ToolSelector::setUp() {
    for (int i = 0; i < 3; ++i) images_[i] = artwork::image(toolImageName(i));
    isActive_ = true;
}

void ToolSelector::selectTool(int t) {
    viewsettings::setSelectedTool(t);
    // A value outside 0 to 2 has no picture, so the previous one stays.
    if (t >= 0 && t <= 2) {
        shown_ = images_[t];
        imageName_ = toolImageName(t);
        update();
    }
}

int ToolSelector::toolAt(float x, float w) {
    // With a width of 90, x below 30 gives solo, above 60 both, and 30 to 60 inclusive performer.
    if (x < w / 3) return ToolSolo;
    if (x > 2 * w / 3) return ToolPerformerAndSolo;
    return ToolPerformer;
}

void ToolSelector::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!isActive_ || event->button() != Qt::LeftButton) return;
    selectTool(toolAt(float(event->position().x()), float(width())));
}

void ToolSelector::paintEvent(QPaintEvent*) {
    if (shown_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), shown_);
}

}  // namespace ks
