#pragma once
// One job: the once-a-second warnings tick. Runs the desk's warning
// evaluation, shows the processing load and the alarm in the header, and
// writes the receiver line of the open performer window.

#include <QObject>

#include <functional>

class QTimer;

namespace ks {

class SecondaryWindows;
class ViewController;

class WarningsController : public QObject {
public:
    // The header is main's; the performer window is asked of windows.
    WarningsController(ViewController& main, SecondaryWindows& windows);

    // Starts the tick (made on the first call); it runs until the program ends.
    void startTimer();
    void updateWarnings();
    QTimer* warningsTimer() const { return warningsTimer_; }
    // Where the tick reads the load (the load meter's by default).
    void setLoadSource(std::function<int()> source) { loadSource_ = std::move(source); }

private:
    ViewController& main_;
    SecondaryWindows& windows_;
    QTimer* warningsTimer_ = nullptr;
    std::function<int()> loadSource_;
};

}  // namespace ks
