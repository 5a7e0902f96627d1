#pragma once
// Frames of the Wisycom MRK960 and MRK980 receivers (TCP port 2101): plain
// functions over byte buffers that build requests, escape and unescape
// frames, cut a received byte stream into frames and decode the replies the
// two handlers use. Both protocols start a frame with 0xC0, end it with 0xC1
// and hide those values and the escape byte 0x7D inside a frame as
// 0x7D, value ^ 0x20. The MRK960 frame carries addresses, a sequence number
// and an XOR check byte; the MRK980 frame has another header and no check.
//
// Received frames are outside input: every decoder is given the frame's
// length and reads nothing beyond it. Diagnostics go to standard output.
// Main thread only (the MRK960 sequence counter is not locked).

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace ks {

constexpr uint8_t kMrkStart = 0xC0;
constexpr uint8_t kMrkEnd = 0xC1;
constexpr uint8_t kMrkEscape = 0x7D;
constexpr uint8_t kMrkMask = 0x20;
// Request frames are built into buffers of this size.
constexpr size_t kMrkFrameBufferSize = 256;

// MRK960 commands.
constexpr uint8_t kMrkOpen = 0x00;
constexpr uint8_t kMrkNetbuild = 0x11;
constexpr uint8_t kMrkName = 0x20;
constexpr uint8_t kMrkStatus = 0x0D;
constexpr uint8_t kMrkUnitAddress = 0xFF;

// Escapes a frame (its first and last bytes stay as they are) into out,
// which must hold outCap bytes; returns the escaped length, or 0 when out is
// too small (twice the frame length always suffices).
size_t mrk_escape(const uint8_t* frame, size_t len, uint8_t* out, size_t outCap);
// Unescapes a received frame into out (outCap >= len suffices); an escape
// byte at the very end is dropped. Returns the unescaped length.
size_t mrk_unescape(const uint8_t* frame, size_t len, uint8_t* out, size_t outCap);

// The MRK960 sequence number the next request frame takes (0 at start-up,
// one counter for the whole program, 255 wraps to 0).
uint8_t mrk_sequence();
// Builds an MRK960 request into out (kMrkFrameBufferSize bytes): 9 bytes,
// or 12 for NETBUILD with its payload 04 01 FE. Takes the sequence number.
size_t mrk_build_command(uint8_t command, uint8_t destination, uint8_t* out);

// Error flags of mrk_decode_name (0 = a valid NAME reply); the low 6 bits of
// the flags byte (5) are ORed in as well.
enum MrkNameError : uint32_t {
    MrkNameNoStart = 0x80,
    MrkNameZeroSource = 0x100,
    MrkNameDestination = 0x200,
    MrkNameFlags = 0x400,
    MrkNameLength = 0x1000,
    MrkNameNoEnd = 0x8000,  // also: the frame is shorter than its length byte says
    MrkNameCheck = 0x10000,
};
// Checks and decodes an unescaped MRK960 NAME reply. The name is the 12
// payload bytes up to the first zero byte (empty when the frame is short).
uint32_t mrk_decode_name(const uint8_t* frame, size_t len, QByteArray* name, uint8_t* source);

struct mrk_960_status {
    int32_t battery_level_percentage = -1;  // -1 unknown, else 0..100
    int32_t rssi_a_percentage = 0;
    int32_t rssi_b_percentage = 0;
    int32_t led_rf_a_on = 0;
    int32_t led_rf_b_on = 0;
};
// Decodes an unescaped MRK960 STATUS reply; false (nothing read) for a frame
// shorter than 13 bytes.
bool mrk_decode_status(const uint8_t* frame, size_t len, mrk_960_status* status);

// MRK980 requests, built into out (kMrkFrameBufferSize bytes).
size_t mrk_980_build_command(uint8_t code, uint8_t* out);            // 12 bytes
size_t mrk_980_build_name_query(uint8_t receiver, uint8_t* out);     // 16 bytes

// MRK980 reply kinds.
constexpr int kMrk980NameReply = 12;
constexpr int kMrk980Other = 13;
constexpr int kMrk980StatusReply = 11;
// 0, 1, 3 or 11 for a command reply with that code, 12 for a name reply,
// 13 for anything else (also for a frame too short to tell).
int mrk_980_classify(const uint8_t* frame, size_t len);

struct mrk_980_status_main {
    bool device_boot_failed = false;
    bool panel_locked = false;
    bool booster_antenna_a = false;
    bool booster_antenna_b = false;
};
struct mrk_980_status_rxn {
    bool pll_locked = false;
    bool receiver_busy = false;
    int8_t rssi_a = 0;
    int8_t rssi_b = 0;
    uint8_t link_quality_a = 0;
    uint8_t link_quality_b = 0;
    bool rf_a_on = false;
    bool rf_b_on = false;
    bool out_main_on = false;
    bool out_aux_on = false;
    bool tsq_set_active = false;
    bool tsq_valid_received = false;
    bool calibration_tone_active = false;
    bool tx_battery_detection_active = false;
    bool tx_battery_data_valid_received = false;
    uint16_t audio_deviation_rms = 0;
    uint16_t audio_deviation_peak = 0;
    uint8_t tx_battery_level = 0;
    uint8_t tx_battery_percentage = 0;
    int32_t battery_level_percentage = 0;
    int32_t rssi_a_percentage = 0;
    int32_t rssi_b_percentage = 0;
    int32_t led_rf_a_on = 0;
    int32_t led_rf_b_on = 0;
};
struct mrk_980_status {
    mrk_980_status_main main;
    mrk_980_status_rxn rx[2];
};
// Decodes an MRK980 name reply: the receiver index (byte 11) and the name
// from byte 15 (at most 13 bytes, up to a zero byte or the payload's end).
// False for a frame whose payload does not hold the index.
bool mrk_980_decode_name(const uint8_t* frame, size_t len, QByteArray* name, uint8_t* receiver);
// Decodes an MRK980 status reply into status; false (status unchanged) when
// the frame or its payload ends before byte 40.
bool mrk_980_decode_status(const uint8_t* frame, size_t len, mrk_980_status* status);

// Cuts a received byte stream into frames. A frame runs from a start byte to
// the next end byte (both are always escaped inside a frame); bytes outside a
// frame are dropped, and a start byte inside a frame begins a new one. A
// frame that would outgrow the buffer is dropped with a log line and its
// remaining bytes are skipped up to the next start byte; the buffer is
// checked byte by byte, so no chunk, however long, can overflow it, and every
// complete frame of a chunk is handed on.
class MrkFrameAssembler {
public:
    static constexpr size_t kCapacity = 4096;

    template <class OnFrame>
    void feed(const uint8_t* bytes, size_t len, OnFrame&& onFrame) {
        for (size_t i = 0; i < len; ++i) {
            const uint8_t b = bytes[i];
            if (b == kMrkStart) {
                pos_ = 0;
                inFrame_ = true;
            }
            if (!inFrame_) continue;
            if (pos_ >= kCapacity) {
                overflow();
                continue;
            }
            buf_[pos_++] = b;
            if (b == kMrkEnd) {
                const size_t n = pos_;
                pos_ = 0;
                inFrame_ = false;
                onFrame(static_cast<const uint8_t*>(buf_), n);
            }
        }
    }
    void feed(const QByteArray& bytes, const auto& onFrame) {
        feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()), onFrame);
    }
    size_t pending() const { return pos_; }
    int overflows() const { return overflows_; }

private:
    void overflow();

    uint8_t buf_[kCapacity] = {};
    size_t pos_ = 0;
    bool inFrame_ = false;
    int overflows_ = 0;
};

}  // namespace ks
