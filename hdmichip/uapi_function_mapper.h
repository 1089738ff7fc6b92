// The driver operations that the board glue, port model, state machines and
// actions call, in one table: those layers reach the driver only through it
// (the driver calls itself directly). The defaults are the driver's; tests
// install recording fakes. Read under the stack lock; written by start-up
// and tests only.
#pragma once
#include <cstdint>

#include "hdmichip/av_edid.h"
#include "hdmichip/av_types.h"
#include "hdmichip/gsv2k2_packet.h"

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
    int (*AvUapiCheckTxHdcp1P4Stable)(AvPort* pstPort, uint8_t* pu8Out);
    int (*AvUapiCheckTxHdcp1P4Error)(AvPort* pstPort, uint8_t* pu8Out);
    int (*AvUapiCheckTxHdcp2P2Stable)(AvPort* pstPort, uint8_t* pu8Out);
    int (*AvUapiCheckTxHdcp2P2Error)(AvPort* pstPort, uint8_t* pu8Out);
    // u8Mute 1 switches TMDS off, 0 on again.
    int (*AvUapiTxMuteTmds)(AvPort* pstPort, uint8_t u8Mute);
    // Transmitter operations of the state machines, actions and EDID pass-through.
    int (*AvUapiTxPortInit)(AvPort* pstPort);
    int (*AvUapiTxEnableCore)(AvPort* pstPort);
    int (*AvUapiTxDisableCore)(AvPort* pstPort);
    int (*AvUapiDisconnectPort)(AvPort* pstPort);
    int (*AvUapiTxReadEdid)(AvPort* pstPort, AvEdidBuffer& rEdid);
    int (*AvUapiTxSetHdmiModeSupport)(AvPort* pstPort);
    int (*AvUapiTxSetFeatureSupport)(AvPort* pstPort);
    int (*AvUapiTxGetHdcpStatus)(AvPort* pstPort);
    int (*AvUapiTxEncryptSink)(AvPort* pstPort);
    int (*AvUapiTxDecryptSink)(AvPort* pstPort);
    int (*AvUapiTxClearBksvReady)(AvPort* pstPort);
    int (*AvUapiTxHdcp2p2Manage)(AvPort* pstPort);
    int (*AvUapiTxClearRxidReady)(AvPort* pstPort);
    int (*AvUapiTxVideoManage)(AvPort* pstPort);
    int (*AvUapiTxSetVideoTiming)(AvPort* pstPort);
    int (*AvUapiTxSetHdmiDeepColor)(AvPort* pstPort);
    int (*AvUapiTxSetAvMute)(AvPort* pstPort);
    int (*AvUapiTxSetBlackMute)(AvPort* pstPort);
    int (*AvUapiTxSetPacketContent)(AvPort* pstPort, uint8_t u8Kind, const AvPacket& rPacket, uint8_t u8Mode);
    int (*AvUapiTxEnableInfoFrames)(AvPort* pstPort, uint16_t u16KindMask, uint8_t u8Mode);
    int (*AvUapiTxSetAudioPackets)(AvPort* pstPort);
    int (*AvUapiTxAudioManage)(AvPort* pstPort);
    int (*AvUapiTxSetAudNValue)(AvPort* pstPort);
    int (*AvUapiTxDetectMode)(AvPort* pstPort);
    // Receiver operations of the state machines, actions and EDID pass-through.
    int (*AvUapiRxPortInit)(AvPort* pstPort);
    int (*AvUapiRxSetHpdDown)(AvPort* pstPort);
    int (*AvUapiRxSetHpdUp)(AvPort* pstPort);
    int (*AvUapiResetPort)(AvPort* pstPort);
    int (*AvUapiRxReadInfo)(AvPort* pstPort);
    int (*AvUapiRxReadStdi)(AvPort* pstPort);
    int (*AvUapiRxGetVideoTiming)(AvPort* pstPort);
    int (*AvUapiRxGetHdmiDeepColor)(AvPort* pstPort);
    int (*AvUapiRxGetAvMute)(AvPort* pstPort);
    int (*AvUapiRxGetHdmiModeSupport)(AvPort* pstPort);
    int (*AvUapiRxClearFlags)(AvPort* pstPort);
    int (*AvUapiRxEnableFreeRun)(AvPort* pstPort, uint8_t u8Enable);
    int (*AvUapiRxGetAudioInternalMute)(AvPort* pstPort);
    int (*AvUapiRxSetAudioInternalMute)(AvPort* pstPort);
    int (*AvUapiRxAudioManage)(AvPort* pstPort, AvRxAudioRequest* pstRequest);
    int (*AvUapiRxGetHdmiAcrInfo)(AvPort* pstPort);
    int (*AvUapiRxVideoManage)(AvPort* pstPort);
    int (*AvUapiRxSetHdcpEnable)(AvPort* pstPort);
    int (*AvUapiHdcp2p2Mode)(AvPort* pstPort);
    int (*AvUapiRxHdcp2p2Manage)(AvPort* pstPort);
    int (*AvUapiRxGetVideoPacketStatus)(AvPort* pstPort, AvRxVideoInt* pstFlags);
    int (*AvUapiRxGetAudioPacketStatus)(AvPort* pstPort, AvRxAudioInt* pstFlags);
    int (*AvUapiRxClearVideoInterrupt)(AvPort* pstPort, const AvRxVideoInt* pstFlags);
    int (*AvUapiRxClearAudioInterrupt)(AvPort* pstPort, const AvRxAudioInt* pstFlags);
    int (*AvUapiRxGetPacketContent)(AvPort* pstPort, uint8_t u8Kind, AvPacket* pstPacket);
    int (*AvUapiRxGetHdcpStatus)(AvPort* pstPort, uint8_t* pu8Status);
    int (*AvUapiRxClearHdcpInterrupt)(AvPort* pstPort, const uint8_t* pu8Status);
    int (*AvUapiRxSetHdcpMode)(AvPort* pstPort);
    int (*AvUapiRxWriteEdid)(AvPort* pstPort, const AvEdidImage& rImage, uint32_t u32Length);
    int (*AvUapiRxSetSpa)(AvPort* pstPort, uint8_t u8Offset, uint8_t* pu8Spa);
    int (*AvUapiRxEnableInternalEdid)(AvPort* pstPort);
};

extern AvUapiMapper g_stAvUapi;
// The driver's own operations.
AvUapiMapper AvUapiMapperDefaults();
