#include "chat/OSCManager.h"
#include "chat/OSCServerHandler.h"

#include "chat/ChatManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <lo/lo.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QElapsedTimer>
#include <QTimer>

#include <charconv>
#include <cstring>

namespace ks {

namespace {

// liblo reports errors through a handler without user data. While the main
// thread opens a server the text is kept for the start's error line; errors
// on a server thread are handed to the main thread for the log.
thread_local QString* openError = nullptr;

void errorHandler(int num, const char* msg, const char* where) {
    const QString text = QStringLiteral("liblo error %1: %2%3")
                             .arg(num)
                             .arg(QString::fromUtf8(msg ? msg : ""))
                             .arg(where ? QStringLiteral(" (%1)").arg(QString::fromUtf8(where)) : QString());
    if (openError) {
        *openError = text;
        return;
    }
    // A server thread: malformed packets may come in floods, so errors are
    // counted and reported once a second.
    OSCManager::sharedErrorSink(text);
}

template <typename T>
QString shortest(T value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return r.ec == std::errc() ? QString::fromLatin1(buf, int(r.ptr - buf)) : QString::number(double(value));
}

// liblo's argument pointers are only 4-byte aligned: values are copied out
// byte-wise, never read through the union's members.
template <typename T>
T load(const lo_arg* a) {
    T v;
    std::memcpy(&v, reinterpret_cast<const char*>(a), sizeof v);
    return v;
}

// The text form of one argument: a string its characters, a number its
// decimal text; the other kinds a short readable form.
QString argumentText(char type, const lo_arg* a) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(a);
    switch (type) {
    case LO_STRING:
    case LO_SYMBOL: return QString::fromUtf8(reinterpret_cast<const char*>(a));
    case LO_INT32: return QString::number(load<int32_t>(a));
    case LO_INT64: return QString::number(qlonglong(load<int64_t>(a)));
    case LO_FLOAT: return shortest(load<float>(a));
    case LO_DOUBLE: return shortest(load<double>(a));
    case LO_CHAR: return QString(QChar(char16_t(load<int32_t>(a) & 0xFF)));
    case LO_TRUE: return QStringLiteral("true");
    case LO_FALSE: return QStringLiteral("false");
    case LO_NIL: return QStringLiteral("nil");
    case LO_INFINITUM: return QStringLiteral("inf");
    case LO_MIDI:
        return QStringLiteral("MIDI %1 %2 %3 %4")
            .arg(bytes[0], 2, 16, QChar('0'))
            .arg(bytes[1], 2, 16, QChar('0'))
            .arg(bytes[2], 2, 16, QChar('0'))
            .arg(bytes[3], 2, 16, QChar('0'));
    case LO_BLOB: return QStringLiteral("<blob of %1 bytes>").arg(load<int32_t>(a));
    case LO_TIMETAG: return QStringLiteral("%1.%2").arg(load<uint32_t>(a)).arg(load<uint32_t>(reinterpret_cast<const lo_arg*>(bytes + 4)));
    default: return QString();
    }
}

// Runs on a liblo server thread: copies the address and the argument texts
// and hands them over.
int messageHandler(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* user) {
    // The joined text of a chat message is cut to a chat text's length on
    // the main thread; what is kept here is only a little more than that, so
    // a queued message stays small whatever arrived.
    constexpr qsizetype keep = ChatManager::kMaxTextLength + 1;
    QStringList arguments;
    qsizetype total = 0;
    for (int i = 0; i < argc && total <= keep; ++i) {
        QString text = argumentText(types ? types[i] : '\0', argv[i]);
        if (text.size() > keep - total + 1) text.truncate(keep - total + 1);
        total += text.size() + 2;  // with the ", " that joins it
        arguments << text;
    }
    const qsizetype pathLength = path ? qsizetype(qstrnlen(path, OSCManager::kMaxPathLength + 1)) : 0;
    static_cast<OSCManager*>(user)->takeMessage(QString::fromUtf8(path ? path : "", pathLength), arguments);
    return 0;
}

}  // namespace

void addOscMessageHandler(lo_server server, OSCManager* manager) {
    lo_server_add_method(server, nullptr, nullptr, messageHandler, manager);
}

struct OSCManager::Servers {
    lo_server_thread tcp = nullptr;
    lo_server_thread udp = nullptr;
};

OSCManager& OSCManager::sharedInstance() { return CurrentInstance<OSCManager>::get("OSCManager"); }

OSCManager::OSCManager(quint16 port, QObject* parent) : QObject(parent), configuredPort_(port), port_(port) {
    reportTimer_ = new QTimer(this);
    reportTimer_->setInterval(1000);
    connect(reportTimer_, &QTimer::timeout, this, &OSCManager::report);
}

OSCManager::~OSCManager() {
    close();
    OSCManager* self = this;
    sharedErrorTarget().compare_exchange_strong(self, nullptr);
}

std::atomic<OSCManager*>& OSCManager::sharedErrorTarget() {
    static std::atomic<OSCManager*> target{nullptr};
    return target;
}

void OSCManager::sharedErrorSink(const QString& text) {
    if (OSCManager* m = sharedErrorTarget()) m->takeError(text);
}

