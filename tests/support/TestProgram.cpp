#include "TestProgram.h"

#include "core/FileLogger.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <memory>

namespace kstest {

namespace {

std::unique_ptr<ks::AppComposition>& program() {
    static std::unique_ptr<ks::AppComposition> p;
    return p;
}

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
        program() = std::make_unique<ks::AppComposition>(headlessOptions());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!program()) return;
        dropProgram();
        emptyDefaults();
    }
};

}  // namespace

ks::AppOptions headlessOptions() {
    ks::AppOptions o;
    o.window = false;
    o.connectParts = false;
    return o;
}

ks::AppComposition* testProgram() { return program().get(); }

ks::AppComposition& rebuildProgram(const ks::AppOptions& options) {
    program().reset();
    program() = std::make_unique<ks::AppComposition>(options);
    return *program();
}

void dropProgram() {
    program().reset();
    // Objects the parts handed to the event loop for later deletion go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void installTestProgramListener() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramPerTest);
}

}  // namespace kstest
