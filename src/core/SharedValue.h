#pragma once
// A single value that the main thread writes and an audio thread reads
// without a lock: always read and written whole. Copyable, so records that
// hold such values stay plain value types.

#include <atomic>

namespace ks {

template <class T>
class SharedValue {
    static_assert(std::atomic<T>::is_always_lock_free, "an audio thread must be able to read it without a lock");

public:
    SharedValue() = default;
    SharedValue(T v) : v_(v) {}
    SharedValue(const SharedValue& o) : v_(o.load()) {}
    SharedValue& operator=(const SharedValue& o) {
        store(o.load());
        return *this;
    }
    SharedValue& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return v_.load(std::memory_order_acquire); }
    void store(T v) { v_.store(v, std::memory_order_release); }

private:
    std::atomic<T> v_{};
};

}  // namespace ks
