/*
 * Keeps a long run of past audio in a ring that the audio thread writes and playback reads at a
 * chosen delay. Control calls replace or drop the storage while audio may be running: owned_ holds
 * the storage, storage_ publishes it as a raw pointer, and old storage is retired only after the
 * audio cycle. Writing goes through writeUnpublished, a fence and then the new start position, in
 * that order. Seeks are left as requests that the next getSamples takes up.
 */
#include "platform/LongAudioRingBuffer.h"

#include "platform/AudioReclaimer.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks {

namespace {

// Writes n samples (scaled by gain when scale) to the history. The history is
// written once and read back seldom: streaming stores send the lines straight
// to memory, so the write neither reads the cold destination line first nor
// evicts the cycle's working set from the cache.
void storeSamples(float* dst, const float* src, int n, float gain, bool scale) {
    int i = 0;
#if defined(__SSE2__)
    // Streaming stores need a 16-byte aligned destination, so up to three samples go singly first;
    // a dst 8 bytes past a boundary takes two. The source may lie anywhere, hence the unaligned
    // loads.
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15u) != 0; ++i) dst[i] = scale ? src[i] * gain : src[i];
    const __m128 g = _mm_set1_ps(gain);
    if (scale) {
        for (; i + 4 <= n; i += 4) _mm_stream_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(src + i), g));
    } else {
        for (; i + 4 <= n; i += 4) _mm_stream_ps(dst + i, _mm_loadu_ps(src + i));
    }
#endif
    for (; i < n; ++i) dst[i] = scale ? src[i] * gain : src[i];
}

}  // namespace

LongAudioRingBuffer::~LongAudioRingBuffer() {
    // The last holder is gone; no strip refers to this history any more, but
    // an audio cycle may still be inside it.
    storage_.store(nullptr, std::memory_order_release);
    if (owned_) retireAfterAudioCycle(std::move(owned_));
}

// Always adds a block after rounding down, so an exact multiple grows too: 3 blocks' worth of
// samples gives 4, and so does 3.5. Returns 0 for a rate or duration that is not positive.
int64_t LongAudioRingBuffer::findLength(int seconds, int sampleRate) {
    if (seconds <= 0 || sampleRate <= 0) return 0;
    const int64_t product = static_cast<int64_t>(seconds) * sampleRate;
    return static_cast<int64_t>(std::trunc(static_cast<double>(product) / kBlock)) * kBlock + kBlock;
}

bool LongAudioRingBuffer::allocateAudioBuffer(int seconds, int sampleRate) {
    const int64_t len = findLength(seconds, sampleRate);
    if (len <= 0) {
        systemLog(QString("Audio history not allocated: rate %1 Hz").arg(sampleRate));
        return false;
    }
    const size_t bytes = static_cast<size_t>(len) * sizeof(float);
    const size_t available = HistoryPager::availableMemoryBytes();
    const size_t promised = HistoryPager::pendingBytes();
    // Memory promised to other histories counts as used: with 100 MB available and 30 promised, a
    // request for 80 is refused and logged against 70. An available figure of 0 skips the check. A
    // refusal leaves the present history in place.
    if (available > 0 && bytes + promised > available) {
        systemLog(QString("Audio history not allocated: %1 MB would not fit the %2 MB of memory available")
                      .arg(bytes / 1e6, 0, 'f', 1)
                      .arg(available > promised ? (available - promised) / 1e6 : 0.0, 0, 'f', 1));
        return false;
    }
    std::shared_ptr<Storage> s = HistoryPages::map(len, sampleRate);
    if (!s) {
        systemLog(QString("Audio history not allocated: no memory for %1 samples").arg(len));
        return false;
    }
    HistoryPager::instance().enqueue(s, start_.load(std::memory_order_acquire));
    // The positions keep their values; the audio thread, their only writer,
    // starts again at 0 where one lies beyond the new storage.
    std::shared_ptr<Storage> old = std::move(owned_);
    owned_ = std::move(s);
    // The new storage is published before the old one is retired, so a later load cannot find the
    // old pointer; a cycle that already loaded it may finish with it.
    storage_.store(owned_.get(), std::memory_order_release);
    if (old) {
        old->abandoned.store(true, std::memory_order_release);
        retireAfterAudioCycle(std::move(old));
    }
    return true;
}

void LongAudioRingBuffer::releaseAudioBuffer() {
    storage_.store(nullptr, std::memory_order_release);
    if (owned_) {
        owned_->abandoned.store(true, std::memory_order_release);
        retireAfterAudioCycle(std::move(owned_));
    }
    owned_.reset();
}

bool LongAudioRingBuffer::isReady() const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    return s && s->ready.load(std::memory_order_acquire);
}

int64_t LongAudioRingBuffer::length() const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    return s ? s->length : 0;
}

int LongAudioRingBuffer::sampleRate() const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    return s ? s->sampleRate : 0;
}

int64_t LongAudioRingBuffer::start() const {
    const int64_t s = start_.load(std::memory_order_acquire);
    return s < length() ? s : 0;
}

void LongAudioRingBuffer::setStart(int64_t s) { start_.store(std::max<int64_t>(0, s), std::memory_order_release); }

int64_t LongAudioRingBuffer::playbackPointer() const {
    const int64_t r = playbackSeek_.load(std::memory_order_acquire);
    // A seek not yet taken up wins, so a caller reads back the position it has just set.
    const int64_t p = r >= 0 ? r : playback_.load(std::memory_order_acquire);
    return p < length() ? p : 0;
}

