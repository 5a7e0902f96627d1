#pragma once
// The visuals pass: per strip with an input, one window of samples (one timer
// period of audio: 512 samples at 48 kHz, 1024 at 96 kHz) gives the strip's
// level in dB and, with its SCP checks on, six audio checks: waveform
// asymmetry, a loud steady waveform, clipping, energy below 50 Hz, energy
// above 18 kHz and near-full-scale peaks.
//
// Plain values in and out: the caller reads the strips and settings, hands in
// the input queues by input position, and writes the results back into the
// strip states. Main thread; nothing is allocated after construction.

#include "platform/Biquad.h"
#include "platform/LockFreeByteQueue.h"

#include <array>
#include <cstdint>
#include <span>

namespace ks {

struct VisualsSettings {
    int gainMode = 1;                 // 1: the strip gain is applied before measuring
    bool disableAllWarnings = false;  // no checks, only the level
    int lowSensitivity = 0;           // 0 off, 1 -6 dB, 2 -24 dB, 3 -30 dB, others -24 dB

    // The values of the user settings now.
    static VisualsSettings current();
};

// Which checks hit in one window.
struct ScpHits {
    bool symmetry = false;
    bool mean = false;  // loud and steady
    bool clip = false;
    bool lpf = false;   // low frequencies
    bool hf = false;    // high frequencies, three windows in a row
    bool peak = false;
    bool any() const { return symmetry || mean || clip || lpf || hf || peak; }
    bool operator==(const ScpHits&) const = default;
};

// The six counters of a strip state; they only grow here.
struct ScpCounters {
    int32_t symmetryWarnings = 0;
    int32_t meanWarnings = 0;
    int32_t clipWarnings = 0;
    int32_t lpfWarnings = 0;
    int32_t hfWarnings = 0;
    int32_t peakWarnings = 0;
    void add(const ScpHits& h);
    bool operator==(const ScpCounters&) const = default;
};

// Waveform figures of one window (0 when the window was too quiet to count).
struct WindowStats {
    int balance = 0;     // samples in (0.1, 1.0] above zero minus those below
    int peaks = 0;       // samples above 0.99 in magnitude
    int crossings = 0;   // sign changes between neighbours
    int maxima = 0;      // strict local maxima
    bool jumpOver2dB = false;  // some neighbour pair differs by 2 dB or more in magnitude
    float lowDb = 0.0f;  // level of the 50 Hz low-passed window
    int hfBlocks = 0;    // sub-blocks 1..7 of the high-passed window above RMS 0.04
};

struct WindowAnalysis {
    float rms = -200.0f;   // the strip state's level in dB; -200 for a silent window
    bool checked = false;  // the SCP checks ran
    ScpHits hits;
    WindowStats stats;
};

// One strip as the pass needs it, in strip list order.
struct VisualsStrip {
    int indexInInputStream = -1;  // input position, -1 without a valid input
    int gain = 0;                 // whole dB
    bool scpEnabled = false;
};

struct VisualsStripResult {
    bool measured = false;  // a window was taken; rms and hits below are valid
    float rms = -200.0f;
    ScpHits hits;
};

class VisualsAnalyzer {
public:
    static constexpr int kPositions = 128;
    static constexpr int kMaxWindow = 1024;
    // Checked windows are filtered and scanned a batch at a time, side by
    // side, so the filters' recursions of different strips overlap: four at a
    // time in the plain and AVX2 loops, eight in the AVX-512 ones.
    static constexpr int kMaxLanes = 8;

    // The sample loops a pass runs: plain (any CPU), AVX2 with FMA, AVX-512.
    // Both vector sets give the same figures; they differ from the plain one
    // only in the filters' rounding (see VisualsLoops.h).
    enum class Loops { Plain, Wide, Wide8 };
    static bool loopsAvailable(Loops loops);
    static Loops bestLoops();  // the fastest this CPU runs

    // loops falls back to the best available set below it when the CPU lacks it.
    explicit VisualsAnalyzer(double sampleRate = 48000.0, Loops loops = bestLoops());
    Loops loops() const { return loops_; }

    // Designs the per-position filters for the rate and clears their state and the hit runs.
    void setSampleRate(double sampleRate);
    double sampleRate() const { return sampleRate_; }
    int windowLength() const { return n_; }    // samples per window
    int subBlockLength() const { return m_; }  // samples per high-frequency sub-block

    // One window of windowLength() samples for input position k (0..127).
    WindowAnalysis analyzeWindow(int position, const float* window, int gainDb, bool scpEnabled,
                                 const VisualsSettings& settings);

    // One pass: walks the strips in list order; a strip without an input
    // position (or one beyond the queues) is skipped; the walk ends at the first
    // queue holding less than one window, the rest wait for the next pass.
    // results has one entry per strip. Returns the number of windows taken.
    int runPass(std::span<const VisualsStrip> strips, std::span<LockFreeByteQueue* const> queues,
                const VisualsSettings& settings, std::span<VisualsStripResult> results);

    int hitCounter(int position) const { return hitCounter_[static_cast<size_t>(position)]; }

    static float lowThresholdDb(int lowSensitivity);  // NaN for "check off"

private:
    // A checked window waiting for its batch: it stays in its queue until
    // the batch has read it.
    struct Pending {
        int position = 0;
        const float* in = nullptr;
        float gain = 1.0f;
        LockFreeByteQueue* queue = nullptr;  // consumed once read; none for analyzeWindow()
        size_t strip = 0;                    // the result it goes to
    };

    static float gainFactor(int gainDb, const VisualsSettings& settings);
    // The level of a window, for a strip without its checks.
    WindowAnalysis levelOnly(const float* in, float gain, bool applyGain) const;
    bool pendingAt(int position) const;  // in either batch
    // Measures the pending windows of strips without their checks, kLevelLanes at a time.
    void runLevels(const VisualsSettings& settings, std::span<VisualsStripResult> results);
    // Analyses the pending windows into batchOut_ and empties the batch.
    void runBatch(const VisualsSettings& settings);
    void finishLane(int lane, double sumSquares, const VisualsSettings& settings);

    double sampleRate_ = 48000.0;
    int n_ = 512;
    int m_ = 64;
    Loops loops_ = Loops::Plain;
    // The vector loops (AVX2 and FMA at least).
    bool wide() const { return loops_ != Loops::Plain; }
    // Checked windows per batch.
    int batchLanes() const { return loops_ == Loops::Wide8 ? 8 : 4; }
    std::array<Biquad, kPositions> lpf_;
    std::array<Biquad, kPositions> hpf_;
    std::array<int32_t, kPositions> hitCounter_{};
    std::array<Pending, kMaxLanes> batch_{};
    int batchCount_ = 0;
    static constexpr int kLevelLanes = 4;  // windows measured for their level alone, at a time
    std::array<Pending, kLevelLanes> levels_{};
    int levelCount_ = 0;
    std::array<WindowAnalysis, kMaxLanes> batchOut_{};
    // The batch's windows after the gain, interleaved (sample i of lane l at
    // i * batchLanes() + l), with two samples of zeros after the last.
    alignas(64) float lanes_[(kMaxWindow + 2) * kMaxLanes] = {};
    alignas(64) float silence_[kMaxWindow] = {};  // the input of lanes left empty
};

}  // namespace ks
