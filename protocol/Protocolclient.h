// Control protocol client: what it hands back to the core.
#pragma once
#include <cstdint>

struct ProtocolStreamEntry {
    uint8_t status;  // 1 when the entry's "status" is "true"
    int32_t width;
    int32_t height;
    int32_t vsync;
    int32_t async;
    char url[128];
    int32_t hdcp;
    char rtspmip[64];
};

// The "stream get" answer of an encoder.
struct ProtocolStreamInfo {
    int32_t count;
    int32_t id;
    ProtocolStreamEntry stream[16];
    char deviceid[32];
};
