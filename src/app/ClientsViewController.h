#pragma once
// The client output routing dialog: the operator picks a stereo pair of the
// output device for each of the four client slots and for the desk's own
// monitor. A slot with a pair hears its own mix there. The choices are kept
// at once and the engine's output map is rebuilt when the dialog closes,
// however it closes: Close, Esc, the window's close button.

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QPushButton;

namespace ks {

class KSAudioEngine;
class RemoteClientManager;

class ClientsViewController : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMonitorSegment = 4;

    ClientsViewController(KSAudioEngine& engine, RemoteClientManager& clientSlots, QWidget* parent = nullptr);

    // Segments 0 to 3: client slots 0 to 3; segment 4: the monitor pair.
    QButtonGroup* segmentedControl() const { return segments_; }
    QComboBox* outputControl() const { return outputs_; }
    QPushButton* closeButton() const { return close_; }
    int selectedSegment() const;

    // Item i >= 1 is the pair (2i - 1, 2i) counted from 1; item 0 is "None".
    static int itemForClientOutput(int audioOutput) { return audioOutput < 0 ? 0 : audioOutput / 2 + 1; }
    static int clientOutputForItem(int item) { return item <= 0 ? -1 : 2 * item - 1; }
    static int itemForMonitor(int outputChannel) { return outputChannel / 2 + 1; }
    static int monitorForItem(int item) { return 2 * item - 2; }

    void segmentedChanged(int segment);
    void outputChanged(int item);
    // Closes; the closing rebuilds the output map and hands it to the engine.
    void closeClicked();

    // Every way of closing ends here: the choices are applied, then the dialog goes.
    void done(int result) override;

private:
    void applyRouting();

    KSAudioEngine& engine_;
    RemoteClientManager& slots_;
    QButtonGroup* segments_ = nullptr;
    QComboBox* outputs_ = nullptr;
    QPushButton* close_ = nullptr;
    bool filling_ = false;
};

}  // namespace ks
