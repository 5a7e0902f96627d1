/*
 * Wraps a Qt serial port to report received bytes and run queued requests one at a time, and polls
 * the port list for changes. A request moves from queue_ to current_, is sent, and ends with an
 * accepted reply or a time-out, after which the next one starts. A slot may close or delete the
 * port during a signal, so SerialPort's handlers check a QPointer and compare generation_, which
 * close() raises, before they go on.
 */
#include "platform/SerialPort.h"

#include <QPointer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ks {

namespace {
SerialPortList::Provider& provider() {
    static SerialPortList::Provider p;
    return p;
}
// Shared by all SerialPort objects without a lock, so they must stay on one thread.
QSet<QString>& openNames() {
    static QSet<QString> names;
    return names;
}
}  // namespace

// ------------------------------------------------------------------ list

QList<SerialPortInfo> SerialPortList::available() {
    if (provider()) return provider()();
    return systemPorts();
}

void SerialPortList::setProvider(Provider p) { provider() = std::move(p); }

QList<SerialPortInfo> SerialPortList::systemPorts() {
    QList<SerialPortInfo> out;
    for (const QSerialPortInfo& i : QSerialPortInfo::availablePorts())
        out.append({i.portName(), i.systemLocation()});
    return out;
}

QString serialPortNames(const QList<SerialPortInfo>& ports) {
    QStringList names;
    for (const SerialPortInfo& p : ports) names.append(p.name);
    return QStringLiteral("(%1)").arg(names.join(QStringLiteral(", ")));
}

// ------------------------------------------------------------------ port

SerialPort::SerialPort(const SerialPortInfo& info, QObject* parent) : QObject(parent), info_(info) {
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, &SerialPort::onTimeout);
}

SerialPort::~SerialPort() { close(); }

bool SerialPort::inUse(const QString& name) { return openNames().contains(name); }

bool SerialPort::isOpen() const { return port_ && port_->isOpen(); }