void LongAudioRingBuffer::setPlaybackPointer(int64_t p) {
    // Clamped because a negative value means that no seek is waiting.
    playbackSeek_.store(std::max<int64_t>(0, p), std::memory_order_release);
}

bool LongAudioRingBuffer::produce(const float* samples, int n, float gain) {
    const int64_t pos = writeUnpublished(samples, n, gain);
    if (pos < 0) return false;
    // Streaming stores are weakly ordered, and a release store alone does not hold them back on
    // x86. Without the fence a reader could see the new start before the samples.
    streamingFence();
    publishStart(pos);
    return true;
}

// Returns the position after the block, or -1 if nothing was written. start_ is left alone, so a
// second call before publishStart() writes over the same place.
int64_t LongAudioRingBuffer::writeUnpublished(const float* samples, int n, float gain) {
    Storage* s = storage_.load(std::memory_order_acquire);
    // Not before the pager has brought the first stretch in: no first-touch fault here.
    if (!s || n <= 0 || !s->ready.load(std::memory_order_acquire)) return -1;
    const int64_t len = s->length;
    n = static_cast<int>(std::min<int64_t>(n, len));
    int64_t pos = start_.load(std::memory_order_relaxed);
    if (pos >= len || pos < 0) pos = 0;
    const double g = gain;
    // A gain within 1% of unity, or NaN, copies the samples unchanged.
    const bool scale = !std::isnan(g) && (g < 0.99 || g > 1.01);
    int done = 0;
    while (done < n) {
        // Splits at the end of the ring: with len 1024, pos 1000 and n 64, 24 samples go to the
        // end and 40 to the front, and 40 is returned.
        const int chunk = static_cast<int>(std::min<int64_t>(n - done, len - pos));
        storeSamples(s->data + pos, samples + done, chunk, gain, scale);
        done += chunk;
        pos += chunk;
        if (pos >= len) pos = 0;
    }
    return pos;
}

void LongAudioRingBuffer::streamingFence() {
#if defined(__SSE2__)
    _mm_sfence();
#else
    std::atomic_thread_fence(std::memory_order_release);
#endif
}

void LongAudioRingBuffer::startPlayback(int64_t delayInSamples) {
    const int64_t len = length();
    if (len <= 0) {
        setPlaybackPointer(0);
        return;
    }
    const int64_t d = std::clamp<int64_t>(delayInSamples, 0, len - 1);
    // Counts back from the write position and wraps: len 1000, start 200 and delay 300 give -100,
    // hence 900.
    int64_t p = start() - d;
    if (p < 0) p += len;
    if (p >= len) p = 0;
    setPlaybackPointer(p);
}

void LongAudioRingBuffer::getSamples(float* dst, int n) {
    Storage* s = storage_.load(std::memory_order_acquire);
    if (!s || n <= 0) {
        if (n > 0) std::fill_n(dst, n, 0.0f);
        return;
    }
    // Taking the request and putting back -1 is one atomic step, so a seek made meanwhile is kept
    // for the next call. Without a request, reading goes on where the last call ended.
    const int64_t request = playbackSeek_.exchange(-1, std::memory_order_acq_rel);
    const int64_t pos = request >= 0 ? request : playback_.load(std::memory_order_relaxed);
    playback_.store(getSamplesFromPointer(pos, dst, n), std::memory_order_release);
}

// Changes no playback position; the caller keeps the returned index for its next read. An index
// outside the ring starts at 0, and an n above the length repeats the history.
int64_t LongAudioRingBuffer::getSamplesFromPointer(int64_t index, float* dst, int n) const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    if (!s || n <= 0) {
        if (n > 0) std::fill_n(dst, n, 0.0f);
        return 0;
    }
    const int64_t len = s->length;
    int64_t pos = (index < 0 || index >= len) ? 0 : index;
    int done = 0;
    while (done < n) {
        const int chunk = static_cast<int>(std::min<int64_t>(n - done, len - pos));
        std::memcpy(dst + done, s->data + pos, sizeof(float) * static_cast<size_t>(chunk));
        done += chunk;
        pos += chunk;
        if (pos >= len) pos = 0;
    }
    return pos;
}

std::unique_ptr<float[]> LongAudioRingBuffer::copyAllSamples(int64_t* lengthOut) const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    if (lengthOut) *lengthOut = s ? s->length : 0;
    if (!s) return nullptr;
    std::unique_ptr<float[]> out(new (std::nothrow) float[static_cast<size_t>(s->length)]);
    if (!out) return nullptr;
    // Begins at the write position, where the oldest samples lie, so the copy runs from oldest to
    // newest.
    getSamplesFromPointer(start(), out.get(), static_cast<int>(std::min<int64_t>(s->length, INT32_MAX)));
    return out;
}

PlaybackManager& PlaybackManager::sharedInstance() {
    return CurrentInstance<PlaybackManager>::get("PlaybackManager");
}

bool PlaybackManager::isPlaying() {
    auto& p = sharedInstance();
    return p.delayInSamples() > 0 && p.playedCSID() > 0;
}

// The same arithmetic as the history's own startPlayback, but the seek goes to this cursor, so the
// history's playback position is not disturbed.
void PlaybackCursor::startPlayback(const LongAudioRingBuffer& history, int64_t delayInSamples) {
    const int64_t len = history.length();
    if (len <= 0) {
        requestSeek(0);
        return;
    }
    const int64_t d = std::clamp<int64_t>(delayInSamples, 0, len - 1);
    int64_t p = history.start() - d;
    if (p < 0) p += len;
    if (p >= len || p < 0) p = 0;
    requestSeek(p);
}

}  // namespace ks
