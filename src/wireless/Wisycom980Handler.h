#pragma once
// Wisycom MRK980 receivers (make 13): two receiver channels, "0" and "1",
// behind one TCP connection per listed receiver (port 2101). Every connected
// receiver is asked for the status of both channels every 0.05 s and for
// their names every 3 s; a name reply creates the channel's record, found
// from then on by address and channel. Frames are the codec's MRK980 frames
// (WisycomCodec.h).

#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/WisycomCodec.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

namespace ks {

class TcpConnection;

// Receive state of one connected receiver.
struct Wisycom980Helper {
    MrkFrameAssembler frames;
    mrk_980_status status;  // the last decoded status of both channels
};

class Wisycom980Handler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit Wisycom980Handler(WirelessManager& manager, QObject* parent = nullptr);
    ~Wisycom980Handler() override;

    void connectTo() override;
    // One tick of the status timer, and of the name timer.
    void queryStatus();
    void queryName();

    int connectedCount() const { return static_cast<int>(connected_.size()); }

private:
    void onConnected(TcpConnection* c, const QString& host, quint16 port);
    void onDataRead(TcpConnection* c, const QByteArray& bytes);
    void drop(TcpConnection* c, const QString& error);
    void sendCommand(TcpConnection* c, uint8_t code);
    void sendNameQueries(TcpConnection* c);
    void parseCommand(Wisycom980Helper& helper, const uint8_t* frame, size_t len, const QString& host, TcpConnection* c);

    std::vector<TcpConnection*> connected_;
    std::vector<TcpConnection*> connecting_;
    std::map<QString, std::unique_ptr<Wisycom980Helper>> helpers_;
    QTimer* queryTimer_ = nullptr;
    QTimer* nameTimer_ = nullptr;
};

}  // namespace ks
