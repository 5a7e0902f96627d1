// The 3532 bus's tick windows: each window's bytes answer the last poll only
// when they are exactly its reply, and the rest of a reply that a tick cut is
// never taken for the next poll's reply. An input is a run of windows: a
// header byte (bit 0: a quiet tick; bits 1-2: which poll went out, a
// frequency poll of 5 reply bytes, a battery poll of 2, an RF poll of 6, or
// none) and a byte giving how many of the following bytes came in it.
#include "FuzzSupport.h"

#include "wireless/S3532Device.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kExpected[] = {5, 2, 6, 0};
    ks::S3532ReplyWindow window;
    int cutRest = 0;  // what the last window left of a cut reply
    size_t at = 0;
    while (at + 2 <= size) {
        const bool quiet = data[at] & 1;
        const int expected = kExpected[(data[at] >> 1) & 3];
        const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
        const QByteArray bytes = ks::fuzz::bytes(data + at + 2, n);
        at += 2 + n;

        QByteArray reply;
        const auto outcome = window.take(bytes, expected, quiet, &reply);
        using Outcome = ks::S3532ReplyWindow::Outcome;
        if (quiet && outcome != Outcome::Nothing) abort();
        if (outcome == Outcome::Reply) {
            // Exactly one reply of the size asked for, the window's last bytes.
            if (expected == 0 || reply.size() != expected || !bytes.endsWith(reply)) abort();
            // A window that held only part of a cut reply's rest answers nothing.
            if (cutRest > 0 && bytes.size() != expected && bytes.size() != cutRest + expected) abort();
            (void)ks::S3532Device::corrected(reply);
        }
        if (outcome == Outcome::Cut && (bytes.isEmpty() || bytes.size() >= expected)) abort();
        if (outcome == Outcome::TooMuch && bytes.size() <= expected) abort();
        cutRest = outcome == Outcome::Cut ? expected - int(bytes.size()) : 0;
    }
    return 0;
}
