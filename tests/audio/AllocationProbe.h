#pragma once
// Counts heap calls made inside engine cycles: malloc, calloc, realloc, free,
// aligned allocations and every operator new and delete. The test executable
// replaces them; EngineCore's cycle probe marks the audio thread while a cycle
// runs.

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
// Counts one operator new, one operator delete, one malloc and one free inside
// a marked stretch (calls the optimiser cannot drop); true when all four were
// seen. Zeroes the count again.
bool selfCheck();

}  // namespace kstest
