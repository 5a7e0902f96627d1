#include "views/EAGLView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "audio/LongBufferManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "views/ChannelStrip.h"
#include "views/StripEditing.h"

namespace ks {

namespace {
QColor rgbColor(const ColorHelper::Rgb& c) {
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), 1.0f);
}
}  // namespace

EAGLView::EAGLView(int panel, QWidget* parent) : QWidget(parent), panel_(panel == 1 ? 1 : 0) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    followEditMode();
}

QRect EAGLView::curveBounds(int column, int row) {
    // A level byte is signed: the curves reach from 14.7 to 177.9 below the
    // row's top (levels of -128 and 127), plus half the widest line and the
    // antialiased edge.
    constexpr int kMargin = 4;
    return QRect(kCell * column - kMargin, kCell * row + 14 - kMargin, kCell + 2 * kMargin, 164 + 2 * kMargin);
}

bool EAGLView::updatePens() {
    // Kept between repaints (a pen is built on the heap); the display
    // preferences may change the colours and the width at any time.
    const float width = ColorHelper::lineThickness();
    const QColor rf = rgbColor(ColorHelper::colorForRF());
    const QColor audio = rgbColor(ColorHelper::colorForAudio());
    auto keep = [width](QPen& pen, const QColor& color) {
        if (pen.style() != Qt::NoPen && pen.color() == color && pen.widthF() == width) return false;
        pen = QPen(color, width);
        return true;
    };
    const bool rfChanged = keep(rfPen_, rf);
    const bool audioChanged = keep(audioPen_, audio);
    return rfChanged || audioChanged;
}

void EAGLView::setLevelCount(int n) { levelCount_ = std::clamp(n, 0, 128); }

int EAGLView::columns() const { return std::max(1, UserSettingsManager::sharedInstance().columns); }

void EAGLView::followEditMode() {
    // Outside edit mode the tiles under the overlay take the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents, !UserSettingsManager::sharedInstance().editMode);
}

void EAGLView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followEditMode();
    setFocus(Qt::OtherFocusReason);
}

void EAGLView::fillPoints(const Curves& curve, int k, std::array<QPointF, kSamples>& out) const {
    const int C = columns();
    const double left = kCell * (k % C);
    const double top = kCell * (k / C) + 32.0;
    const auto& samples = curve[size_t(k)];
    // Oldest first: from the ring's start to its end, then from its beginning.
    int i = 0;
    auto put = [&](int from, int to) {
        for (int j = from; j < to; ++j, ++i) {
            // Height above the panel's bottom is H - 128 r - 32 + 64 s; y runs down here.
            out[size_t(i)] = QPointF(left + kCell * double(i) / kSamples, top - 64.0 * samples[size_t(j)]);
        }
    };
    put(curveStart_, kSamples);
    put(0, curveStart_);
}

int EAGLView::fillLine(const Curves& curve, int k, std::array<QPointF, kSamples>& out) const {
    // A run of equal samples is one horizontal stroke: the points inside it
    // are dropped (an idle strip's curves become a few strokes instead of
    // 179 short ones; the pixels stay the same to the eye).
    fillPoints(curve, k, out);
    int n = 1;
    for (int i = 1; i < kSamples - 1; ++i) {
        if (out[size_t(i)].y() == out[size_t(n - 1)].y() && out[size_t(i + 1)].y() == out[size_t(i)].y()) continue;
        out[size_t(n++)] = out[size_t(i)];
    }
    out[size_t(n++)] = out[size_t(kSamples - 1)];
    return n;
}

QPolygonF EAGLView::points(const Curves& curve, int k) const {
    QPolygonF line;
    if (k < 0 || k >= 128) return line;
    std::array<QPointF, kSamples> pts;
    fillPoints(curve, k, pts);
    for (const QPointF& pt : pts) line << pt;
    return line;
}

QPolygonF EAGLView::audioPoints(int k) const { return points(curve_, k); }
QPolygonF EAGLView::rfPoints(int k) const { return points(rfCurve_, k); }

float EAGLView::audioSample(int k) const { return float(int8_t(levels[size_t(k)])) / 100.0f - 1.0f; }
float EAGLView::rfSample(int k) const { return float(int8_t(rfLevels[size_t(k)])) / 100.0f * 0.98f - 1.0f; }

void EAGLView::addSamples() {
    const size_t newest = size_t((curveStart_ + kSamples - 1) % kSamples);
    for (int k = 0; k < levelCount_; ++k) {
        const float a = audioSample(k);
        const float f = rfSample(k);
        auto& audio = curve_[size_t(k)];
        auto& rf = rfCurve_[size_t(k)];
        int16_t& same = steady_[size_t(k)];
        same = audio[newest] == a && rf[newest] == f ? int16_t(std::min(same + 1, kSamples + 1)) : int16_t(1);
        audio[size_t(curveStart_)] = a;
        rf[size_t(curveStart_)] = f;
    }
    curveStart_ = (curveStart_ + 1) % kSamples;
}

