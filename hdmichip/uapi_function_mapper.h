// The driver operations that the board glue, port model, state machines and
// actions call, in one table: those layers reach the driver only through it
// (the driver calls itself directly). The defaults are the driver's; tests
// install recording fakes. Read under the stack lock; written by start-up
// and tests only.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

struct AvUapiMapper {
    int (*AvUapiInitDevice)(AvDevice* pstDevice);
    // u8Mute 1 switches TMDS off, 0 on again.
    int (*AvUapiTxMuteTmds)(AvPort* pstPort, uint8_t u8Mute);
};

extern AvUapiMapper g_stAvUapi;
// The driver's own operations.
AvUapiMapper AvUapiMapperDefaults();
