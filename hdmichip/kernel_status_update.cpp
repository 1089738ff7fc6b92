// Actions of the port state machines and the scheduler pass: each updates a
// port's records and calls the driver through its table. Runs under the
// stack lock.
#include "hdmichip/kernel_status_update.h"

#include "hdmichip/av_edid_manage.h"
#include "hdmichip/av_event_handler.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"

namespace {
constexpr uint32_t kHpdLowerRequested = 5;
constexpr uint8_t kLockDelayDone = 15;
constexpr uint8_t kNotYetKnown = 3;

bool rx_ok(const AvPort* p) { return p->pstRxStatus != nullptr; }
// Both records are needed because KfunPtVarInit clears fields in each.
bool tx_ok(const AvPort* p) { return p->pstTxStatus != nullptr && p->pstTxHdcp != nullptr; }

// Can some output of the receiver take its signal: a transmitter with a
// valid EDID, or the audio port?
bool output_ready(AvPort* pstRx)
{
    // Both walks run to their end; p is cursor and result at once, so it has to start at null.
    bool bReady = false;
    AvPort* p = nullptr;
    while (KfunFindVideoNextTxEnd(pstRx, p, &p) == 0)
        if ((p->u32Kind == AvKindHdmiTx || p->u32Kind == AvKindQuietTx) && p->pstTxStatus != nullptr &&
            p->pstTxStatus->u32EdidState == AvEdidValid)
            bReady = true;
    // A finished walk leaves p on its last leaf. Carried over, that video leaf would be used as a
    // cursor in the audio tree, so the walk must restart from null.
    p = nullptr;
    while (KfunFindAudioNextTxEnd(pstRx, p, &p) == 0)
        if (p->u32Kind == AvKindAudioOut) bReady = true;
    return bReady;
}

// AV mute and blank of a transmitter to one value, applied.
void mute_av(AvPort* p, uint8_t u8On)
{
    // A transmitter whose u8HdmiMode is not 1 gets neither mute nor blank, and its record keeps
    // the old values.
    if (p->pstTxStatus == nullptr || p->pstVideo == nullptr || p->pstTxStatus->u8HdmiMode != 1) return;
    // The driver calls take only the port, so each value has to be in the record before its call.
    p->pstVideo->u8AvMute = u8On;
    AvUapiOuputDbgMsg(u8On ? "from Kfun TX SetMuteAv-->" : "from Kfun TX ClearMuteAv-->");
    g_stAvUapi.AvUapiTxSetAvMute(p);
    p->pstVideo->u8BlankOutput = u8On;
    g_stAvUapi.AvUapiTxSetBlackMute(p);
}
}  // namespace

void KfunPrVarInit(AvPort* p)
{
    if (!rx_ok(p)) return;
    AvRxStatus& s = *p->pstRxStatus;
    // Reset and no-signal start at 1, so PlugRx and Receiver both stay in their reset states until
    // a status poll clears u8Reset.
    s.u8Reset = 1;
    s.u8NoSignal = 1;
    s.u8Unstable = s.u8InputValid = s.u8InputLocked = s.u8IsInputEncrypted = s.u8SourceHdcpVersion = 0;
    s.u32EdidState = AvEdidNone;
    s.u32HpdState = 0;
    s.u8LockDelay = s.u8LockA = s.u8PllLock = s.u8LockB = s.u8AudioPresent = 0;
    s.u8HdmiMode = 0;
}

void KfunPrResetPort(AvPort* p) { g_stAvUapi.AvUapiResetPort(p); }

void KfunPrHpdDown(AvPort* p)
{
    g_stAvUapi.AvUapiRxSetHpdDown(p);
    if (rx_ok(p)) {
        // Without a status record the driver still lowers the line; there is just nothing to note.
        p->pstRxStatus->u32HpdState = 0;
        p->pstRxStatus->u8LockDelay = 0;
    }
    if (p->pstRxHdcp != nullptr) p->pstRxHdcp->u8StableEncryptCount = 0;
}

void KfunPrHpdUp(AvPort* p)
{
    g_stAvUapi.AvUapiRxSetHpdUp(p);
    if (rx_ok(p)) p->pstRxStatus->u32HpdState = 1;
    if (p->pstRxHdcp != nullptr) p->pstRxHdcp->u8StableEncryptCount = 0;
}

