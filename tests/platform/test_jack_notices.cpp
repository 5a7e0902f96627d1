// Closing a JACK client: the check that decides when its notice thread waits
// for input, and closes while the server is busy with other clients.
#include "platform/JackClient.h"
#include "support/OwnJackServer.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <string>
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

// A client closes while another client of the same server activates and
// deactivates many ports: the server writes a notice per port to every client
// that asked for them. A closing client whose notice callbacks were still set
// got those notices after libjack had stopped reading them; after some thirty
// the server blocked on the full socket and never answered the close again.
// The closing clients live in a child process (this executable, started with
// KESTRUNE_JACK_CLOSER naming the server), so that a server blocked on them
// is let go when the child is ended. libjack names a client's notice socket
// after the client alone, not its server: client names carry the test
// process's id, so that tests with servers of their own never share one.
namespace {

const int kCloses = 30;

struct CloserChild {
    CloserChild() {
        const char* server = std::getenv("KESTRUNE_JACK_CLOSER");
        if (!server) return;
        for (int i = 0, refused = 0; i < kCloses; ++i) {
            JackClient c;
            // A server starved of CPU may refuse an open (a client's answer
            // to a notice came too late); only a close that never ends counts.
            if (!c.open("ks-closer-" + std::to_string(::getppid()), server, nullptr)) {
                if (++refused == 50) ::_exit(2);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                --i;
                continue;
            }
            jack_set_port_registration_callback(
                c.handle(), [](jack_port_id_t, int, void* arg) { static_cast<JackNoticeThread*>(arg)->noteCurrent(); },
                &c.notices());
            if (c.activate() != 0) ::_exit(3);
            c.close();
            std::fprintf(stderr, "closer: %d closed\n", i + 1);
        }
        ::_exit(0);
    }
} closerChild;

}  // namespace

TEST(JackClose, ClosingWhileAnotherClientChurnsPortsNeverBlocksTheServer) {
    std::string shared, why;
    if (!kstest::jackForTests(&shared, &why)) {
        if (kstest::jackExpected()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    kstest::OwnJackServer own(QStringLiteral("ks-close-%1").arg(::getpid()), 48000);
    ASSERT_TRUE(own.ready());

    JackClient churn;
    ASSERT_TRUE(churn.open("ks-churn-" + std::to_string(::getpid()), own.name().toStdString(), nullptr));
    for (int i = 0; i < 60; ++i) ASSERT_NE(churn.registerAudioPort("out" + std::to_string(i), false), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churner([&] {
        while (!stop.load()) {
            jack_activate(churn.handle());
            jack_deactivate(churn.handle());
            ++churned;
        }
    });

    QProcess closer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUNE_JACK_CLOSER", own.name());
    closer.setProcessEnvironment(env);
    closer.setProcessChannelMode(QProcess::ForwardedChannels);
    closer.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(closer.waitForStarted(10000));
    const bool finished = closer.waitForFinished(120000);
    EXPECT_TRUE(finished) << "the server stopped answering a closing client";
    if (!finished) {
        // Whether the server still works, and where the child and the server wait.
        const int before = churned.load();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::fprintf(stderr, "churn: %d rounds, %d in the last 2 s\n", churned.load(), churned.load() - before);
        const std::string pid = std::to_string(closer.processId());
        std::system(("gdb -batch -nx -p " + pid + " -ex 'thread apply all bt 12' 2>&1 | grep -v '^\\[New LWP' >&2").c_str());
        std::system(("gdb -batch -nx -p $(pgrep -f 'jackd -n " + own.name().toStdString() + "') -ex 'thread apply all bt 14' 2>&1 | grep -v '^\\[New LWP' >&2").c_str());
        closer.kill();  // the server writes to its sockets again once they are gone
        closer.waitForFinished(10000);
    } else {
        EXPECT_EQ(closer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(closer.exitCode(), 0);
    }
    stop = true;
    churner.join();
    churn.close();
}
