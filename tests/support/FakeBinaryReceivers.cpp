/*
 * Plays the device side of several binary receiver protocols on sockets, driven by Qt signals, so
 * a test must run an event loop before anything is accepted or answered. In the TCP fakes a
 * received chunk joins a running total and then goes to onBytes; the Wisycom and Sony versions
 * collect it in a buffer per socket, since a chunk may hold part of a request or several. Replies
 * are built from public fields at the moment a request is handled, so a test can change them
 * between requests. The reply builders only return bytes; their callers do the writing.
 */
#include "support/FakeBinaryReceivers.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTimer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace kstest {

// ------------------------------------------------------------------ TCP peer

FakeTcpPeer::FakeTcpPeer(const QString& address) : address_(address), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting clients, so the loop empties the
        // queue.
        while (QTcpSocket* s = server_->nextPendingConnection()) {
            s->setParent(this);
            ++accepted_;
            sockets_.push_back(s);
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                const QByteArray b = s->readAll();
                bytesReceived += b;
                onBytes(s, b);
            });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                // This runs inside the socket's own signal, so its deletion waits for the event
                // loop, while the list entry goes at once and sendRaw no longer reaches the
                // socket.
                std::erase(sockets_, s);
                s->deleteLater();
            });
            // Called with both handlers connected, so a subclass that closes the socket here still
            // has it removed from the list.
            onConnection(s);
        }
    });
}

FakeTcpPeer::~FakeTcpPeer() = default;

bool FakeTcpPeer::listen(quint16 port) { return server_->listen(QHostAddress(address_), port); }

quint16 FakeTcpPeer::port() const { return server_->serverPort(); }

void FakeTcpPeer::sendRaw(const QByteArray& bytes) {
    for (QTcpSocket* s : sockets_) {
        s->write(bytes);
        s->flush();
    }
}

void FakeTcpPeer::dropConnections() {
    // Disconnecting can emit disconnected at once, whose handler erases from sockets_; the loop
    // therefore walks a copy.
    const auto copy = sockets_;
    for (QTcpSocket* s : copy) s->disconnectFromHost();
}

// ------------------------------------------------------------------ Wisycom

QByteArray wisycomEscape(const QByteArray& frame) {
    QByteArray out;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        const auto b = static_cast<uint8_t>(frame[i]);
        // The first and last bytes are the frame's own C0 and C1 and stay bare. Inside, C1 becomes
        // 7D E1 and 7D becomes 7D 5D, so the first bare C1 after a C0 is the frame's end.
        if (i > 0 && i < frame.size() - 1 && (b == 0xC0 || b == 0xC1 || b == 0x7D)) {
            out.append(char(0x7D));
            out.append(static_cast<char>(b ^ 0x20));
        } else {
            out.append(static_cast<char>(b));
        }
    }
    return out;
}

QByteArray wisycomUnescape(const QByteArray& frame) {
    QByteArray out;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        // The index steps over the escaped byte too, so a 7D that comes out of an escape does not
        // start another. A 7D in last place has no partner and is copied unchanged.
        if (static_cast<uint8_t>(frame[i]) == 0x7D && i + 1 < frame.size())
            out.append(static_cast<char>(static_cast<uint8_t>(frame[++i]) ^ 0x20));
        else
            out.append(frame[i]);
    }
    return out;
}

namespace {
// Cuts complete C0 ... C1 frames off the front of a buffer, unescaped.
QList<QByteArray> takeFrames(QByteArray& buf) {
    QList<QByteArray> frames;
    for (;;) {
        const qsizetype start = buf.indexOf(char(0xC0));
        if (start < 0) {
            buf.clear();
            break;
        }
        const qsizetype end = buf.indexOf(char(0xC1), start);
        if (end < 0) {
            // The end has not arrived yet: bytes before the C0 are dropped and the partial frame
            // waits for the next chunk.
            buf.remove(0, start);
            break;
        }
        // Unescaping must follow the cut, because a C1 restored inside the payload would look like
        // the end of the frame.
        frames.append(wisycomUnescape(buf.mid(start, end - start + 1)));
        buf.remove(0, end + 1);
    }
    return frames;
}
}  // namespace