void KfunManageHpa(AvPort* p)
{
    if (!rx_ok(p)) return;
    AvRxStatus& s = *p->pstRxStatus;
    // s is the same record that KfunPrHpdDown writes, so the tests below already see state 0 and a
    // lock delay of 0.
    if (s.u32HpdState == kHpdLowerRequested) KfunPrHpdDown(p);
    // Without a usable EDID a raised line, state 1 or 2, is lowered, and state 3 is raised. The
    // return keeps the normal rise below from running.
    if (s.u32EdidState != AvEdidRebuild && s.u32EdidState != AvEdidValid) {
        if (s.u32HpdState == 1 || s.u32HpdState == 2) KfunPrHpdDown(p);
        else if (s.u32HpdState == 3) KfunPrHpdUp(p);
        return;
    }
    // The line rises from state 0 only, after the delay and with somewhere to send the signal. A
    // delay of 14 keeps it down; 15 raises it if an output is ready.
    if (s.u32HpdState == 0 && s.u8LockDelay >= kLockDelayDone && output_ready(p)) {
        KfunPrHpdUp(p);
        // An EDID in AvEdidRebuild becomes valid here, once the line is up; until then
        // PlugRxDetect does not treat it as ready.
        s.u32EdidState = AvEdidValid;
    }
}

void KfunPrepareEdid(AvPort* p)
{
    // Repeats on each call until the EDID state turns valid.
    if (rx_ok(p) && p->pstRxStatus->u32EdidState != AvEdidValid) AvHandleEvent(p, AvEventNeedEdid, 0, 0);
}

void KfunStdiReadStatus(AvPort* p) { g_stAvUapi.AvUapiRxReadStdi(p); }

void KfunRxReadInfo(AvPort* p)
{
    // All three driver reads come before the copy below, so the sinks get the new timing and not
    // the previous one.
    g_stAvUapi.AvUapiRxReadInfo(p);
    g_stAvUapi.AvUapiRxGetHdmiDeepColor(p);
    g_stAvUapi.AvUapiRxGetVideoTiming(p);
    if (p->pstVideo == nullptr) return;
    KfunForEachVideoTxLeaf(p, [&](AvPort* t) {
        if (t->pstVideo == nullptr) return;
        // Code and polarities are copied before AvUapiTxSetVideoTiming, which receives only the
        // transmitter's port.
        t->pstVideo->u32Vic = p->pstVideo->u32Vic;
        t->pstVideo->u8HsyncPolarity = p->pstVideo->u8HsyncPolarity;
        t->pstVideo->u8VsyncPolarity = p->pstVideo->u8VsyncPolarity;
        KfunTxSetColorDepth(p, t);
        g_stAvUapi.AvUapiTxSetVideoTiming(t);
    });
}

void KfunRxRoutingClearEndInfo(AvPort* p)
{
    // Works on the HDMI transmitter leaves; the receiver's own packet bits stay as they are.
    KfunForEachVideoTxLeaf(p, [](AvPort* t) {
        if (t->pstVideo != nullptr) t->pstVideo->u16PacketBits = 0;
        if (t->pstAudio != nullptr) t->pstAudio->u16PacketBits = 0;
        if (t->pstTxStatus != nullptr)
            for (uint8_t& b : t->pstTxStatus->au8LastPacket) b = 0xFF;
    });
}

void KfunRxVarInit(AvPort* p)
{
    g_stAvUapi.AvUapiRxPortInit(p);
    // Replaces the whole record, mute and packet bits included, so nothing from the previous
    // signal carries over.
    if (p->pstVideo != nullptr) *p->pstVideo = AvVideoInfo{};
    if (p->pstAudio != nullptr) *p->pstAudio = AvAudioInfo{};
    KfunHdcpReset(p);
    KfunHdcpVarInit(p);
}

void KfunHdcpReset(AvPort* p)
{
    // A port without this record still gets the driver calls and the message.
    if (p->pstRxHdcp != nullptr) {
        AvRxHdcp& h = *p->pstRxHdcp;
        h.u8ExpectedKsvCount = h.u8EncryptedSinkCount = h.u8FurtherCount = h.u8HdcpStatus = 0;
    }
    g_stAvUapi.AvUapiRxSetHdcpMode(p);
    g_stAvUapi.AvUapiHdcp2p2Mode(p);
    AvUapiOuputDbgMsg("Port %u: HDCP Reset to REC Mode", static_cast<unsigned>(p->u32Index));
}

