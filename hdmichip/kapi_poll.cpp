// Status polls of the scheduler pass: each reads the driver's status only in
// the states that need it, and the processing blocks take their input from
// the receiver that feeds them. Called under the stack lock.
#include "hdmichip/kapi.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/uapi_function_mapper.h"

namespace {
constexpr uint8_t kNoCore = 0xFF;
constexpr uint32_t kNoColorSpace = 15;
constexpr uint32_t kNoFormat = 0xFF;
// Bit 13 of u16PacketBits, mask 0x2000.
constexpr uint16_t kForcedFormat = 1u << 13;
constexpr uint32_t kCapYcc709 = 1u << 21;
constexpr uint32_t kCapYcc601 = 1u << 18;
constexpr uint32_t kTxA = 4;

// PlugRx and PlugTx states in which the status is read.
bool reads_rx_status(uint8_t s)
{
    // PlugRxDefault, PlugRxInfoUpdate and PlugRxReadTiming are left out. In those states the
    // machine steps on the flags already in the record, so a state added to the enum must be added
    // here if it needs fresh ones.
    return s == PlugRxDetect || s == PlugRxInputLock || s == PlugRxPlugged || s == PlugRxPullDownHpd ||
           s == PlugRxReset || s == PlugRxStable;
}

// The flag is raised but never lowered, so one variable can collect the changes of several fields;
// the caller starts it at 0.
template <class T>
void set_changed(T& field, T value, uint32_t& u32Changed)
{
    if (field != value) u32Changed = 1;
    field = value;
}

// The output format for a sink that does not dictate it: what every
// transmitter with a valid EDID takes (all ones when there is none).
uint32_t common_format(AvPort* pstPort)
{
    // Starting from all ones makes the AND below keep just the bits shared by the valid sinks.
    // With no valid sink both capability bits stay set and the result is 66.
    uint32_t u32Mask = 0xFFFFFFFFu;
    KfunForEachVideoTxLeaf(pstPort, [&](AvPort* t) {
        if (t->pstTxStatus != nullptr && t->pstTxStatus->u32EdidState == AvEdidValid)
            u32Mask &= t->pstTxStatus->u32CapabilityMask;
    });
    const bool b709 = u32Mask & kCapYcc709, b601 = u32Mask & kCapYcc601;
    // A mask of 0x240000 has both bits and gives 66, 0x200000 alone gives 65, 0x40000 alone gives
    // 2, and neither gives 1.
    return b709 && b601 ? 66 : b709 ? 65 : b601 ? 2 : 1;
}
}  // namespace

void KfunCheckPrState(AvPort* p)
{
    if (p->pstRxStatus == nullptr) return;
    // Rewritten on every poll from the core selection: 0xFF means no core and holds the port in
    // reset. This is what lets the PlugRx machine leave PlugRxReset once a core is assigned.
    p->pstRxStatus->u8Reset = p->au8CoreSel[0] == kNoCore ? 1 : 0;
    if (p->pu8PlugRxState != nullptr && reads_rx_status(*p->pu8PlugRxState)) g_stAvUapi.AvUapiRxGetStatus(p);
}

// The receiver's own poll has nothing to read on this chip.
void KfunCheckRxState(AvPort*) {}

void KfunCheckPtState(AvPort* p)
{
    // The state is dereferenced below, and the PlugTxTransmitVideo case reads the status record
    // directly, so both must exist.
    if (p->pstTxStatus == nullptr || p->pu8PlugTxState == nullptr) return;
    switch (*p->pu8PlugTxState) {
    case PlugTxEdid:
    case PlugTxEdidError:
    case PlugTxEdidManage:
    case PlugTxHdcp:
    case PlugTxReset:
    case PlugTxStable:
    case PlugTxVideoUnlocked:
        g_stAvUapi.AvUapiTxGetStatus(p);
        break;
    // The machine leaves this state on its next step, so the event accompanies the pass through it
    // rather than repeating for as long as the sink is connected.
    case PlugTxEnableTxCore:
        AvHandleEvent(p, AvEventCoreEnable, 0, 0);
        g_stAvUapi.AvUapiTxGetStatus(p);
        break;
    case PlugTxHpdAntiDither:
        g_stAvUapi.AvUapiTxGetStatus(p);
        g_stAvUapi.AvUapiTxGetHdcpVersion(p);
        // Only the port with index 4 raises this event here; KfunPtVarInit raises it for whichever
        // transmitter it clears.
        if (p->u32Index == kTxA) AvHandleEvent(p, AvEventHdcpNeed, 0, 0);
        break;
    case PlugTxTransmitVideo:
        // Stage 0 is what KfunPtResetPort and KfunTxUnlockProtection leave behind, so the link
        // start is asked for again after either. The event repeats on each poll until the stage
        // moves on.
        if (p->pstTxStatus->u8LinkStage == 0) AvHandleEvent(p, AvEventLinkStart, 0, 0);
        g_stAvUapi.AvUapiTxGetStatus(p);
        break;
    default:
        break;
    }
}

