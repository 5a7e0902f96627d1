#pragma once
// The level-history overlay of one panel: over every strip's 128-point cell
// it draws two rolling curves of the last 180 repaints, the strip's RF level
// and, on top, its audio level. It lies over the panel's tiles and stays
// transparent where it draws nothing. The level routing writes the level bytes
// (LevelOverview); every 0.05 s the strip manager asks for a repaint of the
// cells whose curves change (a cell holding one level all along looks the
// same after a step, and so do the tiles under it), and each repaint adds
// one sample per strip.
//
// In edit mode a strip is dragged to another place in the strip list (the
// engine stopped around the change); a press released on the same cell is
// handed to the tile as a click. Outside edit mode mouse events go straight
// to the tiles. With solo mode on, the arrow keys move the solo to a
// neighbouring strip.
//
// Main thread only.

#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>

#include "core/LevelOverview.h"
#include "views/CurveRenderer.h"

namespace ks {

class EAGLView : public QWidget, public LevelOverview {
    Q_OBJECT
public:
    static constexpr int kSamples = 180;
    static constexpr int kCell = 128;

    // panel: 0 for panel "A", 1 for panel "B"; the strip count follows the
    // strip manager's count of that panel at every repaint.
    explicit EAGLView(int panel, QWidget* parent = nullptr);
    int panel() const { return panel_; }

    int levelCount() const { return levelCount_; }
    void setLevelCount(int n);
    int curveStart() const { return curveStart_; }
    void reinit() { update(); }
    void levelsUpdated() override {}
    // The 20-a-second redraw: asks to repaint only the cells whose curves
    // will look different (every cell after a change of the strip count,
    // the columns or the pens).
    bool redrawChanged() override;

    // The 180 points of panel position k from the stored samples, oldest at
    // the cell's left edge, in widget coordinates (y down).
    QPolygonF audioPoints(int k) const;
    QPolygonF rfPoints(int k) const;
    // Stores one new sample per strip from the level bytes and advances the
    // ring (what every repaint does after drawing).
    void addSamples();

    // Where the two curves of the cell in that column and row may draw, at
    // any line width (what a repaint of that cell covers).
    static QRect curveBounds(int column, int row);

    bool markersShown() const { return markersShown_; }
    QRect dividerRect() const { return divider_; }
    QRect sourceBoxRect() const { return sourceBox_; }

    // Moves the strip at overall index from to index to, with the engine
    // stopped around the change (the drag's apply sequence).
    static void moveStrip(int from, int to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int columns() const;
    int overallIndexAt(int row, int column) const;
    void followEditMode();
    void clickTile(int index, QPoint pos);
    using Curves = std::array<std::array<float, kSamples>, 128>;
    QPolygonF points(const Curves& curve, int k) const;
    void fillPoints(const Curves& curve, int k, std::array<QPointF, kSamples>& out) const;
    // The points a repaint strokes for that curve (runs of equal samples
    // joined); returns how many.
    int fillLine(const Curves& curve, int k, std::array<QPointF, kSamples>& out) const;
    // Returns whether a pen changed.
    bool updatePens();
    // Strip k's next samples from the level bytes.
    float audioSample(int k) const;
    float rfSample(int k) const;

    Curves curve_{};
    Curves rfCurve_{};
    std::array<QPointF, kSamples> linePoints_{};  // one line's points, reused by every repaint
    CurveRenderer renderer_;  // draws the curves into the window's pixels
    // Per strip: how many of the newest samples (both curves) are equal, up
    // to one more than the trace holds.
    std::array<int16_t, 128> steady_{};
    int redrawColumns_ = -1;
    int redrawCount_ = -1;
    QPen rfPen_{Qt::NoPen};
    QPen audioPen_{Qt::NoPen};
    int panel_ = 0;
    int curveStart_ = 0;
    int levelCount_ = 0;
    bool drawingEnabled_ = true;
    int startIndex_ = -1;
    int pressRow_ = 0;
    bool markersShown_ = false;
    QRect divider_;
    QRect sourceBox_;
};

}  // namespace ks