bool EAGLView::redrawChanged() {
    const int C = columns();
    const int n = std::clamp(ChannelStripManager::sharedInstance().levelCount(panel_), 0, 128);
    const bool pensChanged = updatePens();
    if (pensChanged || C != redrawColumns_ || n != redrawCount_ || !drawingEnabled_ || markersShown_) {
        redrawColumns_ = C;
        redrawCount_ = n;
        update();
        return true;
    }
    // A repaint draws the samples as they were before its own sample: a cell
    // whose curves held one value in the last repaint and still do (181
    // equal samples), and whose next sample is that value again, would be
    // drawn as the screen shows it already. It is left out, and so are the
    // tiles under it. The cells to repaint are asked for row by row, from
    // the first to the last of a row.
    const size_t newest = size_t((curveStart_ + kSamples - 1) % kSamples);
    for (int row = 0; row * C < n; ++row) {
        int first = -1, last = -1;
        for (int c = 0; c < C && row * C + c < n; ++c) {
            const size_t k = size_t(row * C + c);
            if (steady_[k] > kSamples && curve_[k][newest] == audioSample(int(k)) &&
                rfCurve_[k][newest] == rfSample(int(k)))
                continue;
            if (first < 0) first = c;
            last = c;
        }
        if (first >= 0) update(curveBounds(first, row).united(curveBounds(last, row)));
    }
    return true;
}

void EAGLView::paintEvent(QPaintEvent* event) {
    followEditMode();
    setLevelCount(ChannelStripManager::sharedInstance().levelCount(panel_));
    // Nothing is cleared: the overlay has no background of its own, so the
    // tiles show wherever it draws nothing.
    QPainter p(this);
    if (drawingEnabled_) {
        p.setRenderHint(QPainter::Antialiasing, true);
        updatePens();
        // Only the cells whose curves reach the area being repainted are
        // drawn (the panel is mostly scrolled out of view); every strip
        // still takes its sample below.
        const QRect exposed = event->rect();
        const int C = columns();
        // The curves go straight into the window's pixels where the painter
        // draws into an image (the backing store, a grab); QPainter strokes
        // them anywhere else.
        const CurveRenderer::Target target = CurveRenderer::targetOf(p);
        if (target.valid()) renderer_.setWidth(rfPen_.widthF() * target.scale);
        auto draw = [&](const Curves& curve, int k, const QPen& pen) {
            const int n = fillLine(curve, k, linePoints_);
            if (!target.valid()) {
                p.setPen(pen);
                p.drawPolyline(linePoints_.data(), n);
                return;
            }
            for (int i = 0; i < n; ++i) linePoints_[size_t(i)] = target.map(linePoints_[size_t(i)]);
            renderer_.draw(target, linePoints_.data(), n, pen.color().rgb());
        };
        for (int k = 0; k < levelCount_; ++k) {
            if (!exposed.intersects(curveBounds(k % C, k / C))) continue;
            draw(rfCurve_, k, rfPen_);
            draw(curve_, k, audioPen_);
        }
        addSamples();
    }
    if (markersShown_) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor half(255, 255, 255, 128);
        p.setPen(Qt::NoPen);
        p.setBrush(half);
        p.drawRoundedRect(sourceBox_, 10, 10);
        // The insertion marker: a white bar with a box the size of a cell.
        p.drawRoundedRect(QRect(divider_.x() - 64, divider_.y(), kCell, kCell), 10, 10);
        p.fillRect(divider_, Qt::white);
    }
}

int EAGLView::overallIndexAt(int row, int column) const {
    const int panel = ChannelStripManager::sharedInstance().panelIndex();
    return ChannelStripManager::overallIndex(columns() * row + column, panel);
}

void EAGLView::mousePressEvent(QMouseEvent* event) {
    if (!UserSettingsManager::sharedInstance().editMode) {
        QWidget::mousePressEvent(event);
        return;
    }
    setCursor(Qt::ClosedHandCursor);
    const QPointF p = event->position();
    const int c = int(p.x() / kCell);
    const int r = int(p.y() / kCell);
    const int count = ChannelStripManager::sharedInstance().count();
    startIndex_ = overallIndexAt(r, c);
    pressRow_ = r;
    if (startIndex_ >= count || c >= columns()) {
        startIndex_ = count;
        return;
    }
    if (!markersShown_) {
        markersShown_ = true;
        divider_ = QRect(kCell * c + 64, kCell * r, 2, kCell);
        sourceBox_ = QRect(kCell * c, kCell * r, kCell, kCell);
    }
    systemLog(QString::asprintf("Row %d, column %d", r, c));
    systemLog(QString::asprintf("mouse down at %f, %f", p.x(), height() - p.y()));
    update();
    event->accept();
}

