#pragma once
// The load-meter window: three bars showing how busy the audio processing
// is, refreshed every 0.5 s while the window is on screen.

#include <QWidget>

#include <functional>

class QProgressBar;
class QTimer;

namespace ks {

// The load figures, each a fraction of the time budget (1.0 = all of it).
struct LoadFigures {
    float mix = 0;     // input callback, mean since the last reset
    float stream = 0;  // last client-stream timer tick
    float scpUI = 0;   // last level and audio-check timer tick
};
using LoadFigureSource = std::function<LoadFigures()>;

class PerformanceViewController : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceViewController(LoadFigureSource figures, QWidget* parent = nullptr);

    QProgressBar* audio() const { return audio_; }
    QProgressBar* stream() const { return stream_; }
    QProgressBar* scp() const { return scp_; }
    bool isRefreshing() const;
    // One refresh: the bars take the current figures.
    void refresh();

    static constexpr int kRefreshMs = 500;
    // Bar units per 1.0 of load.
    static constexpr int kScale = 1000;
    // A figure as bar units: 0 to kScale, above 1.0 a full bar, NaN an empty one.
    static int barValue(float fraction);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LoadFigureSource figures_;
    QProgressBar* audio_ = nullptr;
    QProgressBar* stream_ = nullptr;
    QProgressBar* scp_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace ks
