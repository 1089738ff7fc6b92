// The port state machines: one step per scheduler pass. Each step is the
// machine's table, rows in order: the first condition that holds decides the
// next state and its action. Runs under the stack lock.
#include "hdmichip/kernel_fsm.h"

#include "hdmichip/av_edid_manage.h"
#include "hdmichip/av_event_handler.h"
#include "hdmichip/kapi.h"
#include "hdmichip/kernel_status_update.h"

namespace {
// Matches the second entry of kHdcpNames in kapi_debug_info.cpp, which counts from 1.
constexpr uint8_t kHdcpDefault = 2;

// ---- Composite actions.
void RxToReset(AvPort* p)
{
    *p->pu8PlugRxState = PlugRxReset;
    // Sets u8Reset to 1 among its defaults, so the machine stays in PlugRxReset until
    // KfunCheckPrState finds a core and writes 0.
    KfunPrVarInit(p);
    KfunPrResetPort(p);
    KfunPrHpdDown(p);
}
void RxHpdDown(AvPort* p, uint8_t u8State)
{
    *p->pu8PlugRxState = u8State;
    // Besides lowering the line this zeroes the lock delay, so a later rise has to wait for the
    // full delay again.
    KfunPrHpdDown(p);
}
void RxDetectHpa(AvPort* p)
{
    *p->pu8PlugRxState = PlugRxDetect;
    // May raise the hot-plug line within this same step, if the lock delay has run out and an
    // output is ready.
    KfunManageHpa(p);
}
void TxToReset(AvPort* p)
{
    *p->pu8PlugTxState = PlugTxReset;
    // Has to run before KfunPtResetPort: it clears u8AudioEnable, which the port reset then sets
    // to 1. In the other order audio would stay disabled.
    KfunPtVarInit(p);
    KfunPtResetPort(p);
    // Still takes effect after the clearing above, because u8HdmiMode, which the mute depends on,
    // is not among the cleared fields.
    KfunTxSetMuteAv(p);
}
void TxLost(AvPort* p)
{
    // Raised before the reset, while the port's records still describe the sink that went away.
    KfunTxSinkLost(p);
    TxToReset(p);
}
void TxUnlock(AvPort* p)
{
    *p->pu8PlugTxState = PlugTxVideoUnlocked;
    // Zeroes the link stage and restarts the core, so the link start event is raised again once
    // the port is back in PlugTxTransmitVideo.
    KfunTxUnlockProtection(p);
}
// "hot-plug state 2": a drop and a return; the machine takes it as a re-plug.
void TxReplug(AvPort* p)
{
    // Turns 2 into 1, so the next step takes the sink as connected. Left at 2, PlugTxVideoUnlocked
    // would run the re-plug again on each step until video returned.
    p->pstTxStatus->u32HpdState = 1;
    TxUnlock(p);
}

void EnterReceiver(AvPort* p, uint8_t u8State)
{
    *p->pu8ReceiverState = u8State;
    // RxDetect has no entry action, which is why the machine below also writes that state
    // directly.
    if (u8State == RxReset) KfunRxVarInit(p);
    if (u8State == RxReceiving) KfunRxClearFlags(p);
    if (u8State == RxFreerun) KfunRxEnableFrun(p);
}
}  // namespace

void AvFsmEnterFunPlugRxFsm(AvPort* p)
{
    if (p->pu8PlugRxState != nullptr) *p->pu8PlugRxState = PlugRxDefault;
}

void AvFsmEnterFunReceiverFsm(AvPort* p)
{
    if (p->pu8ReceiverState != nullptr) *p->pu8ReceiverState = RxDefault;
}

void AvFsmEnterFunPlugTxFsm(AvPort* p)
{
    // A port without transmitter records has no state to start, and its driver initialisation is
    // skipped too.
    if (p->pu8PlugTxState == nullptr) return;
    *p->pu8PlugTxState = PlugTxDefault;
    // Only the driver's port setup happens here; the records are cleared on the first step, when
    // PlugTxDefault goes to reset.
    KfunPtPortInit(p);
}

