// Closing a JACK client waits for its notice thread to wait for input: the
// check that decides it, on threads of this process in known states.
#include "platform/JackClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

using namespace ks;

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

bool waitFor(const std::function<bool()>& cond, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(JackNoticeThread, IdleOnlyWhileTheNotedThreadWaitsForInput) {
    JackNoticeThread notices;
    // Nothing noted, or noted by the closing thread itself: nothing to wait for.
    EXPECT_TRUE(notices.waitUntilIdle(0));
    notices.noteCurrent();
    EXPECT_TRUE(notices.waitUntilIdle(0));

    Pipe p;
    std::atomic<bool> noted{false}, spin{true}, done{false};
    std::thread worker([&] {
        notices.noteCurrent();
        noted = true;
        while (spin.load()) {
        }  // handling a notice
        char c = 0;
        [[maybe_unused]] ssize_t n = ::read(p.fd[0], &c, 1);  // waiting for the next one
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return noted.load(); }));
    EXPECT_FALSE(notices.waitUntilIdle(50)) << "busy thread taken for idle";

    // It finishes its notice while the closer waits, then reads.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        spin = false;
    });
    EXPECT_TRUE(notices.waitUntilIdle(5000));
    release.join();
    char c = 'x';
    ASSERT_EQ(::write(p.fd[1], &c, 1), 1);
    worker.join();
    EXPECT_TRUE(done.load());
    // A noted thread that has ended is no reason to wait.
    EXPECT_TRUE(notices.waitUntilIdle(0));
    notices.forget();
    EXPECT_TRUE(notices.waitUntilIdle(0));
}
