#pragma once
// Counts operator new calls made inside engine cycles. The test executable
// replaces the global operator new; EngineCore's cycle probe marks the audio
// thread while a cycle runs.

#include <cstdint>

namespace kstest {

// Installs the cycle probe (idempotent) and zeroes the count.
void startAllocationCount();
// Allocations made inside cycles since startAllocationCount().
uint64_t allocationsInCycles();
// Cycles seen since startAllocationCount().
uint64_t probedCycles();
// Marks the calling thread as inside a cycle (direct pass calls).
void setInsideCycle(bool inside);

}  // namespace kstest
