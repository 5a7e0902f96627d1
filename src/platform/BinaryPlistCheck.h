#pragma once
// A structural check of a binary property list ("bplist00") before it is
// handed to libplist. libplist follows object references recursively and
// copies shared objects, so a short document can exhaust the stack (deep
// nesting) or expand into an astronomic tree (an object referenced twice by
// each of sixty nested arrays). This check walks the reference graph without
// recursion and refuses documents whose offset table, objects or references
// are out of range, that hold text with a NUL character (libplist keeps text
// as C strings), that contain a cycle, whose expanded tree nests deeper than
// maxDepth nodes, has more than maxNodes nodes or more than maxBytes of text
// and data (each shared object counted once per reference). Every reader of binary
// property lists runs it (with its own limits).

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ks::plist {

struct BinaryLimits {
    int maxDepth = 64;              // nodes on the longest path from the top object down, itself included
    uint64_t maxNodes = 1u << 18;   // nodes of the tree once every reference is expanded
    uint64_t maxBytes = 4u << 20;   // text and data bytes of that tree
};

// True when the bytes are a binary property list whose structure stays within
// the limits; otherwise false with the reason in *error when given.
bool checkBinary(const QByteArray& bytes, const BinaryLimits& limits = {}, QString* error = nullptr);

}  // namespace ks::plist
