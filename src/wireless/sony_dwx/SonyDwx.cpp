/*
 * Builds numbered, checksummed requests, decodes the replies into callbacks and cuts raw TCP reads
 * into whole replies. The codec keeps its state behind the table's pdata; sony_dwx_init must run
 * first, and callbacks are set after it because it clears them. A hello reply given to
 * sony_dwx_set_buffer moves that state to TCP and so changes what the next sony_dwx_get_buffer
 * builds, while a status reply goes to parseStatus, which picks a byte layout by length.
 * ReplyFramer shares only the header helpers with the codec and keeps unfinished bytes between
 * reads.
 */
#include "wireless/sony_dwx/SonyDwx.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace ks::sony_dwx {

namespace {

struct PrivateState {
    char host[kHostSize] = {};
    int type = kConnectionUdp;
    int port = kUdpPort;
    uint8_t sequence = 0;
};

PrivateState* state(const WMAPI* api) { return api ? static_cast<PrivateState*>(api->pdata) : nullptr; }

// Offsets count from the start of the reply and hold for channel 1; stride is the distance to the
// same field of channel 2.
struct Layout {
    size_t rfA, rfB, quality, battery;
    long timeHours, timeMinutes, timeValid;  // -1: not in this layout
    size_t name, present, stride;
};
constexpr Layout kLayoutA{146, 147, 150, 231, 235, 236, 245, 246, 273, 133};
// The last byte read is channel 2's present flag at 172 + 114 = 286, hence the minimum of 287
// bytes.
constexpr Layout kLayoutB{64, 65, 66, 130, -1, -1, -1, 145, 172, 114};
constexpr size_t kNameLength = 16;
constexpr size_t kOwnNameB = 16;

// The name is not copied and may fill all 16 bytes without a terminating zero, so a callback must
// use the length and copy what it wants to keep.
void reportName(WMAPI* api, int channel, const uint8_t* field) {
    if (!api->callback_name) return;
    size_t n = 0;
    while (n < kNameLength && field[n] != 0) ++n;
    api->callback_name(channel, reinterpret_cast<const char*>(field), n, api->ref);
}

void parseStatus(WMAPI* api, const uint8_t* r, size_t n) {
    // Only exactly 409 bytes select layout A; every other length from 287 up is read as layout B.
    const bool layoutA = n == kLayoutALength;
    if (!layoutA && n < kLayoutBMinLength) {
        std::printf("sony_dwx: status reply of %zu bytes is too short\n", n);
        return;
    }
    const Layout& L = layoutA ? kLayoutA : kLayoutB;
    // Channels count from 1: in layout A the name of channel 2 starts at 246 + 133 = 379.
    auto off = [&](int ch, size_t field) { return field + L.stride * static_cast<size_t>(ch - 1); };
    auto present = [&](int ch) { return r[off(ch, L.present)] != 0; };
    // The low five bits count steps of 5 percent down from full: 4 gives 80.
    auto battery = [&](int ch) { return 100 - 5 * (r[off(ch, L.battery)] & 0x1F); };
    // Levels are reported for an absent channel too, marked kChannelAbsent; names and battery are
    // held back instead.
    auto rf = [&](int ch) {
        if (api->callback_rf_level)
            api->callback_rf_level(ch, r[off(ch, L.rfA)], r[off(ch, L.rfB)],
                                   present(ch) ? kChannelPresent : kChannelAbsent, api->ref);
    };
    // The word has its high byte first: 0x13 0xB0 is 5040, the best quality.
    auto quality = [&](int ch) {
        const size_t q = off(ch, L.quality);
        if (api->callback_quality) api->callback_quality(ch, sony_dwx_quality((r[q] << 8) | r[q + 1]), api->ref);
    };

    if (layoutA) {
        for (int ch = 1; ch <= 2; ++ch)
            if (present(ch)) reportName(api, ch, r + off(ch, L.name));
        for (int ch = 1; ch <= 2; ++ch) rf(ch);
        for (int ch = 1; ch <= 2; ++ch)
            if (present(ch) && api->callback_battery) api->callback_battery(ch, battery(ch), api->ref);
        for (int ch = 1; ch <= 2; ++ch) {
            // Minutes stay -1 unless the top two bits of the valid byte are 10; 2 hours and 15
            // minutes give 135.
            int minutes = -1;
            if ((r[off(ch, static_cast<size_t>(L.timeValid))] & 0xC0) == 0x80)
                minutes = r[off(ch, static_cast<size_t>(L.timeHours))] * 60 +
                          r[off(ch, static_cast<size_t>(L.timeMinutes))];
            if (api->callback_batteryTime) api->callback_batteryTime(ch, minutes, api->ref);
        }
        for (int ch = 1; ch <= 2; ++ch) quality(ch);
    } else {
        // Channel 0 marks the name that lies outside both channel blocks.
        reportName(api, 0, r + kOwnNameB);
        for (int ch = 1; ch <= 2; ++ch)
            if (present(ch)) reportName(api, ch, r + off(ch, L.name));
        for (int ch = 1; ch <= 2; ++ch)
            if (present(ch) && api->callback_battery) api->callback_battery(ch, battery(ch), api->ref);
        for (int ch = 1; ch <= 2; ++ch) rf(ch);
        for (int ch = 1; ch <= 2; ++ch) quality(ch);
    }
}

}  // namespace

