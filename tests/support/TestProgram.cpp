#include "TestProgram.h"

#include <QCoreApplication>

#include <memory>

namespace kstest {

namespace {

std::unique_ptr<ks::AppComposition>& program() {
    static std::unique_ptr<ks::AppComposition> p;
    return p;
}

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

}  // namespace kstest
