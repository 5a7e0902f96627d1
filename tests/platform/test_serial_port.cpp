// The serial-port layer on a pty pair: requested line settings, plain
// receive, request/response with tails offered shortest first, time-outs,
// one request at a time, nothing delivered after close, and the port-list
// monitor.
#include "platform/SerialPort.h"
#include "support/TestProgram.h"
#include "support/FakeSerial.h"
#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using ks::SerialPort;
using ks::SerialPortInfo;

namespace {

// Echoes nothing; answers what the test tells it to, when asked.
class ScriptedLine : public kstest::FakeSerialLine {
public:
    explicit ScriptedLine(const QString& path) : FakeSerialLine(path) { startThread(); }
    ~ScriptedLine() override { stopThread(); }
    std::function<void(ScriptedLine&, const QByteArray&)> answer;

protected:
    void onBytes(const QByteArray& bytes) override {
        if (answer) answer(*this, bytes);
    }
};

SerialPort::Request request(const QByteArray& data, int tag, double timeout = 0.5) {
    return {data, tag, timeout, 12, [](const QByteArray& t) { return t.startsWith("ok") && t.endsWith('>'); }};
}

}  // namespace

TEST(SerialPortLayer, OpensWithRequestedSettingsAndExchangesBytes) {
    kstest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ScriptedLine fake(pty.fakeEnd());
    ASSERT_TRUE(fake.ok());

    SerialPort port({QStringLiteral("ttyT"), pty.programEnd()});
    port.setBaudRate(19200);
    port.setParity(SerialPort::Parity::Even);
    port.setStopBits(1);
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    // A pty keeps 8N1 whatever is asked; what was asked is the port's.
    EXPECT_EQ(port.baudRate(), 19200);
    EXPECT_EQ(port.parity(), SerialPort::Parity::Even);
    EXPECT_EQ(port.stopBits(), 1);
    EXPECT_TRUE(SerialPort::inUse("ttyT"));
    SerialPort second({QStringLiteral("ttyT"), pty.programEnd()});
    EXPECT_FALSE(second.open());

    QByteArray got;
    QObject::connect(&port, &SerialPort::bytesReceived, [&](const QByteArray& b) { got += b; });
    fake.answer = [](ScriptedLine& l, const QByteArray& b) { l.write("<" + b + ">"); };
    ASSERT_TRUE(port.send(QByteArray("\x02\x21", 2)));
    ASSERT_TRUE(kstest::waitUntil([&] { return got.size() == 4; }, 5000));
    EXPECT_EQ(got, QByteArray("<\x02\x21>", 4));

    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(SerialPort::inUse("ttyT"));
}

TEST(SerialPortLayer, RequestsOneAtATimeWithTailsAndTimeouts) {
    kstest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ScriptedLine fake(pty.fakeEnd());
    std::mutex m;
    QList<QByteArray> asked;
    fake.answer = [&](ScriptedLine& l, const QByteArray& b) {
        {
            std::lock_guard lock(m);
            asked.append(b);
        }
        if (b == "A\r") {
            // Garbage first, then the reply in two pieces.
            l.write("zz>ok");
            QThread::msleep(20);
            l.write(" 1>");
        } else if (b == "C\r") {
            l.write("ok 3>");
        }  // "B" is never answered
    };
    SerialPort port({QStringLiteral("ttyR"), pty.programEnd()});
    ASSERT_TRUE(port.open());

    struct Event {
        QString kind;
        int tag;
        QByteArray reply;
    };
    QList<Event> events;
    QObject::connect(&port, &SerialPort::requestAnswered,
                     [&](int tag, const QByteArray& r) { events.append({"reply", tag, r}); });
    QObject::connect(&port, &SerialPort::requestTimedOut, [&](int tag) { events.append({"timeout", tag, {}}); });

    port.sendRequest(request("A\r", 1));
    port.sendRequest(request("B\r", 2, 0.3));
    port.sendRequest(request("C\r", 3));
    EXPECT_TRUE(port.requestPending());
    ASSERT_TRUE(kstest::waitUntil([&] { return events.size() == 3; }, 10000));
    EXPECT_EQ(events[0].kind, "reply");
    EXPECT_EQ(events[0].tag, 1);
    EXPECT_EQ(events[0].reply, "ok 1>");  // the shortest accepted tail, not the garbage before it
    EXPECT_EQ(events[1].kind, "timeout");
    EXPECT_EQ(events[1].tag, 2);
    EXPECT_EQ(events[2].kind, "reply");
    EXPECT_EQ(events[2].tag, 3);
    {
        std::lock_guard lock(m);
        // Each request went out after the one before was done.
        EXPECT_EQ(asked, (QList<QByteArray>{"A\r", "B\r", "C\r"}));
    }

    // Nothing is delivered after close: neither the reply nor the time-out.
    port.sendRequest(request("C\r", 4, 0.2));
    port.sendRequest(request("C\r", 5, 0.2));
    port.close();
    kstest::spin(600);
    EXPECT_EQ(events.size(), 3);
}

TEST(SerialPortLayer, MonitorReportsPortsThatAppearAndVanish) {
    std::mutex m;
    QList<SerialPortInfo> ports{{"ttyUSB0", "/dev/ttyUSB0"}};
    ks::SerialPortList::setProvider([&] {
        std::lock_guard lock(m);
        return ports;
    });
    ks::SerialPortMonitor::pollMs = 20;
    kstest::rebuildProgram();  // the monitor's first look is at these ports
    ks::SerialPortMonitor& mon = ks::SerialPortMonitor::sharedInstance();
    QList<QList<SerialPortInfo>> added, gone;
    QObject::connect(&mon, &ks::SerialPortMonitor::portsConnected, [&](const auto& p) { added.append(p); });
    QObject::connect(&mon, &ks::SerialPortMonitor::portsDisconnected, [&](const auto& p) { gone.append(p); });
    {
        std::lock_guard lock(m);
        ports.append(SerialPortInfo{"ttyUSB1", "/dev/ttyUSB1"});
        ports.append(SerialPortInfo{"ttyACM0", "/dev/ttyACM0"});
    }
    ASSERT_TRUE(kstest::waitUntil([&] { return added.size() == 1; }, 5000));
    EXPECT_EQ(added[0].size(), 2);
    EXPECT_EQ(ks::serialPortNames(added[0]), "(ttyUSB1, ttyACM0)");
    {
        std::lock_guard lock(m);
        ports.removeFirst();
    }
    ASSERT_TRUE(kstest::waitUntil([&] { return gone.size() == 1; }, 5000));
    EXPECT_EQ(ks::serialPortNames(gone[0]), "(ttyUSB0)");
    EXPECT_EQ(added.size(), 1);
    kstest::rebuildProgram();  // this test's monitor goes while its ports are listed
    ks::SerialPortList::setProvider({});
    ks::SerialPortMonitor::pollMs = 1000;
}
