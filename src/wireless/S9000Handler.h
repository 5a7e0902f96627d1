#pragma once
// Sennheiser 9000-series receivers (make 12): the twin of the 6000 handler
// (S6000Handler.h) for receivers with up to eight channels, with its own
// texts, its own ports and a 5 s renewal. Replies carry channel names
// ("rx1" … "rx8"), meter reports ("m": seven arrays of eight values) and
// transmitter reports ("mates" → "tx1" … "tx8": carrier frequency and
// battery).

#include "wireless/S6000Handler.h"

namespace ks {

class S9000Handler : public SennheiserJsonHandler {
    Q_OBJECT
public:
    explicit S9000Handler(WirelessManager& manager, QObject* parent = nullptr);

    void parseResponse(const QString& text, UdpSocket* socket, const QString& sender) override;
    // Names of channels 1 to 8, up to the first channel without one.
    void parseNames(const QJsonObject& reply, const QString& sender, UdpSocket* socket);
    // Raw level (dBm) -> percent 0..100: 100 * ((raw + 100) / 50)^1.5, limited.
    static int scaleRf(int raw);

    static constexpr int kChannels = 8;
    static const QList<QByteArray>& searchTexts();
    static const QList<QByteArray>& renewTexts();

protected:
    quint16 receiverPort() const override;

private:
    void readTransmitters(const QJsonObject& mates, const QString& sender);
    void readMeters(const QJsonValue& m, const QString& sender);
};

}  // namespace ks
