// Chip functions that are called before they are built (their callers'
// headers declare the rest). Each logs through the shared placeholder log.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

int AvUapiTxGetStatus(AvPort* pstPort);
int AvUapiTxGetHdcpVersion(AvPort* pstPort);
int AvUapiCheckTxHpdStatus(AvPort* pstPort, uint8_t* pu8Level);
int AvUapiConnectPort(AvPort* pstFrom, AvPort* pstTo);
int AvUapiCheckVideoScaler(AvPort* pstPort);
int AvUapiCheckVideoColor(AvPort* pstPort);
int AvUapiCheckVideoGen(AvPort* pstPort);
int AvUapiCheckTxHdcp1P4Stable(AvPort* pstPort);
int AvUapiCheckTxHdcp1P4Error(AvPort* pstPort);
int AvUapiCheckTxHdcp2P2Stable(AvPort* pstPort);
int AvUapiCheckTxHdcp2P2Error(AvPort* pstPort);
int AvUapiTxMuteTmds(AvPort* pstPort, uint8_t u8Mute);

// Tests: each line prints once again.
void hdmichip_placeholders_reset();
