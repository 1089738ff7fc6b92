// The chip stack's port model: the device and its ports with their records
// from the arena, the video and audio routing trees and their walks, the
// status polls and the scheduler pass. Called under the stack lock
// (av_main.h), except AvApiUpdate, which takes it for one port's steps at a
// time and leaves it free during the 10 ms gaps.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

using AvUserCmdHook = void (*)();

// The user command hooks (nothing calls them on this board).
extern AvUserCmdHook AvHookKeyCmd;
extern AvUserCmdHook AvHookUartCmd;
extern AvUserCmdHook AvHookIrdaCmd;
// Head and tail of the registered ports, in registration order.
extern AvPort* FirstPort;
extern AvPort* LastPort;

// State numbers of the port state machines.
enum : uint8_t {
    PlugRxDefault = 1, PlugRxDetect, PlugRxInfoUpdate, PlugRxInputLock, PlugRxPlugged, PlugRxPullDownHpd,
    PlugRxReadTiming, PlugRxReset, PlugRxStable,
};
enum : uint8_t { RxDefault = 1, RxDetect, RxFreerun, RxReceiving, RxReset };
enum : uint8_t {
    PlugTxDefault = 1, PlugTxDefaultEdid, PlugTxEdid, PlugTxEdidError, PlugTxEdidManage, PlugTxEnableTxCore,
    PlugTxHdcp, PlugTxHpdAntiDither, PlugTxReset, PlugTxStable, PlugTxTransmitVideo, PlugTxVideoUnlocked,
};

int AvApiInit();
int AvKapiHookUserFunctions(AvUserCmdHook pfnKey, AvUserCmdHook pfnUart, AvUserCmdHook pfnIrda);
int AvApiAddDevice(AvDevice* pstDevice, uint32_t u32Type, uint32_t u32Index, uint32_t* pu32Address,
                   AvPort* pstFirstPort, void* pvResource);
// 0, or -1 when the arena cannot hold the port's records: the port is then
// not registered and its references stay null.
int AvApiAddPort(AvDevice* pstDevice, AvPort* pstPort, uint16_t u16Index, uint32_t u32Kind);
int AvApiPortMemAllocate(AvPort* pstPort);
int AvApiInitDevice(AvDevice* pstDevice);
void AvApiPortStart();
int AvApiInitFsm(AvPort* pstPort);
// u8Type: 0 video, 1 audio, 2 both. A connect that would make a loop (a
// port to itself or to one of its sources) is refused with a message and
// changes nothing; the result is 0 either way.
int AvApiConnectPort(AvPort* pstFrom, AvPort* pstTo, uint8_t u8Type);
// Takes the port out of its video (audio) tree; the link that pointed at it
// takes its next sibling, and its own sinks stay below it.
void ClearVideoFromPort(AvPort* pstPort);
void ClearAudioFromPort(AvPort* pstPort);
int AvApiUpdate();
int AvApiCheckTxHpdStatus(AvPort* pstPort, uint8_t* pu8Level);
int AvApiCheckTxHdcp1P4Stable(AvPort* pstPort, uint8_t* pu8Out);
int AvApiCheckTxHdcp1P4Error(AvPort* pstPort, uint8_t* pu8Out);
int AvApiCheckTxHdcp2P2Stable(AvPort* pstPort, uint8_t* pu8Out);
int AvApiCheckTxHdcp2P2Error(AvPort* pstPort, uint8_t* pu8Out);
// The sleep between two ports of a pass; tests replace it to look at the
// stack lock there.
extern void (*g_pfnAvApiGap)(uint32_t u32Ms);

// ---- Walks: 0 with *ppOut set, or -3 when there is none. Resume by passing
// the port delivered last as the cursor (null to start). Depth first: first
// sink, its subtree, then the next sibling; never above the starting port.
int KfunFindVideoNextTxEnd(AvPort* pstPort, AvPort* pstCursor, AvPort** ppOut);
int KfunFindAudioNextTxEnd(AvPort* pstPort, AvPort* pstCursor, AvPort** ppOut);
int KfunFindVideoNextNode(AvPort* pstPort, AvPort* pstCursor, AvPort** ppOut);
int KfunFindAudioNextNode(AvPort* pstPort, AvPort* pstCursor, AvPort** ppOut);
// The top of the port's source chain; -3 when the port has no source.
int KfunFindVideoRxFront(AvPort* pstPort, AvPort** ppOut);
int KfunFindAudioRxFront(AvPort* pstPort, AvPort** ppOut);
AvPort* KfunLookupFromPort(AvPort* pstPort);
AvPort* KfunLookupHdcpSource(AvPort* pstPort);

// For every HDMI-transmitter leaf of the port's video tree, and every leaf
// of its audio tree, in walk order.
template <class F>
void KfunForEachVideoTxLeaf(AvPort* pstPort, F fn)
{
    AvPort* p = nullptr;
    while (KfunFindVideoNextTxEnd(pstPort, p, &p) == 0)
        if (p->u32Kind == AvKindHdmiTx) fn(p);
}
template <class F>
void KfunForEachAudioLeaf(AvPort* pstPort, F fn)
{
    AvPort* p = nullptr;
    while (KfunFindAudioNextTxEnd(pstPort, p, &p) == 0) fn(p);
}

// ---- Status polls of the scheduler pass.
void KfunCheckPrState(AvPort* pstPort);
void KfunCheckRxState(AvPort* pstPort);
void KfunCheckPtState(AvPort* pstPort);
void KfunCheckVideoScaler(AvPort* pstPort);
void KfunCheckVideoColor(AvPort* pstPort);
void KfunCheckVideoGen(AvPort* pstPort);
void KfunCheckLogicVideoRx(AvPort* pstPort);
void KfunCheckLogicVideoTx(AvPort* pstPort);
void KfunCheckCecState(AvPort* pstPort);
void KfunCheckLogicAudioTx(AvPort* pstPort);
void KfunCheckLogicAudioRx(AvPort* pstPort);
void KfunCheckAudioGen(AvPort* pstPort);
void KfunCheckClockGen(AvPort* pstPort);
int KfunCheckTxHpdStatus(AvPort* pstPort, uint8_t* pu8Level);
int KfunCheckTxHdcp1P4Stable(AvPort* pstPort, uint8_t* pu8Out);
int KfunCheckTxHdcp1P4Error(AvPort* pstPort, uint8_t* pu8Out);
int KfunCheckTxHdcp2P2Stable(AvPort* pstPort, uint8_t* pu8Out);
int KfunCheckTxHdcp2P2Error(AvPort* pstPort, uint8_t* pu8Out);

// Tests: no ports, no hooks, the real gap.
void AvKapiTestReset();