int sony_dwx_init(WMAPI* api, const char* host, void* ref) {
    if (!api) return -1;
    // A table's pdata must be null or come from an earlier init, because it is freed here.
    delete state(api);
    // Cleared before the allocation, so a failed init leaves no pointer to the freed state.
    api->pdata = nullptr;
    api->init = sony_dwx_init;
    api->exit = sony_dwx_exit;
    api->get = sony_dwx_get_buffer;
    api->set = sony_dwx_set_buffer;
    api->get_connection_type = sony_dwx_get_connection_type;
    api->get_connection_port = sony_dwx_get_connection_port;
    api->get_connection_host = sony_dwx_get_connection_host;
    api->ref = ref;
    api->callback_battery = nullptr;
    api->callback_batteryTime = nullptr;
    api->callback_quality = nullptr;
    api->callback_rf_level = nullptr;
    api->callback_name = nullptr;
    auto* s = new (std::nothrow) PrivateState;
    if (!s) return -1;
    // At most 255 characters are copied into a zeroed array, so the last byte stays zero and ends
    // the text.
    if (host) std::strncpy(s->host, host, kHostSize - 1);
    api->pdata = s;
    return 0;
}

void sony_dwx_exit(WMAPI* api) {
    if (!api) return;
    delete state(api);
    api->pdata = nullptr;
}

int sony_dwx_get_buffer(WMAPI* api, uint8_t* buffer, size_t size) {
    PrivateState* s = state(api);
    if (!s || !buffer || size < kRequestSize) return -1;
    // The first request carries 1, and after 255 the number wraps to 0. A refused call does not
    // use one up.
    ++s->sequence;
    const uint8_t udp[8] = {0x01, s->sequence, 0x01, 0x00, 0x00, 0x01, 0x0B, 0x00};
    const uint8_t tcp[8] = {0x01, s->sequence, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
    const uint8_t* head = s->type == kConnectionTcp ? tcp : udp;
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) {
        buffer[i] = head[i];
        sum += head[i];
    }
    // The check makes the sum of the eight bytes plus itself zero in 16 bits. The first UDP
    // request sums to 15, giving FF F1.
    const uint16_t check = static_cast<uint16_t>(0u - sum);
    buffer[8] = static_cast<uint8_t>(check >> 8);
    buffer[9] = static_cast<uint8_t>(check & 0xFF);
    return static_cast<int>(kRequestSize);
}

int sony_dwx_set_buffer(WMAPI* api, const uint8_t* reply, size_t length) {
    PrivateState* s = state(api);
    if (!s || !reply || length < kMinReplyLength) return 0;
    const uint8_t type = reply[4];
    if (type == kTypeHelloReply) {
        // Later hello replies change nothing, and only a new init returns to UDP. The owner has to
        // ask for type and port again after this call.
        if (s->type == kConnectionUdp) {
            s->type = kConnectionTcp;
            s->port = kTcpPort;
        }
    } else if (type == kTypeStatusReply) {
        parseStatus(api, reply, length);
    }
    return 0;
}

int sony_dwx_get_connection_type(const WMAPI* api) {
    const PrivateState* s = state(api);
    return s ? s->type : kConnectionUdp;
}

int sony_dwx_get_connection_port(const WMAPI* api) {
    const PrivateState* s = state(api);
    return s ? s->port : kUdpPort;
}

// The text belongs to the private state, so the pointer ends with sony_dwx_exit or the next init.
const char* sony_dwx_get_connection_host(const WMAPI* api) {
    const PrivateState* s = state(api);
    return s ? s->host : nullptr;
}

// The two top grades need exact values; below them 5038 gives 3, 4939 gives 2 and 3539 gives 0.
int sony_dwx_quality(unsigned v) {
    if (v == 5040) return 5;
    if (v == 5039) return 4;
    if (v > 4939) return 3;
    if (v > 4539) return 2;
    if (v > 3539) return 1;
    return 0;
}

size_t sony_dwx_reply_length(const uint8_t* bytes, size_t available) {
    if (!bytes || available < 4) return 0;
    return (static_cast<size_t>(bytes[2]) << 8) | bytes[3];
}

bool sony_dwx_starts_reply(const uint8_t* bytes, size_t available) {
    return bytes && available >= kMinReplyLength && bytes[0] == 0x01 &&
           (bytes[4] == kTypeHelloReply || bytes[4] == kTypeStatusReply);
}

void ReplyFramer::reset() {
    pending_.clear();
    trusted_ = false;
}

