// The Wisycom frame codec on its own: request frames byte for byte, escaping,
// reassembly of a byte stream and the reply decoders.
#include "support/WirelessTestSupport.h"
#include "wireless/WisycomCodec.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ks;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
const uint8_t* u8(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }
size_t n(const QByteArray& b) { return static_cast<size_t>(b.size()); }

// Builds throw-away frames until the program-wide sequence number is s.
void advanceSequenceTo(uint8_t s) {
    // The tests move the number by building frames, as each build adds one. After 255 it wraps to
    // 0, so the loop ends within 255 builds.
    uint8_t scratch[kMrkFrameBufferSize];
    while (mrk_sequence() != s) mrk_build_command(kMrkOpen, 0xFF, scratch);
}

// Returns the frame as built, before escaping. Each call also uses up one sequence number.
QByteArray build(uint8_t command, uint8_t dest) {
    uint8_t out[kMrkFrameBufferSize];
    const size_t len = mrk_build_command(command, dest, out);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

QByteArray escape(const QByteArray& frame) {
    // Twice the frame size covers the worst case, in which every byte needs an escape byte before
    // it.
    uint8_t out[2 * kMrkFrameBufferSize];
    const size_t len = mrk_escape(u8(frame), n(frame), out, sizeof out);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

QByteArray unescape(const QByteArray& frame) {
    // Unescaping never lengthens a frame, so an output as large as the input is enough.
    QByteArray out(frame.size(), '\0');
    const size_t len = mrk_unescape(u8(frame), n(frame), reinterpret_cast<uint8_t*>(out.data()), n(out));
    return out.left(static_cast<qsizetype>(len));
}

// Collects the frames a chunk sequence yields.
QList<QByteArray> assemble(MrkFrameAssembler& a, const QList<QByteArray>& chunks) {
    QList<QByteArray> frames;
    for (const QByteArray& c : chunks)
        a.feed(c, [&](const uint8_t* f, size_t len) {
            // Copies the bytes, so the list does not depend on the assembler's memory once the
            // callback has returned.
            frames.append(QByteArray(reinterpret_cast<const char*>(f), static_cast<qsizetype>(len)));
        });
    return frames;
}

// A NAME reply: byte 1 is the source, byte 3 the sequence number, byte 4 the length 0x0C, byte 6
// the command, and the 12 name bytes start at byte 7. Byte 19 is the check byte, the XOR of bytes
// 1 to 18, which gives 06.
const char* const kLeadVox = "C0 02 00 05 0C 40 20 4C 45 41 44 20 56 4F 58 00 00 00 00 06 C1";

}  // namespace

TEST(WisycomCodec, Mrk960RequestsByteForByte) {
    // The sequence number is shared by the whole program, so each exact comparison first brings it
    // to a known value.
    advanceSequenceTo(0);
    EXPECT_EQ(build(kMrkOpen, 0xFF), hex("C0 00 FF 00 00 00 00 FF C1"));
    EXPECT_EQ(mrk_sequence(), 1);
    // NETBUILD carries three payload bytes, as byte 4 says. XOR over FF 01 03 11 04 01 FE gives
    // the check byte 17.
    EXPECT_EQ(build(kMrkNetbuild, 0xFF), hex("C0 00 FF 01 03 00 11 04 01 FE 17 C1"));

    // Here the sequence number equals the escape byte 0x7D. The built frame holds it plain; it
    // turns into 7D 5D when the frame is escaped.
    advanceSequenceTo(0x7D);
    const QByteArray status = build(kMrkStatus, 2);
    EXPECT_EQ(status, hex("C0 00 02 7D 00 00 0D 72 C1"));
    EXPECT_EQ(escape(status), hex("C0 00 02 7D 5D 00 00 0D 72 C1"));
    EXPECT_EQ(unescape(escape(status)), status);

    advanceSequenceTo(255);
    EXPECT_EQ(static_cast<uint8_t>(build(kMrkName, 3)[3]), 255);
    // The sequence number is a single byte, so 255 is followed by 0.
    EXPECT_EQ(mrk_sequence(), 0);
}

TEST(WisycomCodec, EscapingLeavesTheFrameBoundsAlone) {
    // An escaped byte is sent as 7D and then its value XOR 0x20: C0 becomes E0, C1 becomes E1 and
    // 7D becomes 5D. The first and last bytes stay plain because they mark the frame's bounds.
    const QByteArray frame = hex("C0 C0 C1 7D 11 C1");
    EXPECT_EQ(escape(frame), hex("C0 7D E0 7D E1 7D 5D 11 C1"));
    EXPECT_EQ(unescape(escape(frame)), frame);
    // An escape byte with nothing after it is dropped.
    EXPECT_EQ(unescape(hex("C0 01 7D")), hex("C0 01"));
    // Too small an output buffer gives 0, never a write past it.
    uint8_t small[4];
    // The escaped frame needs 9 bytes, and the buffer has 4.
    EXPECT_EQ(mrk_escape(u8(frame), n(frame), small, sizeof small), 0u);
}

// mrk_decode_name returns a set of flags, and 0 means that the name and source are good.
TEST(WisycomCodec, Mrk960NameReply) {
    QByteArray name;
    uint8_t source = 0;
    const QByteArray good = hex(kLeadVox);
    EXPECT_EQ(mrk_decode_name(u8(good), n(good), &name, &source), 0u);
    EXPECT_EQ(name, "LEAD VOX");
    EXPECT_EQ(source, 2);

    QByteArray badCheck = good;
    // The right check byte is 06, so a 07 is reported as 0x10000.
    badCheck[19] = 0x07;
    EXPECT_EQ(mrk_decode_name(u8(badCheck), n(badCheck), &name, &source), 0x10000u);

    QByteArray flagged = badCheck;
    // Byte 5 going from 40 to 41 flips the same bit as the check byte did. The check passes again,
    // and what comes back is the flag bit from byte 5 itself.
    flagged[5] = 0x41;  // the XOR matches the check byte 07 again
    EXPECT_EQ(mrk_decode_name(u8(flagged), n(flagged), &name, &source), 0x01u);

    // A frame shorter than its length byte says: flag 0x8000, nothing read past it.
    for (qsizetype cut = 0; cut < good.size(); ++cut) {
        // Tries every length from 0 to 20 bytes of the 21-byte frame. Other flags may be set as
        // well, so the check masks out 0x8000.
        const QByteArray part = good.left(cut);
        const uint32_t flags = mrk_decode_name(u8(part), n(part), &name, &source);
        EXPECT_NE(flags & 0x8000u, 0u) << cut;
    }
}

// The two low battery bits must both be set for a valid level: 0x33 gives 50, while 0x31 gives -1.
// The upper digit picks the step, with 0, 1, 3, 5 and 7 for 0, 25, 50, 75 and 100 percent.
TEST(WisycomCodec, Mrk960Status) {
    // Bytes 8, 9: RSSI; 11: antennas; 12: battery flags and level.
    struct Case {
        uint8_t a, b, ant, batt;
        int battery, rssiA, rssiB, ledA, ledB;
    } cases[] = {
        {255, 128, 0x01, 0x53, 75, 100, 50, 1, 0},
        {0, 0, 0x02, 0x33, 50, 0, 0, 0, 1},
        {0, 0, 0x03, 0x31, -1, 0, 0, 1, 1},
        {0, 0, 0x00, 0x03, 0, 0, 0, 0, 0},
        {0, 0, 0x00, 0x73, 100, 0, 0, 0, 0},
        {0, 0, 0x00, 0x13, 25, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Bit 0 of the antenna byte lights A and bit 1 lights B. RSSI is scaled from 0..255 to
        // percent, so 128 gives 50.
        const uint8_t f[15] = {0xC0, 2, 0, 9, 6, 0x40, 0x0D, 0, c.a, c.b, 0, c.ant, c.batt, 0, 0xC1};
        mrk_960_status s;
        ASSERT_TRUE(mrk_decode_status(f, sizeof f, &s));
        EXPECT_EQ(s.battery_level_percentage, c.battery);
        EXPECT_EQ(s.rssi_a_percentage, c.rssiA);
        EXPECT_EQ(s.rssi_b_percentage, c.rssiB);
        EXPECT_EQ(s.led_rf_a_on, c.ledA);
        EXPECT_EQ(s.led_rf_b_on, c.ledB);
    }
    // Ends at byte 11, just before the battery byte, so the frame is refused.
    const uint8_t shortFrame[12] = {0xC0, 2, 0, 9, 6, 0x40, 0x0D, 0, 1, 1, 0, 0};
    mrk_960_status s;
    EXPECT_FALSE(mrk_decode_status(shortFrame, sizeof shortFrame, &s));
}

TEST(WisycomCodec, Mrk980RequestsAndClassify) {
    uint8_t out[kMrkFrameBufferSize];
    // The array is built only after both arguments are evaluated, so out is already filled when it
    // is copied. Byte 8 holds the command, 11 or 0B.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), static_cast<qsizetype>(mrk_980_build_command(11, out))),
              hex("C0 00 00 FE 00 00 00 00 0B 00 00 C1"));
    // A name query has 0x40 in byte 7 and a payload of four bytes; the first of them, byte 11, is
    // the receiver index.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), static_cast<qsizetype>(mrk_980_build_name_query(1, out))),
              hex("C0 00 00 FE 00 00 00 40 01 04 00 01 00 00 04 C1"));

    // For plain replies the kind equals the command code 0, 1, 3 or 11 in byte 8. Kind 12 is a
    // name reply, told from code 1 by the 0x40 in byte 7, and 13 stands for everything else,
    // including empty and incomplete frames.
    struct Case {
        const char* frame;
        int kind;
    } cases[] = {
        {"C0 00 00 FE 00 00 40 00 00 00 00 C1", 0},
        {"C0 00 00 FE 00 00 40 00 01 00 00 C1", 1},
        {"C0 00 00 FE 00 00 40 00 03 00 00 C1", 3},
        {"C0 00 00 FE 00 00 40 00 0B 00 00 C1", 11},
        {"C0 00 00 FE 00 00 40 00 02 00 00 C1", 13},           // code 2
        {"C0 00 00 FE 00 00 00 00 0B 00 00 C1", 13},           // byte 6 not 0x40
        {"C0 00 00 FE 00 00 40 40 01 01 00 07 C1", 12},        // name reply
        {"C0 00 00 FE 00 00 40 40 02 01 00 07 C1", 13},
        {"C0 00 00 FE 00 00 40 80 0B 00 00 C1", 13},           // other class
        {"C0 00 00 FE 00 00 40 00 0B 01 00 C1", 13},           // length says one more byte
        {"C1", 13},
        {"", 13},
    };
    for (const Case& c : cases) {
        const QByteArray f = hex(c.frame);
        EXPECT_EQ(mrk_980_classify(u8(f), n(f)), c.kind) << c.frame;
    }
}

