#pragma once
// Shared by the fuzz targets: a Qt application object made once, and the
// program's log lines kept quiet.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace ks::fuzz {

// Makes the QCoreApplication (offscreen, no arguments) with HOME and
// XDG_CONFIG_HOME in a temporary folder of its own, and silences the log;
// call at the top of every input.
void setUp();
// Drops the program's log lines (KESTRUNE_FUZZ_LOG=1 keeps them on stderr).
void silenceLog();

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

}  // namespace ks::fuzz
