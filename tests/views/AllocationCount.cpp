// The heap-call counter of the engine tests, in this executable too: the
// redraw tests count what a repaint takes from the heap on the main thread.
#include "audio/AllocationProbe.cpp"  // NOLINT(bugprone-suspicious-include)
