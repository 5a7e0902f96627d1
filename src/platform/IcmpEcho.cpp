/*
 * Sends one IPv4 ICMP echo request and turns the matching reply into a round-trip time. start()
 * gets an address, either by parsing the host text or through an asynchronous lookup, and both
 * ways lead to sendTo(), which opens the socket, builds the packet and sends it. A socket notifier
 * then runs onReadable() from the event loop, which drops packets until one matches. A reply and
 * an error both go through stop() before their signal, and the done_ flag set there is never
 * cleared, so an object serves for one echo.
 */
#include "platform/IcmpEcho.h"

#include <QDateTime>
#include <QHostInfo>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ks {

namespace {

// Shared by all instances, so echoes running side by side carry different numbers; after 65535 it
// wraps to 0.
std::atomic<quint16> g_nextSequence{1};

// Adds the data as big-endian 16-bit words, an odd last byte counting as the high half of a word,
// then folds the carries back in and inverts. A sum of 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF and
// gives 0.
quint16 checksum(const unsigned char* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (len & 1) sum += static_cast<uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xFFFF);
}

QString errnoText(int e) { return QString::fromLocal8Bit(strerror(e)); }

}  // namespace

IcmpEcho::IcmpEcho(const QString& host, QObject* parent) : QObject(parent), host_(host) {}

IcmpEcho::~IcmpEcho() {
    if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
    done_ = true;
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
}

void IcmpEcho::start() {
    if (done_ || fd_ >= 0 || lookupId_ >= 0) return;
    QHostAddress literal;
    if (literal.setAddress(host_.trimmed())) {
        // Deliver even a quick result from the event loop, never inside start().
        QMetaObject::invokeMethod(this, [this, literal] { sendTo(literal); }, Qt::QueuedConnection);
        return;
    }
    lookupId_ = QHostInfo::lookupHost(host_.trimmed(), this, [this](const QHostInfo& info) {
        // Cleared first: the lookup is over, so a stop() reached from here has nothing to abort.
        lookupId_ = -1;
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                sendTo(a);
                return;
            }
        }
        // A lookup can succeed with IPv6 addresses alone; there is no error text then, so one is
        // made here.
        fail(info.error() != QHostInfo::NoError ? info.errorString()
                                                : QStringLiteral("No IPv4 address for %1").arg(host_));
    });
}

void IcmpEcho::stop() {
    done_ = true;
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void IcmpEcho::sendTo(const QHostAddress& address) {
    // A stop() may have come between the queued call and its delivery.
    if (done_) return;
    bool ok = false;
    quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) {
        fail(QStringLiteral("Not an IPv4 address: %1").arg(host_));
        return;
    }
    target_ = QHostAddress(v4);

    // Non-blocking matters: onReadable() reads until recvfrom fails, and would otherwise hang the
    // event loop.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ >= 0) {
        kind_ = SocketKind::Datagram;
    } else {
        // Saved because the second socket() call overwrites errno, and the message reports both.
        int firstErr = errno;
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ < 0) {
            fail(QStringLiteral("No ICMP socket: %1 / %2").arg(errnoText(firstErr), errnoText(errno)));
            return;
        }
        kind_ = SocketKind::Raw;
    }

    ident_ = static_cast<quint16>((::getpid() ^ reinterpret_cast<quintptr>(this)) & 0xFFFF);
    seq_ = g_nextSequence.fetch_add(1);

    unsigned char packet[8 + kPayloadSize] = {};
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = static_cast<unsigned char>(ident_ >> 8);
    packet[5] = static_cast<unsigned char>(ident_ & 0xFF);
    packet[6] = static_cast<unsigned char>(seq_ >> 8);
    packet[7] = static_cast<unsigned char>(seq_ & 0xFF);
    for (int i = 0; i < kPayloadSize; ++i) packet[8 + i] = static_cast<unsigned char>(i);
    // Summed while bytes 2 and 3 are still zero, as the checksum field must be; filling it earlier
    // would change the result.
    quint16 sum = checksum(packet, sizeof packet);
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum & 0xFF);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(v4);

    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &IcmpEcho::onReadable);

    sentAtMs_ = QDateTime::currentMSecsSinceEpoch();
    ssize_t n = ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != static_cast<ssize_t>(sizeof packet)) {
        // A short send sets no errno, so EIO stands in for it.
        fail(QStringLiteral("Echo request not sent: %1").arg(errnoText(n < 0 ? errno : EIO)));
        return;
    }
    emit sent();
}

void IcmpEcho::onReadable() {
    unsigned char buf[2048];
    for (;;) {
        if (done_ || fd_ < 0) return;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return;  // EAGAIN: wait for the next packet
        const unsigned char* icmp = buf;
        size_t len = static_cast<size_t>(n);
        if (kind_ == SocketKind::Raw) {
            // Raw sockets see the IP header and every ICMP packet of the host.
            if (len < 20) continue;
            // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, more when IP
            // options are present.
            size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
            if (ihl < 20 || len < ihl) continue;
            icmp = buf + ihl;
            len -= ihl;
        }
        if (len < 8) continue;
        if (icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0) continue;
        quint16 seq = static_cast<quint16>(icmp[6] << 8 | icmp[7]);
        if (seq != seq_) continue;
        if (kind_ == SocketKind::Raw) {
            quint16 id = static_cast<quint16>(icmp[4] << 8 | icmp[5]);
            if (id != ident_) continue;
            if (ntohl(from.sin_addr.s_addr) != target_.toIPv4Address()) continue;
        }
        int rtt = static_cast<int>(QDateTime::currentMSecsSinceEpoch() - sentAtMs_);
        // Stopped before the signal, so a slot already finds the socket closed; no member is
        // touched after the emit.
        stop();
        emit replyReceived(rtt);
        return;
    }
}

void IcmpEcho::fail(const QString& error) {
    if (done_) return;
    stop();
    emit failed(error);
}

}  // namespace ks
