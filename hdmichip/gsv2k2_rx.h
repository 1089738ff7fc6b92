// The receiver side of the repeater chip driver: hot plug towards the SoC,
// 5 V, the status poll with lock, clock and equaliser, format reads and
// audio set-up (gsv2k2_rx.cpp); received packets and their interrupt flags,
// the HDCP status and routing, the repeater registers and the EDID memory
// with the CEC physical address (gsv2k2_rx_packet.cpp). Every operation
// takes a receiver's port record; receiver pages follow its core select.
// Called under the stack lock (av_main.h); results 0 unless said.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"
#include "hdmichip/gsv2k2_packet.h"

// ---- Link (gsv2k2_rx.cpp).
int AvUapiRxPortInit(AvPort* pstPort);
int AvUapiRxSetHpdDown(AvPort* pstPort);
int AvUapiRxSetHpdUp(AvPort* pstPort);
int AvUapiRxGet5VStatus(AvPort* pstPort);
int Gsv2k2GetRx5VStatus(AvPort* pstPort);
int AvUapiRxGetStatus(AvPort* pstPort);
int AvUapiRxGetVideoLock(AvPort* pstPort);
// Receiver kinds 0 and 1; transmitter kinds 5 and 6 go to Gsv2k2TxResetPort.
int AvUapiResetPort(AvPort* pstPort);
int AvUapiRxGetVideoTiming(AvPort* pstPort);
int AvUapiRxGetHdmiDeepColor(AvPort* pstPort);
int AvUapiRxGetAvMute(AvPort* pstPort);
int AvUapiRxGetHdmiModeSupport(AvPort* pstPort);
uint8_t Gsv2k2_RxGetPixRepValue(AvPort* pstPort);
int AvUapiRxClearFlags(AvPort* pstPort);
int AvUapiRxGetPacketType(AvPort* pstPort);
int AvUapiRxAudioManage(AvPort* pstPort, AvRxAudioRequest* pstRequest);
// The routed receiver only (else -3): -1 while the N value read is 0. When
// the chip reports no new N the one read before stands.
int AvUapiRxGetHdmiAcrInfo(AvPort* pstPort);
int Gsv2k2UpdateRxCdrBandWidth(AvPort* pstPort);
int Gsv2k2EnableRxHpa(AvPort* pstPort);
int Gsv2k2DisableRxHpa(AvPort* pstPort);
// Ports 0, 1, 4, 5: restarts the port's PLL when its two check values part.
int Gsv2k2RpllProtect(AvPort* pstPort);
int Gsv2k2RxManualEQUpdate(AvPort* pstPort, uint8_t u8Restart);
int AvUapiRxVideoManage(AvPort* pstPort);
int AvUapiRxEnableFreeRun(AvPort* pstPort, uint8_t u8Enable);
int AvUapiRxSetHdcpEnable(AvPort* pstPort);
int AvUapiHdcp2p2Mode(AvPort* pstPort);
int AvUapiRxHdcp2p2Manage(AvPort* pstPort);
int AvUapiRxReadEdid(AvPort* pstPort, uint8_t* pu8Edid, uint16_t u16Size);
int AvUapiRxGetAudioInternalMute(AvPort* pstPort);
int AvUapiRxSetAudioInternalMute(AvPort* pstPort);
int AvUapiCheckLogicAudioRx(AvPort* pstPort);
int AvUapiEnablePort(AvPort* pstPort);
int AvUapiCecRxGetStatus(AvPort* pstPort);  // -3: no CEC on this receiver

// ---- Packets, HDCP, repeater and EDID memory (gsv2k2_rx_packet.cpp).
// Video: nothing read unless the AVI-valid flag is set. Audio: -3 without
// audio present (no register read); nothing more unless the audio
// InfoFrame flag is set.
int AvUapiRxGetVideoPacketStatus(AvPort* pstPort, AvRxVideoInt* pstFlags);
int AvUapiRxGetAudioPacketStatus(AvPort* pstPort, AvRxAudioInt* pstFlags);
int AvUapiRxClearVideoInterrupt(AvPort* pstPort, const AvRxVideoInt* pstFlags);
int AvUapiRxClearAudioInterrupt(AvPort* pstPort, const AvRxAudioInt* pstFlags);
// Kinds 0..6, 8, 9, 10, 14; -4 for the others, nothing read.
int AvUapiRxGetPacketContent(AvPort* pstPort, uint8_t u8Kind, AvPacket* pstPacket);
// The routed receiver only (else -4, nothing read). pu8Status: [0] the
// HDCP state changed, [1] the HDCP 2.2 state changed.
int AvUapiRxGetHdcpStatus(AvPort* pstPort, uint8_t* pu8Status);
int AvUapiRxClearHdcpInterrupt(AvPort* pstPort, const uint8_t* pu8Status);
int AvUapiRxSetHdcpMode(AvPort* pstPort);
int AvUapiRxSetBksvListReady(AvPort* pstPort);
// 1 when HDCP 2.2 should reach the receiver in repeater mode: every
// HDMI-transmitter sink of its video tree takes HDCP (enable or 2.2-capable)
// and reports it in PHY register 0xCD bit 1; a transmitter without a sink
// counts once its EDID is read (state 5). No sink at all gives 1.
uint8_t Gsv2k2RxDownstreamHdcp2p2(AvPort* pstPort);
// Bank 0 always; bank 1 too when u32Length is 257 or more.
int AvUapiRxWriteEdid(AvPort* pstPort, const AvEdidImage& rImage, uint32_t u32Length);
// pu8Spa: high, low; replaced by what was written. -1 for an address of 0
// in the extension block.
int AvUapiRxSetSpa(AvPort* pstPort, uint8_t u8Offset, uint8_t* pu8Spa);
int AvUapiRxEnableInternalEdid(AvPort* pstPort);
int AvUapiRxHdmiClearKsvFifo(AvPort* pstPort);
// -4 for a slot above 127, nothing written.
int AvUapiRxAddBksv(AvPort* pstPort, const uint8_t* pu8Ksv, uint32_t u32Slot);
// 0 when any of the first encrypted-sink-count slots holds the KSV, else -3.
int AvUapiRxCheckBksvExisted(AvPort* pstPort, const uint8_t* pu8Ksv);
