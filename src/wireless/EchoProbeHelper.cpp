/*
 * Sends one ICMP echo per object and reports the outcome through a callback. ping() builds and
 * starts the object; a reply, a failure or the time-out then goes through killPing(), which nulls
 * echo_, so a later time-out finds nothing left to report. Only the time-out deletes the object,
 * so it lives for the full period even after an early reply.
 */
#include "wireless/EchoProbeHelper.h"

#include "platform/IcmpEcho.h"
#include "platform/Log.h"
#include "wireless/WirelessConfig.h"

#include <QCoreApplication>
#include <QTimer>

namespace ks {

namespace {
int g_live = 0;
}

int EchoProbeHelper::liveCount() { return g_live; }

EchoProbeHelper* EchoProbeHelper::ping(const QString& address, QObject* delegate, Result result) {
    auto* p = new EchoProbeHelper(address);
    p->delegate_ = delegate;
    p->hasDelegate_ = delegate != nullptr;
    p->result_ = std::move(result);
    p->go();
    return p;
}

EchoProbeHelper::EchoProbeHelper(const QString& address)
    : QObject(QCoreApplication::instance()), address_(address) {
    ++g_live;
}

EchoProbeHelper::~EchoProbeHelper() {
    --g_live;
    delete echo_;
}

void EchoProbeHelper::go() {
    echo_ = new IcmpEcho(address_, this);
    connect(echo_, &IcmpEcho::replyReceived, this, [this](int) { successPing(address_); });
    connect(echo_, &IcmpEcho::failed, this, [this](const QString&) { failPing(address_); });
    echo_->start();
    QTimer::singleShot(WirelessTiming::probeTimeoutMs, this, &EchoProbeHelper::endTime);
}

void EchoProbeHelper::killPing() {
    if (!echo_) return;
    echo_->stop();
    echo_->disconnect(this);
    // Deletion is deferred because this can run inside a signal of the echo object itself.
    echo_->deleteLater();
    echo_ = nullptr;
}

void EchoProbeHelper::successPing(const QString& host) {
    killPing();
    deliver(host, true);
}

void EchoProbeHelper::failPing(const QString& host) {
    killPing();
    deliver(host, false);
}

void EchoProbeHelper::endTime() {
    if (echo_) failPing(address_);
    deleteLater();
}

void EchoProbeHelper::deliver(const QString& host, bool success) {
    // A null delegate given to ping() ends here too: the probe runs, but its result is not called.
    if (!hasDelegate_ || !delegate_ || !result_) {
        systemLog(QStringLiteral("Killed already"));
        return;
    }
    result_(host, success);
}

}  // namespace ks
