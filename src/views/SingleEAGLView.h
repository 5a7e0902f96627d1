#pragma once
// The history chart of one strip: the last 300 s of its audio level, the
// radio level of each antenna, a bar of the antenna in use and the warning and
// marker marks, read from the level histories on every repaint (nothing is
// cached). A click starts playback of the strip's past audio on the monitor
// pair and leaves a red cursor where it was. EKGScrollView holds the chart
// and stretches it by a zoom factor of 1 to 8.
//
// Chart coordinates run from -1 (left, bottom) to +1 (right, top).
// Main thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace ks {

class CharRingBuffer;
class LongBufferManager;

class SingleEAGLView : public QWidget {
    Q_OBJECT
public:
    // histories: the level-history manager to read (the program's when null).
    explicit SingleEAGLView(QWidget* parent = nullptr, LongBufferManager* histories = nullptr);

    void setChanIndex(int index);
    int getChanIndex() const { return chanIndex_; }
    void setAudioHistoryAvailable(bool on) { audioHistoryAvailable_ = on; }
    bool audioHistoryAvailable() const { return audioHistoryAvailable_; }
    void setDrawingEnabled(bool on) { drawingEnabled_ = on; }
    bool drawingEnabled() const { return drawingEnabled_; }
    float playbackCursor() const { return playbackCursor_; }
    QColor backgroundColor() const { return background_; }
    int maxCurvePointNo() const { return maxCurvePointNo_; }

    // The monitor plays live again; cursor to the left edge, background black.
    void stopPlayback();
    // Cursor to the left edge, background black; playback is left alone.
    void resetPlaybackCursor();
    void reinit() { update(); }
    // The chart on opaque black, w x h pixels of the view's size.
    QImage image();

    // ---- the chart's geometry (chart coordinates) ----
    // A record value's height: (2 v / 100 - 1) * 0.9.
    static double valueY(int v) { return (2.0 * v / 100.0 - 1.0) * 0.9; }
    // The lines of one antenna's curve over n points read oldest first; a
    // missing reading (below -0.91) ends the open line with one point at the
    // other antenna's height.
    static std::vector<std::vector<QPointF>> antennaLines(const CharRingBuffer& own,
                                                          const CharRingBuffer& other, int chan,
                                                          int n);
    struct Mark {
        double x;
        int kind;  // 1 warning (red), 2 marker (blue)
    };
    // One warning mark at the start of each run of warning records, one
    // marker mark per marker record.
    static std::vector<Mark> marks(const CharRingBuffer& alerts, int chan);
    // The playback delay in samples for a click at cursor (0..1 of the width).
    static int32_t playbackDelay(float cursor, float sampleRate, int longRingBufLen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void drawChart(QPainter& p, int w, int h, bool opaque);
    LongBufferManager& histories() const;

    LongBufferManager* histories_ = nullptr;
    int chanIndex_ = 0;
    float playbackCursor_ = 0.0f;
    bool audioHistoryAvailable_ = false;
    bool drawingEnabled_ = true;
    int maxCurvePointNo_ = 3000;
    bool writingToImage_ = false;
    QColor background_ = Qt::black;
};

class EKGScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit EKGScrollView(QWidget* parent = nullptr, LongBufferManager* histories = nullptr);
    SingleEAGLView* ekg() const { return ekg_; }
    float zoomValue() const { return zoomValue_; }
    // The chart becomes zoom times as wide as the visible area.
    void updateScrollContent(float zoom);
    // Scrolls to the newest end of the chart.
    void goToEnd();

private:
    QWidget* document_ = nullptr;
    SingleEAGLView* ekg_ = nullptr;
    float zoomValue_ = 1.0f;
};

}  // namespace ks
