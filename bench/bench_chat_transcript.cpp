// The chat window at full size: 200 stored messages of the longest text a
// chat takes. "open" opens the window on that history (goal: well under 1 s);
// "append" is what each new message costs the main thread while the window
// is open (the row appended, the oldest dropped; goal: well under 100 ms).
// Runs on the offscreen platform.
#include "app/AppComposition.h"
#include "chat/ChatManager.h"
#include "chat/ChatTableViewController.h"
#include "core/UserSettingsManager.h"

#include "BenchApplication.h"

#include <QApplication>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString longText(int i) {
    // Words, so that the text wraps as a typed one does.
    QString text = QStringLiteral("%1 ").arg(i);
    while (text.size() < ks::ChatManager::kMaxTextLength) text += QStringLiteral("stage left mic four ");
    return text.left(ks::ChatManager::kMaxTextLength);
}

// A fresh program without a window (a new, empty chat store) for each run.
void freshProgram() {
    static std::unique_ptr<ks::AppComposition> program;
    program.reset();
    ks::AppOptions options;
    options.window = false;
    options.connectParts = false;
    program = std::make_unique<ks::AppComposition>(options);
}

void fillHistory() {
    freshProgram();
    for (int i = 0; i < ks::ChatManager::kHistoryLimit; ++i)
        ks::ChatManager::addMessage(longText(i), QStringLiteral("Anna"), ks::ChatManager::kAll, 0);
}

void chatWindowOpen(benchmark::State& state) {
    benchApplication();
    fillHistory();
    for (auto _ : state) {
        ks::ChatSplitViewController window;
        window.resize(760, 480);
        window.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.transcript()->tableView()->rowCount());
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
}
BENCHMARK(chatWindowOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void chatTranscriptAppend(benchmark::State& state) {
    benchApplication();
    fillHistory();
    ks::ChatSplitViewController window;
    window.resize(760, 480);
    window.show();
    QApplication::processEvents();
    int i = ks::ChatManager::kHistoryLimit;
    for (auto _ : state) {
        ks::ChatManager::addMessage(longText(i++), QStringLiteral("Anna"), ks::ChatManager::kAll, 0);
        window.transcript()->appendMessage(ks::ChatManager::messages().last());
        QApplication::processEvents();
    }
    state.counters["rows"] = window.transcript()->tableView()->rowCount();
}
BENCHMARK(chatTranscriptAppend)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
