/*
 * Polls a load source and shows its three figures as bars. Showing the window refreshes at once
 * and starts the timer, each tick runs refresh(), and hiding stops the timer, so a hidden window
 * does not poll by itself. The source is handed in, which keeps this code free of the audio
 * engine.
 */
#include "app/PerformanceViewController.h"

#include "views/Fonts.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace ks {

PerformanceViewController::PerformanceViewController(LoadFigureSource figures, QWidget* parent)
    : QWidget(parent, Qt::Window), figures_(std::move(figures)) {
    setWindowTitle("Audio Processing Load");
    setObjectName("loadMeterWindow");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 16, 18, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    auto makeRow = [&](int row, const QString& title, const QString& hint) {
        auto* label = new QLabel(title, this);
        label->setFont(fonts::roboto(13));
        label->setToolTip(hint);
        auto* bar = new QProgressBar(this);
        // With 1000 units the bar moves in steps of 0.1 %, though the text shows whole percents:
        // 256 units read "25 %".
        bar->setRange(0, kScale);
        bar->setValue(0);
        bar->setFormat("%p %");
        bar->setMinimumWidth(260);
        bar->setToolTip(hint);
        grid->addWidget(label, row, 0);
        grid->addWidget(bar, row, 1);
        return bar;
    };
    audio_ = makeRow(0, "Audio", "Input and output processing, mean since the last second");
    stream_ = makeRow(1, "Stream", "Client audio streams, last tick");
    scp_ = makeRow(2, "SCP", "Levels and audio checks, last tick");
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &PerformanceViewController::refresh);
}

bool PerformanceViewController::isRefreshing() const { return timer_->isActive(); }

// Both ends are settled before rounding, so infinity never reaches lround(). In between it rounds
// to the nearest unit: 0.4567 gives 456.7, hence 457.
int PerformanceViewController::barValue(float fraction) {
    if (!(fraction > 0)) return 0;  // also NaN
    if (fraction >= 1.0f) return kScale;
    return int(std::lround(double(fraction) * kScale));
}

void PerformanceViewController::refresh() {
    // Asked once per refresh so that the three bars belong to the same reading. An empty source
    // gives zeros.
    const LoadFigures f = figures_ ? figures_() : LoadFigures{};
    audio_->setValue(barValue(f.mix));
    stream_->setValue(barValue(f.stream));
    scp_->setValue(barValue(f.scpUI));
}

void PerformanceViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    timer_->start(kRefreshMs);
}

void PerformanceViewController::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

}  // namespace ks
