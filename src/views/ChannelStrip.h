#pragma once
// The 128 × 128 tile of one channel strip. (Placeholder interface: the full
// tile is being built; the core model drives it only through these setters.)

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace ks {

class ChannelStripState;

class ChannelStrip : public QWidget {
    Q_OBJECT
public:
    explicit ChannelStrip(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setInputChannel(int input);  // 0-based
    void setAlternativeInputText(const QString& text);
    void setChannelColor(const QColor& color);
    void setImage(const QImage& image);  // null image clears
    void setChannelState(uint64_t warningCode);
    void setBatteryPower(int percent);
    void setBatteryMinutes(int minutes);
    void setTimeAdded(bool added);
    void setAntennaData(const QString& antennas);
    void setQuality(int quality);
    void setRecording(int recording);
    void removeWireless();
    void updateAppearance(const ChannelStripState& state);
    void redraw();
};

}  // namespace ks
