#pragma once
// Text fields read from files and from clients are cut at a sane length before
// they are kept: a name of a megabyte would otherwise be stored, sent on and
// laid out again on every repaint.

#include <QString>

namespace ks {

constexpr qsizetype kMaxTextFieldLength = 256;

// text itself when it has at most max characters; otherwise its first max
// characters (a surrogate pair is not split), with a log line naming the field.
QString boundedTextField(const QString& text, const char* field, qsizetype max = kMaxTextFieldLength);

// A text as one line for a label, a tile or a list row: every line break and
// tab becomes one space. The stored text keeps its own.
QString singleLine(const QString& text);

}  // namespace ks
