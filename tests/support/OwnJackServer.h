#pragma once
// The JACK server the tests face, and servers of a test's own.
//
// By default that is JACK2 (a dummy-driver jackd). With KESTRUNE_TEST_JACK=
// pipewire the test process runs under pw-jack (PipeWire's libjack) and the
// servers are PipeWire daemons with null nodes ("null-in", "null-out", four
// channels each), their sockets in the private runtime dir
// PIPEWIRE_RUNTIME_DIR; a server name is a daemon's socket name there.
// ./scripts/test.sh starts the shared one ("pipewire-0") and the CTest
// entries that run tests this way.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace kstest {

bool facingPipeWire();

// A server of the test's own at the given rate, stopped by its process.
// JACK2 holds at most eight servers per machine, and CTest runs tests in
// parallel next to other developers' servers: a jackd of a test's own first
// takes one of kOwnJack2Slots machine-wide slots (a file lock), waiting for one,
// and is named after it ("kestrune-own-<slot>"), so that a server that ends
// without unregistering leaves its entry to the next one, which reclaims it.
// Under PipeWire the server has the given name (unique within the run).
class OwnJackServer {
public:
    static constexpr int kOwnJack2Slots = 2;
    OwnJackServer(const QString& name, int rate);
    ~OwnJackServer();
    bool ready() const { return ready_; }
    QString name() const { return name_; }
    // Ends the server with SIGTERM (it shuts down and tells its clients) and
    // waits for it. A SIGKILL would leave a jackd's entry in JACK's shared
    // registry, which holds eight servers per machine.
    void stop();

private:
    QString name_;
    QProcess process_;
    std::unique_ptr<QTemporaryDir> configDir_;
    int slotFd_ = -1;  // JACK2: the machine-wide slot this server holds
    bool ready_ = false;
};

// PipeWire: the config of a test daemon (tests/support/pipewire-test.conf.in filled in).
QString pipewireTestConfig(const QString& name, int rate);

// PipeWire: a property of the node named nodeName as pw-dump shows it on the
// named daemon (empty server: the default one); empty when there is none.
QString pipewireNodeProperty(const QString& server, const QString& nodeName, const QString& key);

// The shared test server's name (JACK_DEFAULT_SERVER; empty: the default
// server); false with *why when the tests should skip: no server answers,
// or under PipeWire no private runtime dir is set.
bool jackForTests(std::string* server, std::string* why);
// True when a missing server is a failure rather than a reason to skip:
// JACK_DEFAULT_SERVER or, under PipeWire, a private runtime dir is set.
bool jackExpected();

}  // namespace kstest
