/*
 * Turns text and bytes from the network into numbers, strings and frames without failing on bad
 * input. The number readers take what they can from the start of a text and ignore the rest, while
 * decodeUtf8 rejects the whole input on an error. LineBuffer keeps state between calls, so each
 * connection needs its own.
 */
#include "wireless/WirelessText.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdlib>
#include <string>

namespace ks::wtext {

QStringList words(const QString& text) { return text.split(QLatin1Char(' ')); }

int leadingInt(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    bool neg = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        neg = text[i] == u'-';
        ++i;
    }
    long long v = 0;
    bool big = false;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        // Adding stops once the value passes 2147483648, so v cannot overflow however many digits
        // follow. That bound itself is let through: with a minus it is the lowest int, without one
        // saturate makes it 2147483647.
        if (!big) {
            v = v * 10 + (text[i].unicode() - u'0');
            if (v > 2147483648LL) big = true;
        }
        ++i;
    }
    if (big) return neg ? static_cast<int>(-2147483648LL) : 2147483647;
    return saturate(neg ? -v : v);
}

double leadingDouble(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    std::string s;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) s += static_cast<char>(text[i++].unicode());
    bool digits = false;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        if (s.size() < 64) s += static_cast<char>(text[i].unicode());
        digits = true;
        ++i;
    }
    if (i < n && text[i] == u'.') {
        std::string frac = ".";
        ++i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            if (frac.size() < 32) frac += static_cast<char>(text[i].unicode());
            digits = true;
            ++i;
        }
        s += frac;
    }
    // A sign or point alone counts as no number, while "-.5" reads as -0.5 and "1e5" as 1, because
    // exponents are not collected.
    if (!digits) return 0.0;
    double v = std::strtod(s.c_str(), nullptr);
    if (!std::isfinite(v)) return 0.0;
    return v;
}

// The bounds are tested before the cast, as casting an out-of-range double to int is undefined.
int truncSaturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return static_cast<int>(-2147483648LL);
    return static_cast<int>(v);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The assignment to QString runs the conversion, so it must precede hasError(). Stateless
    // makes a sequence cut off at the end an error.
    QString s = dec(bytes);
    if (dec.hasError()) return std::nullopt;
    return s;
}

// With a cap of 4, "abcdef" overflows and starts discarding; a following "gh\nok\n" ends the
// discarding at the first delimiter and returns only "ok".
QList<QByteArray> LineBuffer::append(const QByteArray& bytes) {
    QList<QByteArray> out;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    while (start < n) {
        qsizetype end = bytes.indexOf(delim_, start);
        if (end < 0) {
            if (!discarding_) {
                buf_.append(bytes.constData() + start, n - start);
                if (buf_.size() > cap_) {
                    buf_.clear();
                    discarding_ = true;
                    ++overflows_;
                }
            }
            break;
        }
        if (discarding_) {
            discarding_ = false;
        } else {
            buf_.append(bytes.constData() + start, end - start);
            if (buf_.size() > cap_)
                ++overflows_;
            else
                out.append(buf_);
            buf_.clear();
        }
        start = end + 1;
    }
    return out;
}

}  // namespace ks::wtext
