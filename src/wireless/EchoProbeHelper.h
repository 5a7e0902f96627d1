#pragma once
// One reachability probe: one ICMP echo to an address, with exactly one
// result (reply within 1 s, or not) handed to the requester on the main
// thread, or none when the requester is gone by then. The probe object
// deletes itself after its result and its time-out have both run.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace ks {

class IcmpEcho;

class EchoProbeHelper : public QObject {
    Q_OBJECT
public:
    using Result = std::function<void(const QString& address, bool success)>;

    // Creates and starts a probe; result is called unless delegate has been destroyed.
    static EchoProbeHelper* ping(const QString& address, QObject* delegate, Result result);

    explicit EchoProbeHelper(const QString& address);
    ~EchoProbeHelper() override;
    void go();
    void killPing();
    void successPing(const QString& host);
    void failPing(const QString& host);
    void endTime();

    // Probes alive right now (tests).
    static int liveCount();

private:
    void deliver(const QString& host, bool success);

    QString address_;
    IcmpEcho* echo_ = nullptr;
    QPointer<QObject> delegate_;
    bool hasDelegate_ = false;
    Result result_;
};

}  // namespace ks
