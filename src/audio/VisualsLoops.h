#pragma once
// The sample loops of the visuals pass. Checked windows go through them a
// batch at a time, one window in each lane, so that the filters' recursions
// of different strips overlap: a lane's figures are those of its window
// analysed on its own (each lane keeps its own order of sums and the same
// operations per sample). Each loop comes plain, for any CPU, over kLanes or
// kWideLanes lanes (count), in AVX2 vectors with FMA for four lanes ("Wide",
// for CPUs that have them: wideLoopsAvailable()) and in AVX-512 vectors for
// eight lanes ("Wide8": wide8LoopsAvailable()). The vector loops give the
// same figures as the plain ones to the last bit except in the filters, whose
// steps round their fused multiply-adds once:
// fnma(a1, y1, fnma(a2, y2, fma(b2, x2, fma(b0, x, b1 * x1)))) instead of
// b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1 rounded after each operation;
// both vector forms take the same steps, so they agree with each other to the
// last bit. No allocation, no locks.

namespace ks::visuals {

constexpr int kLanes = 4;       // lanes of the AVX2 loops (and of the plain ones unless told)
constexpr int kWideLanes = 8;   // lanes of the AVX-512 loops
constexpr int kMaxLanes = 8;

// The two filters of each lane: index 0 low-pass, 1 high-pass. Both have seen
// the same input, so their past inputs x1, x2 are the same. Lanes beyond a
// loop's own are left alone.
struct LaneFilters {
    alignas(64) double b0[2][kMaxLanes], b1[2][kMaxLanes], b2[2][kMaxLanes], a1[2][kMaxLanes], a2[2][kMaxLanes];
    alignas(64) double x1[2][kMaxLanes], x2[2][kMaxLanes], y1[2][kMaxLanes], y2[2][kMaxLanes];
};

// What the scan counts in each lane.
struct LaneCounts {
    int balance[kMaxLanes] = {};
    int peaks[kMaxLanes] = {};
    int crossings[kMaxLanes] = {};
    int maxima[kMaxLanes] = {};
    bool jump[kMaxLanes] = {};
};

bool wideLoopsAvailable();
bool wide8LoopsAvailable();  // implies wideLoopsAvailable()

// A window's sum of squares after the gain (when applied): four partial sums
// over the samples in turn, the samples left over into the first, added
// (s0 + s1) + (s2 + s3).
double sumSquares(const float* in, float gain, bool applyGain, int n);
double sumSquaresWide(const float* in, float gain, bool applyGain, int n);
// sumSquares() of each lane's window in[l] into sums[l].
void sumSquaresLanes(const float* const* in, const float* gain, bool applyGain, int n, double* sums);
void sumSquaresLanesWide(const float* const* in, const float* gain, bool applyGain, int n, double* sums);

// Applies each lane's gain (when on) to its window in[l], writes the lanes
// interleaved (sample i of lane l at lanes[i * count + l]; n + 2 samples of
// room) and each lane's sumSquares() into sums[l].
void prepareLanes(const float* const* in, const float* gain, bool applyGain, int n, float* lanes, double* sums,
                  int count = kLanes);
void prepareLanesWide(const float* const* in, const float* gain, bool applyGain, int n, float* lanes, double* sums);
void prepareLanesWide8(const float* const* in, const float* gain, bool applyGain, int n, float* lanes,
                       double* sums);

// The waveform counts of samples 1 .. n-2 of each lane against their neighbours.
void scanLanes(const float* lanes, int n, LaneCounts& c, int count = kLanes);
void scanLanesWide(const float* lanes, int n, LaneCounts& c);
void scanLanesWide8(const float* lanes, int n, LaneCounts& c);

// Runs both filters over each lane and carries their state in f; the filtered
// samples are rounded to float as they would be in a work block. Adds each
// lane's low-passed squares to lowSum[l] (per sub-block of m samples, in
// order) and counts its high-passed sub-blocks 1..7 above RMS 0.04 in
// hfBlocks[l].
void filterLanes(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks,
                 int count = kLanes);
void filterLanesWide(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks);
// With sums, and when filterSumsWide8(n, m), the eight-lane loop also adds up
// each lane's sumSquares() of the window (without the gain: the samples in
// lanes have it) into sums[l], which prepareLanesWide8() then need not do: it
// leaves them when given no sums.
bool filterSumsWide8(int n, int m);
void filterLanesWide8(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks,
                      double* sums = nullptr);

}  // namespace ks::visuals
