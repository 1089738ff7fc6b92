// The five depacketizers (H.264, H.265, AAC, G.711, PCM) behind one
// three-slot table. Each instance is used by one thread at a time: the receive
// thread or job of the sink that owns it.
#pragma once
#include <cstdint>

// What a depacketizer needs from its owner, the media sink.
struct RtpUnpackCallbacks {
    // Makes the output buffer at least `bytes` long, keeping the bytes it
    // held, and returns it; none when memory is short, the old buffer then
    // staying valid and unchanged.
    void* (*alloc)(void* param, int bytes);
    void (*free)(void* param, void* buffer);
    // One whole unit: `hdr` is the NAL header byte for video, the RTP payload
    // type for audio. A video unit's bytes stand at the start of the output
    // buffer, so the owner may write in front of them.
    void (*packet)(void* param, uint8_t hdr, const void* data, int bytes, uint64_t time_ms);
};

enum {
    RTP_UNPACK_OK = 0,
    RTP_UNPACK_REFUSED = -1,
    RTP_UNPACK_DROPPING = -2, // H.265: dropped while waiting for the next unit start
};

struct RtpUnpacker {
    void* (*create)(const RtpUnpackCallbacks* cb, void* param);
    void (*destroy)(void* unpacker);
    // One RTP packet: RTP_UNPACK_OK (taken, whether or not a unit was
    // completed), RTP_UNPACK_REFUSED or RTP_UNPACK_DROPPING.
    int (*input)(void* unpacker, const void* packet, int bytes);
};

const RtpUnpacker* rtp_h264_unpacker();
const RtpUnpacker* rtp_h265_unpacker();
const RtpUnpacker* rtp_aac_unpacker();
const RtpUnpacker* rtp_g711_unpacker();
const RtpUnpacker* rtp_pcm_unpacker();

// Largest unit each depacketizer assembles; a larger one is dropped.
enum {
    RTP_VIDEO_UNIT_MAX = 8 * 1024 * 1024,
    RTP_AAC_FRAME_MAX = 8191, // ADTS frame with its header: a 13-bit length
    RTP_PCM_FRAME_MAX = 65535,
};

void* rtp_h264_unpack_create(const RtpUnpackCallbacks* cb, void* param);
void rtp_h264_unpack_destroy(void* unpacker);
int rtp_h264_unpack_input(void* unpacker, const void* packet, int bytes);
void* rtp_h265_unpack_create(const RtpUnpackCallbacks* cb, void* param);
void rtp_h265_unpack_destroy(void* unpacker);
int rtp_h265_unpack_input(void* unpacker, const void* packet, int bytes);
void* rtp_aac_unpack_create(const RtpUnpackCallbacks* cb, void* param);
void rtp_aac_unpack_destroy(void* unpacker);
int rtp_aac_unpack_input(void* unpacker, const void* packet, int bytes);
void* rtp_g711_unpack_create(const RtpUnpackCallbacks* cb, void* param);
void rtp_g711_unpack_destroy(void* unpacker);
int rtp_g711_unpack_input(void* unpacker, const void* packet, int bytes);
void* rtp_pcm_unpack_create(const RtpUnpackCallbacks* cb, void* param);
void rtp_pcm_unpack_destroy(void* unpacker);
int rtp_pcm_unpack_input(void* unpacker, const void* packet, int bytes);
