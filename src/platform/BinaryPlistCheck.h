#pragma once
// A structural check of a binary property list ("bplist00") before it is
// handed to libplist. libplist follows object references recursively and
// copies shared objects, so a short document can exhaust the stack (deep
// nesting) or expand into an astronomic tree (an object referenced twice by
// each of sixty nested arrays). This check walks the reference graph without
// recursion and refuses documents whose offset table or references are out
// of range, that contain a cycle, that nest deeper than maxDepth or whose
// expanded tree would have more than maxNodes nodes.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ks::plist {

struct BinaryLimits {
    int maxDepth = 64;
    uint64_t maxNodes = 1u << 18;
};

// True when the bytes are a binary property list whose structure stays within
// the limits; otherwise false with the reason in *error when given.
bool checkBinary(const QByteArray& bytes, const BinaryLimits& limits = {}, QString* error = nullptr);

}  // namespace ks::plist