void AvFsmFunPlugRxFsm(AvPort* p)
{
    if (p->pu8PlugRxState == nullptr || p->pstRxStatus == nullptr) return;
    AvRxStatus& r = *p->pstRxStatus;
    // These two are taken once at entry, while r refers to the live record. An action that changes
    // the EDID or hot-plug state therefore does not alter which row this step picks.
    const bool bEdidReady = r.u32EdidState == AvEdidValid;
    const bool bPlugged = r.u32HpdState == 1;
    switch (*p->pu8PlugRxState) {
    case PlugRxDefault:
        RxToReset(p);
        break;
    case PlugRxDetect:
        // Loss of 5 V is tested before reset, so a port with both goes to PlugRxPullDownHpd. When
        // no row applies, the last one keeps calling KfunManageHpa until it raises the line, and a
        // later step then finds the port plugged.
        if (!r.u8Input5V) RxHpdDown(p, PlugRxPullDownHpd);
        else if (r.u8Reset) RxToReset(p);
        else if (!bEdidReady) RxHpdDown(p, PlugRxPullDownHpd);
        else if (bPlugged && r.u8PllLock) *p->pu8PlugRxState = PlugRxPlugged;
        else KfunManageHpa(p);
        break;
    case PlugRxInfoUpdate:
        // The lock is checked once more after the timing was read, so a signal that dropped during
        // the read is not reported as valid. This is the one place where the machine sets
        // u8InputValid.
        if (r.u8PllLock) {
            *p->pu8PlugRxState = PlugRxStable;
            r.u8InputValid = 1;
        } else {
            RxDetectHpa(p);
        }
        break;
    case PlugRxInputLock:
        if (r.u8Reset) {
            // The sinks' packet state is dropped here because the reset that follows touches the
            // receiver's own records only.
            KfunRxRoutingClearEndInfo(p);
            RxToReset(p);
        } else if (!r.u8PllLock) {
            RxDetectHpa(p);
        } else if (!r.u8InputLocked) {
            *p->pu8PlugRxState = PlugRxPlugged;
        } else if (bEdidReady && bPlugged) {
            *p->pu8PlugRxState = PlugRxReadTiming;
            // The measurement is taken on the way into PlugRxReadTiming. From there the path is
            // PlugRxInfoUpdate and then PlugRxStable, one step each, and a lost PLL lock at either
            // sends the port back to PlugRxDetect.
            KfunStdiReadStatus(p);
        } else {
            RxHpdDown(p, PlugRxPullDownHpd);
        }
        break;
    case PlugRxPlugged:
        if (!r.u8PllLock) RxDetectHpa(p);
        else if (bEdidReady && bPlugged) {
            // Without a locked input the port waits here, and PlugRxInputLock returns to this
            // state when the lock goes away.
            if (r.u8InputLocked) *p->pu8PlugRxState = PlugRxInputLock;
        } else {
            RxHpdDown(p, PlugRxPullDownHpd);
        }
        break;
    case PlugRxPullDownHpd:
        // The line stays low until both 5 V and a valid EDID are present. With a valid EDID but no
        // 5 V, KfunPrepareEdid raises nothing and the port just waits.
        if (r.u8Input5V && bEdidReady) RxDetectHpa(p);
        else KfunPrepareEdid(p);
        break;
    case PlugRxReadTiming:
        if (r.u8PllLock) {
            *p->pu8PlugRxState = PlugRxInfoUpdate;
            // Fills the receiver's timing and copies it to the HDMI transmitters below, ahead of
            // the validity check in PlugRxInfoUpdate.
            KfunRxReadInfo(p);
        } else {
            RxDetectHpa(p);
        }
        break;
    case PlugRxReset:
        // Leaving reset goes through the pulled-down state, so the source sees no hot-plug before
        // the EDID is ready.
        if (!r.u8Reset) RxHpdDown(p, PlugRxPullDownHpd);
        break;
    case PlugRxStable:
    default:
        // A state number without a case of its own is handled like PlugRxStable.
        if (r.u8Reset) {
            KfunRxRoutingClearEndInfo(p);
            r.u8InputValid = 0;
            RxToReset(p);
        } else if (bEdidReady && r.u8Input5V) {
            // Hot-plug states 0, 2 and 5 end the stable state. For 5, KfunManageHpa lowers the
            // line and zeroes the lock delay, so the same call cannot raise it again.
            if (r.u32HpdState == 0 || r.u32HpdState == 2 || r.u32HpdState == 5) {
                KfunRxRoutingClearEndInfo(p);
                r.u8InputValid = 0;
                RxDetectHpa(p);
            } else if (!r.u8PllLock) {
                // A lost PLL lock alone keeps the sinks' packet state, unlike the other ways out
                // of this state.
                r.u8InputValid = 0;
                RxDetectHpa(p);
            }
        } else {
            KfunRxRoutingClearEndInfo(p);
            // Resets the port in the driver without KfunPrVarInit, so the EDID state and lock
            // flags in the record are kept.
            KfunPrResetPort(p);
            r.u8InputValid = 0;
            RxHpdDown(p, PlugRxPullDownHpd);
        }
        break;
    }
}

