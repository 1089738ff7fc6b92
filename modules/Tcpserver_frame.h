// The frame reader of the framed TCP server: rebuilds frames of '$', a command
// byte, a little-endian 16-bit length (at most 4096) and the payload from a
// byte stream cut anywhere. Bytes go straight into the reader's own buffer
// (prepare, then commit); a frame, "need more" or "close" comes out. Pure: no
// sockets, no clock. One reader per client, used by one thread.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t TCP_FRAME_MARKER = '$';
constexpr uint32_t TCP_FRAME_HEAD = 4;
constexpr uint32_t TCP_FRAME_MAX_PAYLOAD = 4096;

// One frame on the wire.
struct TcpserverMsg {
    uint8_t u8Marker;  // '$'
    uint8_t u8Cmd;     // handed to the callback unchanged
    uint16_t u16Len;   // little-endian on the wire
    uint8_t au8Data[TCP_FRAME_MAX_PAYLOAD];
};
static_assert(sizeof(TcpserverMsg) == TCP_FRAME_HEAD + TCP_FRAME_MAX_PAYLOAD, "header then payload");

enum TcpFrameResult {
    TCP_FRAME_MORE = 0,   // nothing to hand over yet
    TCP_FRAME_READY = 1,  // a whole frame: tcp_frame_get
    TCP_FRAME_CLOSE = 2,  // the stream is out of step; the client must go
};

struct TcpFrameReader {
    uint8_t au8Buf[TCP_FRAME_HEAD + TCP_FRAME_MAX_PAYLOAD];
    uint32_t u32Fill;     // header and payload bytes held
    uint32_t u32Discard;  // bytes of an oversize payload still to throw away
    bool bReady;          // au8Buf holds a whole frame, not yet passed on
};

struct TcpFrame {
    uint8_t u8Cmd;
    const uint8_t* pu8Data;  // inside the reader; valid until its next prepare
    uint32_t u32Len;
};

void tcp_frame_reset(TcpFrameReader* r);
// Where the next bytes of the stream go and how many are wanted (never past
// the current header, payload or discarded run). Passes on a ready frame.
uint8_t* tcp_frame_prepare(TcpFrameReader* r, uint32_t* pu32Want);
// `u32Len` bytes (at most the wanted count) were written at the prepared place.
TcpFrameResult tcp_frame_commit(TcpFrameReader* r, uint32_t u32Len);
// The frame of the last TCP_FRAME_READY.
TcpFrame tcp_frame_get(const TcpFrameReader* r);
// True while a frame (or a discarded run) has begun and not ended: the
// server's time-out for silent clients applies.
bool tcp_frame_open(const TcpFrameReader* r);
