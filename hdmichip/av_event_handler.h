// The board's event policy, routing update and per-pass HDCP logic of the
// chip stack. Called under the stack lock.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

// 0, or -3 for a code above 15; the two words are ignored.
int AvHandleEvent(AvPort* pstPort, uint32_t u32Event, uint32_t u32Arg1, uint32_t u32Arg2);
// Chooses which transmitter shows the receiver; -4 for a device of another type.
int AvPortConnectUpdate(AvDevice* pstDevice);
// Makes the transmitters fed by the receiver follow the wanted HDCP state.
void KfunSimpleHdcpManage(AvPort* pstPort);
