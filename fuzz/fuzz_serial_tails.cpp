// The serial port's reply matching across reads: a request goes out on a
// pseudo-terminal, the input's bytes come back in reads cut where its second
// byte says, and the port offers the tails of what came in to the request's
// matcher (the Sound Devices receivers' three, chosen by the first byte).
// An answer is a tail of what came in, no longer than the request allows,
// that its matcher accepts; otherwise the request times out.
#include "FuzzSupport.h"

#include "platform/SerialPort.h"
#include "wireless/SoundDevicesDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

struct Line {
    int master = -1;
    ks::SerialPort* port = nullptr;
    std::optional<QByteArray> answer;
    bool timedOut = false;
};

Line& line() {
    static Line* l = [] {
        ks::fuzz::setUp();
        auto* x = new Line;
        x->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (x->master < 0 || ::grantpt(x->master) != 0 || ::unlockpt(x->master) != 0) abort();
        const QString slave = QString::fromLocal8Bit(::ptsname(x->master));
        x->port = new ks::SerialPort({QStringLiteral("fuzz-pty"), slave});
        if (!x->port->open()) abort();
        QObject::connect(x->port, &ks::SerialPort::requestAnswered, [x](int, const QByteArray& r) { x->answer = r; });
        QObject::connect(x->port, &ks::SerialPort::requestTimedOut, [x](int) { x->timedOut = true; });
        return x;
    }();
    return *l;
}

void drainMaster(int fd) {
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Line& l = line();
    if (size < 2 || size > 512) return 0;
    const int kind = data[0] % 3;
    uint32_t x = data[1] | 1u;
    const QByteArray reply = ks::fuzz::bytes(data + 2, size - 2);

    ks::SerialPort::Request r;
    r.tag = kind;
    r.timeoutSeconds = 0.02;
    if (kind == 0) {
        r.data = QByteArrayLiteral("SUPERSLOT 1\r");
        r.maxLength = 15;
        r.match = &ks::SoundDevicesDevice::superslotResponse;
    } else if (kind == 1) {
        r.data = QByteArrayLiteral("CHANNELS\r");
        r.maxLength = 18;
        r.match = &ks::SoundDevicesDevice::channelResponse;
    } else {
        r.data = QByteArrayLiteral("rf 1\r");
        r.maxLength = 25;
        r.match = [](const QByteArray& t) { return ks::SoundDevicesDevice::paramResponse(t, QStringLiteral("rf")); };
    }
    const auto match = r.match;
    const int maxLength = r.maxLength;
    l.answer.reset();
    l.timedOut = false;
    l.port->sendRequest(std::move(r));

    // The reply in reads of 1 to 16 bytes, each handed over before the next.
    QByteArray sent;
    for (qsizetype at = 0; at < reply.size() && !l.answer;) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const qsizetype n = std::min<qsizetype>(reply.size() - at, 1 + (x % 16));
        if (::write(l.master, reply.constData() + at, size_t(n)) != n) break;
        sent += reply.mid(at, n);
        at += n;
        QElapsedTimer t;
        t.start();
        // The pty hands the bytes on at once; the port reads what is there.
        while (!l.answer && t.elapsed() < 50) {
            l.port->drain();
            if (l.answer) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!sent.isEmpty() && t.elapsed() > 2) break;
        }
    }
    QElapsedTimer wait;
    wait.start();
    while (!l.answer && !l.timedOut && wait.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    drainMaster(l.master);
    if (!l.answer && !l.timedOut) abort();  // neither answered nor timed out
    if (l.answer) {
        if (l.answer->isEmpty() || l.answer->size() > maxLength || !sent.contains(*l.answer) || !match(*l.answer))
            abort();
    }
    // Nothing of this input is left for the next one.
    while (l.port->requestPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    l.port->drain();
    return 0;
}