TEST(WisycomCodec, Mrk980NameAndStatus) {
    // Name reply for receiver 1: payload 01 00 00 04 "GUITAR".
    QByteArray f = hex("C0 00 00 FE 00 00 40 40 01 0A 00 01 00 00 04") + "GUITAR" + hex("C1");
    // The payload length 0A covers four leading bytes and the six letters; the receiver index is
    // the first of those four, at byte 11.
    ASSERT_EQ(mrk_980_classify(u8(f), n(f)), 12);
    QByteArray name;
    // Starts at 9 so that the 1 found below must have been written by the decoder.
    uint8_t r = 9;
    ASSERT_TRUE(mrk_980_decode_name(u8(f), n(f), &name, &r));
    EXPECT_EQ(name, "GUITAR");
    EXPECT_EQ(r, 1);
    // At most 13 bytes, never past the payload.
    f = hex("C0 00 00 FE 00 00 40 40 01 15 00 00 00 00 04") + "ABCDEFGHIJKLMNOPQ" + hex("C1");
    // The length 0x15 is 21: four leading bytes and 17 letters, of which the first 13 are kept.
    ASSERT_TRUE(mrk_980_decode_name(u8(f), n(f), &name, &r));
    EXPECT_EQ(name, "ABCDEFGHIJKLM");
    f = hex("C0 00 00 FE 00 00 40 40 01 06 00 00 00 00 04") + "XYZ" + hex("C1");
    ASSERT_TRUE(mrk_980_decode_name(u8(f), n(f), &name, &r));
    // The length is 6, so just two letters belong to the payload. The Z is inside the frame but
    // outside the stated length, and is not read.
    EXPECT_EQ(name, "XY");
    // No payload: no receiver index (byte 11 is the end byte).
    f = hex("C0 00 00 FE 00 00 40 40 01 00 00 C1");
    ASSERT_EQ(mrk_980_classify(u8(f), n(f)), 12);
    // Classifying looks at the header alone, so a name reply without payload still counts as kind
    // 12, and the decoder has to refuse it.
    EXPECT_FALSE(mrk_980_decode_name(u8(f), n(f), &name, &r));

    // Status: main flags, two receivers of 14 bytes from byte 13.
    QByteArray st(42, '\0');
    st[0] = char(0xC0);
    st[6] = 0x40;
    st[8] = 11;
    // The payload runs from byte 11 to byte 40: two bytes for the main unit and 2 * 14 for the
    // receivers.
    st[9] = 30;
    st[41] = char(0xC1);
    st[11] = 0x33;
    // Gives byte i of receiver r; rx(1, 13) is 13 + 14 + 13 = 40, the last byte before the end
    // byte.
    auto rx = [&](int r, int i) -> char& { return st[13 + 14 * r + i]; };
    rx(0, 0) = 0x0C;
    rx(0, 2) = 35;
    rx(0, 3) = 14;
    rx(0, 4) = 127;
    rx(0, 5) = 60;
    rx(0, 6) = char(0x81);
    rx(0, 7) = 0x01;
    // The deviation is sent low byte first, so 34 12 reads as 0x1234.
    rx(0, 8) = 0x34;
    rx(0, 9) = 0x12;
    rx(0, 13) = 80;
    rx(1, 2) = char(0xF9);  // -7
    rx(1, 3) = 127;
    ASSERT_EQ(mrk_980_classify(u8(st), n(st)), 11);
    mrk_980_status s;
    // Set beforehand to show that a receiver without valid battery flags keeps its earlier level
    // instead of getting 0.
    s.rx[1].battery_level_percentage = 42;
    ASSERT_TRUE(mrk_980_decode_status(u8(st), n(st), &s));
    EXPECT_TRUE(s.main.device_boot_failed);
    EXPECT_TRUE(s.main.panel_locked);
    EXPECT_TRUE(s.main.booster_antenna_a);
    EXPECT_TRUE(s.main.booster_antenna_b);
    EXPECT_TRUE(s.rx[0].pll_locked);
    EXPECT_TRUE(s.rx[0].receiver_busy);
    EXPECT_EQ(s.rx[0].rssi_a_percentage, 50);
    EXPECT_EQ(s.rx[0].rssi_b_percentage, 20);
    EXPECT_EQ(s.rx[0].led_rf_a_on, 1);
    EXPECT_EQ(s.rx[0].led_rf_b_on, 0);
    EXPECT_TRUE(s.rx[0].tx_battery_detection_active);
    EXPECT_EQ(s.rx[0].audio_deviation_rms, 0x1234);
    EXPECT_EQ(s.rx[0].battery_level_percentage, 80);
    EXPECT_EQ(s.rx[1].rssi_a, -7);
    // The raw level is signed, and percent is value * 100 / 70 without limits: -7 gives -10 and
    // 127 gives 181.
    EXPECT_EQ(s.rx[1].rssi_a_percentage, -10);
    EXPECT_EQ(s.rx[1].rssi_b_percentage, 181);
    EXPECT_EQ(s.rx[1].battery_level_percentage, 42);  // flags not both set: kept

    // Ending before byte 40, or a payload that does: not decoded.
    mrk_980_status before = s;
    // Forty bytes end at byte 39, so the last byte of receiver 1 would lie outside the data.
    EXPECT_FALSE(mrk_980_decode_status(u8(st), 40, &s));
    QByteArray shortPayload = st.left(40) + hex("C1");
    // The length is lowered to 29 to match the cut payload. The frame is then consistent and
    // classified as status, and it is the decoder that refuses it for being too short.
    shortPayload[9] = 29;
    ASSERT_EQ(mrk_980_classify(u8(shortPayload), n(shortPayload)), 11);
    EXPECT_FALSE(mrk_980_decode_status(u8(shortPayload), n(shortPayload), &s));
    EXPECT_EQ(s.rx[0].rssi_a, before.rx[0].rssi_a);
}

