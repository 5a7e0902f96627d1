/*
 * Keeps text to one line or to a maximum length, counted in UTF-16 units.
 */
#include "platform/BoundedText.h"

#include "platform/Log.h"

namespace ks {

QString singleLine(const QString& text) {
    QString out = text;
    // Pairs go first, or each \r\n would leave two spaces.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : out)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return out;
}

QString boundedTextField(const QString& text, const char* field, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype keep = max;
    // With max 256 and a high surrogate at index 255, 255 units are kept.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    KS_LOG("Text field %s of %lld characters cut to %lld", field, static_cast<long long>(text.size()),
           static_cast<long long>(keep));
    return text.left(keep);
}

}  // namespace ks
