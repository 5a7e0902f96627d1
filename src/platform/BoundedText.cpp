#include "platform/BoundedText.h"

#include "platform/Log.h"

namespace ks {

QString boundedTextField(const QString& text, const char* field, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype keep = max;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    KS_LOG("Text field %s of %lld characters cut to %lld", field, static_cast<long long>(text.size()),
           static_cast<long long>(keep));
    return text.left(keep);
}

}  // namespace ks
