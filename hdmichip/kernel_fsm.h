// The port state machines: one step per scheduler pass, and the enter
// functions that start them. Called under the stack lock.
#pragma once
#include "hdmichip/av_types.h"

void AvFsmEnterFunPlugRxFsm(AvPort* pstPort);
void AvFsmEnterFunReceiverFsm(AvPort* pstPort);
void AvFsmEnterFunPlugTxFsm(AvPort* pstPort);
void AvFsmFunPlugRxFsm(AvPort* pstPort);
void AvFsmFunReceiverFsm(AvPort* pstPort);
void AvFsmFunPlugTxFsm(AvPort* pstPort);
// The Hdcp machine (never entered on this board) and the Cec machine (empty).
void AvFsmEnterFunHdcpFsm(AvPort* pstPort);
void AvFsmFunHdcpFsm(AvPort* pstPort);
void AvFsmEnterFunCecFsm(AvPort* pstPort);
void AvFsmFunCecFsm(AvPort* pstPort);