// With trust proved, bytes go through feedTrusted. Before that, an empty pending_ means the read
// is tested for proof, and a filled one means it is judged as the possible rest of what was kept.
void ReplyFramer::feed(const uint8_t* bytes, size_t size, const Sink& onReply, const NoticeSink& onNotice) {
    if (!bytes || size == 0) return;
    const auto notice = [&](Notice n, size_t v) {
        if (onNotice) onNotice(n, v);
    };
    if (trusted_) {
        pending_.insert(pending_.end(), bytes, bytes + size);
        feedTrusted(onReply, onNotice);
        return;
    }
    if (pending_.empty()) {
        const size_t len = sony_dwx_reply_length(bytes, size);
        const bool plausible = len >= kMinReplyLength && len <= kMaxReplyLength && sony_dwx_starts_reply(bytes, size);
        // A read that arrived alone and is exactly as long as its header says.
        if (plausible && len == size) {
            trusted_ = true;
            onReply(bytes, size);
            return;
        }
        // Cut where the header says, the rest begins a reply.
        if (plausible && len < size && sony_dwx_starts_reply(bytes + len, size - len)) {
            trusted_ = true;
            pending_.assign(bytes, bytes + size);
            feedTrusted(onReply, onNotice);
            return;
        }
        notice(Notice::ReadsAreReplies, size);
        takeRead(bytes, size, onReply, onNotice);
        return;
    }
    // A kept start waits for its rest: the next read, unless it begins a
    // reply itself. Then what was kept is a reply of its own when it is long
    // enough for one, else it is dropped.
    if (sony_dwx_starts_reply(bytes, size)) {
        std::vector<uint8_t> kept;
        // The swap empties pending_, which takeRead needs in order to keep a new start, and holds
        // the old bytes alive during the callback.
        kept.swap(pending_);
        if (kept.size() >= kLayoutBMinLength)
            onReply(kept.data(), kept.size());
        else
            notice(Notice::ReadDropped, kept.size());
        takeRead(bytes, size, onReply, onNotice);
        return;
    }
    std::vector<uint8_t> joined;
    joined.swap(pending_);
    joined.insert(joined.end(), bytes, bytes + size);
    takeRead(joined.data(), joined.size(), onReply, onNotice);
}

void ReplyFramer::takeRead(const uint8_t* bytes, size_t size, const Sink& onReply, const NoticeSink& onNotice) {
    // A read shorter than the length its header may give waits for the rest
    // (a receiver that writes lengths, cut before it has proved them).
    const size_t said = sony_dwx_reply_length(bytes, size);
    // For example, 300 bytes whose header says 409 wait here; the next 109 are joined to them and
    // the 409 go out below. This path does not set trusted_.
    if (pending_.empty() && sony_dwx_starts_reply(bytes, size) && size >= kLayoutBMinLength && said > size &&
        said <= kMaxReplyLength) {
        pending_.assign(bytes, bytes + size);
        return;
    }
    if (size == kLayoutALength || (size >= kLayoutBMinLength && size <= kMaxReplyLength)) {
        // Whole 409-byte replies read together are cut apart; anything else is one reply.
        if (size > kLayoutALength && size % kLayoutALength == 0) {
            // One piece that does not begin a reply stops the cutting: 818 bytes with no start at
            // 409 go out as a single reply.
            bool allReplies = true;
            for (size_t at = 0; at < size; at += kLayoutALength)
                allReplies = allReplies && sony_dwx_starts_reply(bytes + at, size - at);
            if (allReplies) {
                for (size_t at = 0; at < size; at += kLayoutALength) onReply(bytes + at, kLayoutALength);
                return;
            }
        }
        onReply(bytes, size);
        return;
    }
    if (size < kLayoutBMinLength && sony_dwx_starts_reply(bytes, size) && pending_.empty()) {
        pending_.assign(bytes, bytes + size);
        return;
    }
    pending_.clear();
    if (onNotice) onNotice(Notice::ReadDropped, size);
}

// Sends out every complete reply in pending_ and leaves the unfinished tail for the next read: of
// 900 bytes holding 409-byte replies, two go out and 82 stay.
void ReplyFramer::feedTrusted(const Sink& onReply, const NoticeSink& onNotice) {
    size_t at = 0;
    while (pending_.size() - at >= 4) {
        const uint8_t* p = pending_.data() + at;
        const size_t have = pending_.size() - at;
        const size_t len = sony_dwx_reply_length(p, have);
        // The lower bound also keeps the loop moving, since a length of 0 would never advance at.
        // The upper one limits the tail kept to 4095 bytes.
        if (len < kMinReplyLength || len > kMaxReplyLength) {
            // The length has stopped holding: drop what is kept and prove it again.
            if (onNotice) onNotice(Notice::BadLength, len);
            pending_.clear();
            trusted_ = false;
            return;
        }
        if (have < len) break;
        // The pointer leads into pending_, so the sink must not call feed or reset on this framer.
        onReply(p, len);
        at += len;
    }
    // Erased once after the loop, because erasing inside it would shift the bytes that at counts
    // from.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace ks::sony_dwx