QByteArray FakeMrk960Unit::reply(uint8_t src, uint8_t command, const QByteArray& payload, uint8_t seq, bool badCheck) {
    QByteArray f;
    f.append(char(0xC0));
    f.append(static_cast<char>(src));
    f.append(char(0x00));
    f.append(static_cast<char>(seq));
    f.append(static_cast<char>(payload.size()));
    f.append(char(0x40));
    f.append(static_cast<char>(command));
    f.append(payload);
    uint8_t x = 0;
    // The check is the XOR of everything after C0, taken before escaping. With src 01, seq 05,
    // command 00 and no payload it is 01 ^ 05 ^ 40 = 44, or 45 with badCheck.
    for (qsizetype i = 1; i < f.size(); ++i) x ^= static_cast<uint8_t>(f[i]);
    if (badCheck) x ^= 0x01;
    f.append(static_cast<char>(x));
    f.append(char(0xC1));
    // Escaping comes last because the check byte can itself be C0, C1 or 7D.
    return wisycomEscape(f);
}

QList<int> FakeMrk960Unit::statusOrder() const {
    QList<int> out;
    // Includes requests that got no reply, since onBytes logs each one before deciding whether to
    // answer.
    for (const Request& r : requests)
        if (r.command == 0x0D) out.append(r.destination);
    return out;
}

void FakeMrk960Unit::onBytes(QTcpSocket* s, const QByteArray& bytes) {
    QByteArray& buf = pending_[s];
    buf += bytes;
    for (const QByteArray& f : takeFrames(buf)) {
        // Nine bytes is a request without payload: C0, six header bytes, the check and C1.
        // Anything shorter is neither logged nor answered.
        if (f.size() < 9) continue;
        const auto dst = static_cast<uint8_t>(f[2]);
        const auto seq = static_cast<uint8_t>(f[3]);
        const auto cmd = static_cast<uint8_t>(f[6]);
        requests.append({cmd, dst});
        QByteArray out;
        if (!answers) continue;
        if (cmd == 0x00) {
            // An OPEN sent to FF is answered even when receivers is empty; the reply comes from
            // the address asked and repeats the request's sequence number.
            if (dst == 0xFF || receivers.contains(dst)) out = reply(dst, 0x00, {}, seq);
        } else if (cmd == 0x11) {
            // The explicit length 2 is needed because the literal starts with a zero byte, which
            // would otherwise end the string at once.
            out = reply(0xFF, 0x11, QByteArray("\x00\x01", 2) + char(netbuildN) + char(0x00), seq);
        } else if (cmd == 0x20 && receivers.contains(dst)) {
            const Receiver& r = receivers[dst];
            // The name field is always 12 bytes: a four-letter name gets eight zeros, a longer one
            // is cut.
            QByteArray name = r.name.left(12);
            name.append(QByteArray(12 - name.size(), '\0'));
            out = reply(dst, 0x20, name, seq, r.badCheck);
        } else if (cmd == 0x0D && receivers.contains(dst)) {
            const Receiver& r = receivers[dst];
            QByteArray p(6, '\0');
            p[1] = static_cast<char>(r.rssiA);
            p[2] = static_cast<char>(r.rssiB);
            p[4] = static_cast<char>(r.antennas);
            p[5] = static_cast<char>(r.battery);
            out = reply(dst, 0x0D, p, seq);
        }
        if (!out.isEmpty()) s->write(out);
    }
}

QByteArray FakeMrk980Receiver::statusReply(const Channel ch[2]) {
    QByteArray p(30, '\0');  // main flags, a spare byte, 14 bytes per channel
    for (int r = 0; r < 2; ++r) {
        // The channel blocks start at payload bytes 2 and 16, so the second one's battery
        // percentage lands on byte 29, the last of the 30.
        char* b = p.data() + 2 + 14 * r;
        b[0] = 0x04;
        b[2] = static_cast<char>(ch[r].rssiA);
        b[3] = static_cast<char>(ch[r].rssiB);
        b[4] = static_cast<char>(ch[r].qualityA);
        b[5] = static_cast<char>(ch[r].qualityB);
        b[6] = static_cast<char>(ch[r].flags);
        b[7] = static_cast<char>(ch[r].batteryValid);
        b[13] = static_cast<char>(ch[r].batteryPercent);
    }
    QByteArray f = QByteArray::fromHex("C0000000000040000B");
    f.append(static_cast<char>(p.size()));
    f.append(char(0x00));
    f.append(p);
    f.append(char(0xC1));
    return wisycomEscape(f);
}

