#pragma once
// The performer window. Viewer mode (opened by the main window on a strip):
// the strip's performer read-only, the strip's 300 s history chart with zoom,
// time labels, playback of the past from a click into the chart, back to live
// and the history export. Editor mode (opened by the performer list window):
// name, role, comments and picture of one performer to add or edit.
// Main thread only.

#include "app/SecondaryWindows.h"

#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace ks {

class ChannelStripController;
class Player;
class DragDropImageView;
class EKGScrollView;
class LockView;

class PlayerViewController : public QWidget, public PerformerWindowLink {
    Q_OBJECT
public:
    static constexpr const char* kEmptyNameText = "Real name can't be empty";
    static constexpr const char* kDuplicateText =
        "You already have %1 as %2. Either real name or role name must be different";
    static constexpr const char* kAutosaveName = "playerWindowAutoSave8";

    explicit PlayerViewController(QWidget* parent = nullptr);
    ~PlayerViewController() override;

    // Set before the window is shown. The positions are read once: the
    // window keeps the strip and the performer record themselves.
    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }
    void setChannelIndex(int c) { controller_ = stripAt(c); }
    // The performer at position p of the list; -1 (or none there): a new one.
    void setPlayerIndex(int p);
    // The record edited or shown; null for a new performer.
    const std::shared_ptr<Player>& player() const { return player_; }

    // PerformerWindowLink: the strip's position in the main list now, -1
    // once it has left the list.
    bool isClosed() const override { return isClosed_; }
    int channelIndex() const override;
    void setReceiverLine(const QString& text) override;

    // The played strip, the title and the legend colours for strip position c.
    void updateTitle(int c);
    // Retargets an open window to performer p on strip c.
    void updatePlayer(int p, int c);
    void lock(bool on);

    // ---- actions ----
    void okClicked();
    void cancelClicked();
    void browseClicked();
    void exportClicked();
    void backToLiveClicked();
    void showHideClicked();
    void horizontalZoomChanged();
    void followRealTimeChanged();
    void drawChannels();
    void flash();
    void startPlayback();
    void channelStripsEdited();
    // The performer list lost records or was read in: an edited record that
    // left it becomes a new performer, keeping what was typed.
    void playerListChanged();

    // "PLAYING BACK ..." for a delay in samples at the rate.
    static QString playbackText(int32_t delayInSamples, int sampleRate);
    // The left, middle and right time labels for the visible part x..x+width
    // of a document W wide, with a level history of longRingBufLen records.
    static QStringList timeLabels(float x, float width, float documentWidth, int longRingBufLen);

    // ---- what tests and the main window look at ----
    EKGScrollView* scrollView() const { return scrollView_; }
    DragDropImageView* imageView() const { return imageView_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* roleField() const { return roleName_; }
    QPlainTextEdit* commentsView() const { return comments2_; }
    QLabel* battery() const { return battery_; }
    QLabel* leftLabel() const { return leftLabel_; }
    QLabel* middleLabel() const { return middleLabel_; }
    QLabel* rightLabel() const { return rightLabel_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* backToLiveButton() const { return backToLiveButton_; }
    QPushButton* showHideButton() const { return showHidePlayer_; }
    QSlider* zoomSlider() const { return horizontalZoom_; }
    QPushButton* followButton() const { return followRealTime_; }
    bool showingActor() const { return showingActor_; }
    float zoom() const;
    // True while the window is being resized (redraws pause).
    bool resizing() const { return resizing_; }
    // The quiet time after the last resize event that ends a resize.
    static constexpr int kResizeSettleMs = 150;
    // A pinch changes the zoom by this much per event, within 1 to 8.
    static constexpr double kPinchStep = 0.03;
    // A pinch on the touchpad: positive magnification zooms in.
    void magnify(double magnification);

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildViews();
    void setViews();
    void setButtons();
    void fillPerformer(const Player& player);
    void clearPerformer();
    void showActor(bool s);
    void layoutChart();
    std::shared_ptr<ChannelStripController> stripAt(int c) const;
    // The held strip while it is in the main list.
    std::shared_ptr<ChannelStripController> strip() const;
    void showRecord();
    void setBatteryColor(const QColor& c);

    bool readOnly_ = false;
    std::shared_ptr<Player> player_;
    std::weak_ptr<ChannelStripController> controller_;
    bool isClosed_ = false;
    bool appeared_ = false;
    bool showingActor_ = false;
    unsigned flashCounter_ = 0;
    bool playerTriggered_ = false;
    bool resizing_ = false;
    QTimer* resizeEnd_ = nullptr;
    void resizeEnded();

    QTimer* timer_ = nullptr;
    QTimer* flashTimer_ = nullptr;
    LockView* lockView_ = nullptr;
    QWidget* performerFields_ = nullptr;  // picture, name, role and their captions
    QWidget* viewerOnly_ = nullptr;
    QWidget* dataView_ = nullptr;
    QLabel* labels_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* roleName_ = nullptr;
    QPlainTextEdit* comments2_ = nullptr;
    DragDropImageView* imageView_ = nullptr;
    QLabel* audioLabel_ = nullptr;
    QLabel* antennaALabel_ = nullptr;
    QLabel* antennaBLabel_ = nullptr;
    QLabel* battery_ = nullptr;
    EKGScrollView* scrollView_ = nullptr;
    QSlider* horizontalZoom_ = nullptr;
    QPushButton* followRealTime_ = nullptr;
    QLabel* leftLabel_ = nullptr;
    QLabel* middleLabel_ = nullptr;
    QLabel* rightLabel_ = nullptr;
    QPushButton* showHidePlayer_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* backToLiveButton_ = nullptr;
};

}  // namespace ks
