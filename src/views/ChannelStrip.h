#pragma once
// The 128 × 128 tile of one channel strip: name band in the strip's group
// colour, input number, transmitter battery (percent or time, with a small
// meter), antenna letters, link-quality bar, performer picture, warning
// background and a border that shows the solo state.
//
// The tile holds no model data: the strip's controller and the strip manager
// push every value in through the setters. Clicks become the notifications
// "CSClicked" and "CSLongClicked" ({"index": csID, "sender": "master"}) and
// "CSDoubleClicked" ({"index": overall index}).
//
// Frames are kept in the tile's layout coordinates: origin at the
// tile's lower-left corner, y growing upward; painting converts.

#include "core/StripTile.h"
#include "views/CSBackground.h"
#include "views/QualityLayer.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

namespace ks {

class ChannelStrip : public CSBackground, public StripTile {
    Q_OBJECT
public:
    explicit ChannelStrip(QWidget* parent = nullptr);
    QWidget* widget() override { return this; }

    // --- Fed by the core model ---
    void setTitle(const QString& title) override;
    void setInputChannel(int input) override;  // 0-based; shows input + 1
    void setAlternativeInputText(const QString& text) override;
    void setChannelColor(const QColor& color) override;
    void setImage(const QImage& image) override;  // null image clears
    // WarningCode 0..3: dims or restores the picture, then the background.
    void setChannelState(uint64_t warningCode) override;
    // Percent 0..100 (more is drawn as 100); −1 not reported ("?"); −2 and
    // below an empty transmitter battery, drawn as 0 %.
    void setBatteryPower(int percent) override;
    void setBatteryMinutes(int minutes) override;
    void setTimeAdded(bool added) override;
    void setAntennaData(const QString& antennas) override;  // letters of the active antennas, "A".."D"
    void setQuality(int quality) override;                  // 0..5 (more is drawn as 5)
    void setRecording(int recording) override;
    // No receiver: hides the battery display and empties the antenna cells.
    void removeWireless() override;
    // Border by the strip's solo state: 0 off, 1 active, 2 hard, 3 group hard, 4 automatic.
    void updateAppearance(int channelState) override;
    // Lays the tile out again after the flip setting changed.
    void redraw();
    // Opacity of the whole tile (dimmed while the strip has no signal).
    void setTileOpacity(double opacity) override;

    // --- Identity used by the click notifications ---
    void setCsID(int64_t csID) override { csID_ = csID; }
    void clearCsID() { csID_.reset(); }
    std::optional<int64_t> csID() const { return csID_; }
    void setOverallIndex(int index) override { overallIndex_ = index; }
    int overallIndex() const { return overallIndex_; }
    // Called for a Shift-click (resets the strip's warnings).
    void setWarningResetHandler(std::function<void()> handler) { resetHandler_ = std::move(handler); }

    static QString minsToString(int minutes);
    QRectF getBatteryMeterFrame() const;

    // --- Read back (tests, client mirrors) ---
    QString title() const { return title_; }
    qreal titleFontSize() const { return titleFontSize_; }
    QRectF titleFrame() const;
    QColor titleColor() const { return titleColor_; }
    QColor bandColor() const { return bandColor_; }
    QString inputText() const { return inputText_; }
    qreal inputFontSize() const { return inputFontSize_; }
    QString batteryText() const { return batText_; }
    int batVal() const { return batVal_; }
    int minutes() const { return minutes_; }
    bool timeAdded() const { return timeAdded_; }
    bool batteryShown() const { return batLayerAdded_; }
    QRectF batteryMeterFrame() const { return meterFrame_; }
    QColor batteryMeterColor() const { return meterColor_; }
    QString antennaText(int cell) const { return cell == 0 ? antText_[0] : antText_[1]; }
    QColor antennaColor(int cell) const { return cell == 0 ? antColor_[0] : antColor_[1]; }
    int currentQuality() const { return currentQuality_; }
    const QualityLayer& qualityLayer() const { return quality_; }
    double pictureOpacity() const { return pictureOpacity_; }
    bool hasPicture() const { return !picture_.isNull(); }
    QColor borderColor() const { return borderColor_; }
    int borderWidth() const { return borderWidth_; }
    double tileOpacity() const { return tileOpacity_; }
    bool longClickPending() const { return longClickTimer_.isActive(); }

    // Frames of the text cells (lower-left origin).
    QRectF inputFrame() const;
    QRectF batteryTextFrame() const;
    QRectF antennaFrame(int cell) const;
    QRectF bandFrame() const;
    static QRectF pictureFrame() { return QRectF(0, 27, 128, 101); }
    // A frame given with lower-left origin, in the widget's own coordinates.
    QRectF toView(const QRectF& frame) const;

    static QColor activeBorderColor() { return QColor::fromRgbF(27 / 255.0f, 1.0f, 88 / 255.0f, 1.0f); }
    static QColor autoSoloBorderColor() { return QColor::fromRgbF(27 / 255.0f, 1.0f, 88 / 255.0f, 0.5f); }
    static QColor meterGreen() { return QColor(40, 210, 60); }
    static QColor meterRed() { return QColor(235, 30, 30); }
    static QColor antennaDim() { return QColor::fromRgbF(1 / 3.0f, 1 / 3.0f, 1 / 3.0f); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintTile(QPainter& p);
    // What the tile's drawing is made of (the background and the quality bar
    // have setters that compare already); a setter draws the tile again
    // only when this changed.
    using Look = std::tuple<QString, qreal, qreal, QColor, QColor, QString, qreal, QString, QString, QColor, QColor,
                            qreal, QString, bool, QRectF, QColor, qint64, qint64, double, QColor, int, bool>;
    Look look() const;
    void changedFrom(const Look& before);
    void longClicked();
    void showBattery();
    void hideBattery();
    void postLongClick();
    qreal yT() const;

    // Texts and their looks
    QString title_;
    qreal titleFontSize_ = 18;
    qreal titleHeight_ = 27;
    QColor titleColor_ = Qt::black;
    QColor bandColor_;
    QString inputText_;
    qreal inputFontSize_ = 16;
    QString antText_[2];
    QColor antColor_[2] = {Qt::white, Qt::white};
    qreal antFontSize_ = 11;
    QString batText_;

    // Battery
    bool batLayerAdded_ = false;
    bool timeAdded_ = false;
    int batVal_ = 0;
    int minutes_ = -1;
    QRectF meterFrame_;
    QColor meterColor_;
    QImage batOverlay_;

    // Picture, quality, border
    QImage picture_;
    double pictureOpacity_ = 0.2;
    int currentQuality_ = 0;
    QualityLayer quality_;
    QColor borderColor_ = Qt::transparent;
    int borderWidth_ = 2;
    double tileOpacity_ = 1.0;

    // Gestures
    std::optional<int64_t> csID_;
    int overallIndex_ = -1;
    std::function<void()> resetHandler_;
    double downTime_ = 0;
    double lastUp_ = 0;
    bool pressed_ = false;
    bool longClickDone_ = false;
    QTimer longClickTimer_;

    // The tile as last drawn (premultiplied, at the screen's pixel ratio).
    QImage layer_;
};

}  // namespace ks