void KfunHdcpVarInit(AvPort* p)
{
    AvHandleEvent(p, AvEventRxHdcpInit, 0, 0);
    g_stAvUapi.AvUapiRxSetHdcpEnable(p);
}

void KfunRxEnableFrun(AvPort* p) { g_stAvUapi.AvUapiRxEnableFreeRun(p, 1); }
void KfunRxDisableFrun(AvPort* p) { g_stAvUapi.AvUapiRxEnableFreeRun(p, 0); }
void KfunRxClearFlags(AvPort* p) { g_stAvUapi.AvUapiRxClearFlags(p); }

void KfunPtVarInit(AvPort* p)
{
    if (!tx_ok(p)) return;
    AvTxHdcp& h = *p->pstTxHdcp;
    h.u8Authenticated = h.u8UpdatePending = h.u8BksvReady = h.u8ErrorCount = 0;
    h.u8CipherOn = h.u8Enable = h.u8Hdcp2p2Capable = 0;
    // Set to 3 rather than cleared like its neighbours, so an unknown version differs from 0.
    h.u8RunningVersion = kNotYetKnown;
    AvTxStatus& t = *p->pstTxStatus;
    t.u8DriverByteA = t.u8VideoOk = t.u8DriverByteB = t.u8AudioEnable = 0;
    t.u8LinkStage = t.u8EdidRetry = t.u8DefaultEdid = t.u8AntiDitherDone = 0;
    // State 0 reads as not connected, so the PlugTx machine stays in reset until a poll reports a
    // sink.
    t.u32EdidState = t.u32HpdState = 0;
    if (p->pstVideo != nullptr) p->pstVideo->u16PacketBits = 0;
    if (p->pstAudio != nullptr) p->pstAudio->u32AudioFlag = 0;
    // Raised last: anything its handler stores in the fields above would be lost if they were
    // cleared afterwards.
    AvHandleEvent(p, AvEventHdcpNeed, 0, 0);
}

void KfunPtResetPort(AvPort* p)
{
    if (p->pstTxStatus != nullptr) {
        AvTxStatus& t = *p->pstTxStatus;
        // Overrides the 0 that KfunPtVarInit wrote just before in TxToReset.
        t.u8AudioEnable = 1;
        t.u8EdidRetry = 0;
        t.u32EdidState = t.u32HpdState = 0;
        t.u8LinkStage = 0;
    }
    g_stAvUapi.AvUapiResetPort(p);
    // KfunPtVarInit does not clear this flag. Left set, it would let PlugTxHdcp move to
    // PlugTxStable for a new sink without authentication.
    if (p->pstTxHdcp != nullptr) p->pstTxHdcp->u8Hdcp2p2Running = 0;
}

void KfunPtPortInit(AvPort* p) { g_stAvUapi.AvUapiTxPortInit(p); }

void KfunPtAntiDither(AvPort* p)
{
    // Done at once, so the wait lasts until the machine's next step.
    if (p->pstTxStatus != nullptr) p->pstTxStatus->u8AntiDitherDone = 1;
}

void KfunPtEnableTxCore(AvPort* p)
{
    g_stAvUapi.AvUapiTxEnableCore(p);
    AvPort* top = nullptr;
    // The timing is programmed only when the top of the source chain is a receiver with a locked
    // input. Without a source the lookup returns -3 and top stays null, so the order of these
    // tests matters.
    if (KfunFindVideoRxFront(p, &top) == 0 && top->pstRxStatus != nullptr && top->pstRxStatus->u8InputLocked)
        g_stAvUapi.AvUapiTxSetVideoTiming(p);
}

void KfunTxUnlockProtection(AvPort* p)
{
    if (p->pstVideo != nullptr) p->pstVideo->u16PacketBits = 0;
    if (p->pstAudio != nullptr) p->pstAudio->u16PacketBits = 0;
    // Stage 0 makes KfunCheckPtState raise the link start event again.
    if (p->pstTxStatus != nullptr) p->pstTxStatus->u8LinkStage = 0;
    g_stAvUapi.AvUapiTxDisableCore(p);
    g_stAvUapi.AvUapiTxEnableCore(p);
}

void KfunTxSetMuteAv(AvPort* p) { mute_av(p, 1); }
void KfunTxClearMuteAv(AvPort* p) { mute_av(p, 0); }