void AvFsmFunReceiverFsm(AvPort* p)
{
    if (p->pu8ReceiverState == nullptr || p->pstRxStatus == nullptr) return;
    const AvRxStatus& r = *p->pstRxStatus;
    switch (*p->pu8ReceiverState) {
    case RxDefault:
        EnterReceiver(p, RxReset);
        break;
    case RxDetect:
        // An unstable signal wins over a lock, while u8NoSignal counts only without one. A locked,
        // stable input with u8NoSignal still set goes to RxReceiving; with none of the flags set
        // the machine waits.
        if (r.u8Reset) EnterReceiver(p, RxReset);
        else if ((r.u8NoSignal && !r.u8InputLocked) || r.u8Unstable) EnterReceiver(p, RxFreerun);
        else if (r.u8InputLocked) EnterReceiver(p, RxReceiving);
        break;
    case RxFreerun:
        // A returning signal is tested before reset; if the port is also in reset, RxDetect acts
        // on it in the next step. Each way out of this state has to switch free-run off first.
        if (!r.u8NoSignal) {
            KfunRxDisableFrun(p);
            *p->pu8ReceiverState = RxDetect;
        } else if (r.u8Reset) {
            KfunRxDisableFrun(p);
            EnterReceiver(p, RxReset);
        } else if (!r.u8InputLocked || r.u8Unstable) {
        } else {
            // Reached with u8NoSignal still set but the input locked and stable, which is enough
            // to receive.
            KfunRxDisableFrun(p);
            EnterReceiver(p, RxReceiving);
        }
        break;
    case RxReceiving:
        if (r.u8Reset) EnterReceiver(p, RxReset);
        else if (r.u8Unstable) EnterReceiver(p, RxFreerun);
        else if (r.u8InputLocked) {
            KfunRxVideoManage(p);
            KfunRxAudioManage(p);
        } else if (r.u8NoSignal) {
            EnterReceiver(p, RxFreerun);
        } else {
            // Neither locked, unstable nor without signal: the flags give no clear picture, so the
            // receiver starts over, and entering RxReset clears its video and audio records.
            EnterReceiver(p, RxReset);
        }
        break;
    case RxReset:
    default:
        if (!r.u8Reset) *p->pu8ReceiverState = RxDetect;
        break;
    }
}

