/*
 * Decides which receiver name bytes may become stored text: decoding is strict, and the decoded
 * text must then pass the storable test.
 */
#include "wireless/ReceiverNames.h"

#include "wireless/WirelessText.h"

namespace ks::rxname {

bool isStorable(QStringView name) {
    if (name.isEmpty()) return false;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(name[i + 1].unicode())) return false;
            // Steps over the low half of a valid pair; the next pass would otherwise meet it alone
            // and refuse the name.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

std::optional<QString> fromUtf8(const QByteArray& bytes) {
    auto text = wtext::decodeUtf8(bytes);
    if (!text || !isStorable(*text)) return std::nullopt;
    return text;
}

QByteArray withoutNulPadding(const QByteArray& bytes) {
    qsizetype n = bytes.size();
    while (n > 0 && bytes[n - 1] == '\0') --n;
    return bytes.left(n);
}

}  // namespace ks::rxname
