// The transmitter side of the repeater chip driver, for transmitters A and B
// (ports 4 and 5): the sink's hot plug, the status poll with PLL, pixel clock,
// TMDS and scrambling set-up and the EDID watch, the EDID fetch, the TMDS
// switch, DDC and SCDC transfers, core enable and shutdown and the routing
// inside the chip (gsv2k2_tx.cpp); HDCP 1.4 and 2.2 (gsv2k2_tx_hdcp.cpp);
// the packet enables (gsv2k2_tx_packet.cpp); video, AVI and packets
// (gsv2k2_tx_video.cpp); audio (gsv2k2_tx_audio.cpp); the processing blocks
// (gsv2k2_tx_block.cpp). PHY, EDID and HDCP 2.2 pages
// follow the port's index, digital and packet pages its core select.
// Called under the stack lock (av_main.h); the core's TMDS calls reach
// AvUapiTxMuteTmds from the OSD thread under the same lock. Operations on a
// port index other than 4 or 5 do nothing and return 0, unless said.
#pragma once
#include <cstdint>

#include "hdmichip/av_edid.h"
#include "hdmichip/av_types.h"
#include "hdmichip/gsv2k2_packet.h"

// ---- Link, EDID and routing (gsv2k2_tx.cpp).
int AvUapiTxPortInit(AvPort* pstPort);
// -1 for an index other than 4 or 5.
int AvUapiTxEnableCore(AvPort* pstPort);
int AvUapiTxDisableCore(AvPort* pstPort);
int AvUapiCheckTxHpdStatus(AvPort* pstPort, uint8_t* pu8Level);
int Gsv2k2ToggleTxHpd(AvPort* pstPort);
int AvUapiTxGetStatus(AvPort* pstPort);
// The whole 256 bytes: 0 a new EDID, -2 the EDID is unchanged, -1 failure
// (the buffer zeroed and the fetch restarted).
int AvUapiTxReadEdid(AvPort* pstPort, AvEdidBuffer& rEdid);
// u8Mute 1 switches TMDS off, 0 on again (unless it is forced off).
int AvUapiTxMuteTmds(AvPort* pstPort, uint8_t u8Mute);
int Gsv2k2ToggleTmdsOut(AvPort* pstPort, uint8_t u8On);
int Gsv2k2ResetTxFifo(AvPort* pstPort);
int Gsv2k2TxPllUnlockClear(AvPort* pstPort);
// 1: the crystal's frequency was tweaked, measure again.
int Gsv2k2TweakCrystalFreq(AvPort* pstPort, uint32_t u32Value);
// One byte over the transmitter's DDC master: a read gives the byte, or 255
// when the transfer never completed; a write gives 255.
uint8_t Gsv2k2TxScdcAction(AvPort* pstPort, uint8_t u8Write, uint8_t u8DdcAddress, uint8_t u8Offset, uint8_t u8Data);
// 1 when the sink's DDC has failed.
uint8_t Gsv2k2TxDDCError(AvPort* pstPort);
int AvUapiTxSetFeatureSupport(AvPort* pstPort);
int AvUapiTxSetHdmiModeSupport(AvPort* pstPort);
int AvUapiTxArcEnable(AvPort* pstPort, uint8_t u8Enable);
int AvUapiConnectPort(AvPort* pstFrom, AvPort* pstTo);
int AvUapiDisconnectPort(AvPort* pstPort);
// The transmitter kinds' port reset (AvUapiResetPort passes them here).
int Gsv2k2TxResetPort(AvPort* pstPort);
int AvUapiTxCecInit(AvPort* pstPort);
int AvUapiTxCecSetPhysicalAddr(AvPort* pstPort);
int AvUapiTxCecSetLogicalAddr(AvPort* pstPort);
int AvUapiCecSendMessage(AvPort* pstPort);
int AvUapiGetNackCount(AvPort* pstPort);
int AvUapiCecTxGetStatus(AvPort* pstPort);
// The HDMI receiver at the top of the port's video sources, or null.
AvPort* Gsv2k2FindHdmiRxFront(AvPort* pstPort);