void AvFsmFunPlugTxFsm(AvPort* p)
{
    if (p->pu8PlugTxState == nullptr || p->pstTxStatus == nullptr || p->pstTxHdcp == nullptr) return;
    AvTxStatus& t = *p->pstTxStatus;
    const AvTxHdcp& h = *p->pstTxHdcp;
    // The rows below know three cases: 1 is connected, 2 is a re-plug, and everything else counts
    // as a lost sink.
    const bool bConnected = t.u32HpdState == 1;
    const bool bReplug = t.u32HpdState == 2;
    switch (*p->pu8PlugTxState) {
    case PlugTxDefault:
        TxToReset(p);
        break;
    case PlugTxDefaultEdid:
        *p->pu8PlugTxState = PlugTxEdidManage;
        break;
    case PlugTxEdid:
        // A re-plug also counts as not connected here and causes a full reset. While the EDID
        // state is AvEdidNone the port waits, whatever u8DefaultEdid says.
        if (!bConnected) TxToReset(p);
        else if (t.u32EdidState == AvEdidDefault && t.u8DefaultEdid == 0) {
            *p->pu8PlugTxState = PlugTxEdidError;
            KfunTxEdidError(p);
        } else if (t.u32EdidState == AvEdidDefault && t.u8DefaultEdid == 1) {
            *p->pu8PlugTxState = PlugTxDefaultEdid;
            KfunTxUseDefaultEdid(p);
        } else if (t.u32EdidState == AvEdidNone) {
        } else if (t.u8DefaultEdid == 1) {
            *p->pu8PlugTxState = PlugTxDefaultEdid;
            KfunTxUseDefaultEdid(p);
        } else if (t.u8DefaultEdid == 0) {
            *p->pu8PlugTxState = PlugTxEdidManage;
        }
        break;
    case PlugTxEdidError:
        // Losing the connection is the only way out, so a sink with a failed EDID is not read
        // again until it is unplugged.
        if (!bConnected) TxToReset(p);
        break;
    case PlugTxEdidManage:
        // From this state on a lost sink goes through TxLost, which raises the sink-lost event;
        // the earlier states reset without it.
        if (!bConnected) TxLost(p);
        else if (t.u8VideoOk && t.u32EdidState == AvEdidValid) *p->pu8PlugTxState = PlugTxTransmitVideo;
        else KfunCecUpdateFromEdid(p);
        break;
    case PlugTxEnableTxCore:
        *p->pu8PlugTxState = PlugTxEdid;
        break;
    case PlugTxHdcp:
        if (bConnected && (h.u8Authenticated || h.u8Hdcp2p2Running)) {
            *p->pu8PlugTxState = PlugTxStable;
            // The mute set at reset is lifted only now, after authentication or with HDCP 2.2
            // running.
            KfunTxClearMuteAv(p);
        } else if (bConnected && t.u8VideoOk) {
            KfunTxHdcpManage(p);
        } else if (bConnected) {
            TxUnlock(p);
        } else if (bReplug) {
            TxReplug(p);
        } else {
            TxLost(p);
        }
        break;
    case PlugTxHpdAntiDither:
        // Tested before the connection, so a sink that vanishes now is noticed in PlugTxEdid,
        // after the core was enabled.
        if (t.u8AntiDitherDone) {
            *p->pu8PlugTxState = PlugTxEnableTxCore;
            KfunPtEnableTxCore(p);
        } else if (!bConnected) {
            TxToReset(p);
        }
        break;
    case PlugTxReset:
        if (!bConnected) {
            // Drops a re-plug seen during reset; only state 1 starts the port.
            t.u32HpdState = 0;
        } else {
            *p->pu8PlugTxState = PlugTxHpdAntiDither;
            KfunPtAntiDither(p);
        }
        break;
    case PlugTxStable:
        // The managers below need a valid video clock state, so lost video is handled before them.
        if (bConnected && !t.u8VideoOk) TxUnlock(p);
        else if (bConnected) {
            KfunTxVideoManage(p);
            KfunTxAudioManage(p);
            KfunTxHdcpManage(p);
        } else if (bReplug) {
            TxReplug(p);
        } else {
            TxLost(p);
        }
        break;
    case PlugTxTransmitVideo:
        // Stage 10 with u8CipherOn 1 goes to PlugTxHdcp and keeps the mute; with 0 it goes to
        // PlugTxStable and lifts it. Stage 9 is not enough. Both rows come before the video check,
        // so a finished link advances even if video has just dropped.
        if (bConnected && t.u8LinkStage > 9 && h.u8CipherOn == 1) {
            *p->pu8PlugTxState = PlugTxHdcp;
        } else if (bConnected && t.u8LinkStage > 9 && h.u8CipherOn == 0) {
            *p->pu8PlugTxState = PlugTxStable;
            KfunTxClearMuteAv(p);
        } else if (bConnected && !t.u8VideoOk) {
            TxUnlock(p);
        } else if (bConnected) {
            KfunTxVideoManage(p);
            KfunTxAudioManage(p);
        } else if (bReplug) {
            TxReplug(p);
        } else {
            TxLost(p);
        }
        break;
    case PlugTxVideoUnlocked:
    default:
        // Video is tested before the connection. If the sink is gone as well, PlugTxTransmitVideo
        // finds that out in its next step.
        if (t.u8VideoOk) {
            KfunPtEnableTxCore(p);
            *p->pu8PlugTxState = PlugTxTransmitVideo;
        } else if (bConnected) {
        } else if (bReplug) {
            TxReplug(p);
        } else {
            TxLost(p);
        }
        break;
    }
}

// The Hdcp machine is never entered on this board: the per-pass HDCP logic
// (KfunSimpleHdcpManage) does its work.
void AvFsmEnterFunHdcpFsm(AvPort* p)
{
    if (p->pu8HdcpState != nullptr) *p->pu8HdcpState = kHdcpDefault;
    // Ports without a receiver HDCP record skip the reset, which would otherwise still call the
    // driver.
    if (p->pstRxHdcp != nullptr) KfunHdcpReset(p);
}
void AvFsmFunHdcpFsm(AvPort*) {}
void AvFsmEnterFunCecFsm(AvPort*) {}
void AvFsmFunCecFsm(AvPort*) {}