TEST(WisycomCodec, ReassemblyIsTheSameWhateverTheChunks) {
    const QByteArray a = hex(kLeadVox);
    // The sequence byte C0 is escaped, so the assembler does not take it for the start of another
    // frame.
    const QByteArray b = escape(hex("C0 03 00 C0 06 40 0D 00 FF 80 00 01 53 00 11 C1"));
    const QByteArray stream = a + b + a;

    MrkFrameAssembler joined;
    const QList<QByteArray> whole = assemble(joined, {stream});
    ASSERT_EQ(whole.size(), 3);
    EXPECT_EQ(whole[0], a);
    // The assembler hands frames out still escaped; unescaping is a separate step for the caller.
    EXPECT_EQ(whole[1], b);
    EXPECT_EQ(unescape(whole[1])[3], char(0xC0));  // the escaped sequence byte

    MrkFrameAssembler single;
    QList<QByteArray> bytes;
    // One byte per chunk is the hardest split: every frame, and the escape pair too, is spread
    // over several feed() calls.
    for (char c : stream) bytes.append(QByteArray(1, c));
    EXPECT_EQ(assemble(single, bytes), whole);

    // Junk before a start byte, and a lone end byte, are dropped.
    MrkFrameAssembler junk;
    EXPECT_EQ(assemble(junk, {hex("01 02 C1 7D 55"), a, hex("33 C1") + b}), QList<QByteArray>({a, b}));
}

