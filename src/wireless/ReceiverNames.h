#pragma once
// Receiver channel names taken from binary replies. A name keys the receiver
// table and is what a strip stores in the show file, so only text that an
// XML property list can carry is accepted: not empty, no NUL or other control
// character (tab, line feed and carriage return excepted), no unpaired
// surrogate and neither U+FFFE nor U+FFFF.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace ks::rxname {

bool isStorable(QStringView name);
// Strict UTF-8 decoding of a name; nullopt when invalid or not storable.
std::optional<QString> fromUtf8(const QByteArray& bytes);
// The bytes without the zero bytes that pad them at the end.
QByteArray withoutNulPadding(const QByteArray& bytes);

}  // namespace ks::rxname
