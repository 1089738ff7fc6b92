// Shared by the depacketizer fuzz targets: the input is a run of packet
// records, each either raw bytes or a payload behind an RTP header built
// here (so most inputs reach the payload formats), fed to one depacketizer
// whose owner checks every unit it is handed. Single-threaded.
//
// Record: control byte, 16-bit length, that many bytes.
//   control bit 0: raw packet (else a header is built in front)
//   control bit 1: marker; bits 4-7: sequence numbers skipped before it
//   control bit 2: the time stamp jumps by 2^31 - 1 (else by 3000)
#pragma once
#include "rtsplib/src/rtp/payload/rtp-payload.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rtpfuzz {

struct Owner {
    bool video;
    int limit; // largest unit the depacketizer may hand over
    uint8_t* base = nullptr;
    int capacity = 0;
    unsigned sum = 0;
};

// The sink's contract: video buffers keep 5 bytes of room in front.
inline int room(const Owner* o) { return o->video ? 5 : 0; }

inline void* alloc(void* p, int bytes)
{
    Owner* o = static_cast<Owner*>(p);
    if (bytes < 0) abort();
    void* b = realloc(o->base, static_cast<size_t>(bytes) + room(o) + 1);
    if (!b) return nullptr;
    o->base = static_cast<uint8_t*>(b);
    o->capacity = bytes;
    return o->base + room(o);
}

inline void release(void* p, void* buffer)
{
    Owner* o = static_cast<Owner*>(p);
    if (buffer != o->base + room(o)) abort();
    free(o->base);
    o->base = nullptr;
    o->capacity = 0;
}

inline void packet(void* p, uint8_t hdr, const void* data, int bytes, uint64_t)
{
    Owner* o = static_cast<Owner*>(p);
    if (bytes < 0 || bytes > o->limit) abort();
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (o->video) {
        if (d != o->base + room(o) || bytes > o->capacity) abort();
        memcpy(o->base, "\0\0\0\1", 4);
        o->base[4] = hdr;
    }
    for (int i = 0; i < bytes; i++) o->sum += d[i]; // every byte must be readable
}

inline int run(const RtpUnpacker* table, bool video, int limit, const uint8_t* data, size_t size)
{
    Owner owner{video, limit};
    const RtpUnpackCallbacks cb = {alloc, release, packet};
    void* u = table->create(&cb, &owner);
    if (!u) abort();
    uint16_t seq = 1;
    uint32_t ts = 0x7FFFF000u;
    size_t pos = 0;
    std::vector<uint8_t> pkt;
    while (pos + 3 <= size) {
        const uint8_t ctrl = data[pos];
        size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        if (len > size - pos) len = size - pos;
        pkt.clear();
        if (!(ctrl & 1)) {
            seq = static_cast<uint16_t>(seq + (ctrl >> 4));
            ts += (ctrl & 4) ? 0x7FFFFFFFu : 3000u;
            const uint8_t h[12] = {0x80, static_cast<uint8_t>((ctrl & 2 ? 0x80 : 0) | 96),
                                   static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                   static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                                   static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 1, 2, 3, 4};
            pkt.assign(h, h + 12);
            seq++;
        }
        pkt.insert(pkt.end(), data + pos, data + pos + len);
        pos += len;
        const int rc = table->input(u, pkt.data(), static_cast<int>(pkt.size()));
        if (rc < -2 || rc > 0) abort();
    }
    table->destroy(u);
    if (owner.base) abort(); // the buffer went back through free
    return 0;
}

} // namespace rtpfuzz