// The frame buffer takes 4096 bytes. One over-long frame has to be dropped and counted once,
// without harming the frames on either side of it.
TEST(WisycomCodec, ReassemblyNeverOverflowsAndKeepsCompleteFrames) {
    kstest::LogCapture log;
    const QByteArray a = hex(kLeadVox);
    // A chunk far beyond the buffer: frames around an over-long one survive.
    QByteArray chunk = a + hex("C0") + QByteArray(5000, 0x11) + hex("C1") + a;
    for (int i = 0; i < 200; ++i) chunk += a;
    // Makes sure that the chunk stays more than twice the buffer size if the test data are
    // changed.
    ASSERT_GE(chunk.size(), 4096 * 2);
    MrkFrameAssembler asm1;
    const QList<QByteArray> frames = assemble(asm1, {chunk});
    // One frame before the over-long one, one right after it and the 200 added by the loop.
    EXPECT_EQ(frames.size(), 202);
    for (const QByteArray& f : frames) EXPECT_EQ(f, a);
    EXPECT_EQ(asm1.overflows(), 1);
    EXPECT_EQ(log.count("Too long message from device!!!"), 1);

    // A frame of exactly the buffer's size still fits.
    MrkFrameAssembler asm2;
    // 1 + 4094 + 1 is exactly 4096 bytes. It is fed in two parts, so the buffer fills up across
    // calls.
    const QByteArray full = hex("C0") + QByteArray(4094, 0x22) + hex("C1");
    EXPECT_EQ(assemble(asm2, {full.left(1000), full.mid(1000)}).size(), 1);
    EXPECT_EQ(asm2.overflows(), 0);
}