void EAGLView::mouseMoveEvent(QMouseEvent* event) {
    if (!UserSettingsManager::sharedInstance().editMode || !markersShown_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setCursor(Qt::ClosedHandCursor);
    const QPointF p = event->position();
    const int r = int(p.y() / kCell);
    divider_ =
        QRect(kCell * std::min(int((p.x() + 64) / kCell), columns()) - 2, kCell * r, 3, kCell);
    update();
    event->accept();
}

void EAGLView::mouseReleaseEvent(QMouseEvent* event) {
    const bool hadMarkers = markersShown_;
    markersShown_ = false;
    update();
    if (!UserSettingsManager::sharedInstance().editMode) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    setCursor(Qt::PointingHandCursor);
    event->accept();
    const int count = ChannelStripManager::sharedInstance().count();
    if (!hadMarkers || startIndex_ < 0 || startIndex_ >= count) return;
    const QPointF p = event->position();
    const int r = int(p.y() / kCell);
    // A release right of the last column counts as in the last column (its
    // cell index would otherwise run into the next row).
    const int c = std::min(int(p.x() / kCell), columns() - 1);
    const int d0 = overallIndexAt(r, c);
    if (d0 == startIndex_) {
        // Released on the picked-up strip: that is a click on its tile.
        clickTile(startIndex_, p.toPoint());
        return;
    }
    const int b = overallIndexAt(r, std::min(int((p.x() + 64) / kCell), columns()));
    int n = startIndex_ < b ? b - 1 : b;
    if (n < 0) return;
    if (n >= count) n = count - 1;
    moveStrip(startIndex_, n);
}

void EAGLView::clickTile(int index, QPoint pos) {
    ChannelStripController* c = ChannelStripManager::sharedInstance().controllerAt(index);
    ChannelStrip* tile = c ? dynamic_cast<ChannelStrip*>(c->view()) : nullptr;
    if (!tile) return;
    Q_UNUSED(pos);
    const QPointF local(tile->width() / 2.0, tile->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, local, tile->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tile, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, tile->mapToGlobal(local), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tile, &release);
}

void EAGLView::moveStrip(int from, int to) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    ControllerList& list = csm.channelStripControllers();
    const int count = int(list.size());
    if (from < 0 || from >= count || to < 0 || to >= count) return;
    StripEditEngine& engine = StripEditEngine::current();
    auto strip = list[size_t(from)];
    engine.stopListening();
    std::vector<int64_t> oldOrder;
    for (const auto& c : list) oldOrder.push_back(c->csID());
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, strip);
    std::vector<int64_t> newOrder;
    for (const auto& c : list) newOrder.push_back(c->csID());
    LongBufferManager::sharedInstance().rearrangeLevels(oldOrder, newOrder);
    csm.updateChannels();
    engine.mapChannels();
    StripEdits::refreshClientSlots();
    csm.updateClients();
    StripEdits::postChannelStripsEdited();
    systemLog(QStringLiteral("Now exiting critical section"));
    engine.startListening();
}

void EAGLView::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    if (!settings.soloOn) return;
    // With solo mode on the arrow keys are the solo's: they never reach the
    // scroll area around the panel.
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) event->accept();
    if (settings.prevSoloIndex == -1) return;
    const int C = columns();
    int target = settings.prevSoloIndex;
    switch (event->key()) {
        case Qt::Key_Up:
            target -= C;
            break;
        case Qt::Key_Down:
            target += C;
            break;
        case Qt::Key_Left:
            target -= 1;
            break;
        case Qt::Key_Right:
            target += 1;
            break;
        default:
            return;
    }
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    const QString panel = csm.panelIndex() == 1 ? QStringLiteral("B") : QStringLiteral("A");
    const int n = ChannelStripManager::controllersInPanel(csm.channelStripControllers(), panel);
    if (target < 0 || target >= n) return;
    ChannelStripController* s =
        ChannelStripManager::controllerByIndexInPanel(csm.channelStripControllers(), target, panel);
    if (s && s->state().channelState() == 0) {
        NotificationCenter::defaultCenter().post(
            QStringLiteral("CSClicked"),
            {{QStringLiteral("index"), QVariant::fromValue<qint64>(s->csID())},
             {QStringLiteral("sender"), QStringLiteral("master")}});
        return;
    }
    settings.prevSoloIndex = target;
}

}  // namespace ks