QByteArray FakeMrk980Receiver::nameReply(uint8_t channel, const QByteArray& name) {
    QByteArray p;
    p.append(static_cast<char>(channel));
    p.append(QByteArray::fromHex("000004"));
    p.append(name);
    QByteArray f = QByteArray::fromHex("C0000000000040" "40" "01");
    f.append(static_cast<char>(p.size()));
    f.append(char(0x00));
    f.append(p);
    f.append(char(0xC1));
    return wisycomEscape(f);
}

void FakeMrk980Receiver::onBytes(QTcpSocket* s, const QByteArray& bytes) {
    QByteArray& buf = pending_[s];
    buf += bytes;
    for (const QByteArray& f : takeFrames(buf)) {
        // Twelve bytes is a frame with an empty payload, the least that has class and code in
        // place.
        if (f.size() < 12) continue;
        const auto cls = static_cast<uint8_t>(f[7]);
        const auto code = static_cast<uint8_t>(f[8]);
        if (cls == 0x00 && code == 11) {
            ++statusRequests;
            s->write(statusReply(channels));
        } else if (cls == 0x00 && code == 0) {
            ++commandZeroRequests;
        } else if (cls == 0x40 && code == 0x01 && f.size() >= 16) {
            ++nameRequests;
            // The payload starts at byte 11, and its first byte picks the channel. The range test
            // below keeps a larger number from indexing past the two channels.
            const auto r = static_cast<uint8_t>(f[11]);
            if (r < 2 && !channels[r].name.isEmpty()) s->write(nameReply(r, channels[r].name));
        }
    }
}

// ------------------------------------------------------------------ 1046

QByteArray Fake1046Interface::rackBlock(int rack, const Slot rx[8]) {
    QByteArray b(101, '\0');
    b[1] = static_cast<char>(rack);
    for (int p = 0; p < 8; ++p) {
        // Five leading bytes and eight slots of 12 make up the 101: slot 0 starts at 5 and slot 7
        // at 89, whose second side byte is the block's last, 100.
        char* s = b.data() + 5 + 12 * p;
        s[0] = static_cast<char>(rx[p].rfA);
        s[1] = static_cast<char>(rx[p].rfB);
        s[2] = static_cast<char>(rx[p].afA);
        s[3] = static_cast<char>(rx[p].afB);
        s[4] = static_cast<char>(rx[p].status);
        s[10] = static_cast<char>(rx[p].side[0]);
        s[11] = static_cast<char>(rx[p].side[1]);
    }
    return b;
}

QByteArray Fake1046Interface::packet(const QList<QByteArray>& blocks) {
    QByteArray p;
    // C2 takes the place of the first block's leading byte, so one block gives 1 + 100 + 2 = 103
    // bytes and each further block adds its full 101.
    p.append(char(0xC2));
    // The block's first byte is the sync byte itself.
    for (qsizetype i = 0; i < blocks.size(); ++i) p.append(i == 0 ? blocks[i].mid(1) : blocks[i]);
    p.append(QByteArray(2, '\0'));
    return p;
}

QByteArray Fake1046Interface::sideMessage(const QByteArray& name8, uint8_t battery, int freqKHz) {
    QByteArray m(64, '\0');
    // 600000 kHz is 0x0927C0 and goes out as 09 27 C0.
    m[28] = static_cast<char>((freqKHz >> 16) & 0xFF);
    m[29] = static_cast<char>((freqKHz >> 8) & 0xFF);
    m[30] = static_cast<char>(freqKHz & 0xFF);
    m[35] = static_cast<char>(battery);
    for (int i = 0; i < 8 && i < name8.size(); ++i) m[48 + i] = name8[i];
    m[61] = char(0xD6);
    m[62] = char(0xD7);
    m[63] = char(0xD8);
    return m;
}

// ------------------------------------------------------------------ EM

