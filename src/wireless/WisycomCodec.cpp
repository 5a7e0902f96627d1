/*
 * Turns requests into bytes and replies into values for both receiver protocols; the only state is
 * one sequence counter and what each MrkFrameAssembler holds. On the way out a builder fills in
 * plain bytes, and mrk_escape makes an MRK960 request fit for the wire. On the way in the
 * assembler cuts out a frame that is still escaped and mrk_unescape restores it; only then do the
 * fixed byte positions used by the decoders hold. mrk_980_classify tells which MRK980 decoder fits
 * a reply.
 */
#include "wireless/WisycomCodec.h"

#include "platform/Log.h"

#include <cstdio>

namespace ks {

namespace {
// Shared by all MRK960 connections, so one unit need not see consecutive numbers while others are
// being polled.
uint8_t g_sequence = 0;

bool needsEscape(uint8_t b) { return b == kMrkStart || b == kMrkEnd || b == kMrkEscape; }

uint8_t xorOf(const uint8_t* bytes, size_t from, size_t to) {  // inclusive
    uint8_t x = 0;
    for (size_t i = from; i <= to; ++i) x ^= bytes[i];
    return x;
}
}  // namespace

size_t mrk_escape(const uint8_t* frame, size_t len, uint8_t* out, size_t outCap) {
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = frame[i];
        // The outer bytes stay bare because the assembler finds frames by them. Example: C0 05 C1
        // C1 becomes C0 05 7D E1 C1.
        const bool inner = i != 0 && i + 1 != len;
        if (inner && needsEscape(b)) {
            if (o + 2 > outCap) return 0;
            out[o++] = kMrkEscape;
            out[o++] = b ^ kMrkMask;
        } else {
            if (o + 1 > outCap) return 0;
            out[o++] = b;
        }
    }
    return o;
}

size_t mrk_unescape(const uint8_t* frame, size_t len, uint8_t* out, size_t outCap) {
    size_t o = 0;
    for (size_t i = 0; i < len && o < outCap; ++i) {
        if (frame[i] == kMrkEscape) {
            if (i + 1 >= len) break;  // nothing after it within the frame
            // Stepping over the second byte here keeps a restored 7D from being taken for another
            // escape: 7D 5D gives one 7D.
            out[o++] = frame[++i] ^ kMrkMask;
        } else {
            out[o++] = frame[i];
        }
    }
    return o;
}

uint8_t mrk_sequence() { return g_sequence; }

size_t mrk_build_command(uint8_t command, uint8_t destination, uint8_t* out) {
    out[0] = kMrkStart;
    out[1] = 0x00;
    out[2] = destination;
    // The number can equal a reserved value: at 192 this byte is C0, so the frame must pass
    // through mrk_escape before it is sent.
    out[3] = g_sequence++;
    out[4] = 0x00;
    out[5] = 0x00;
    out[6] = command;
    size_t n = 7;
    if (command == kMrkNetbuild) {
        // The payload length. The 3 bytes added here move the check byte from index 7 to 10 and
        // the end byte from 8 to 11.
        out[4] = 3;
        out[n++] = 0x04;
        out[n++] = 0x01;
        out[n++] = 0xFE;
    }
    // Covers everything after the start byte, in unescaped form, so it has to be computed before
    // mrk_escape runs.
    out[n] = xorOf(out, 1, n - 1);
    ++n;
    out[n++] = kMrkEnd;
    return n;
}

uint32_t mrk_decode_name(const uint8_t* f, size_t len, QByteArray* name, uint8_t* source) {
    if (name) name->clear();
    // Gives -1 past the end, so a missing byte fails the tests below instead of being read.
    auto at = [&](size_t i) { return i < len ? static_cast<int>(f[i]) : -1; };
    uint32_t flags = 0;
    if (at(0) != kMrkStart) flags |= MrkNameNoStart;
    if (at(1) <= 0) flags |= MrkNameZeroSource;
    if (at(2) != 0) flags |= MrkNameDestination;
    const int b5 = at(5);
    if (b5 < 0 || (b5 & 0xC0) != 0x40) flags |= MrkNameFlags;
    // Any low bit makes the result nonzero: 0x45 passes the test above but still adds 5. Only 0x40
    // counts as error-free.
    if (b5 > 0) flags |= static_cast<uint32_t>(b5 & 0x3F);
    const int l = at(4);
    if (l != 12) flags |= MrkNameLength;
    if (source) *source = at(1) < 0 ? 0 : static_cast<uint8_t>(at(1));
    // Guards the direct indexing below. With l = 12 the frame needs 21 bytes: name in 7 to 18,
    // check byte at 19, end byte at 20.
    if (l < 0 || len < static_cast<size_t>(9 + l)) return flags | MrkNameNoEnd;
    const size_t L = static_cast<size_t>(l);
    if (f[8 + L] != kMrkEnd) flags |= MrkNameNoEnd;
    const uint8_t computed = xorOf(f, 1, 6 + L);
    if (f[7 + L] != computed) {
        std::printf("Warning! Invalid CRC. received:0x%x computed:0x%x.\n", f[7 + L], computed);
        flags |= MrkNameCheck;
    }
    // The name is handed out even when error flags are set, so callers must test the result before
    // using it.
    if (L == 12) {
        QByteArray n;
        for (size_t i = 7; i < 19 && f[i] != 0; ++i) n.append(static_cast<char>(f[i]));
        std::printf("NAME:%s\n", n.constData());
        if (name) *name = n;
    }
    return flags;
}

