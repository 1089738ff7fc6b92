// Fuzz target: the G.711 depacketizer over any run of packets; every unit it
// hands over must lie in its owner's buffer and within the size limit.
#include "fuzz/rtp_unpack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rtpfuzz::run(rtp_g711_unpacker(), false, 65535, data, size);
}
