// Fuzz target: the H.264 depacketizer over any run of packets; every unit it
// hands over must lie in its owner's buffer and within the size limit.
#include "fuzz/rtp_unpack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rtpfuzz::run(rtp_h264_unpacker(), true, RTP_VIDEO_UNIT_MAX, data, size);
}
