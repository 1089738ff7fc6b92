// Actions of the port state machines and the scheduler pass: small updates
// of the port records that also call the driver. Called under the stack lock.
#pragma once
#include "hdmichip/av_types.h"

// The transmitter runs on the default EDID: every capability, HDMI mode.
void KfunTxUseDefaultEdid(AvPort* pstPort);