FakeEmReceiver::FakeEmReceiver(const QString& address)
    : socket_(new QUdpSocket(this)), address_(address), start_(QDateTime::currentMSecsSinceEpoch()) {
    connect(socket_, &QUdpSocket::readyRead, this, [this] {
        while (socket_->hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_->receiveDatagram();
            const QByteArray q = d.data();
            // Noted before any check, so a datagram that is not recognised updates the sender too.
            lastSender = d.senderAddress().toString();
            lastSenderPort = static_cast<quint16>(d.senderPort());
            if (q.size() < 4) continue;
            QByteArray out;
            const QByteArray head = q.left(4).toHex();
            // Both the exact length and the first four bytes must fit; otherwise the datagram is
            // neither counted nor answered.
            if (q.size() == 364 && (head == "06061206" || head == "01061206")) {
                ++nameRequests;
                const int ch = head == "06061206" ? 0 : 1;
                out = nameReply(ch, names[ch]);
            } else if (q.size() == 44 && (head == "01070107" || head == "01101206")) {
                ++dataRequests;
                // Counted from this object's construction, so the difference between two entries
                // is the client's polling interval.
                dataRequestTimesMs.append(QDateTime::currentMSecsSinceEpoch() - start_);
                const int ch = head == "01070107" ? 0 : 1;
                out = dataReply(ch, rfA[ch], rfB[ch], battery[ch]);
            }
            if (!out.isEmpty()) socket_->writeDatagram(out, d.senderAddress(), static_cast<quint16>(d.senderPort()));
        }
    });
}

bool FakeEmReceiver::bind(quint16 port) { return socket_->bind(QHostAddress(address_), port); }
quint16 FakeEmReceiver::port() const { return socket_->localPort(); }

QByteArray FakeEmReceiver::nameReply(int channel, const QByteArray& name6) {
    QByteArray r(340, '\0');
    r[0] = channel == 0 ? char(0x02) : char(0x07);
    r[1] = 0x06;
    for (int i = 0; i < 6 && i < name6.size(); ++i) r[328 + i] = name6[i];
    return r;
}

QByteArray FakeEmReceiver::dataReply(int channel, uint16_t a, uint16_t b, uint8_t battery) {
    QByteArray r(64, '\0');
    r[0] = channel == 0 ? char(0x05) : char(0x10);
    r[1] = 0x06;
    r[55] = static_cast<char>(battery);
    // Levels go low byte first: 300 is 0x012C and is sent as 2C 01.
    r[56] = static_cast<char>(a & 0xFF);
    r[57] = static_cast<char>(a >> 8);
    r[58] = static_cast<char>(b & 0xFF);
    r[59] = static_cast<char>(b >> 8);
    return r;
}

void FakeEmReceiver::sendTo(const QByteArray& bytes, const QString& host, quint16 port) {
    socket_->writeDatagram(bytes, QHostAddress(host), port);
}

// ------------------------------------------------------------------ Sony

FakeSonyReceiver::FakeSonyReceiver(const QString& address) : FakeTcpPeer(address), udp_(new QUdpSocket(this)) {
    connect(udp_, &QUdpSocket::readyRead, this, [this] {
        while (udp_->hasPendingDatagrams()) {
            const QNetworkDatagram d = udp_->receiveDatagram();
            requests.append(d.data());
            if (d.data().size() == 10 && d.data()[2] == 0x01) {
                ++hellos;
                // Recorded even with answerHello off, so a test can see the attempt and where it
                // came from.
                helloFromPort = static_cast<quint16>(d.senderPort());
                if (answerHello) udp_->writeDatagram(helloReply(), d.senderAddress(), static_cast<quint16>(d.senderPort()));
            }
        }
    });
}

bool FakeSonyReceiver::bindUdp(quint16 port) { return udp_->bind(QHostAddress(address()), port); }
quint16 FakeSonyReceiver::udpPort() const { return udp_->localPort(); }

namespace {
// Header: 01, sequence, two bytes (big-endian) whose meaning differs
// between receivers, type.
QByteArray sonyHeader(int field, uint8_t type) {
    // The sequence byte stays 0. The field goes high byte first: 409 is 0x0199, written as 01 99.
    QByteArray h(5, '\0');
    h[0] = 0x01;
    h[2] = static_cast<char>((field >> 8) & 0xFF);
    h[3] = static_cast<char>(field & 0xFF);
    h[4] = static_cast<char>(type);
    return h;
}
}  // namespace

