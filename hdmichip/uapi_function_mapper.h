// The driver operations that the board glue, port model, state machines and
// actions call, in one table: those layers reach the driver only through it
// (the driver calls itself directly). The defaults are the driver's; tests
// install recording fakes. Read under the stack lock; written by start-up
// and tests only.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

struct AvUapiMapper {
    int (*AvUapiInit)();
    int (*AvUapiInitDevice)(AvDevice* pstDevice);
    int (*AvUapiAllocateMemory)(uint32_t u32Size, void** ppOut);
    int (*AvUapiRxGetStatus)(AvPort* pstPort);
    int (*AvUapiTxGetStatus)(AvPort* pstPort);
    int (*AvUapiTxGetHdcpVersion)(AvPort* pstPort);
    // *pu8Level: the sink's hot-plug line, 0 or 1.
    int (*AvUapiCheckTxHpdStatus)(AvPort* pstPort, uint8_t* pu8Level);
    // The chip's routing from a source port to a sink port.
    int (*AvUapiConnectPort)(AvPort* pstFrom, AvPort* pstTo);
    int (*AvUapiCheckVideoScaler)(AvPort* pstPort);
    int (*AvUapiCheckVideoColor)(AvPort* pstPort);
    int (*AvUapiCheckVideoGen)(AvPort* pstPort);
    int (*AvUapiCheckTxHdcp1P4Stable)(AvPort* pstPort);
    int (*AvUapiCheckTxHdcp1P4Error)(AvPort* pstPort);
    int (*AvUapiCheckTxHdcp2P2Stable)(AvPort* pstPort);
    int (*AvUapiCheckTxHdcp2P2Error)(AvPort* pstPort);
    // u8Mute 1 switches TMDS off, 0 on again.
    int (*AvUapiTxMuteTmds)(AvPort* pstPort, uint8_t u8Mute);
};

extern AvUapiMapper g_stAvUapi;
// The driver's own operations.
AvUapiMapper AvUapiMapperDefaults();