bool OSCManager::open(quint16 port, QString* error) {
    QString err;
    openError = &err;
    auto* s = new Servers;
    const QByteArray tcpPort = port ? QByteArray::number(port) : QByteArray();
    s->tcp = lo_server_thread_new_with_proto(port ? tcpPort.constData() : nullptr, LO_TCP, errorHandler);
    if (s->tcp) {
        const int actual = lo_server_thread_get_port(s->tcp);
        const QByteArray udpPort = QByteArray::number(actual);
        s->udp = lo_server_thread_new_with_proto(udpPort.constData(), LO_UDP, errorHandler);
        port = quint16(actual);
    }
    openError = nullptr;
    if (!s->tcp || !s->udp) {
        if (s->tcp) lo_server_thread_free(s->tcp);
        if (s->udp) lo_server_thread_free(s->udp);
        delete s;
        *error = err.isEmpty() ? QStringLiteral("cannot open the port") : err;
        return false;
    }
    for (lo_server_thread t : {s->tcp, s->udp}) {
        // Bundles are handed over at once, whatever their time tag.
        lo_server_enable_queue(lo_server_thread_get_server(t), 0, 1);
        addOscMessageHandler(lo_server_thread_get_server(t), this);
    }
    if (lo_server_thread_start(s->tcp) < 0 || lo_server_thread_start(s->udp) < 0) {
        lo_server_thread_free(s->tcp);
        lo_server_thread_free(s->udp);
        delete s;
        *error = QStringLiteral("cannot start the server threads");
        return false;
    }
    servers_ = s;
    port_ = port;
    sharedErrorTarget() = this;
    reportTimer_->start();
    return true;
}

bool OSCManager::start() {
    systemLog(QStringLiteral("Starting the OSC chat listener on port %1").arg(configuredPort_));
    if (active_) {
        systemLog(QStringLiteral("OSC chat listener: port %1 is already being listened on").arg(port_));
        return false;
    }
    QString error;
    // A free port (0) is picked by the TCP side; the UDP side may find it
    // taken, so a few are tried.
    const int attempts = configuredPort_ == 0 ? 8 : 1;
    for (int i = 0; i < attempts; ++i) {
        if (open(configuredPort_, &error)) {
            active_ = true;
            systemLog(QStringLiteral("OSC chat listener listening on port %1 (UDP and TCP)").arg(port_));
            return true;
        }
    }
    systemLog(QStringLiteral("OSC chat listener: cannot listen on port %1: %2").arg(configuredPort_).arg(error));
    return false;
}

void OSCManager::close() {
    if (!servers_) return;
    // Stopping joins the server threads, so no handler runs afterwards.
    lo_server_thread_stop(servers_->tcp);
    lo_server_thread_stop(servers_->udp);
    lo_server_thread_free(servers_->tcp);
    lo_server_thread_free(servers_->udp);
    delete servers_;
    servers_ = nullptr;
    reportTimer_->stop();
    report();
}

void OSCManager::stop() {
    close();
    if (active_) systemLog(QStringLiteral("OSC chat listener stopped"));
    active_ = false;
    port_ = configuredPort_;
}

void OSCManager::takeMessage(const QString& path, const QStringList& arguments) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (queue_.size() >= size_t(kQueueCapacity)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue_.push_back(Pending{path, arguments});
        schedule = !drainScheduled_;
        drainScheduled_ = true;
    }
    // One call waits on the main thread at most, whatever the number of messages.
    if (schedule) QMetaObject::invokeMethod(this, &OSCManager::drain, Qt::QueuedConnection);
}

void OSCManager::takeError(const QString& text) {
    std::lock_guard<std::mutex> lock(queueLock_);
    lastError_ = text;
    ++errors_;
}

void OSCManager::drain() {
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < kBatchSize; ++n) {
        Pending next;
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            if (queue_.empty()) {
                drainScheduled_ = false;
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        processMessage(next.path, next.arguments);
        if (clock.elapsed() >= kBatchMs) break;
    }
    // More is waiting: the rest of the event loop (client connections, the
    // timers) runs first. A timer, not a posted call, so that the socket
    // events are sure to come between two batches.
    QTimer::singleShot(1, this, &OSCManager::drain);
}

void OSCManager::report() {
    const quint64 dropped = dropped_.exchange(0);
    if (dropped > 0)
        systemLog(QStringLiteral("OSC chat listener: %1 messages dropped, the desk could not keep up").arg(dropped));
    QString error;
    quint64 errors = 0;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        std::swap(errors, errors_);
        error = lastError_;
    }
    if (errors == 1) systemLog(QStringLiteral("OSC chat listener: %1").arg(error));
    if (errors > 1) systemLog(QStringLiteral("OSC chat listener: %1 (and %2 more errors)").arg(error).arg(errors - 1));
}

QStringList OSCManager::addressParts(const QString& path) {
    QStringList parts = path.split(QLatin1Char('/'));
    if (!parts.isEmpty() && parts.first().isEmpty() && path.startsWith(QLatin1Char('/'))) parts.removeFirst();
    return parts;
}

std::optional<QVariantMap> OSCManager::chatPayload(const QString& path, const QStringList& arguments) {
    const QStringList parts = addressParts(path);
    int type = -1;
    if (!parts.isEmpty() && parts.first() == QLatin1String("kschat")) type = 0;
    else if (!parts.isEmpty() && parts.first() == QLatin1String("kschatflash")) type = 5;
    if (type < 0 || parts.size() < 3) return std::nullopt;
    QVariantMap payload{{"message", arguments.join(QStringLiteral(", "))},
                        {"sender", parts.at(1)},
                        {"type", type},
                        {"recipient", parts.at(2)}};
    ChatManager::boundPayload(payload, QStringLiteral("OSC"));
    return payload;
}

void OSCManager::processMessage(const QString& path, const QStringList& arguments) {
    const std::optional<QVariantMap> payload = chatPayload(path, arguments);
    if (!payload) {
        systemLog(QStringLiteral("Unknown OSC message received"));
        return;
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("ChatMessage"), *payload, this);
}

}  // namespace ks
