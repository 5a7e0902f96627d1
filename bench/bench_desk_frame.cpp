// The main thread's share of the desk at full size, without the histories'
// memory: the program as main() composes it (main window, offscreen, no
// audio server) with 128 strips on the shown panel, at the window's own size.
//  - "frame": one 20-a-second redraw as the strip manager asks for it (the
//    level overlay updated, the window's repaint: the tiles' kept images
//    under the overlay, then the curves), every strip with a new level;
//  - "frame_quiet": the same with levels that do not move (idle strips);
//  - "frame_thick": live levels with the curve line of the display
//    preferences at 2 points;
//  - "frame_clicks": every input fed by one metronome, as desk_cycle.sh
//    with KESTRUNE_BENCH_LEVELS=1 feeds them: the audio levels jump between
//    silence and a loud click (two frames of every six), the RF levels stay
//    at the bottom (no receivers), the longest curves there are.
// The main thread's share of a core for the redraws is frame time x 20.
// Runs on the offscreen platform.
#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/ViewController.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/UserDefaults.h"
#include "views/EAGLView.h"

#include "BenchApplication.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace {

struct Desk {
    std::unique_ptr<ks::AppComposition> program;
    ks::EAGLView* overlay = nullptr;
};

// The desk with 128 strips (no histories) and its window shown.
Desk& desk() {
    static Desk d = [] {
        benchApplication();
        Desk made;
        ks::AppOptions o;
        o.clientPort = 0;
        o.announceClientServer = false;
        o.oscListener = false;
        o.inputChannelsWithoutDevice = 128;
        o.sampleRateWithoutDevice = 96000;
        made.program = std::make_unique<ks::AppComposition>(o);
        ks::ViewController* vc = made.program->viewController();
        ks::ChannelStripManager& csm = ks::ChannelStripManager::sharedInstance();
        while (csm.channelStripControllers().size() < 128 && csm.createChannelStrip()) {
        }
        vc->updateChannelStrips();
        vc->window()->show();
        vc->screenResize();
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        QWidget* panel = csm.panelView(csm.panelIndex());
        made.overlay = panel ? panel->findChild<ks::EAGLView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        return made;
    }();
    return d;
}

void redraw(ks::EAGLView& overlay) {
    ks::ChannelStripManager::sharedInstance().drawChannels();
    QApplication::sendPostedEvents(overlay.window(), QEvent::UpdateRequest);
}

enum class Levels { Still, Moving, Clicks };

void deskFrame(benchmark::State& state, Levels levels) {
    Desk& d = desk();
    if (!d.overlay) {
        state.SkipWithError("no level overlay");
        return;
    }
    ks::EAGLView& overlay = *d.overlay;
    // Live levels: each strip's audio level wanders by up to 12 of its 100
    // steps a frame and now and then jumps (a word after a pause); the RF
    // level moves by one step now and then.
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    std::array<int, 128> audio{}, rf{};
    for (int k = 0; k < 128; ++k) {
        audio[size_t(k)] = 20 + (k * 7) % 60;
        rf[size_t(k)] = 40 + (k * 5) % 60;
    }
    int frame = 0;
    for (auto _ : state) {
        if (levels == Levels::Clicks) {
            const bool click = frame++ % 6 < 2;
            audio.fill(click ? 90 : 0);
            rf.fill(0);
        } else if (levels == Levels::Moving) {
            for (int k = 0; k < 128; ++k) {
                int& a = audio[size_t(k)];
                a = next(16) == 0 ? next(100) : std::clamp(a + next(25) - 12, 0, 99);
                int& r = rf[size_t(k)];
                if (next(8) == 0) r = std::clamp(r + next(3) - 1, 0, 99);
            }
        }
        for (int k = 0; k < 128; ++k) {
            overlay.levels[size_t(k)] = uint8_t(audio[size_t(k)]);
            overlay.rfLevels[size_t(k)] = uint8_t(rf[size_t(k)]);
        }
        redraw(overlay);
    }
    state.counters["strips"] = double(overlay.levelCount());
    state.counters["window_w"] = overlay.window()->width();
    state.counters["window_h"] = overlay.window()->height();
}

void frame(benchmark::State& state) { deskFrame(state, Levels::Moving); }
void frameQuiet(benchmark::State& state) { deskFrame(state, Levels::Still); }
void frameClicks(benchmark::State& state) { deskFrame(state, Levels::Clicks); }
void frameThick(benchmark::State& state) {
    desk();
    ks::UserDefaults::standard().setValue(QStringLiteral("lineThickness"), ks::PlistValue::real(2.0));
    ks::ColorHelper::sharedInstance().updateColors();
    deskFrame(state, Levels::Moving);
    ks::UserDefaults::standard().remove(QStringLiteral("lineThickness"));
    ks::ColorHelper::sharedInstance().updateColors();
}

}  // namespace

BENCHMARK(frame)->Name("desk_frame/strips:128")->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(frameQuiet)->Name("desk_frame_quiet/strips:128")->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(frameClicks)->Name("desk_frame_clicks/strips:128")->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(frameThick)->Name("desk_frame_thick/strips:128")->Unit(benchmark::kMicrosecond)->MinTime(2.0);
