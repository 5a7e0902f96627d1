/*
 * Runs a pty pair through a socat process and plays serial receivers on one end of it. A line's
 * thread waits in poll(), stores what it reads and hands the bytes to onBytes(), where each fake
 * cuts them into requests and writes replies from its configured state. Late replies wait in a
 * queue that the same thread empties between waits. Logs and parser state are guarded by m_, the
 * queue by laterM_. Because the thread calls a virtual method, the derived constructors start it
 * and the derived destructors stop it.
 */
#include "support/FakeSerial.h"

#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

namespace kstest {

// ------------------------------------------------------------------ pty pair

PtyPair::PtyPair(const QString& name) : name_(name) {
    if (!dir_.isValid()) return;
    socat_.setProgram(QStringLiteral("socat"));
    socat_.setArguments({QStringLiteral("pty,raw,echo=0,link=%1").arg(programEnd()),
                         QStringLiteral("pty,raw,echo=0,link=%1").arg(fakeEnd())});
    socat_.start();
    if (!socat_.waitForStarted(10000)) return;
    // A started socat has not necessarily made its links yet, so this waits up to about 10 s (1000
    // times 10 ms) for both. Giving up leaves ok_ false, as the early returns do.
    for (int i = 0; i < 1000; ++i) {
        if (QFileInfo::exists(programEnd()) && QFileInfo::exists(fakeEnd())) {
            ok_ = true;
            return;
        }
        QThread::msleep(10);
    }
}

PtyPair::~PtyPair() {
    // Waiting here lets socat go before dir_ removes the directory that holds the links.
    if (socat_.state() != QProcess::NotRunning) {
        socat_.terminate();
        if (!socat_.waitForFinished(5000)) {
            socat_.kill();
            socat_.waitForFinished(5000);
        }
    }
}

// ------------------------------------------------------------------ line

FakeSerialLine::FakeSerialLine(const QString& path) {
    // Non-blocking, so that run() and write() wait in poll() and not inside a read or write.
    // O_NOCTTY keeps the pty from becoming the process's controlling terminal.
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
        // Without raw mode the terminal layer could change bytes, for example turn CR into NL,
        // which would spoil binary polls and CR-ended commands.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    // Without the pipe the thread could not be woken to stop, so the line then counts as not open
    // and startThread() does nothing.
    if (pipe(wakeFd_) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FakeSerialLine::~FakeSerialLine() {
    // Returns at once if the derived destructor has already stopped the thread. The descriptors
    // are closed only after the join because run() uses them.
    stopThread();
    if (fd_ >= 0) ::close(fd_);
    for (int fd : wakeFd_)
        if (fd >= 0) ::close(fd);
}

void FakeSerialLine::startThread() {
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

void FakeSerialLine::stopThread() {
    if (!thread_.joinable()) return;
    // One byte in the pipe wakes poll() even when it waits without limit.
    const char c = 'x';
    (void)!::write(wakeFd_[1], &c, 1);
    thread_.join();
}

void FakeSerialLine::run() {
    char buf[4096];
    for (;;) {
        // Waiting without limit is right for an empty queue: writeAfter() runs on this thread, so
        // nothing can be queued during the poll.
        int timeout = -1;
        {
            std::lock_guard lock(laterM_);
            const auto now = std::chrono::steady_clock::now();
            while (!later_.empty() && later_.front().first <= now) {
                write(later_.front().second);
                later_.erase(later_.begin());
            }
            // Rounded up: 2.3 ms left gives a timeout of 3. Rounding down would wake too early and
            // spin with a timeout of 0 during the last millisecond.
            if (!later_.empty())
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(later_.front().first - now).count());
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        // A timeout means a queued reply is due, and the top of the loop sends it.
        if (ready <= 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            // A hangup is reported again on each poll, so the pause keeps the loop from spinning.
            if (fds[0].revents & (POLLHUP | POLLERR)) QThread::msleep(5);  // the other end is not open
            continue;
        }
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) continue;
        const QByteArray bytes(buf, n);
        {
            // Released before onBytes(), which locks m_ itself; the mutex is not recursive.
            std::lock_guard lock(m_);
            received_.append(bytes);
        }
        onBytes(bytes);
    }
}

// A non-blocking write may take only part of the bytes, so this goes on from where it stopped,
// waiting up to 100 ms at a time for room.
void FakeSerialLine::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

void FakeSerialLine::writeAfter(const QByteArray& bytes, int ms) {
    {
        std::lock_guard lock(laterM_);
        const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Keeps the queue in time order, as run() looks only at the front. Replies due at the same
        // moment stay in the order they were queued.
        auto it = later_.begin();
        while (it != later_.end() && it->first <= at) ++it;
        later_.insert(it, {at, bytes});
    }
}

QByteArray FakeSerialLine::allReceived() const {
    std::lock_guard lock(m_);
    return received_;
}

// ------------------------------------------------------------------ 3532 bus

Fake3532Bus::Fake3532Bus(const QString& path) : FakeSerialLine(path) { startThread(); }

Fake3532Bus::~Fake3532Bus() { stopThread(); }

// Example: ID 3 shifted left is 6, with two 1 bits, so its address byte is 7. ID 1 gives 2, which
// is odd already.
bool Fake3532Bus::oddParity(int b) { return std::popcount(static_cast<unsigned>(b & 0xFF)) % 2 == 1; }

void Fake3532Bus::setReceiver(int id, const Receiver& r) {
    std::lock_guard lock(m_);
    receivers_[id] = r;
}

std::vector<Fake3532Bus::Poll> Fake3532Bus::polls() const {
    std::lock_guard lock(m_);
    return polls_;
}

std::vector<QByteArray> Fake3532Bus::displayMessages() const {
    std::lock_guard lock(m_);
    return display_;
}

// An empty result means the command is unknown and gets no answer.
QByteArray Fake3532Bus::reply(const Receiver& r, int command) const {
    QByteArray out;
    const auto put = [&](int v) { out.append(static_cast<char>(v & 0xFF)); };
    switch (command) {
        case 0x21:
            // High byte first: 606500 is sent as 09 41 24. With CorrectionBit the first byte
            // becomes 08 and the last one 0x80.
            put(r.freqKHz >> 16);
            put(r.freqKHz >> 8);
            put(r.freqKHz);
            put(0x5A);  // not read
            if (r.behaviour == Behaviour::CorrectionBit) {
                out[0] = static_cast<char>(out[0] ^ 1);
                put(0x80);
            } else {
                put(0x00);
            }
            break;
        case 0x8E:
            put(r.battery);
            put(0x00);
            break;
        case 0x95:
            put(r.rfA);
            put(r.rfB);
            put(r.afA);
            put(r.afB);
            put(0x33);  // not read
            put(0x00);
            break;
        default:
            return {};
    }
    // The names fit the five-byte frequency reply. The other replies change by the same amounts:
    // battery from 2 bytes to 4 or 1, levels from 6 to 8 or 5.
    if (r.behaviour == Behaviour::SevenBytes) out.append("\x01\x02", 2);
    if (r.behaviour == Behaviour::FourBytes) out.chop(1);
    return out;
}

void Fake3532Bus::onBytes(const QByteArray& bytes) {
    std::lock_guard lock(m_);
    pending_.append(bytes);
    // A single leftover byte stays in pending_ until the rest of its message arrives.
    while (pending_.size() >= 2) {
        const int address = static_cast<uint8_t>(pending_[0]);
        const int command = static_cast<uint8_t>(pending_[1]);
        // Display messages are not logged as polls and do not release a held-back reply.
        if (command == 0xE8) {
            if (pending_.size() < 5) return;
            display_.push_back(pending_.left(5));
            pending_.remove(0, 5);
            continue;
        }
        pending_.remove(0, 2);
        // Logged before the parity and receiver checks, so polls that get no answer are in the log
        // too.
        polls_.push_back({address, command});
        // Any next poll releases the rest of a cut reply, even one for another receiver, and it
        // goes out ahead of that poll's own reply.
        if (!heldBack_.isEmpty()) {
            write(heldBack_);
            heldBack_.clear();
        }
        if (!oddParity(address)) continue;  // no receiver takes a byte with even parity
        // The shift drops the parity bit: address 7 finds receiver 3.
        auto it = receivers_.find(address >> 1);
        if (it == receivers_.end()) continue;
        const QByteArray r = reply(it->second, command);
        if (r.isEmpty()) continue;
        if (it->second.behaviour == Behaviour::Silent) continue;
        if (it->second.behaviour == Behaviour::CutByTick) {
            // A frequency reply sends 09 41 now and keeps 24 5A 00 for the next poll.
            write(r.left(2));
            heldBack_ = r.mid(2);
        } else if (it->second.behaviour == Behaviour::Late) {
            writeAfter(r, it->second.lateMs);
        } else {
            write(r);
        }
    }
}

// ------------------------------------------------------------------ Sound Devices

FakeSoundDevices::FakeSoundDevices(const QString& path) : FakeSerialLine(path) { startThread(); }

FakeSoundDevices::~FakeSoundDevices() { stopThread(); }

QStringList FakeSoundDevices::commands() const {
    std::lock_guard lock(m_);
    return commands_;
}

int FakeSoundDevices::count(const QString& command) const { return static_cast<int>(commands().count(command)); }

void FakeSoundDevices::onBytes(const QByteArray& bytes) {
    std::lock_guard lock(m_);
    pending_.append(bytes);
    for (;;) {
        const qsizetype cr = pending_.indexOf('\r');
        if (cr < 0) return;
        QByteArray cmd = pending_.left(cr);
        pending_.remove(0, cr + 1);
        // Noise on the line (another family's polls) ends at a command word.
        qsizetype at = -1;
        // The latest position of any word wins, so everything before the last command word is
        // dropped. Text without such a word is neither logged nor answered.
        for (const char* word : {"SUPERSLOT", "CHANNELS", "STATUS", "GFREQ", "TXBATT", "TXPARAM", "RSSIS"})
            at = std::max(at, cmd.lastIndexOf(word));
        if (at < 0) continue;
        cmd = cmd.mid(at);
        commands_.append(QString::fromLatin1(cmd));
        // The command is already logged here, so count() includes the ones left unanswered.
        if (auto s = silentTimes.find(cmd); s != silentTimes.end() && s->second > 0) {
            --s->second;
            continue;
        }
        // The key is the whole command with its channel. Garbage precedes these replies too, but
        // not the SUPERSLOT and CHANNELS replies below.
        if (auto o = replyOverride.find(cmd); o != replyOverride.end()) {
            write(garbage + o->second);
            continue;
        }
        if (cmd == "SUPERSLOT 1") {
            write(superslotReply);
            continue;
        }
        if (cmd == "CHANNELS") {
            write("channels " + QByteArray::number(channels) + ">");
            continue;
        }
        const QList<QByteArray> w = cmd.split(' ');
        if (w.size() != 2) continue;
        bool ok = false;
        const int ch = w[1].toInt(&ok);
        // Channels count from 1; a number outside the range gets silence, not an error reply.
        if (!ok || ch < 1 || ch > channels) continue;
        const auto value = [&](const std::map<int, QByteArray>& m, const QByteArray& def) {
            auto it = m.find(ch);
            return it == m.end() ? def : it->second;
        };
        QByteArray v;
        // Channels without an entry get defaults. Frequencies step by 1000, so channel 1 has
        // 606500 and channel 2 has 607500.
        if (w[0] == "STATUS") v = value(status, "RX");
        else if (w[0] == "GFREQ") v = value(gfreq, QByteArray::number(606500 + (ch - 1) * 1000));
        else if (w[0] == "TXBATT") v = value(txbatt, "80");
        else if (w[0] == "TXPARAM") v = value(txparam, "0 0 1");
        else if (w[0] == "RSSIS") v = value(rssis, "40 45");
        else continue;
        // "GFREQ 2" with default values gives "gfreq OK 2 607500>".
        write(garbage + w[0].toLower() + " OK " + w[1] + " " + v + ">");
    }
}

}  // namespace kstest
