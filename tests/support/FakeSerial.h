#pragma once
// Serial lines for the receiver tests: a pty pair made by socat (the program
// opens one end by its link path, a fake receiver sits on the other), and
// fake serial receivers that answer on their own thread, so that a busy test
// process cannot make them late. Each fake speaks its family's protocol as
// the receivers document it, independently of the program's code, and
// records what it receives.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kstest {

// Two linked ptys, raw, no echo: <dir>/<name>A (the program's end) and
// <dir>/<name>B (the fake's end). socat stops with the object.
class PtyPair {
public:
    explicit PtyPair(const QString& name = QStringLiteral("tty"));
    ~PtyPair();
    bool ok() const { return ok_; }
    QString programEnd() const { return dir_.path() + "/" + name_ + "A"; }
    QString fakeEnd() const { return dir_.path() + "/" + name_ + "B"; }

private:
    QTemporaryDir dir_;
    QString name_;
    QProcess socat_;
    bool ok_ = false;
};

// The fake's end of a line: a thread reads whatever arrives and hands the
// bytes to onBytes(), which may write answers at once.
class FakeSerialLine {
public:
    explicit FakeSerialLine(const QString& path);
    virtual ~FakeSerialLine();
    bool ok() const { return fd_ >= 0; }
    void write(const QByteArray& bytes);
    // Written by the line's thread ms milliseconds from now (a slow device).
    // Called from onBytes, on that thread.
    void writeAfter(const QByteArray& bytes, int ms);
    QByteArray allReceived() const;
    // Must be called by the derived destructor first (the thread calls onBytes).
    void stopThread();

protected:
    void startThread();
    virtual void onBytes(const QByteArray& bytes) = 0;
    mutable std::mutex m_;

private:
    void run();
    int fd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
    QByteArray received_;
    std::mutex laterM_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, QByteArray>> later_;
};

// A Sennheiser 3532 bus: polls are an address byte (the ID shifted left, the
// low bit making the number of 1 bits odd) and a command byte; the
// address-display messages have five bytes. Replies end in a correction byte.
class Fake3532Bus : public FakeSerialLine {
public:
    enum class Behaviour {
        Normal,
        CorrectionBit,  // frequency reply with bit 0 of byte 0 flipped and a correction byte of 0x80
        SevenBytes,     // two bytes too many
        FourBytes,      // one byte short
        CutByTick,      // two bytes at once, the rest only once the next poll has come
        Late,           // the whole reply lateMs after the poll (a slow receiver)
        Silent,         // switched off: no reply
    };
    struct Receiver {
        int freqKHz = 606500;
        int battery = 16;
        int rfA = 100, rfB = 150, afA = 50, afB = 100;
        Behaviour behaviour = Behaviour::Normal;
        int lateMs = 0;
    };
    struct Poll {
        int address;
        int command;
    };

    explicit Fake3532Bus(const QString& path);
    ~Fake3532Bus() override;
    void setReceiver(int id, const Receiver& r);
    std::vector<Poll> polls() const;
    std::vector<QByteArray> displayMessages() const;
    static bool oddParity(int b);

protected:
    void onBytes(const QByteArray& bytes) override;

private:
    QByteArray reply(const Receiver& r, int command) const;
    std::map<int, Receiver> receivers_;
    QByteArray pending_;
    QByteArray heldBack_;
    std::vector<Poll> polls_;
    std::vector<QByteArray> display_;
};

// A Sound Devices receiver: commands are ASCII ending in CR, replies end in ">".
class FakeSoundDevices : public FakeSerialLine {
public:
    explicit FakeSoundDevices(const QString& path);
    ~FakeSoundDevices() override;

    // Configuration (before the program starts asking, or under the lock).
    QByteArray superslotReply = "superslot 1>";
    int channels = 2;
    QByteArray garbage;  // sent before every parameter reply
    std::map<int, QByteArray> status, gfreq, txbatt, txparam, rssis;  // by channel: the values part
    // Commands not answered the next n times they come ("GFREQ 2" -> 1).
    std::map<QByteArray, int> silentTimes;
    // Whole reply texts for single commands ("TXBATT 2" -> "txbatt ERR>").
    std::map<QByteArray, QByteArray> replyOverride;

    QStringList commands() const;
    int count(const QString& command) const;
    void configure(const std::function<void(FakeSoundDevices&)>& f) {
        std::lock_guard lock(m_);
        f(*this);
    }

protected:
    void onBytes(const QByteArray& bytes) override;

private:
    QByteArray pending_;
    QStringList commands_;
};

}  // namespace kstest