void KfunCheckVideoScaler(AvPort* p)
{
    AvScalerInfo* s = p->pstScaler;
    if (s == nullptr || p->pstVideoFrom == nullptr) return;
    AvPort* src = p->pstVideoFrom;
    // Without a sink the record gets its idle values, so the first pass after a sink is connected
    // sees a difference and requests an update. The idle values themselves do not set u8Update.
    if (p->pstVideoTo == nullptr) {
        s->u8Vic = 0;
        s->u32ColorSpace = kNoColorSpace;
    } else if (src->u32Kind == AvKindHdmiRx && src->pstVideo != nullptr) {
        uint32_t u32Changed = 0;
        set_changed(s->u8Vic, static_cast<uint8_t>(src->pstVideo->u32Vic), u32Changed);
        set_changed(s->u32ColorSpace, src->pstVideo->u32ColorSpace, u32Changed);
        if (u32Changed) s->u8Update = 3;  // both transmitter cores
    }
    g_stAvUapi.AvUapiCheckVideoScaler(p);
}

void KfunCheckVideoColor(AvPort* p)
{
    AvColorInfo* c = p->pstColor;
    if (c == nullptr || p->pstVideoFrom == nullptr) return;
    AvPort* src = p->pstVideoFrom;
    // Idle values for a block without a sink, as in the scaler; u32Update is not set for them.
    if (p->pstVideoTo == nullptr) {
        c->u8Vic = 0;
        c->u32InColorSpace = c->u32OutColorSpace = kNoColorSpace;
        c->u32InColorFormat = c->u32OutColorFormat = kNoFormat;
    } else if ((src->u32Kind == AvKindHdmiRx || src->u32Kind == AvKindNoRecords) && src->pstVideo != nullptr) {
        const AvVideoInfo& v = *src->pstVideo;
        uint32_t u32Changed = 0;
        set_changed(c->u8Vic, static_cast<uint8_t>(v.u32Vic), u32Changed);
        set_changed(c->u32InColorSpace, v.u32ColorSpace, u32Changed);
        set_changed(c->u32InColorFormat, v.u32InColorimetry, u32Changed);
        // The output is chosen from the input stored two lines up, so that assignment has to come
        // first. An input of 3 gives 2, and every other input gives 3.
        set_changed(c->u32OutColorSpace, c->u32InColorSpace == 3 ? 2u : 3u, u32Changed);
        // With bit 13 set and a nonzero colour space the output format repeats the input format.
        // Otherwise it is negotiated among the transmitters below this block, not among all sinks
        // of the receiver.
        const bool bForced = (v.u16PacketBits & kForcedFormat) && v.u32ColorSpace != 0;
        set_changed(c->u32OutColorFormat, bForced ? c->u32InColorFormat : common_format(p), u32Changed);
        // Set on a change and not cleared here, so a pending update survives passes in which
        // nothing differs.
        if (u32Changed) c->u32Update = 3;
    }
    g_stAvUapi.AvUapiCheckVideoColor(p);
}

void KfunCheckVideoGen(AvPort* p) { g_stAvUapi.AvUapiCheckVideoGen(p); }
void KfunCheckLogicVideoRx(AvPort*) {}
void KfunCheckLogicVideoTx(AvPort*) {}
void KfunCheckCecState(AvPort*) {}
void KfunCheckLogicAudioTx(AvPort*) {}
void KfunCheckLogicAudioRx(AvPort*) {}
void KfunCheckAudioGen(AvPort*) {}
void KfunCheckClockGen(AvPort*) {}

// These five pass the driver's result and output value through unchanged.
int KfunCheckTxHpdStatus(AvPort* p, uint8_t* pu8Level) { return g_stAvUapi.AvUapiCheckTxHpdStatus(p, pu8Level); }
int KfunCheckTxHdcp1P4Stable(AvPort* p, uint8_t* o) { return g_stAvUapi.AvUapiCheckTxHdcp1P4Stable(p, o); }
int KfunCheckTxHdcp1P4Error(AvPort* p, uint8_t* o) { return g_stAvUapi.AvUapiCheckTxHdcp1P4Error(p, o); }
int KfunCheckTxHdcp2P2Stable(AvPort* p, uint8_t* o) { return g_stAvUapi.AvUapiCheckTxHdcp2P2Stable(p, o); }
int KfunCheckTxHdcp2P2Error(AvPort* p, uint8_t* o) { return g_stAvUapi.AvUapiCheckTxHdcp2P2Error(p, o); }
