#pragma once
// DNS-SD publication of one service through the Avahi daemon.
//
// Avahi runs its own thread (a threaded poll); its callbacks only copy the
// outcome and hand it to this object's thread, where published() or failed()
// is emitted. No daemon reachable (or no system bus) gives failed() with the
// reason; nothing is retried. A name taken by another host is replaced by
// Avahi's alternative name ("name #2"), as DNS-SD publishers do.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

namespace ks {

class ServicePublisher : public QObject {
    Q_OBJECT
public:
    struct Service {
        QString name;    // empty: the host's name
        QString type;    // "_kestrune._tcp." (a trailing dot is optional)
        QString domain;  // "local." or empty for the default domain
        quint16 port = 0;
        QList<QPair<QByteArray, QByteArray>> txt;  // key, value; in this order
    };

    explicit ServicePublisher(QObject* parent = nullptr);
    ~ServicePublisher() override;

    // Starts the publication; one call per object. The outcome arrives later
    // as published() or failed().
    void publish(const Service& service);
    // Withdraws the publication and stops Avahi's thread.
    void stop();

    bool isPublished() const { return published_; }
    // The name the service was published under (the host's name for an empty one).
    QString publishedName() const { return publishedName_; }

signals:
    void published(const QString& name);
    void failed(const QString& error);

private:
    struct Avahi;
    std::unique_ptr<Avahi> avahi_;
    bool published_ = false;
    QString publishedName_;

    void reportPublished(const QString& name);
    void reportFailure(const QString& error);
};

}  // namespace ks