void KfunTxHdcpManage(AvPort* p)
{
    // Nothing to manage while the cipher is off; the driver is not called at all.
    if (p->pstTxHdcp == nullptr || !p->pstTxHdcp->u8CipherOn) return;
    if (p->pstTxHdcp->u8BksvReady == 1) g_stAvUapi.AvUapiTxClearBksvReady(p);
    g_stAvUapi.AvUapiTxHdcp2p2Manage(p);
}

void KfunTxSinkLost(AvPort* p) { AvHandleEvent(p, AvEventSinkLost, 0, 0); }

void KfunTxUseDefaultEdid(AvPort* p)
{
    if (p->pstTxStatus == nullptr) return;
    AvHandleEvent(p, AvEventDefaultEdid, 0, 0);
    // Besides informing the driver, this mode lets the AV mute and unmute reach the port.
    p->pstTxStatus->u8HdmiMode = 1;
    g_stAvUapi.AvUapiTxSetHdmiModeSupport(p);
}

void KfunTxEdidError(AvPort* p) { AvHandleEvent(p, AvEventEdidError, 0, 0); }

void KfunRxInit(AvPort*) {}
void KfunPollingRxStatus(AvPort*) {}
void KfunReadBksv(AvPort*) {}
void KfunUploadSinkInfo(AvPort*) {}
void KfunEncryptSink(AvPort*) {}
void KfunDecryptSink(AvPort*) {}
void KfunDecryptNewSink(AvPort*) {}
void KfunHdcpUnMuteAv(AvPort*) {}
void KfunCopyBksv(AvPort*) {}
void KfunTxRoutingVarInit(AvPort*) {}
void KfunRxRoutingVarInit(AvPort*) {}
void KfunRxConnection(AvPort*) {}
void KfunTxTmdsMute(AvPort* p) { g_stAvUapi.AvUapiTxMuteTmds(p, 1); }
void KfunTxTmdsUnmute(AvPort* p) { g_stAvUapi.AvUapiTxMuteTmds(p, 0); }
void KfunPollingTxStatus(AvPort* p) { g_stAvUapi.AvUapiTxDetectMode(p); }
void KfunHdcp2p2Manage(AvPort* p) { g_stAvUapi.AvUapiRxHdcp2p2Manage(p); }

void KfunTxSetHdmiModeSupport(AvPort* p)
{
    g_stAvUapi.AvUapiTxSetHdmiModeSupport(p);
    // Clears bit 0 and keeps the rest, so 0x0007 becomes 0x0006.
    if (p->pstVideo != nullptr) p->pstVideo->u16PacketBits &= static_cast<uint16_t>(~1u);
}

void KfunCheckEncryption(AvPort* p)
{
    if (p->pstVideo == nullptr) return;
    const uint8_t u8Mute = p->pstVideo->u8AvMute;
    KfunForEachVideoTxLeaf(p, [&](AvPort* t) {
        // Transmitters that already match are skipped, so the driver is called only on a change
        // and this can run on every pass.
        if (t->pstVideo == nullptr || t->pstVideo->u8AvMute == u8Mute) return;
        t->pstVideo->u8AvMute = u8Mute;
        g_stAvUapi.AvUapiTxSetAvMute(t);
    });
}

void KfunHdcpMuteAv(AvPort* p)
{
    KfunForEachVideoTxLeaf(p, [](AvPort* t) {
        const AvTxHdcp* h = t->pstTxHdcp;
        if (h == nullptr || t->pstVideo == nullptr) return;
        // Only ever sets the mute; lifting it is left to the unmute paths.
        if ((h->u8Enable == 1 || h->u8Hdcp2p2Capable == 1) && h->u8Authenticated == 0) {
            t->pstVideo->u8AvMute = 1;
            g_stAvUapi.AvUapiTxSetAvMute(t);
        }
    });
}

int KfunTxConnection(AvPort* p)
{
    int n = 0, k = 0;
    // Counts from the entry after the port, so the port itself is not included. The limit of 64
    // ends the loop if the list closes on itself.
    for (AvPort* t = p->pstHdcpNext; t != nullptr && k < 64; t = t->pstHdcpNext, ++k)
        if (t->pstTxHdcp != nullptr && t->pstTxHdcp->u8Enable) ++n;
    return n;
}
