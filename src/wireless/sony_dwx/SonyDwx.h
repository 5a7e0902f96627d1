#pragma once
// The Sony DWX request codec: a table of plain functions (WMAPI) that builds
// the 10-byte requests, parses replies and reports what it finds through five
// callbacks, each given the channel first and the owner's reference last.
// A fresh codec speaks UDP (the hello to port 51010); a hello reply switches
// it to TCP (status requests to port 51000).
//
// Replies are outside input: every field is read only when the reply holds
// it. Diagnostics go to standard output. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ks::sony_dwx {

constexpr int kConnectionTcp = 1;
constexpr int kConnectionUdp = 2;
constexpr int kUdpPort = 51010;
constexpr int kTcpPort = 51000;
constexpr int kHostSize = 256;
constexpr size_t kRequestSize = 10;
constexpr size_t kLayoutALength = 409;
constexpr size_t kLayoutBMinLength = 287;
constexpr uint8_t kTypeHelloReply = 11;
constexpr uint8_t kTypeStatusReply = 16;

// Channel presence for callback_rf_level.
constexpr int kChannelAbsent = -1;
constexpr int kChannelPresent = 1;

struct WMAPI;
using CallbackInt = void (*)(int channel, int value, void* ref);
using CallbackRf = void (*)(int channel, int rawA, int rawB, int state, void* ref);
using CallbackName = void (*)(int channel, const char* name, size_t length, void* ref);

struct WMAPI {
    int (*init)(WMAPI* api, const char* host, void* ref) = nullptr;
    void (*exit)(WMAPI* api) = nullptr;
    int (*get)(WMAPI* api, uint8_t* buffer, size_t size) = nullptr;
    int (*set)(WMAPI* api, const uint8_t* reply, size_t length) = nullptr;
    int (*get_connection_type)(const WMAPI* api) = nullptr;
    int (*get_connection_port)(const WMAPI* api) = nullptr;
    const char* (*get_connection_host)(const WMAPI* api) = nullptr;
    void* pdata = nullptr;  // the codec's private state
    void* ref = nullptr;    // the owner, handed to every callback
    CallbackInt callback_battery = nullptr;
    CallbackInt callback_batteryTime = nullptr;
    CallbackInt callback_quality = nullptr;
    CallbackRf callback_rf_level = nullptr;
    CallbackName callback_name = nullptr;
};

// Fills the table's functions, sets ref, clears the callbacks and creates the
// private state (host, UDP, port 51010, sequence 0). 0, or -1 when the table
// is missing or the state cannot be allocated. A previous state is freed.
int sony_dwx_init(WMAPI* api, const char* host, void* ref);
void sony_dwx_exit(WMAPI* api);
// The request of the current connection type (the sequence number goes up
// first); 10, or -1 when size is below 10.
int sony_dwx_get_buffer(WMAPI* api, uint8_t* buffer, size_t size);
// Parses one whole reply and calls the callbacks; always 0.
int sony_dwx_set_buffer(WMAPI* api, const uint8_t* reply, size_t length);
int sony_dwx_get_connection_type(const WMAPI* api);
int sony_dwx_get_connection_port(const WMAPI* api);
const char* sony_dwx_get_connection_host(const WMAPI* api);

// The link quality (0..5) of a channel's quality word.
int sony_dwx_quality(unsigned word);

// What bytes 2 and 3 of a reply's header hold (most significant first). Some
// receivers put the whole reply's length there, others 00 00 or other
// counts, so it is a length only once ReplyFramer has seen it prove itself;
// 0 while fewer than 4 bytes are there.
size_t sony_dwx_reply_length(const uint8_t* bytes, size_t available);
// Replies longer than this are taken as malformed.
constexpr size_t kMaxReplyLength = 4096;
constexpr size_t kMinReplyLength = 5;

// True when these bytes begin like a reply: 01, sequence, two header bytes,
// then the type of a hello or a status reply.
bool sony_dwx_starts_reply(const uint8_t* bytes, size_t available);

// Cuts the reads of one TCP connection into replies.
//
// The header's bytes 2-3 are trusted as the whole reply's length only once
// they have proved themselves on this connection: they equal the size of a
// read that arrived alone, or cutting there leaves a rest that begins a
// reply. Until then each read is one reply, checked for the sizes a status
// reply has (409 bytes, or at least 287); a short read that begins a reply
// is kept and joined with the read after it when that one does not begin a
// reply itself; a read made of whole 409-byte replies is cut into them.
class ReplyFramer {
public:
    using Sink = std::function<void(const uint8_t* reply, size_t length)>;
    // Why bytes were dropped or how replies are cut, for the log.
    enum class Notice { ReadsAreReplies, ReadDropped, BadLength };
    using NoticeSink = std::function<void(Notice, size_t size)>;

    void feed(const uint8_t* bytes, size_t size, const Sink& onReply, const NoticeSink& onNotice = {});
    // A new connection: nothing kept, nothing trusted.
    void reset();
    size_t pendingBytes() const { return pending_.size(); }

private:
    void feedTrusted(const Sink& onReply, const NoticeSink& onNotice);
    void takeRead(const uint8_t* bytes, size_t size, const Sink& onReply, const NoticeSink& onNotice);
    std::vector<uint8_t> pending_;
    bool trusted_ = false;
};

}  // namespace ks::sony_dwx
