// The board's event policy, routing update, per-pass HDCP logic and the
// propagation of the receiver's packets to the transmitters. Called under
// the stack lock.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"
#include "hdmichip/gsv2k2_packet.h"

// Event codes of AvHandleEvent, named by what raises them; 0 and 1 are
// raised by nothing here. Only 2, 3, 5 and 10 to 15 are handled.
enum : uint32_t {
    AvEventSourceEncrypted = 2,  // receiver HDCP status: encrypted
    AvEventSourceClear = 3,      // receiver HDCP status: not encrypted
    AvEventConnect = 4,          // a video link to an HDMI transmitter
    AvEventSinkLost = 5,         // transmitter sink lost
    AvEventCoreEnable = 6,       // PlugTx EnableTxCore poll
    AvEventLinkStart = 7,        // PlugTx TransmitVideo poll at link stage 0
    AvEventPullDownNo5V = 8,     // PlugRx PullDownHpd entered without 5 V
    AvEventInputLock = 9,        // PlugRx InputLock entered
    AvEventRxHdcpInit = 10,      // receiver HDCP init
    AvEventHdcpNeed = 11,        // compute the transmitter's HDCP need
    AvEventNeedEdid = 12,        // PlugRx needs its EDID
    AvEventDefaultEdid = 13,     // transmitter uses the default EDID
    AvEventEdidError = 14,       // transmitter EDID error
    AvEventNewEdid = 15,         // transmitter read a new sink EDID
    AvEventLast = AvEventNewEdid,
};

// 0, or -3 for a code above AvEventLast; the two words are ignored.
int AvHandleEvent(AvPort* pstPort, uint32_t u32Event, uint32_t u32Arg1, uint32_t u32Arg2);

// ---- Routing: which transmitter shows the receiver.
// -4 for a device of another type, else 0.
int AvPortConnectUpdate(AvDevice* pstDevice);
// 1 (direct route) or 0.
uint8_t AvPortRoutingPolicy(AvPort* pstRx, AvPort* pstTx);
// 1 direct, 2 through the colour converter, 3 through the scaler, else 0.
uint8_t AvPortRoutingMap(AvPort* pstRx, AvPort* pstTx, AvPort* pstScaler, AvPort* pstColor);
void AvPortSetRouting(AvPort* pstRx, AvPort* pstTx, AvPort* pstScaler, AvPort* pstColor, uint8_t u8Route);

// ---- HDCP follow.
// Event 11: the HDCP need of a transmitter from its follow mode.
void KfunHdcpNeed(AvPort* pstTx);
// Every pass of a receiver: source, sinks, then the wanted state.
void KfunSimpleHdcpManage(AvPort* pstPort);
void KfunHdcpDetectSource(AvPort* pstPort);
void KfunHdcpDetectSink(AvPort* pstPort);
void KfunSimpleHdcpSync(AvPort* pstPort);

// The transmitter's deep colour from the receiver's, held to what its sink
// takes at the receiver's clock.
void KfunTxSetColorDepth(AvPort* pstRx, AvPort* pstTx);

// ---- Content propagation.
void KfunRxVideoManage(AvPort* pstRx);
void KfunRxAudioManage(AvPort* pstRx);
void KfunRxtoTxPacketContent(AvPort* pstRx, uint8_t u8Kind);
// The packet of the kind from the source to the transmitter: read from the
// source when pstPacket is null; u8Force sends it even when the source has
// none.
void KfunTxfromRxPacketContent(AvPort* pstTx, AvPort* pstSource, uint8_t u8Kind, const AvPacket* pstPacket,
                               uint8_t u8Force);
// -4 for a kind outside the handled ones.
int KfunUpdatePortFromPacket(AvPort* pstPort, uint8_t u8Kind, const AvPacket& rPacket);
void KfunCheckVspPortContent(AvPort* pstTx, AvPacket& rPacket);
void KfunTxVideoManage(AvPort* pstTx);
void KfunTxAudioManage(AvPort* pstTx);

// Tests: sees every event raised, before its handling.
extern void (*g_pfnAvEventTap)(AvPort* pstPort, uint32_t u32Event);
// Tests: the no-HDCP-reported flag back to 0, no tap.
void AvEventHandlerTestReset();
