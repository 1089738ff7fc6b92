// Chip functions that are called before they are built (their callers'
// headers declare the rest). Each logs through the shared placeholder log.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"
#include "hdmichip/gsv2k2_packet.h"

int AvUapiCheckVideoScaler(AvPort* pstPort);
int AvUapiCheckVideoColor(AvPort* pstPort);
int AvUapiCheckVideoGen(AvPort* pstPort);
// The AVI InfoFrame (type, version, length, checksum, data bytes) and its
// enable mode.
int Gsv2k2_TxSendAVInfoFrame(AvPort* pstPort, const AvPacket& rPacket, uint8_t u8Enable);
int AvUapiTxSetBlackMute(AvPort* pstPort);

// Tests: each line prints once again.
void hdmichip_placeholders_reset();
