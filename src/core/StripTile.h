#pragma once
// What the strip model sees of the widgets that show it: a strip controller
// owns exactly one tile, the strip manager owns the eight desk group buttons.
// The widgets live in the views folder; the application installs the
// factories (without them, and without a widget application, no tile exists).

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace ks {

class StripTile {
public:
    virtual ~StripTile() = default;
    // The widget itself (placement, parent, visibility).
    virtual QWidget* widget() = 0;

    virtual void setCsID(int64_t csID) = 0;
    virtual void setOverallIndex(int index) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setInputChannel(int input) = 0;
    virtual void setAlternativeInputText(const QString& text) = 0;
    virtual void setChannelColor(const QColor& color) = 0;
    virtual void setImage(const QImage& image) = 0;
    virtual void updateAppearance(int channelState) = 0;
    virtual void setChannelState(uint64_t warningCode) = 0;
    virtual void setBatteryPower(int percent) = 0;
    virtual void setBatteryMinutes(int minutes) = 0;
    virtual void setTimeAdded(bool added) = 0;
    virtual void setAntennaData(const QString& antennas) = 0;
    virtual void setQuality(int quality) = 0;
    virtual void setRecording(int recording) = 0;
    virtual void removeWireless() = 0;
    virtual void setTileOpacity(double opacity) = 0;

    // Makes a new tile (owned by the caller); null when none is installed.
    using Factory = std::function<StripTile*()>;
    static void setFactory(Factory f);
    static StripTile* create();
};

class DeskGroupButton {
public:
    virtual ~DeskGroupButton() = default;
    virtual QWidget* widget() = 0;
    virtual void setState(uint64_t state) = 0;
    virtual void setColor(const QColor& color) = 0;
    virtual void setGroupName(const QString& name) = 0;

    // Makes the button of a group (1 to 8) as a child of parent.
    using Factory = std::function<DeskGroupButton*(const QString& name, const QColor& color, const QRectF& frame,
                                                   int group, QWidget* parent)>;
    static void setFactory(Factory f);
    static DeskGroupButton* create(const QString& name, const QColor& color, const QRectF& frame, int group,
                                   QWidget* parent);
};

}  // namespace ks
