/*
 * Turns one chat record into a keyed-archive object, with its time in seconds when it has one.
 */
#include "chat/ChatMessage.h"

#include "platform/KeyedArchive.h"

#include <QTimeZone>

namespace ks {

double ChatMessage::secondsSince2001(const QDateTime& t) {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // Keeps the milliseconds: 1500 ms after the reference gives 1.5, and earlier times come out
    // negative.
    return double(reference.msecsTo(t)) / 1000.0;
}

PlistValue ChatMessage::encodeWithCoder() const {
    return KeyedArchiver::object(
        QStringLiteral("ChatMessage"),
        {
            {PlistValue("sender"), PlistValue::string(sender)},
            {PlistValue("recipient"), PlistValue::string(recipient)},
            {PlistValue("message"), PlistValue::string(message)},
            {PlistValue("messageType"), PlistValue::integer(int32_t(uint32_t(messageType & 0xFFFFFFFFu)))},
            {PlistValue("date"), date ? PlistValue::date(secondsSince2001(*date)) : PlistValue()},
        });
}

}  // namespace ks
