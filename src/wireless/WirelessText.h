#pragma once
// Reading receiver replies, which are outside input: every helper here is
// bounds-checked and never fails on short, long or malformed text.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ks::wtext {

// Words at single blanks; consecutive blanks give empty words.
QStringList words(const QString& text);
// Word i, or an empty text when there is no such word.
inline QString word(const QStringList& w, qsizetype i) { return i >= 0 && i < w.size() ? w.at(i) : QString(); }

// The leading decimal integer of a text (leading white space, an optional
// sign, digits); a text without one reads as 0; values beyond the 32-bit
// range saturate.
int leadingInt(QStringView text);
inline int intWord(const QStringList& w, qsizetype i) { return leadingInt(word(w, i)); }
// The leading decimal number (sign, digits, an optional fraction); never NaN
// or infinite; 0 without one.
double leadingDouble(QStringView text);

// Clamps a 64-bit intermediate into the 32-bit range.
inline int saturate(long long v) {
    return v > 2147483647LL ? 2147483647 : v < -2147483648LL ? static_cast<int>(-2147483648LL) : static_cast<int>(v);
}
// Truncates a finite double to int with saturation (NaN gives 0).
int truncSaturate(double v);

// Strict UTF-8 decoding: nullopt for invalid input.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// A per-connection buffer that collects bytes into frames ending in a
// delimiter. A frame that grows past the cap is dropped whole (with the
// bytes up to its delimiter), so a peer that never sends the delimiter
// cannot grow memory.
class LineBuffer {
public:
    explicit LineBuffer(char delimiter, qsizetype cap = kDefaultCap) : delim_(delimiter), cap_(cap) {}
    // Appends bytes; returns the complete frames (without the delimiter).
    QList<QByteArray> append(const QByteArray& bytes);
    qsizetype pending() const { return buf_.size(); }
    // Frames dropped for being too long.
    int overflows() const { return overflows_; }
    void clear() {
        buf_.clear();
        discarding_ = false;
    }
    static constexpr qsizetype kDefaultCap = 64 * 1024;

private:
    char delim_;
    qsizetype cap_;
    QByteArray buf_;
    bool discarding_ = false;
    int overflows_ = 0;
};

}  // namespace ks::wtext
