// The board's event policy, the routing update that picks which transmitter
// shows the receiver, and the HDCP follow logic: the need of a transmitter
// from its follow mode, and the per-pass check that the wanted HDCP state
// runs. Runs under the stack lock; event 11 also comes from the misc
// thread's follow-mode call, under the same lock.
#include "hdmichip/av_event_handler.h"

#include "hdmichip/av_edid_manage.h"
#include "hdmichip/av_main.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"

namespace {
constexpr uint32_t kTxA = 4;
constexpr uint32_t kHpdLowerRequested = 5;
constexpr uint8_t kStableEncryptLimit = 9;
constexpr uint8_t kPlugRxStable = 9, kPlugTxStable = 10;
constexpr uint8_t kChainLinkStage = 19;
constexpr uint32_t kNeedNone = 0, kNeed1p4 = 3, kNeed2p2 = 5;

// Set once "===hdcpnone===running" was printed, until the chain drops or
// HDCP runs.
uint8_t g_u8NoHdcpReported = 0;

AvPort* video_top(AvPort* p)
{
    AvPort* top = nullptr;
    return KfunFindVideoRxFront(p, &top) == 0 ? top : nullptr;
}

// Events 2 and 3: the need is computed again for transmitter A only.
void source_encryption(AvPort* p)
{
    KfunForEachVideoTxLeaf(p, [](AvPort* t) {
        if (t->u32Index != kTxA || t->pstTxHdcp == nullptr) return;
        AvUapiOuputDbgMsg("------>current mode follow %d", t->pstTxHdcp->u8FollowMode);
        AvHandleEvent(t, AvEventHdcpNeed, 0, 0);
    });
}

uint8_t network_hdcp(AvPort* pstRx) { return pstRx->pstRxHdcp != nullptr ? pstRx->pstRxHdcp->u8NetworkSourceHdcp : 0; }

// The device's port in list position n (0 the first), or null.
AvPort* port_at(AvDevice* d, int n)
{
    AvPort* p = d->pstFirstPort;
    for (int i = 0; p != nullptr && i < n; ++i) p = p->pstNext;
    return p;
}

void hdcp_running(AvTxHdcp& h, uint8_t u8Version, const char* pLine)
{
    g_bGsvHdcpStart = 0;
    // The debug output puts the time stamp in front.
    AvUapiOuputDbgMsg("%s", pLine);
    h.u8RunningVersion = u8Version;
}
}  // namespace

int AvHandleEvent(AvPort* p, uint32_t u32Event, uint32_t, uint32_t)
{
    if (u32Event > AvEventLast) return -3;
    if (p == nullptr) return 0;
    if (g_pfnAvEventTap != nullptr) g_pfnAvEventTap(p, u32Event);
    switch (u32Event) {
    case AvEventSourceEncrypted:
        AvUapiOuputDbgMsg("------>port(%d) encrypted %d", static_cast<int>(p->u32Index), network_hdcp(p));
        source_encryption(p);
        break;
    case AvEventSourceClear:
        AvUapiOuputDbgMsg("------>port(%d) dencrypted", static_cast<int>(p->u32Index));
        source_encryption(p);
        break;
    case AvEventSinkLost:
        if (p->pstTxStatus != nullptr) p->pstTxStatus->u8DefaultEdid = 0;
        break;
    case AvEventRxHdcpInit:
        if (p->pstRxHdcp != nullptr) p->pstRxHdcp->u32Mode = 1;
        break;
    case AvEventHdcpNeed:
        KfunHdcpNeed(p);
        break;
    case AvEventNeedEdid:
        if (p->pstRxStatus != nullptr && p->pstRxStatus->u32EdidState != AvEdidValid) {
            AvEdidPortManage(p);
            p->pstRxStatus->u32EdidState = AvEdidValid;
        }
        break;
    case AvEventDefaultEdid:
        if (p->pstTxStatus != nullptr) p->pstTxStatus->u32CapabilityMask = 0xFFFFFFFFu;
        break;
    case AvEventNewEdid: {
        AvEdidPortAnalysis(p);
        AvPort* top = p->u32Index == kTxA ? video_top(p) : nullptr;
        if (top != nullptr && top->u32Kind == AvKindHdmiRx && top->pstRxStatus != nullptr)
            top->pstRxStatus->u32EdidState = AvEdidRebuild;
        break;
    }
    default:
        break;
    }
    return 0;
}

uint8_t AvPortRoutingPolicy(AvPort* pstRx, AvPort* pstTx)
{
    const AvTxStatus* t = pstTx->pstTxStatus;
    return pstRx->u32Kind == AvKindHdmiRx && pstTx->u32Kind == AvKindHdmiTx && t != nullptr &&
                   t->u32EdidState == AvEdidValid && t->u32HpdState == 1
               ? 1
               : 0;
}

uint8_t AvPortRoutingMap(AvPort* pstRx, AvPort* pstTx, AvPort* pstScaler, AvPort* pstColor)
{
    AvPort* src = pstTx->pstVideoFrom;
    if (src == nullptr) return 0;
    if (src == pstRx) return 1;
    if (src == pstColor && pstColor->pstVideoFrom == pstRx) return 2;
    if (src == pstScaler && pstScaler->pstVideoFrom == pstRx) return 3;
    return 0;
}