// Calls every decoder on every input whatever its kind and ignores the results, so the test fails
// by a crash or a sanitizer report.
TEST(WisycomCodec, DecodersSurviveRandomFrames) {
    QRandomGenerator rng(960980);
    mrk_960_status s960;
    mrk_980_status s980;
    // Kept across iterations, so a frame left unfinished by one input goes on in the next.
    MrkFrameAssembler a;
    const QByteArray seeds[] = {hex(kLeadVox), hex("C0 00 00 FE 00 00 40 40 01 0A 00 01 00 00 04 41 42 43 44 45 46 C1"),
                                QByteArray(42, '\0')};
    for (int i = 0; i < 20000; ++i) {
        QByteArray f;
        if (i % 2) {
            f.resize(static_cast<qsizetype>(rng.bounded(0, 64)));
            for (char& c : f) c = static_cast<char>(rng.bounded(256));
        } else {
            f = seeds[rng.bounded(3)];
            // Up to three bytes are changed and the frame is then cut at a random length, which
            // may be its full length.
            for (int k = 0; k < 3 && !f.isEmpty(); ++k) f[rng.bounded(f.size())] = static_cast<char>(rng.bounded(256));
            f = f.left(static_cast<qsizetype>(rng.bounded(f.size() + 1)));
        }
        // Exact-size heap copies, so the sanitizers see any read past the end.
        std::vector<uint8_t> exact(f.begin(), f.end());
        QByteArray name;
        uint8_t src = 0;
        mrk_decode_name(exact.data(), exact.size(), &name, &src);
        mrk_decode_status(exact.data(), exact.size(), &s960);
        mrk_980_classify(exact.data(), exact.size());
        mrk_980_decode_name(exact.data(), exact.size(), &name, &src);
        mrk_980_decode_status(exact.data(), exact.size(), &s980);
        // Room for the worst case, in which escaping doubles every byte; the extra byte keeps the
        // buffer from being empty when the input is.
        std::vector<uint8_t> out(exact.size() * 2 + 1);
        mrk_unescape(exact.data(), exact.size(), out.data(), exact.size());
        mrk_escape(exact.data(), exact.size(), out.data(), out.size());
        a.feed(f, [](const uint8_t*, size_t) {});
    }
    SUCCEED();
}
