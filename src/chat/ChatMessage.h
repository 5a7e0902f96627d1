#pragma once
// One chat record: text, sender, recipient ("All" or one participant's chat
// name), the time it was stored (none for the blank entries a fresh history
// starts with) and its kind. Records reach the remote clients only as keyed
// archive objects of the class "ChatMessage".

#include "platform/PlistValue.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace ks {

enum ChatMessageType : uint64_t {
    ChatMessageTypeText = 0,
    ChatMessageTypeAlert = 1,       // SCP and radio-interference alerts
    ChatMessageTypeSnapshot = 4,    // snapshot changed
    ChatMessageTypeFlash = 5,       // paging
    ChatMessageTypeAlertReset = 6,  // warnings were reset
};

struct ChatMessage {
    QString message;
    QString sender;
    QString recipient;
    std::optional<QDateTime> date;
    uint64_t messageType = ChatMessageTypeText;
    // The store's running number of the record (0 for the blank entries):
    // a transcript follows the history by it.
    uint64_t serial = 0;

    // The keyed-archive object: class "ChatMessage" with "sender", "recipient",
    // "message" (text objects), "messageType" (the low 32 bits, inline) and
    // "date" (a date object, or the null reference without a date), in that
    // order.
    PlistValue encodeWithCoder() const;

    // Seconds since 2001-01-01 00:00:00 UTC, the archive's date scale.
    static double secondsSince2001(const QDateTime& t);
};

}  // namespace ks