void AvPortSetRouting(AvPort* pstRx, AvPort* pstTx, AvPort* pstScaler, AvPort* pstColor, uint8_t u8Route)
{
    const int rx = static_cast<int>(pstRx->u32Index) + 1, tx = static_cast<int>(pstTx->u32Index) - 3;
    switch (u8Route) {
    case 1:
        if (pstTx->pstVideoFrom != pstRx) AvApiConnectPort(pstRx, pstTx, 0);
        AvUapiOuputDbgMsg("New Route: Rx%d-Tx%d", rx, tx);
        break;
    case 2:
        if (pstColor == nullptr) return;
        if (pstColor->pstVideoFrom != pstRx) AvApiConnectPort(pstRx, pstColor, 0);
        if (pstTx->pstVideoFrom != pstColor) AvApiConnectPort(pstColor, pstTx, 0);
        AvUapiOuputDbgMsg("New Route: Rx%d-Color-Tx%d", rx, tx);
        break;
    case 3:
        if (pstScaler == nullptr) return;
        if (pstScaler->pstVideoFrom != pstRx) AvApiConnectPort(pstRx, pstScaler, 0);
        if (pstTx->pstVideoFrom != pstScaler) AvApiConnectPort(pstScaler, pstTx, 0);
        AvUapiOuputDbgMsg("New Route: Rx%d-Scaler-Tx%d", rx, tx);
        break;
    default:
        break;
    }
}

int AvPortConnectUpdate(AvDevice* d)
{
    if (d == nullptr || d->u32Type != 1) return -4;
    AvPort* rx = d->pstFirstPort;
    if (rx == nullptr || rx->pstRxStatus == nullptr || !rx->pstRxStatus->u8InputLocked) return 0;
    // The board's layout: transmitters in list positions 1 and 2, the scaler
    // in 4 and the colour converter in 5.
    AvPort* scaler = port_at(d, 4);
    AvPort* color = port_at(d, 5);
    for (int n : {1, 2}) {
        AvPort* tx = port_at(d, n);
        if (tx == nullptr || tx->u32Kind != AvKindHdmiTx) continue;
        const uint8_t u8Policy = AvPortRoutingPolicy(rx, tx);
        if (u8Policy != 0 && u8Policy != AvPortRoutingMap(rx, tx, scaler, color))
            AvPortSetRouting(rx, tx, scaler, color, u8Policy);
    }
    return 0;
}

void KfunHdcpNeed(AvPort* p)
{
    if (p->pstTxHdcp == nullptr) return;
    AvTxHdcp& h = *p->pstTxHdcp;
    switch (h.u8FollowMode) {
    case 0:
    case 1:
        if (AvPort* top = video_top(p)) h.u32HdcpNeed = network_hdcp(top) != 0 ? kNeed1p4 : kNeedNone;
        break;
    case 2: h.u32HdcpNeed = kNeedNone; break;
    case 3: h.u32HdcpNeed = kNeed1p4; break;
    case 4: h.u32HdcpNeed = kNeed2p2; break;
    default: break;
    }
    h.u32HdcpRequested = 1;
    h.u8UpdatePending = 1;
    if ((h.u8RunningVersion == 1 && h.u32HdcpNeed == kNeed1p4) || (h.u8RunningVersion == 2 && h.u32HdcpNeed == kNeed2p2)) {
        h.u8UpdatePending = 0;
        g_bGsvHdcpStart = 0;
    }
    AvUapiOuputDbgMsg("mode=%d hdcpneed=%u hdcprunning=%d update=%d", h.u8FollowMode,
                      static_cast<unsigned>(h.u32HdcpNeed), h.u8RunningVersion, h.u8UpdatePending);
}

void KfunHdcpDetectSource(AvPort* p)
{
    if (p->u32Kind != AvKindHdmiRx || p->pstHdcpUpstream != nullptr || p->pstRxHdcp == nullptr ||
        p->pstRxStatus == nullptr || p->pstRxHdcp->u32Mode == 0)
        return;
    AvRxStatus& s = *p->pstRxStatus;
    AvRxHdcp& h = *p->pstRxHdcp;
    uint8_t au8Status[2] = {0, 0};
    if (g_stAvUapi.AvUapiRxGetHdcpStatus(p, au8Status) == 0) {
        if (au8Status[0]) AvHandleEvent(p, s.u8IsInputEncrypted ? AvEventSourceEncrypted : AvEventSourceClear, 0, 0);
        g_stAvUapi.AvUapiRxClearHdcpInterrupt(p, au8Status);
    }
    // An encrypted input that never locks: the source is asked to start
    // again by a hot-plug pulse.
    if (s.u8IsInputEncrypted && s.u8EqDone && !s.u8InputLocked) {
        if (++h.u8StableEncryptCount > kStableEncryptLimit) {
            s.u32HpdState = kHpdLowerRequested;
            h.u8StableEncryptCount = 0;
        }
    }
}

