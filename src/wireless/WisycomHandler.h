#pragma once
// Wisycom MRK960 receiver units (make 4): one TCP connection per listed unit
// (port 2101). On connecting, the unit is opened (OPEN), asked for the range
// of its receiver addresses (NETBUILD), and each receiver is opened and asked
// its name in turn, highest address first; every named receiver becomes a
// record. Once every receiver of the unit has a record bound to the
// connection, one STATUS request per unit goes out every 0.05 s, its
// receivers in turn. Frames are the codec's (WisycomCodec.h).
//
// A receiver slot may be empty or mute, or its name reply spoilt: an OPEN or
// NAME left unanswered for a few seconds is passed over, and once opening
// has ended so the receivers that answered are polled. A unit that never
// answers at all loses its connection by the read time-out, and the next
// discovery pass connects again.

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

// Receive state of one connected unit.
struct WisycomHelper {
    std::vector<int> allAddresses;  // every receiver address, from the NETBUILD reply
    std::vector<int> addresses;     // not opened yet; taken from the end
    int devicesFound = 0;           // receivers bound to this connection by their NAME replies
    int deviceIndex = 0;            // round robin of the status pass
    bool openingOver = false;       // every address was asked (answered or passed over)
    int awaiting = -1;              // the address of the OPEN or NAME under way, -1: none
    double askedAt = 0;             // when that request went out
    MrkFrameAssembler frames;
};

class WisycomHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit WisycomHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~WisycomHandler() override;

    void connectTo() override;
    // One tick of the status timer.
    void queryStatus();

    int connectedCount() const { return static_cast<int>(connected_.size()); }
    int connectingCount() const { return static_cast<int>(connecting_.size()); }

private:
    void onConnected(TcpConnection* c, const QString& host, quint16 port);
    void onDataRead(TcpConnection* c, const QByteArray& bytes);
    void drop(TcpConnection* c);
    void send(TcpConnection* c, uint8_t command, uint8_t destination);
    void parseCommand(const uint8_t* frame, size_t len, TcpConnection* c, const QString& host);
    void openNext(WisycomHelper& helper, TcpConnection* c, int from);
    // An opening request that went unanswered for too long is passed over.
    void passOverStalledOpening(WisycomHelper& helper, TcpConnection* c, const QString& host);
    void ask(WisycomHelper& helper, TcpConnection* c, uint8_t command, int destination);

    std::vector<TcpConnection*> connected_;
    std::vector<TcpConnection*> connecting_;
    std::map<QString, std::unique_ptr<WisycomHelper>> helpers_;
    QTimer* queryTimer_ = nullptr;
};

}  // namespace ks
