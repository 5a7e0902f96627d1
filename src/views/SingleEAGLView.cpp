/*
 * Paints one channel's history as a chart, level and antenna curves with alert marks and a
 * playback cursor, and starts playback of the past at the clicked place. The data comes from ring
 * buffers in a LongBufferManager; antennaLines() and marks() turn records into points in a -1 to 1
 * space with the oldest at the left, and drawChart() maps these to pixels for both the screen and
 * image(). A click sets the cursor and the delay from the same fraction of the width.
 * EKGScrollView wraps the chart in a scroll area and widens it by the zoom factor.
 */
#include "views/SingleEAGLView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <cmath>

#include "audio/CharRingBuffer.h"
#include "audio/KSAudioEngine.h"
#include "platform/LongAudioRingBuffer.h"
#include "audio/LongBufferManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace ks {

namespace {

QColor rgbColor(const ColorHelper::Rgb& c) {
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), 1.0f);
}

// Record i of n points, oldest first.
inline int recordAt(const CharRingBuffer& b, int i) {
    // bufferStart() is thus the newest record: with length 100 and start 98, i = 0 reads 99, i = 1
    // reads 0 and i = 99 reads 98.
    return (b.bufferStart() + 1 + i) % b.bufferLen();
}

}  // namespace

SingleEAGLView::SingleEAGLView(QWidget* parent, LongBufferManager* histories)
    : QWidget(parent), histories_(histories) {
    // At least 1, since drawChart() divides by the number of points.
    maxCurvePointNo_ = std::max(1, UserSettingsManager::sharedInstance().longRingBufLen);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LongBufferManager& SingleEAGLView::histories() const {
    // A manager given to the constructor is used without being owned, so it must outlive the view.
    return histories_ ? *histories_ : LongBufferManager::sharedInstance();
}

void SingleEAGLView::setChanIndex(int index) {
    chanIndex_ = index;
    update();
}

void SingleEAGLView::stopPlayback() {
    PlaybackManager::sharedInstance().setDelayInSamples(0);
    resetPlaybackCursor();
}

void SingleEAGLView::resetPlaybackCursor() {
    playbackCursor_ = 0.0f;
    background_ = Qt::black;
    update();
}

// Builds the curve of one antenna as separate pieces, broken where its value falls below -0.91.
// The first point after the break takes the other antenna's value, so the piece ends on the other
// curve. Own values 0.2, 0.1, -0.95, -0.95, 0.3 give a piece of three points, the third at the
// other antenna's height, and a new piece starting at the fifth.
std::vector<std::vector<QPointF>> SingleEAGLView::antennaLines(const CharRingBuffer& own,
                                                               const CharRingBuffer& other,
                                                               int chan, int n) {
    std::vector<std::vector<QPointF>> lines;
    const int8_t* a = own.row(chan);
    const int8_t* b = other.row(chan);
    if (!a || !b || n <= 0) return lines;
    bool open = false;
    for (int i = 0; i < n; ++i) {
        const double x = i / (n * 0.5) - 1.0;
        const int ra = recordAt(own, i % own.bufferLen());
        const int rb = recordAt(other, i % other.bufferLen());
        const double y = valueY(a[ra]);
        if (y >= -0.91) {
            if (!open) {
                lines.emplace_back();
                open = true;
            }
            lines.back().emplace_back(x, y);
        } else if (open) {
            lines.back().emplace_back(x, valueY(b[rb]));
            open = false;
        }
    }
    return lines;
}

// A run of warnings gives one mark at its first record, and only when the record before it had no
// alert; each marker record gives its own. None, warning, warning, marker, warning yields kind 1
// at the second record and kind 2 at the fourth.
std::vector<SingleEAGLView::Mark> SingleEAGLView::marks(const CharRingBuffer& alerts, int chan) {
    std::vector<Mark> out;
    const int8_t* row = alerts.row(chan);
    if (!row) return out;
    const int len = alerts.bufferLen();
    int8_t previous = 0;
    for (int i = 0; i < len; ++i) {
        const int8_t v = row[recordAt(alerts, i)];
        const float x = 2.0f * static_cast<float>(i) / static_cast<float>(len) - 1.0f;
        if (v == HistoryAlertWarning && previous == HistoryAlertNone)
            out.push_back({x, 1});
        else if (v == HistoryAlertMarker)
            out.push_back({x, 2});
        previous = v;
    }
    return out;
}

// Converts a cursor from 0 (oldest) to 1 (newest) into a delay in samples, with ten records to a
// second. The distance from the right edge is rounded down to a multiple of 4096 and 8192 is
// added, so the right edge gives 8192, not 0. At 48000 Hz and length 600 the total is 2880000:
// cursor 0.5 gives 1440000, then 1437696 + 8192 = 1445888, while cursor 0 would give 2887680 and
// is capped at 2880000 - 4096 = 2875904.
int32_t SingleEAGLView::playbackDelay(float cursor, float sampleRate, int longRingBufLen) {
    const float total = sampleRate * static_cast<float>(longRingBufLen) / 10.0f;
    const int32_t d = static_cast<int32_t>((1.0f - cursor) * total);
    const int32_t v = (d / 4096) * 4096 + 8192;
    if (static_cast<float>(v) > total) return static_cast<int32_t>(total - 4096.0f);
    return v;
}

void SingleEAGLView::mousePressEvent(QMouseEvent* event) {
    if (!audioHistoryAvailable_ || width() <= 0) return;
    // The strip whose past is played: the one this chart shows. A strip that
    // keeps no audio history any more plays nothing, nor does one whose csID
    // is 0 or negative (the monitor plays only positive ones): the chart then
    // stays live rather than look like a playback that is not heard.
    ChannelStripController* strip = ChannelStripManager::sharedInstance().controllerAt(chanIndex_);
    std::shared_ptr<LongAudioRingBuffer> history = strip ? strip->longBuffer() : nullptr;
    if (!strip || !strip->model().audioHistory() || !strip->audioAvailable() || !history ||
        history->length() <= 0 || strip->csID() <= 0) {
        if (strip && strip->csID() <= 0) systemLog(QStringLiteral("Playback refused: csID %1").arg(strip->csID()));
        stopPlayback();
        return;
    }
    playbackCursor_ = static_cast<float>(event->position().x()) / static_cast<float>(width());
    const int32_t delay = playbackDelay(
        playbackCursor_, static_cast<float>(KSAudioEngine::sharedInstance().sampleRate()),
        UserSettingsManager::sharedInstance().longRingBufLen);
    // The played strip is set first, then its history and the playback manager get the same delay.
    PlaybackManager& pm = PlaybackManager::sharedInstance();
    pm.setPlayedCSID(strip->csID());
    history->startPlayback(delay);
    pm.setDelayInSamples(delay);
    background_ = QColor::fromRgbF(0.15f, 0.0f, 0.0f, 1.0f);
    update();
    NotificationCenter::defaultCenter().post(QStringLiteral("PlaybackStarted"));
}

void SingleEAGLView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawChart(p, width(), height(), writingToImage_);
}

