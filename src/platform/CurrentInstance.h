#pragma once
// The slot through which a part of the program is reached by its class name
// (X::sharedInstance()). The program's owner (app/AppComposition) builds each
// part, puts it in its class's slot and clears the slot again before the part
// goes; the slot never creates anything. Reaching a part while no owner holds
// one is a fault of the caller and ends the program with a log line naming
// the class.
//
// Reads are one atomic load, so the audio threads may reach a part through
// its slot (the owner stops them before it clears a slot).
//
// A part whose mere existence shows (the serial port watch and its desktop
// notices) is built by the owner when it is first reached: the owner leaves
// a maker in the slot, which asks the owner to build the part into its own
// place (main thread only).

#include <atomic>

namespace ks {

[[noreturn]] void currentInstanceMissing(const char* className);

template <class T>
class CurrentInstance {
public:
    static T& get(const char* className) {
        T* p = slot_.load(std::memory_order_acquire);
        if (!p && maker_) p = maker_();
        if (!p) currentInstanceMissing(className);
        return *p;
    }
    static T* peek() { return slot_.load(std::memory_order_acquire); }
    // The owner: p is now the one reached; returns the one it replaces (a
    // second owner built while another lives, put back when it goes).
    static T* install(T* p) { return slot_.exchange(p, std::memory_order_acq_rel); }
    // The owner, before p goes: the slot holds previous again, if it still held p.
    static void remove(T* p, T* previous = nullptr) {
        slot_.compare_exchange_strong(p, previous, std::memory_order_acq_rel);
    }

    // The owner: who builds the part on first use (nullptr: nobody).
    using Maker = T* (*)();
    static void setMaker(Maker m) { maker_ = m; }

private:
    static inline std::atomic<T*> slot_{nullptr};
    static inline Maker maker_ = nullptr;
};

}  // namespace ks