void KfunHdcpDetectSink(AvPort* p)
{
    if (p->pstRxHdcp == nullptr) return;
    uint8_t n = 0;
    KfunForEachVideoTxLeaf(p, [&](AvPort* t) {
        if (t->pstTxHdcp == nullptr) return;
        g_stAvUapi.AvUapiTxGetHdcpStatus(t);
        if (t->pstTxHdcp->u8Enable == 1 || t->pstTxHdcp->u8Hdcp2p2Capable == 1) ++n;
    });
    p->pstRxHdcp->u8EncryptedSinkCount = n;
}

void KfunSimpleHdcpSync(AvPort* p)
{
    if (p->pstRxHdcp == nullptr || p->pstRxStatus == nullptr) return;
    p->pstRxHdcp->u8EncryptedSinkCount = 0;
    const bool bEncrypted = p->pstRxStatus->u8IsInputEncrypted != 0;
    const bool bRxStable = p->pu8PlugRxState != nullptr && *p->pu8PlugRxState == kPlugRxStable;
    KfunForEachVideoTxLeaf(p, [&](AvPort* t) {
        if (t->pstTxHdcp == nullptr || t->pstTxStatus == nullptr || t->pstVideo == nullptr) return;
        AvTxHdcp& h = *t->pstTxHdcp;
        const bool bUp = bRxStable && t->pu8PlugTxState != nullptr && *t->pu8PlugTxState == kPlugTxStable &&
                         t->pstTxStatus->u8LinkStage > kChainLinkStage;
        if (bEncrypted && bUp) {
            g_stAvUapi.AvUapiTxEncryptSink(t);
            if (h.u8Hdcp1p4Running && (h.u8Hdcp1p4CipherSet || h.u8RunningVersion == 1)) {
                hdcp_running(h, 1, "===hdcp14===running");
                h.u8Hdcp1p4Running = h.u8Hdcp1p4CipherSet = 0;
            } else if ((h.u8Hdcp2p2Authenticated && h.u8Hdcp2p2CipherSet) ||
                       (h.u8RunningVersion == 2 && h.u8Hdcp1p4Running)) {
                hdcp_running(h, 2, "===hdcp22===running");
                h.u8Hdcp2p2Authenticated = h.u8Hdcp2p2CipherSet = 0;
            }
            g_u8NoHdcpReported = 0;
        }
        if (!bEncrypted) {
            if (t->pstTxStatus->u8HdmiMode == 0 && t->pstVideo->u8BlankOutput == 1) {
                t->pstVideo->u8BlankOutput = 0;
                g_stAvUapi.AvUapiTxSetBlackMute(t);
            }
            if (t->pstTxStatus->u8HdmiMode == 1 && h.u8CipherOn == 1) g_stAvUapi.AvUapiTxDecryptSink(t);
        }
        if (!bUp) {
            g_u8NoHdcpReported = 0;
            return;
        }
        const bool bNone = ((h.u8FollowMode == 0 || h.u8FollowMode == 1) && network_hdcp(p) == 0) || h.u8FollowMode == 2;
        if (bNone && g_u8NoHdcpReported == 0) {
            g_u8NoHdcpReported = 1;
            hdcp_running(h, 0, "===hdcpnone===running");
            h.u8Hdcp1p4Running = h.u8Hdcp1p4CipherSet = h.u8Hdcp2p2Authenticated = h.u8Hdcp2p2CipherSet = 0;
        }
    });
}

void KfunSimpleHdcpManage(AvPort* p)
{
    KfunHdcpDetectSource(p);
    KfunHdcpDetectSink(p);
    KfunSimpleHdcpSync(p);
}

void KfunTxSetColorDepth(AvPort* pstRx, AvPort* pstTx)
{
    if (pstRx->pstVideo == nullptr || pstTx->pstVideo == nullptr) return;
    AvVideoInfo& v = *pstTx->pstVideo;
    const uint32_t m = pstTx->pstTxStatus != nullptr ? pstTx->pstTxStatus->u32CapabilityMask : 0;
    const uint32_t f = pstRx->pstVideo->u16PixelClock;
    const bool bHigh = f >= 276;
    const bool b420 = pstRx->pstVideo->u32ColorSpace == 3;
    auto bit = [m](unsigned n) { return ((m >> n) & 1u) != 0; };
    v.u32DeepColor = pstRx->pstVideo->u32DeepColor;
    if (v.u32DeepColor == 36 && (!bit(26) || (bHigh && !(bit(6) && (!b420 || bit(3)))))) v.u32DeepColor = 24;
    if (v.u32DeepColor == 30 && (!bit(27) || (bHigh && !bit(7)) || (bHigh && b420 && !bit(2)))) v.u32DeepColor = 24;
    AvUapiOuputDbgMsg("Tx Port %d: Color Depth = %u", static_cast<int>(pstTx->u32Index),
                      static_cast<unsigned>(v.u32DeepColor));
}

void (*g_pfnAvEventTap)(AvPort*, uint32_t) = nullptr;

void AvEventHandlerTestReset()
{
    g_u8NoHdcpReported = 0;
    g_pfnAvEventTap = nullptr;
}
