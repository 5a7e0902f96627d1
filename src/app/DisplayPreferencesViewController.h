#pragma once
// The display preferences panel: the level-history curve colours, the tile
// border colour and width, the curve line thickness, what a tile's title
// shows, the picture opacity and the flipped tile layout. Filled from the
// stored values each time it is shown; everything is stored each time it
// leaves the screen (Cancel included).

#include <QColor>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;

namespace ks {

class DisplayPreferencesViewController : public QWidget {
    Q_OBJECT
public:
    explicit DisplayPreferencesViewController(QWidget* parent = nullptr);

    void fill();
    // The save step: colours and thickness to their keys, the settings stored,
    // the tiles refreshed, "ChatButtonsChanged" posted.
    void save();
    // Built-in colours and thickness, border 2, no flip.
    void resetToDefaults();

    // A colour well: a swatch button that opens the colour dialog.
    QColor wellColor(int well) const;
    void setWellColor(int well, const QColor& color);

    static constexpr int kWellCount = 5;
    static constexpr int kBorderEntries = 4;
    static const char* const kColorKeys[kWellCount];

    QPushButton* wells[kWellCount] = {};
    QComboBox* lineThickness = nullptr;
    QComboBox* channelStripBorderWidth = nullptr;
    QComboBox* titleShow = nullptr;
    QSlider* playerOpacity = nullptr;
    QCheckBox* flipChannelStripLabels = nullptr;

signals:
    void closeRequested();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void fillColors();
    QColor colors_[kWellCount];
};

}  // namespace ks
