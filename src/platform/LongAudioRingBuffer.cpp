#include "platform/LongAudioRingBuffer.h"

#include "platform/AudioReclaimer.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ks {

LongAudioRingBuffer::~LongAudioRingBuffer() {
    // The last holder is gone; no strip refers to this history any more, but
    // an audio cycle may still be inside it.
    storage_.store(nullptr, std::memory_order_release);
    if (owned_) retireAfterAudioCycle(std::move(owned_));
}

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
    auto s = std::make_shared<Storage>();
    s->data.reset(new (std::nothrow) float[static_cast<size_t>(len)]);
    if (!s->data) {
        systemLog(QString("Audio history not allocated: no memory for %1 samples").arg(len));
        return false;
    }
    std::fill_n(s->data.get(), len, 0.0f);
    s->length = len;
    s->sampleRate = sampleRate;
    // Keep the write position where it was, inside the new storage.
    if (start() > len) start_.store(0, std::memory_order_release);
    if (playbackPointer() >= len) playback_.store(0, std::memory_order_release);
    std::shared_ptr<Storage> old = std::move(owned_);
    owned_ = std::move(s);
    storage_.store(owned_.get(), std::memory_order_release);
    if (old) retireAfterAudioCycle(std::move(old));
    return true;
}

void LongAudioRingBuffer::releaseAudioBuffer() {
    storage_.store(nullptr, std::memory_order_release);
    if (owned_) retireAfterAudioCycle(std::move(owned_));
    owned_.reset();
}

int64_t LongAudioRingBuffer::length() const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    return s ? s->length : 0;
}

int LongAudioRingBuffer::sampleRate() const {
    const Storage* s = storage_.load(std::memory_order_acquire);
    return s ? s->sampleRate : 0;
}

void LongAudioRingBuffer::setStart(int64_t s) { start_.store(std::max<int64_t>(0, s), std::memory_order_release); }
void LongAudioRingBuffer::setPlaybackPointer(int64_t p) {
    playback_.store(std::max<int64_t>(0, p), std::memory_order_release);
}

bool LongAudioRingBuffer::produce(const float* samples, int n, float gain) {
    Storage* s = storage_.load(std::memory_order_acquire);
    if (!s || n <= 0) return false;
    const int64_t len = s->length;
    n = static_cast<int>(std::min<int64_t>(n, len));
    int64_t pos = start_.load(std::memory_order_relaxed);
    if (pos >= len || pos < 0) pos = 0;
    const double g = gain;
    const bool scale = !std::isnan(g) && (g < 0.99 || g > 1.01);
    int done = 0;
    while (done < n) {
        const int chunk = static_cast<int>(std::min<int64_t>(n - done, len - pos));
        float* dst = s->data.get() + pos;
        if (scale) {
            for (int i = 0; i < chunk; ++i) dst[i] = samples[done + i] * gain;
        } else {
            std::memcpy(dst, samples + done, sizeof(float) * static_cast<size_t>(chunk));
        }
        done += chunk;
        pos += chunk;
        if (pos >= len) pos = 0;
    }
    start_.store(pos, std::memory_order_release);
    return true;
}

void LongAudioRingBuffer::startPlayback(int64_t delayInSamples) {
    const int64_t len = length();
    if (len <= 0) {
        playback_.store(0, std::memory_order_release);
        return;
    }
    const int64_t d = std::clamp<int64_t>(delayInSamples, 0, len - 1);
    int64_t p = start() - d;
    if (p < 0) p += len;
    if (p >= len) p = 0;
    playback_.store(p, std::memory_order_release);
}

void LongAudioRingBuffer::getSamples(float* dst, int n) {
    Storage* s = storage_.load(std::memory_order_acquire);
    if (!s || n <= 0) {
        if (n > 0) std::fill_n(dst, n, 0.0f);
        return;
    }
    int64_t pos = playback_.load(std::memory_order_relaxed);
    playback_.store(getSamplesFromPointer(pos, dst, n), std::memory_order_release);
}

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
        std::memcpy(dst + done, s->data.get() + pos, sizeof(float) * static_cast<size_t>(chunk));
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
    getSamplesFromPointer(start(), out.get(), static_cast<int>(std::min<int64_t>(s->length, INT32_MAX)));
    return out;
}

PlaybackManager& PlaybackManager::sharedInstance() {
    static PlaybackManager p;
    return p;
}

bool PlaybackManager::isPlaying() {
    auto& p = sharedInstance();
    return p.delayInSamples() > 0 && p.playedCSID() > 0;
}

void PlaybackCursor::startPlayback(const LongAudioRingBuffer& history, int64_t delayInSamples) {
    const int64_t len = history.length();
    if (len <= 0) {
        position.store(0, std::memory_order_release);
        return;
    }
    const int64_t d = std::clamp<int64_t>(delayInSamples, 0, len - 1);
    int64_t p = history.start() - d;
    if (p < 0) p += len;
    if (p >= len || p < 0) p = 0;
    position.store(p, std::memory_order_release);
}

}  // namespace ks
