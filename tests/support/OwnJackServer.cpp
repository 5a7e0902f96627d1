#include "support/OwnJackServer.h"

#include "platform/JackClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/file.h>
#include <sys/prctl.h>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kstest {

bool facingPipeWire() { return qEnvironmentVariable("KESTRUNE_TEST_JACK") == QLatin1String("pipewire"); }

namespace {

bool privatePipeWireRuntime() { return !qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR"); }

// PipeWire: the daemon is ready once both null nodes are JACK devices.
bool pipewireDevicesUp(const std::string& server) {
    ks::JackClient probe;
    if (!probe.open("ks-test-probe", server, nullptr)) return false;
    bool in = false, out = false;
    for (const auto& d : probe.devices()) {
        in |= d.name == "null-in" && d.capturePorts.size() == 4;
        out |= d.name == "null-out" && d.playbackPorts.size() == 4;
    }
    return in && out;
}

// A JACK2 server of a test's own is named after its slot: a server that ended
// without unregistering (its test killed) leaves its registry entry to the
// next server of that slot, which takes it back.
QString ownJack2Name(int slot) { return QStringLiteral("kestrune-own-%1").arg(slot); }

// Takes one of the machine-wide slots for a jackd of a test's own; -1 when
// none came free within two minutes.
int takeJack2Slot(int* slot) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < OwnJackServer::kOwnJack2Slots; ++i) {
            // Next to the registry the slots stand for (a sandbox with a
            // /dev/shm of its own has a registry and slots of its own).
            const QByteArray path = QString("/dev/shm/kestrune-jack-%1.lock").arg(ownJack2Name(i)).toLocal8Bit();
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                *slot = i;
                return fd;
            }
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

}  // namespace

QString pipewireTestConfig(const QString& name, int rate) {
    QFile f(QStringLiteral(KESTRUNE_TEST_SCRIPTS) + "/pipewire-test.conf.in");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    QString rates = "48000 96000";
    if (rate != 48000 && rate != 96000) rates = QString::number(rate) + " " + rates;
    text.replace("@NAME@", name).replace("@RATES@", rates).replace("@RATE@", QString::number(rate));
    return text;
}

OwnJackServer::OwnJackServer(const QString& name, int rate) : name_(name) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (facingPipeWire()) {
        // Its socket goes to the private runtime dir the test clients use.
        if (!privatePipeWireRuntime()) return;
        configDir_ = std::make_unique<QTemporaryDir>();
        const QString conf = configDir_->filePath("pipewire.conf");
        QFile f(conf);
        const QString text = pipewireTestConfig(name, rate);
        if (text.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) return;
        f.close();
        env.remove("PIPEWIRE_REMOTE");
        process_.setProcessEnvironment(env);
        process_.start("pipewire", {"-c", conf});
    } else {
        int slot = -1;
        slotFd_ = takeJack2Slot(&slot);
        if (slotFd_ < 0) return;
        name_ = ownJack2Name(slot);
        env.insert("JACK_NO_AUDIO_RESERVATION", "1");
        process_.setProcessEnvironment(env);
        // A test process that dies takes its server along with SIGTERM (the
        // server unregisters), and the server holds the slot until it ends.
        const int lockFd = slotFd_;
        process_.setChildProcessModifier([lockFd] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::fcntl(lockFd, F_SETFD, 0);
        });
        process_.start("jackd", {"-n", name_, "-r", "-d", "dummy", "-r", QString::number(rate), "-p", "256"});
    }
    if (!process_.waitForStarted(5000)) return;
    const std::string server = name_.toStdString();
    for (int i = 0; i < 100 && !ready_; ++i) {
        if (process_.state() != QProcess::Running) return;
        ready_ = facingPipeWire() ? pipewireDevicesUp(server) : ks::JackClient::serverReachable(server);
        if (!ready_) QThread::msleep(100);
    }
}

OwnJackServer::~OwnJackServer() { stop(); }

void OwnJackServer::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            if (facingPipeWire()) {
                process_.kill();
                process_.waitForFinished(3000);
            } else {
                // Never SIGKILL a JACK2 server: its entry would stay in JACK's
                // registry, which holds eight servers per machine.
                qWarning("JACK server %s did not stop within 10 s; still waiting", qPrintable(name_));
                process_.waitForFinished(-1);
            }
        }
    }
    if (slotFd_ >= 0) {
        ::close(slotFd_);  // releases the slot
        slotFd_ = -1;
    }
}

QString pipewireNodeProperty(const QString& server, const QString& nodeName, const QString& key) {
    QProcess dump;
    QStringList args;
    if (!server.isEmpty()) args << "-r" << server;
    dump.start("pw-dump", args);
    if (!dump.waitForFinished(10000) || dump.exitCode() != 0) return {};
    const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
    for (const QJsonValue& v : objects) {
        const QJsonObject o = v.toObject();
        if (o.value("type").toString() != "PipeWire:Interface:Node") continue;
        const QJsonObject props = o.value("info").toObject().value("props").toObject();
        if (props.value("node.name").toString() != nodeName) continue;
        const QJsonValue value = props.value(key);
        return value.isString() ? value.toString() : value.toVariant().toString();
    }
    return {};
}

bool jackForTests(std::string* server, std::string* why) {
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    *server = env ? env : "";
    if (facingPipeWire() && !privatePipeWireRuntime()) {
        // Never the desktop's own PipeWire.
        *why = "no private PipeWire runtime dir (PIPEWIRE_RUNTIME_DIR; ./scripts/test.sh sets one up)";
        return false;
    }
    if (ks::JackClient::serverReachable(*server)) return true;
    *why = env ? "JACK_DEFAULT_SERVER is set but the server does not answer" : "no JACK server";
    return false;
}

bool jackExpected() {
    if (facingPipeWire()) return privatePipeWireRuntime();
    return std::getenv("JACK_DEFAULT_SERVER") != nullptr;
}

}  // namespace kstest
