// The state-change lines of the port state machines ("Port%d: <state>").
// Called under the stack lock.
#pragma once
#include "hdmichip/av_types.h"

void PrintPlugRxFsm(AvPort* pstPort);
void PrintReceiverFsm(AvPort* pstPort);
void PrintPlugTxFsm(AvPort* pstPort);
void PrintHdcpFsm(AvPort* pstPort);