QImage SingleEAGLView::image() {
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    QImage img(w, h, QImage::Format_RGBA8888);
    writingToImage_ = true;
    {
        QPainter p(&img);
        drawChart(p, w, h, true);
    }
    writingToImage_ = false;
    return img;
}

void SingleEAGLView::drawChart(QPainter& p, int w, int h, bool opaque) {
    // WA_OpaquePaintEvent means Qt clears nothing beforehand, so the whole area is filled even
    // when no chart follows.
    p.fillRect(QRect(0, 0, w, h), opaque ? QColor(Qt::black) : background_);
    if (!drawingEnabled_ || chanIndex_ < 0 || chanIndex_ > 127 || w <= 0 || h <= 0) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    // Y points up in the chart and down in pixels: (0, 0.5) in 200 x 100 lands at (100, 25).
    const auto toPx = [w, h](double x, double y) {
        return QPointF((x + 1.0) * 0.5 * w, (1.0 - y) * 0.5 * h);
    };
    LongBufferManager& lbm = histories();
    const int n = maxCurvePointNo_;
    const float thickness = ColorHelper::lineThickness();

    // Audio level: one line, no gaps.
    {
        const CharRingBuffer& level = lbm.levelRingBuffer();
        const int8_t* row = level.row(chanIndex_);
        if (row) {
            QPolygonF line;
            line.reserve(n);
            for (int i = 0; i < n; ++i)
                line << toPx(i / (n * 0.5) - 1.0,
                             valueY(row[recordAt(level, i % level.bufferLen())]));
            p.setPen(QPen(rgbColor(ColorHelper::colorForAudio()), thickness));
            p.drawPolyline(line);
        }
    }
    // Antenna curves.
    const QColor colorA = rgbColor(ColorHelper::colorForRFA());
    const QColor colorB = rgbColor(ColorHelper::colorForRFB());
    const auto drawLines = [&](const std::vector<std::vector<QPointF>>& lines,
                               const QColor& color) {
        p.setPen(QPen(color, thickness));
        for (const auto& l : lines) {
            QPolygonF poly;
            for (const QPointF& pt : l) poly << toPx(pt.x(), pt.y());
            // A polyline of one point draws nothing; this case comes up when a piece opens at the
            // last record.
            if (poly.size() == 1)
                p.drawPoint(poly.front());
            else
                p.drawPolyline(poly);
        }
    };
    drawLines(antennaLines(lbm.rfALevelRingBuffer(), lbm.rfBLevelRingBuffer(), chanIndex_, n),
              colorA);
    drawLines(antennaLines(lbm.rfBLevelRingBuffer(), lbm.rfALevelRingBuffer(), chanIndex_, n),
              colorB);

    // Antenna bar: each point takes the colour set after the previous one.
    {
        const CharRingBuffer& div = lbm.rfDivLevelRingBuffer();
        const int8_t* row = div.row(chanIndex_);
        if (row) {
            const double y = toPx(0, -0.99).y();
            // Record i colours vertex i + 1, and the first vertex has colour B. Records 1, 1, 2
            // give vertices B, A, A, B: the first stretch fades from B to A, the second is plain
            // A, the third fades back to B.
            QColor current = colorB;
            QColor previousVertex;
            QPointF previousPoint;
            for (int i = 0; i < n; ++i) {
                const QPointF pt(toPx(i / (n * 0.5) - 1.0, -0.99).x(), y);
                const QColor vertex = current;
                if (i > 0) {
                    QPen pen(vertex, 4.0);
                    if (vertex != previousVertex) {
                        QLinearGradient g(previousPoint, pt);
                        g.setColorAt(0, previousVertex);
                        g.setColorAt(1, vertex);
                        pen.setBrush(g);
                    }
                    p.setPen(pen);
                    p.drawLine(previousPoint, pt);
                }
                previousPoint = pt;
                previousVertex = vertex;
                switch (row[recordAt(div, i % div.bufferLen())]) {
                    case 0:
                        current = Qt::black;
                        break;
                    case 1:
                        current = colorA;
                        break;
                    case 2:
                        current = colorB;
                        break;
                    case 3:
                        current = Qt::white;
                        break;
                    default:
                        break;
                }
            }
        }
    }
    // Playback cursor.
    {
        const double x = 2.0 * playbackCursor_ - 1.0;
        p.setPen(QPen(Qt::red, 3.0));
        p.drawLine(toPx(x, -1.0), toPx(x, 1.0));
    }
    // Marks: dashed, 8 pixels on and 8 off.
    {
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen red(Qt::red, 2.0);
        // Dashes are counted in pen widths, so 4 at width 2 makes 8 pixels.
        red.setDashPattern({4.0, 4.0});
        QPen blue(Qt::blue, 2.0);
        blue.setDashPattern({4.0, 4.0});
        for (const Mark& m : marks(lbm.alertRingBuffer(), chanIndex_)) {
            p.setPen(m.kind == 1 ? red : blue);
            p.drawLine(toPx(m.x, -0.9), toPx(m.x, 1.0));
        }
    }
}

