#pragma once
// Keyed archives checked by an independent reader: python3's plistlib
// (tests/support/keyed_archive.py).

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace kstest {

// The tagged JSON form that keyed_archive.py compares with.
QJsonValue taggedJson(const ks::PlistValue& v);

// True when plistlib reads `archive` as a well-formed keyed archive whose root
// equals `expected`; otherwise false with the script's output in *details.
bool pythonReadsArchive(const QByteArray& archive, const ks::PlistValue& expected, QString* details = nullptr);

// Runs keyed_archive.py write into dir; false when it fails.
bool pythonWritesArchives(const QString& dir, QString* details = nullptr);

}  // namespace kstest
