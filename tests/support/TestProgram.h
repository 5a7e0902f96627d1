#pragma once
// Every test has a program of its own. The shared test main installs a
// listener that, before each test, starts from an empty user-defaults store
// and builds a fresh headless program (ks::AppComposition without a window,
// its parts not connected to each other: what each test used to find when
// the parts were made on first use), and drops it after the test, so no test
// sees what an earlier one left in a manager.
//
// The receiver tests' environments (WirelessTestSupport.h,
// SerialTestSupport.h) build a fresh program once their fake interfaces and
// ports are in place and drop it when they go.
//
// A test that needs other options (an engine with 16 inputs at 48 kHz, fake
// serial ports or network interfaces in place before the parts are made)
// rebuilds its program in SetUp with rebuildProgram(). Program-level tests
// build their own desk (ks::AppComposition with a window) in SetUpTestSuite,
// before the listener's turn: while a desk is current the listener builds
// nothing, and a desk built inside a test takes the slots over from the
// test's program and hands them back when it goes.

#include "app/AppComposition.h"

namespace kstest {

// A program without a window whose parts are not connected; every other
// option as main() has it.
ks::AppOptions headlessOptions();

// The program of the running test (nullptr when none was built for it).
ks::AppComposition* testProgram();
// Drops the running test's program and builds a fresh one with these options.
ks::AppComposition& rebuildProgram(const ks::AppOptions& options = headlessOptions());
// Drops the running test's program (if it has one).
void dropProgram();

// For the shared test main: the listener that gives each test its program.
void installTestProgramListener();

}  // namespace kstest