QByteArray FakeSonyReceiver::helloReply() { return sonyHeader(0, 11) + QByteArray(5, '\0'); }

QByteArray FakeSonyReceiver::statusReply() const {
    const int len = layoutA ? 409 : layoutBLength;
    // The spare room lets every channel field be written at its fixed offset even when
    // layoutBLength is shorter than the layout; the fields beyond it are then cut off.
    QByteArray r(std::max(len, 420), '\0');  // cut to its length at the end
    const int field = lengthField == LengthField::Total ? len : lengthField == LengthField::TotalMinus10 ? len - 10 : 0;
    r.replace(0, 5, sonyHeader(field, 16));
    struct Offsets {
        int rfA, quality, battery, hours, valid, name, present, stride, own;
    };
    // Offsets are those of the first channel and stride leads to the second: in layout A its
    // present byte is at 273 + 133 = 406. Layout B has no time fields; the -1 in hours makes the
    // loop skip valid as well.
    const Offsets o = layoutA ? Offsets{146, 150, 231, 235, 245, 246, 273, 133, 15}
                              : Offsets{64, 66, 130, -1, -1, 145, 172, 114, 16};
    r.replace(o.own, 8, "RECEIVER");
    for (int c = 0; c < 2; ++c) {
        const Channel& ch = channels[c];
        const int k = o.stride * c;
        r[o.rfA + k] = static_cast<char>(ch.rfA);
        r[o.rfA + 1 + k] = static_cast<char>(ch.rfB);
        r[o.quality + k] = static_cast<char>(ch.quality >> 8);
        r[o.quality + 1 + k] = static_cast<char>(ch.quality & 0xFF);
        r[o.battery + k] = static_cast<char>(ch.battery);
        if (o.hours >= 0) {
            r[o.hours + k] = static_cast<char>(ch.hours);
            r[o.hours + 1 + k] = static_cast<char>(ch.minutes);
            r[o.valid + k] = static_cast<char>(ch.timeFlags);
        }
        // Removes exactly as many bytes as it inserts, 16 at most, so the fields behind the name
        // do not shift.
        r.replace(o.name + k, static_cast<int>(std::min<qsizetype>(16, ch.name.size())), ch.name.left(16));
        r[o.present + k] = ch.present ? char(1) : char(0);
    }
    r.truncate(len);
    return r;
}

void FakeSonyReceiver::onBytes(QTcpSocket* s, const QByteArray& bytes) {
    QByteArray& buf = pending_[s];
    buf += bytes;
    // Requests have no end marker and are cut purely by count, so one stray byte would shift all
    // that follow on this connection.
    while (buf.size() >= 10) {
        const QByteArray q = buf.left(10);
        buf.remove(0, 10);
        requests.append(q);
        if (q[4] != 0x10) continue;
        ++statusRequests;
        // The flag alone selects this mode: with the list empty the request is still counted but
        // gets silence. Scripted blocks go out whole, whatever answerStatus and splitAt say.
        if (scriptedMode) {
            if (!scripted.isEmpty()) s->write(scripted.takeFirst());
            continue;
        }
        if (!answerStatus) continue;
        const QByteArray r = statusReply();
        // Replies keep their order: while a rest waits, later replies wait behind it.
        QByteArray& waiting = deferred_[s];
        if (!waiting.isEmpty()) {
            waiting += r;
        } else if (splitAt > 0 && splitAt < r.size()) {
            // With splitAt 100, a 409-byte reply goes out as 100 bytes now and 309 after 30 ms.
            // The flush sends the first part off before the pause.
            s->write(r.left(splitAt));
            s->flush();
            waiting = r.mid(splitAt);
            // The socket is the timer's context, so nothing fires once it is deleted. Taking the
            // entry out sends all that queued up meanwhile and lets the next reply be split again.
            QTimer::singleShot(30, s, [this, s] {
                s->write(deferred_.take(s));
                s->flush();
            });
        } else {
            s->write(r);
        }
    }
}

}  // namespace kstest
