#pragma once
// Base view of a channel strip tile: fills the tile with the background of the
// warning it shows (none, SCP, battery, RF), in the normal or flipped layout.

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace ks {

class CSBackground : public QWidget {
    Q_OBJECT
public:
    explicit CSBackground(QWidget* parent = nullptr);

    // Reads the flip setting again and reloads the four backgrounds of that
    // layout; the stored warning code picks the one shown. No repaint.
    void updateImages();
    // WarningCode 0 none, 1 SCP, 2 battery, 3 RF. A code of 4 or more is
    // stored but keeps the picture; the same code again does nothing.
    void setChannelState(uint64_t code);
    uint64_t channelState() const { return channelState_; }

    bool flipped() const { return flipped_; }
    // Name of the background painted now (e.g. "error_low_rf_flipped.png").
    QString currentImageName() const { return currentName_; }
    // How often this view asked to be repainted.
    int repaintRequests() const { return repaintRequests_; }

    static QString imageName(uint64_t code, bool flipped);  // empty for codes above 3

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintBackground(QPainter& p, const QRect& area) const;
    void requestRepaint();
    // Something the tile shows changed: a view that keeps its drawing draws
    // it again at the next repaint.
    void contentChanged() {
        contentChanged_ = true;
        update();
    }

    bool flipped_ = false;
    bool contentChanged_ = true;

private:
    void pointAt(uint64_t code);

    QImage images_[4];
    QImage current_;
    QString currentName_;
    uint64_t channelState_ = 0;
    int repaintRequests_ = 0;
};

}  // namespace ks