bool mrk_decode_status(const uint8_t* f, size_t len, mrk_960_status* s) {
    if (len < 13 || !s) return false;
    s->battery_level_percentage = -1;
    if ((f[12] & 0x03) == 0x03) {
        // Three bits give steps of 12.5 percent, cut to whole numbers: level 1 gives 25, level 2
        // gives 37, level 7 gives 100.
        const int level = (f[12] >> 4) & 0x07;
        s->battery_level_percentage = level == 0 ? 0 : static_cast<int32_t>((level + 1) * 12.5);
    }
    s->rssi_a_percentage = static_cast<int32_t>(f[8] / 255.0 * 100.0);
    s->rssi_b_percentage = static_cast<int32_t>(f[9] / 255.0 * 100.0);
    s->led_rf_a_on = f[11] & 0x01;
    s->led_rf_b_on = (f[11] >> 1) & 0x01;
    return true;
}

size_t mrk_980_build_command(uint8_t code, uint8_t* out) {
    const uint8_t frame[12] = {kMrkStart, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, code, 0x00, 0x00, kMrkEnd};
    for (size_t i = 0; i < sizeof frame; ++i) out[i] = frame[i];
    return sizeof frame;
}

size_t mrk_980_build_name_query(uint8_t receiver, uint8_t* out) {
    const uint8_t frame[16] = {kMrkStart, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x40,
                               0x01,      0x04, 0x00, receiver, 0x00, 0x00, 0x04, kMrkEnd};
    for (size_t i = 0; i < sizeof frame; ++i) out[i] = frame[i];
    return sizeof frame;
}

int mrk_980_classify(const uint8_t* f, size_t len) {
    if (len < 12) return kMrk980Other;
    const size_t L = f[9];
    // The length test comes before the read of the end byte and keeps it in range: a payload of 30
    // needs exactly 42 bytes, with the end byte at 41.
    if (f[0] != kMrkStart || f[6] != 0x40 || len != 12 + L || f[11 + L] != kMrkEnd) return kMrk980Other;
    if (f[7] == 0x40) return f[8] == 0x01 ? kMrk980NameReply : kMrk980Other;
    if (f[7] == 0x00) {
        const int code = f[8];
        return code == 0 || code == 1 || code == 3 || code == 11 ? code : kMrk980Other;
    }
    return kMrk980Other;
}

bool mrk_980_decode_name(const uint8_t* f, size_t len, QByteArray* name, uint8_t* receiver) {
    if (name) name->clear();
    // The receiver index is the payload's first byte: no payload, no name.
    if (len < 12 || f[9] < 1) return false;
    if (receiver) *receiver = f[11];
    // The payload is bytes 11 .. 10 + L.
    size_t end = 11 + static_cast<size_t>(f[9]);
    // The length byte comes from the device, so the end is cut to the bytes really received, then
    // to 13 characters (bytes 15 to 27).
    if (end > len) end = len;
    if (end > 15 + 13) end = 15 + 13;
    QByteArray n;
    for (size_t i = 15; i < end && f[i] != 0; ++i) n.append(static_cast<char>(f[i]));
    if (name) *name = n;
    return true;
}

bool mrk_980_decode_status(const uint8_t* f, size_t len, mrk_980_status* s) {
    // Bytes 11 to 40 must all be payload (the end byte is never read as a value).
    if (len < 41 || f[9] < 30 || !s) return false;
    const uint8_t m = f[11];
    s->main.device_boot_failed = m & 0x01;
    s->main.panel_locked = m & 0x02;
    s->main.booster_antenna_a = m & 0x10;
    s->main.booster_antenna_b = m & 0x20;
    for (int r = 0; r < 2; ++r) {
        // Each receiver has a block of 14 bytes: 13 to 26 for the first, 27 to 40 for the second.
        // This is why byte 40 must exist.
        const uint8_t* b = f + 13 + 14 * r;
        mrk_980_status_rxn& x = s->rx[r];
        x.pll_locked = b[0] & 0x04;
        x.receiver_busy = b[0] & 0x08;
        x.rssi_a = static_cast<int8_t>(b[2]);
        x.rssi_b = static_cast<int8_t>(b[3]);
        x.link_quality_a = b[4];
        x.link_quality_b = b[5];
        x.rf_a_on = b[6] & 0x01;
        x.rf_b_on = b[6] & 0x02;
        x.out_main_on = b[6] & 0x04;
        x.out_aux_on = b[6] & 0x08;
        x.tsq_set_active = b[6] & 0x10;
        x.tsq_valid_received = b[6] & 0x20;
        x.calibration_tone_active = b[6] & 0x40;
        x.tx_battery_detection_active = b[6] & 0x80;
        x.tx_battery_data_valid_received = b[7] & 0x01;
        x.audio_deviation_rms = static_cast<uint16_t>(b[8] | (b[9] << 8));
        x.audio_deviation_peak = static_cast<uint16_t>(b[10] | (b[11] << 8));
        x.tx_battery_level = b[12];
        x.tx_battery_percentage = b[13];
        // Without both flags the previous percentage stays in the caller's struct, so reusing one
        // struct keeps the last known level.
        if (x.tx_battery_detection_active && x.tx_battery_data_valid_received)
            x.battery_level_percentage = x.tx_battery_percentage;
        // Scaled so that 70 is full: 35 gives 50.
        x.rssi_a_percentage = static_cast<int32_t>(x.rssi_a / 70.0 * 100.0);
        x.rssi_b_percentage = static_cast<int32_t>(x.rssi_b / 70.0 * 100.0);
        x.led_rf_a_on = x.rf_a_on;
        x.led_rf_b_on = x.rf_b_on;
    }
    return true;
}

void MrkFrameAssembler::overflow() {
    systemLog(QStringLiteral("Too long message from device!!!"));
    ++overflows_;
    pos_ = 0;
    inFrame_ = false;  // the rest of this frame is skipped up to the next start byte
}

}  // namespace ks
