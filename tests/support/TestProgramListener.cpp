// The shared test main's listener: a fresh program for every test (see
// TestProgram.h). Kept apart from TestProgram.cpp, which the fuzz targets
// compile without the test framework.
#include "TestProgram.h"

#include "core/FileLogger.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>

namespace kstest {

namespace {

// The user-defaults store and the program's log file as a new process finds
// them: no files.
void emptyDefaults() {
    ks::UserDefaults::resetStandard();
    QFile::remove(ks::UserDefaults::standardPath());
    QFile::remove(ks::FileLogger::logFile());
}

class ProgramPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (ks::AppComposition::current()) return;  // a desk of the suite is running
        emptyDefaults();
        rebuildProgram(headlessOptions());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!testProgram()) return;
        dropProgram();
        emptyDefaults();
    }
};

}  // namespace

void installTestProgramListener() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramPerTest);
}

}  // namespace kstest