bool SerialPort::open() {
    errorString_.clear();
    // Settings changed while the port is open wait until it has been closed and opened again.
    if (isOpen()) return true;
    if (inUse(info_.name)) {
        errorString_ = QStringLiteral("port is in use");
        return false;
    }
    delete port_;
    port_ = new QSerialPort(this);
    port_->setPortName(info_.location.isEmpty() ? info_.name : info_.location);
    // Taken at open; a line that refuses a setting (a pty refuses parity)
    // keeps its own, which is the line's business, not ours.
    port_->setBaudRate(baudRate_);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(parity_ == Parity::Even  ? QSerialPort::EvenParity
                     : parity_ == Parity::Odd ? QSerialPort::OddParity
                                              : QSerialPort::NoParity);
    port_->setStopBits(stopBits_ == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    connect(port_, &QSerialPort::readyRead, this, &SerialPort::onReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &SerialPort::onError);
    // Qt can signal an error from inside open(). The flag makes onError ignore it, since the
    // return value and errorString_ report that failure.
    opening_ = true;
    const bool ok = port_->open(QIODevice::ReadWrite);
    opening_ = false;
    if (!ok) {
        errorString_ = port_->errorString();
        port_->deleteLater();
        port_ = nullptr;
        return false;
    }
    // registered_ records that this object added the name. Without it, close() on an object
    // refused because the port is in use would remove the holder's entry.
    openNames().insert(info_.name);
    registered_ = true;
    return true;
}

// The raised generation stops a handler that is still waiting for its signal to return. Calling
// this again, as the destructor may, is harmless.
void SerialPort::close() {
    ++generation_;
    current_.reset();
    queue_.clear();
    replyBuffer_.clear();
    timeout_.stop();
    if (port_) {
        // Disconnecting first keeps signals raised by closing from reaching the handlers. Deletion
        // is deferred because this may run in a slot called from port_'s own signal.
        port_->disconnect(this);
        if (port_->isOpen()) port_->close();
        port_->deleteLater();
        port_ = nullptr;
    }
    if (registered_) {
        openNames().remove(info_.name);
        registered_ = false;
    }
}

bool SerialPort::send(const QByteArray& bytes) {
    if (!isOpen()) return false;
    const bool ok = port_->write(bytes) == bytes.size();
    port_->flush();  // on the line now, not on the next turn of the event loop
    return ok;
}

void SerialPort::sendRequest(Request request) {
    queue_.push_back(std::move(request));
    startNext();
}

// Does nothing while a request is under way, so it can be called after each queueing or
// completion.
void SerialPort::startNext() {
    if (current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // Bytes that came before this request must not count towards its reply.
    replyBuffer_.clear();
    send(current_->data);  // a port that is not open lets the request time out
    // 0.5 seconds gives 500 ms; a negative time becomes 0 and fires on the next turn of the event
    // loop.
    timeout_.start(std::max(0, static_cast<int>(current_->timeoutSeconds * 1000.0)));
}

void SerialPort::drain() {
    // The zero wait does not block; bytes found arrive through readyRead and onReadyRead.
    if (isOpen()) port_->waitForReadyRead(0);
}

void SerialPort::onReadyRead() {
    if (!port_) return;
    const QByteArray bytes = port_->readAll();
    if (bytes.isEmpty()) return;
    const quint64 gen = generation_;
    QPointer<SerialPort> self(this);
    emit bytesReceived(bytes);
    if (!self || gen != generation_ || !current_) return;
    replyBuffer_.append(bytes);
    offerTails();
}

// Needs a current request. With maxLength 4 and ABCDEF in the buffer, CDEF is kept and F, EF, DEF
// and CDEF are offered in turn. With maxLength 0 or no matcher nothing is accepted, and the
// request times out.
void SerialPort::offerTails() {
    const Request& r = *current_;
    const int max = std::max(0, r.maxLength);
    if (replyBuffer_.size() > max) replyBuffer_.remove(0, replyBuffer_.size() - max);
    for (qsizetype len = 1; len <= replyBuffer_.size(); ++len) {
        const QByteArray tail = replyBuffer_.right(len);
        if (!r.match || !r.match(tail)) continue;
        // r refers into current_, so the tag is copied before the reset. Clearing the request
        // before the signal lets a slot queue another, which starts the oldest one waiting;
        // startNext below then finds the line busy and does nothing.
        const int tag = r.tag;
        current_.reset();
        timeout_.stop();
        replyBuffer_.clear();
        const quint64 gen = generation_;
        QPointer<SerialPort> self(this);
        emit requestAnswered(tag, tail);
        if (self && gen == generation_) startNext();
        return;
    }
}

void SerialPort::onTimeout() {
    if (!current_) return;
    const int tag = current_->tag;
    current_.reset();
    replyBuffer_.clear();
    const quint64 gen = generation_;
    QPointer<SerialPort> self(this);
    emit requestTimedOut(tag);
    if (self && gen == generation_) startNext();
}

void SerialPort::onError() {
    if (!port_ || opening_) return;
    const QSerialPort::SerialPortError e = port_->error();
    if (e == QSerialPort::NoError) return;
    const QString text = port_->errorString();
    // The code and text are read first because clearError() resets the error.
    port_->clearError();
    // These three errors close the port once the signal has been delivered; after others it stays
    // open and its requests go on.
    const bool gone = e == QSerialPort::ResourceError || e == QSerialPort::PermissionError ||
                      e == QSerialPort::DeviceNotFoundError;
    const quint64 gen = generation_;
    QPointer<SerialPort> self(this);
    emit errorOccurred(text);
    if (self && gen == generation_ && gone) close();
}

// ------------------------------------------------------------------ monitor

SerialPortMonitor& SerialPortMonitor::sharedInstance() {
    return CurrentInstance<SerialPortMonitor>::get("SerialPortMonitor");
}

// A provider should be installed before this first look, or its ports are later reported as
// changes.
SerialPortMonitor::SerialPortMonitor() {
    known_ = SerialPortList::available();
    connect(&timer_, &QTimer::timeout, this, &SerialPortMonitor::poll);
    timer_.start(pollMs);
}

void SerialPortMonitor::poll() {
    const QList<SerialPortInfo> now = SerialPortList::available();
    QList<SerialPortInfo> added, gone;
    for (const SerialPortInfo& p : now)
        if (!known_.contains(p)) added.append(p);
    for (const SerialPortInfo& p : std::as_const(known_))
        if (!now.contains(p)) gone.append(p);
    // Stored before the signals, so a slot that calls known() sees the new list.
    known_ = now;
    // A changed pollMs takes hold at the next poll: going from 1000 to 50 can still take up to
    // 1000 ms.
    if (timer_.interval() != pollMs) timer_.setInterval(pollMs);
    if (!added.isEmpty()) emit portsConnected(added);
    if (!gone.isEmpty()) emit portsDisconnected(gone);
}

}  // namespace ks