// ---- HDCP (gsv2k2_tx_hdcp.cpp).
int AvUapiTxGetHdcpStatus(AvPort* pstPort);
// -3 while TMDS is off or the default EDID is in use (nothing written).
int AvUapiTxEncryptSink(AvPort* pstPort);
int AvUapiTxDecryptSink(AvPort* pstPort);
int Gsv2k2SetTxHdcpVersion(AvPort* pstPort, uint32_t u32HdcpNeed, uint8_t u8Force);
int AvUapiTxGetHdcpVersion(AvPort* pstPort);
int AvUapiCheckTxHdcp1P4Stable(AvPort* pstPort, uint8_t* pu8Out);
int AvUapiCheckTxHdcp1P4Error(AvPort* pstPort, uint8_t* pu8Out);
int AvUapiCheckTxHdcp2P2Stable(AvPort* pstPort, uint8_t* pu8Out);
int AvUapiCheckTxHdcp2P2Error(AvPort* pstPort, uint8_t* pu8Out);
int AvUapiTxClearHdcpError(AvPort* pstPort);
int AvUapiTxClearBksvReady(AvPort* pstPort);
int AvUapiTxClearRxidReady(AvPort* pstPort);
// 0 ready, -2 ready by the 1.4 state, -3 not ready.
int AvUapiTxGetBksvReady(AvPort* pstPort);
// n 0: the sink's BKSV; 1..51: KSV n of the downstream list; above 51 -4
// (the list would run past the page), nothing read. 5 bytes.
int AvUapiTxReadBksv(AvPort* pstPort, uint8_t* pu8Ksv, uint32_t u32N);
int AvUapiTxGetBksvTotal(AvPort* pstPort, uint8_t* pu8Out);
int AvUapiTxGetSinkHdcpCapability(AvPort* pstPort);
int AvUapiTxGetHdcpEnableStatus(AvPort* pstPort);
int AvUapiTxHdcp2p2Manage(AvPort* pstPort);
void Gsv2k2ManualBksvRead(AvPort* pstPort);

// ---- Packets (gsv2k2_tx_packet.cpp).
// u8Mode 2 holds the kinds' packets, 1 enables them, anything else disables.
int AvUapiTxEnableInfoFrames(AvPort* pstPort, uint16_t u16KindMask, uint8_t u8Mode);

// ---- Video, AVI and packet bodies (gsv2k2_tx_video.cpp).
int AvUapiTxVideoManage(AvPort* pstPort);
int AvUapiTxSetVideoTiming(AvPort* pstPort);
int AvUapiTxSetHdmiDeepColor(AvPort* pstPort);
int AvUapiTxSetAvMute(AvPort* pstPort);
int AvUapiTxSetBlackMute(AvPort* pstPort);
// -2 for a repetition the chip cannot do (in above 3, out above 4).
int Gsv2k2_TxSetManualPixelRepeat(AvPort* pstPort);
int Gsv2k2_TxSetCSC(AvPort* pstPort);
// The AVI InfoFrame (type, version, length, checksum, data bytes) with the
// transmitter's colour and aspect fields, and its enable mode.
int Gsv2k2_TxSendAVInfoFrame(AvPort* pstPort, const AvPacket& rPacket, uint8_t u8Enable);
// Kinds 0..10 and 14; 11..13 and 16..19 nothing; 15 and above 19 -4.
int AvUapiTxSetPacketContent(AvPort* pstPort, uint8_t u8Kind, const AvPacket& rPacket, uint8_t u8Mode);

// ---- Audio (gsv2k2_tx_audio.cpp).
int Gsv2k2_TxSetAudioInterface(AvPort* pstPort);
// Nothing for a sample-rate code that the table does not have.
int Gsv2k2_TxSetAudChStatSampFreq(AvPort* pstPort);
int AvUapiTxSetAudNValue(AvPort* pstPort);
// The channel status (packet kind 10).
int Gsv2k2_TxSetAudioChannelStatus(AvPort* pstPort);
// -2 without a sink, video or audio enable: the audio packets go off.
int AvUapiTxSetAudioPackets(AvPort* pstPort);
int AvUapiTxAudioManage(AvPort* pstPort);

// ---- Processing blocks (gsv2k2_tx_block.cpp).
int Gsv2k2CheckCp420InputSetting(AvPort* pstPort);
// -1 for an input VIC the scaler cannot take.
int AvUapiCheckVideoScaler(AvPort* pstPort);
int AvUapiCheckVideoColor(AvPort* pstPort);
int AvUapiCheckVideoGen(AvPort* pstPort);
int AvUapiCheckLogicAudioTx(AvPort* pstPort);