// ---------------------------------------------------------------- scroll view

EKGScrollView::EKGScrollView(QWidget* parent, LongBufferManager* histories) : QScrollArea(parent) {
    document_ = new QWidget();
    document_->setGeometry(rect());
    ekg_ = new SingleEAGLView(document_, histories);
    ekg_->setGeometry(rect());
    // The scroll area takes ownership of the document, and the chart is its child, so neither is
    // deleted by hand.
    setWidget(document_);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setStyleSheet(QStringLiteral("QScrollArea { background: black; }"));
}

void EKGScrollView::updateScrollContent(float zoom) {
    zoomValue_ = zoom;
    // The viewport leaves out the scroll bars, so the height fits without vertical scrolling; a
    // viewport 400 wide at zoom 2.5 gives a chart 1000 wide.
    const QSize content = viewport()->size();
    const int w = static_cast<int>(static_cast<float>(content.width()) * zoom);
    const int h = content.height();
    ekg_->setGeometry(0, 0, w, h);
    document_->setGeometry(0, 0, w, h);
    document_->resize(w, h);
    ekg_->reinit();
}

// Shows the newest records, which lie at the right; the maximum follows the document's width, so
// call it after updateScrollContent().
void EKGScrollView::goToEnd() { horizontalScrollBar()->setValue(horizontalScrollBar()->maximum()); }

}  // namespace ks
