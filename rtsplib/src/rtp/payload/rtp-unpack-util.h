// Pieces every depacketizer shares: the growable output buffer and the
// 32-bit RTP clock unwrapped to milliseconds. Used by one depacketizer
// instance at a time, on its sink's receive thread.
#pragma once
#include "rtsplib/src/rtp/payload/rtp-payload.h"

#include <cstdint>
#include <cstdio>

// The output buffer, owned by the sink and reached through the callbacks.
struct RtpUnpackBuffer {
    uint8_t* ptr = nullptr;
    int capacity = 0;
    int fill = 0;
};

// Takes the first buffer. False (printed) when the owner has no memory.
inline bool rtp_unpack_buffer_init(RtpUnpackBuffer& b, const RtpUnpackCallbacks& cb, void* param, int size)
{
    b.ptr = static_cast<uint8_t*>(cb.alloc(param, size));
    if (!b.ptr) {
        printf("unpacker->func.alloc size(%d) err!\n", size);
        return false;
    }
    b.capacity = size;
    b.fill = 0;
    return true;
}

inline void rtp_unpack_buffer_release(RtpUnpackBuffer& b, const RtpUnpackCallbacks& cb, void* param)
{
    if (b.ptr && cb.free) cb.free(param, b.ptr);
    b.ptr = nullptr;
    b.capacity = b.fill = 0;
}

// Room for `more` bytes behind the fill. The buffer grows to at least what
// is needed (a datagram may hold far more than one step), by at least
// `step`, and never beyond `limit`. False (printed) when the unit would pass
// `limit` or memory is short; the buffer then keeps its old bytes.
inline bool rtp_unpack_buffer_reserve(RtpUnpackBuffer& b, const RtpUnpackCallbacks& cb, void* param, int more,
                                      int step, int limit)
{
    if (more < 0 || b.fill > limit || more > limit - b.fill) {
        printf("unpacker unit above %d bytes, dropped\n", limit);
        return false;
    }
    const int need = b.fill + more;
    if (need <= b.capacity) return true;
    int size = b.capacity > limit - step ? limit : b.capacity + step;
    if (size < need) size = need;
    void* p = cb.alloc(param, size);
    if (!p) {
        printf("unpacker->func.alloc size(%d) err!\n", b.capacity);
        return false;
    }
    b.ptr = static_cast<uint8_t*>(p);
    b.capacity = size;
    return true;
}

// The RTP time stamp counts from a random start and wraps every 2^32 ticks.
// The signed distance to the previous stamp keeps one unbroken time line:
// until the first wrap the values equal the stamp itself.
struct RtpClock {
    bool started = false;
    uint32_t last = 0;
    int64_t ticks = 0;

    int64_t extend(uint32_t ts)
    {
        if (!started) {
            started = true;
            ticks = ts;
        } else {
            ticks += static_cast<int32_t>(ts - last);
        }
        last = ts;
        return ticks;
    }

    // Milliseconds of `ticks` at `rate` Hz; a stamp from before the first
    // one seen is counted as 0.
    static uint64_t ms(int64_t ticks, int64_t rate)
    {
        return ticks <= 0 ? 0 : static_cast<uint64_t>(ticks) * 1000u / static_cast<uint64_t>(rate);
    }
};

inline uint16_t rtp_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
