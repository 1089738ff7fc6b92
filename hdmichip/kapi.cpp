// Registration of the chip device and its ports, their records from the
// arena, the routing links and the scheduler pass. Start-up registers under
// the stack lock; the pass runs on the thread that calls it (main at
// start-up, then "gsvstart") and takes the lock per port.
#include "hdmichip/kapi.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/av_main.h"
#include "hdmichip/kapi_debug_info.h"
#include "hdmichip/kernel_fsm.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"
#include "platform/box_clock.h"

// These three hooks are null until AvKapiHookUserFunctions sets them.
AvUserCmdHook AvHookKeyCmd;
AvUserCmdHook AvHookUartCmd;
AvUserCmdHook AvHookIrdaCmd;
// Head and tail of the list threaded through pstNext. Its order is the order of registration, and
// both AvApiPortStart and AvApiUpdate walk it that way.
AvPort* FirstPort;
AvPort* LastPort;
// The pause between ports goes through a pointer so that it can be replaced; AvKapiTestReset puts
// box_sleep_ms back.
void (*g_pfnAvApiGap)(uint32_t) = box_sleep_ms;

// Each record stays within the bytes the port model sets aside for it.
static_assert(sizeof(AvRxStatus) <= 40, "AvRxStatus");
static_assert(sizeof(AvTxStatus) <= 40, "AvTxStatus");
static_assert(sizeof(AvRxHdcp) <= 12, "AvRxHdcp");
static_assert(sizeof(AvTxHdcp) <= 28, "AvTxHdcp");
static_assert(sizeof(AvVideoInfo) <= 48, "AvVideoInfo");
static_assert(sizeof(AvAudioInfo) <= 40, "AvAudioInfo");
static_assert(sizeof(AvScalerInfo) <= 12, "AvScalerInfo");
static_assert(sizeof(AvColorInfo) <= 24, "AvColorInfo");

namespace {
// Bit k set means a port of kind k can be a source over these links. 0xFEF covers kinds 0 to 11
// except 4, the audio-only one; 0x10B5 covers 0, 2, 4, 5, 7 and 12.
constexpr uint32_t kVideoMask = 0xFEF;
constexpr uint32_t kAudioMask = 0x10B5;
constexpr uint32_t kHdcpUpReset = 0x1010;
constexpr uint32_t kMaxVideoKind = 11;
constexpr uint32_t kMaxAudioKind = 12;
constexpr uint32_t kGapMs = 10;
constexpr uint8_t kNoCore = 0xFF;
constexpr int kMaxDepth = 64;  // no tree of this chip is deeper; bounds a walk over broken links

// The range test comes first because shifting a 32-bit value by 32 or more is undefined.
bool in_mask(uint32_t u32Mask, uint32_t u32Kind) { return u32Kind < 32 && ((u32Mask >> u32Kind) & 1u); }

// What the port model allocates for each kind.
enum Rec : uint32_t {
    // Each bit stands for one or two take() calls in AvApiPortMemAllocate; the plug, receiver,
    // HDCP and CEC bits each bring a state and a spare.
    kCell = 1u << 0, kPlugRx = 1u << 1, kReceiver = 1u << 2, kHdcp = 1u << 3, kPlugTx = 1u << 4, kCec = 1u << 5,
    kRxStatus = 1u << 6, kTxStatus = 1u << 7, kRxHdcp = 1u << 8, kTxHdcp = 1u << 9, kVideo = 1u << 10,
    kAudio = 1u << 11, kScaler = 1u << 12, kColor = 1u << 13,
};
// Indexed by u32Kind. A new kind needs an entry here and a larger bound in AvApiPortMemAllocate,
// and port_steps must not dereference a state its entry does not grant.
constexpr uint32_t kRecordsByKind[13] = {
    /* 0 HDMI receiver */ kCell | kPlugRx | kReceiver | kHdcp | kRxStatus | kRxHdcp | kVideo | kAudio,
    /* 1 */ kPlugRx | kReceiver | kRxStatus | kVideo,
    /* 2 */ kReceiver | kRxStatus | kVideo | kAudio,
    /* 3 */ kCell | kReceiver | kRxStatus | kVideo,
    /* 4 audio-only */ kCell | kAudio,
    /* 5 HDMI transmitter */ kCell | kPlugTx | kCec | kHdcp | kTxStatus | kTxHdcp | kVideo | kAudio,
    /* 6 */ kPlugTx | kCec | kTxStatus | kVideo | kAudio,
    /* 7 */ kCec | kTxStatus | kVideo | kAudio,
    /* 8 scaler */ kCell | kScaler,
    /* 9 colour */ kCell | kColor,
    /* 10 */ 0,
    /* 11 */ kCell | kCec | kTxStatus | kVideo,
    /* 12 audio output */ kCell | kAudio,
};

template <class T>
bool take(T*& ref, bool bWanted, int& s32Ret)
{
    // An unwanted record counts as success, so the && chain in AvApiPortMemAllocate moves on to
    // the next one and the reference stays null.
    if (!bWanted || s32Ret != 0) return true;
    void* p = nullptr;
    s32Ret = g_stAvUapi.AvUapiAllocateMemory(sizeof(T), &p);
    if (s32Ret != 0) return false;
    ref = static_cast<T*>(p);
    *ref = T{};
    return true;
}

// Clears everything from the port cell to the audio first sink.
void clear_references(AvPort* p)
{
    // These four fields are saved across the reset because AvApiAddPort fills them in before it
    // asks for memory. Any other field set before then is lost.
    AvDevice* d = p->pstDevice;
    const uint32_t k = p->u32Kind, i = p->u32Index;
    AvPort* n = p->pstNext;
    *p = AvPort{};
    p->pstDevice = d;
    p->u32Kind = k;
    p->u32Index = i;
    p->pstNext = n;
    // This has to follow the reset of the whole port, which would otherwise overwrite the marks.
    for (uint8_t& c : p->au8CoreSel) c = kNoCore;
}

// Would linking `to` below `from` over these links make a loop?
bool makes_loop(AvPort* pstFrom, AvPort* pstTo, AvPort* AvPort::*from)
{
    int n = 0;
    // The walk goes upstream and starts at pstFrom itself, so joining a port to itself is caught
    // at once. With A feeding B, a request for B to feed A visits B, then A, and is refused.
    for (AvPort* p = pstFrom; p != nullptr && n < kMaxDepth; p = p->*from, ++n)
        if (p == pstTo) return true;
    return false;
}

// Links `to` as the first sink of `from` over one family of links.
void link(AvPort* pstFrom, AvPort* pstTo, AvPort* AvPort::*from, AvPort* AvPort::*next, AvPort* AvPort::*to)
{
    // A new sink goes to the front: if A feeds B and C is added, C's next becomes B and A's first
    // sink becomes C. The second test keeps a port that is already first from pointing at itself.
    // The caller detaches pstTo from its old source beforehand.
    if (pstFrom->*to != nullptr && pstFrom->*to != pstTo) pstTo->*next = pstFrom->*to;
    pstFrom->*to = pstTo;
    pstTo->*from = pstFrom;
}

void hdcp_upstream(AvPort* pstFrom, AvPort* pstTo)
{
    // Source kinds 4 and 12 lose their own HDCP upstream, and the sink is left as it was.
    if (in_mask(kHdcpUpReset, pstFrom->u32Kind)) {
        pstFrom->pstHdcpUpstream = nullptr;
        return;
    }
    if (!in_mask(kVideoMask, pstFrom->u32Kind)) return;
    AvPort* p = pstFrom;
    // Follows the links to the topmost port; the depth limit ends the walk even if the links form
    // a ring.
    for (int n = 0; p->pstHdcpUpstream != nullptr && n < kMaxDepth; ++n) p = p->pstHdcpUpstream;
    pstTo->pstHdcpUpstream = p == pstFrom ? nullptr : p;
}

// One port's steps of the pass.
void port_steps(AvPort* p)
{
    switch (p->u32Kind) {
    case AvKindHdmiRx:
    case AvKindSecondRx: {
        // The state is copied before the check and the state machine run, so a change made by
        // either one is printed, and an unchanged state prints nothing on each pass.
        const uint8_t u8PlugRx = *p->pu8PlugRxState;
        KfunCheckPrState(p);
        AvFsmFunPlugRxFsm(p);
        if (*p->pu8PlugRxState != u8PlugRx) PrintPlugRxFsm(p);
        const uint8_t u8Receiver = *p->pu8ReceiverState;
        KfunCheckRxState(p);
        AvFsmFunReceiverFsm(p);
        if (*p->pu8ReceiverState != u8Receiver) PrintReceiverFsm(p);
        // Not every kind has an HDCP state in the record table, hence the null tests here. The
        // plug and receiver states are dereferenced without one, so kinds handled in this case
        // must own them.
        const uint8_t u8Hdcp = p->pu8HdcpState != nullptr ? *p->pu8HdcpState : 0;
        KfunSimpleHdcpManage(p);
        if (p->pu8HdcpState != nullptr && *p->pu8HdcpState != u8Hdcp) PrintHdcpFsm(p);
        break;
    }
    case AvKindLogicRx:
    case AvKindLogicVideoRx:
        KfunCheckLogicVideoRx(p);
        break;
    case AvKindHdmiTx:
    case AvKindQuietTx: {
        const uint8_t u8PlugTx = *p->pu8PlugTxState;
        KfunCheckPtState(p);
        AvFsmFunPlugTxFsm(p);
        // Both transmitter kinds run the same steps, but only the HDMI one reports a change of
        // state.
        if (p->u32Kind == AvKindHdmiTx && *p->pu8PlugTxState != u8PlugTx) PrintPlugTxFsm(p);
        break;
    }
    case AvKindLogicTx:
    case AvKindLogicVideoTx:
        KfunCheckLogicVideoTx(p);
        break;
    case AvKindScaler:
        KfunCheckVideoScaler(p);
        break;
    case AvKindColor:
        KfunCheckVideoColor(p);
        break;
    default:
        break;
    }
}
}  // namespace

int AvApiInit() { return g_stAvUapi.AvUapiInit(); }

// All three hooks are replaced together, so passing null for one removes it.
int AvKapiHookUserFunctions(AvUserCmdHook pfnKey, AvUserCmdHook pfnUart, AvUserCmdHook pfnIrda)
{
    AvHookKeyCmd = pfnKey;
    AvHookUartCmd = pfnUart;
    AvHookIrdaCmd = pfnIrda;
    return 0;
}

// Only the pointers are kept, so the address list, first port and resource must outlive the
// device. Ports join the list through AvApiAddPort, not here.
int AvApiAddDevice(AvDevice* pstDevice, uint32_t u32Type, uint32_t u32Index, uint32_t* pu32Address,
                   AvPort* pstFirstPort, void* pvResource)
{
    pstDevice->u32Type = u32Type;
    pstDevice->u32Index = u32Index;
    pstDevice->pu32Address = pu32Address;
    pstDevice->pstFirstPort = pstFirstPort;
    pstDevice->pvResource = pvResource;
    return 0;
}

int AvApiPortMemAllocate(AvPort* p)
{
    clear_references(p);
    // A kind beyond the table gets no records and still succeeds.
    const uint32_t r = p->u32Kind < 13 ? kRecordsByKind[p->u32Kind] : 0;
    int s32Ret = 0;
    // The chain stops at the first allocation that fails, so no later record is requested.
    const bool ok = take(p->pu16PortCell, r & kCell, s32Ret) && take(p->pu8PlugRxState, r & kPlugRx, s32Ret) &&
                    take(p->pu8PlugRxSpare, r & kPlugRx, s32Ret) &&
                    take(p->pu8ReceiverState, r & kReceiver, s32Ret) &&
                    take(p->pu8ReceiverSpare, r & kReceiver, s32Ret) && take(p->pu8HdcpState, r & kHdcp, s32Ret) &&
                    take(p->pu8HdcpSpare, r & kHdcp, s32Ret) && take(p->pu8PlugTxState, r & kPlugTx, s32Ret) &&
                    take(p->pu8PlugTxSpare, r & kPlugTx, s32Ret) && take(p->pu8CecState, r & kCec, s32Ret) &&
                    take(p->pu8CecSpare, r & kCec, s32Ret) && take(p->pstRxStatus, r & kRxStatus, s32Ret) &&
                    take(p->pstTxStatus, r & kTxStatus, s32Ret) && take(p->pstRxHdcp, r & kRxHdcp, s32Ret) &&
                    take(p->pstTxHdcp, r & kTxHdcp, s32Ret) && take(p->pstVideo, r & kVideo, s32Ret) &&
                    take(p->pstAudio, r & kAudio, s32Ret) && take(p->pstScaler, r & kScaler, s32Ret) &&
                    take(p->pstColor, r & kColor, s32Ret);
    if (ok) return 0;
    // No half-made port: nothing may reach a record it did not get.
    clear_references(p);
    return -1;
}

// Kind, index and device are set first because the allocation reads the kind and carries the
// others across its reset. The port joins the list only once its records exist, so a failed one is
// not seen by the pass.
int AvApiAddPort(AvDevice* pstDevice, AvPort* pstPort, uint16_t u16Index, uint32_t u32Kind)
{
    pstPort->pstDevice = pstDevice;
    pstPort->u32Kind = u32Kind;
    pstPort->u32Index = u16Index;
    pstPort->pstNext = nullptr;
    if (AvApiPortMemAllocate(pstPort) != 0) {
        AvUapiOuputDbgMsg("Port%u: no memory for its records, not registered", static_cast<unsigned>(u16Index));
        return -1;
    }
    if (FirstPort == nullptr) FirstPort = pstPort;
    // The first port becomes both head and tail. A port must be added only once: adding the tail
    // again would link it to itself, and the walks would not end.
    if (LastPort != nullptr) LastPort->pstNext = pstPort;
    LastPort = pstPort;
    return 0;
}

int AvApiInitDevice(AvDevice* pstDevice)
{
    g_stAvUapi.AvUapiInitDevice(pstDevice);
    return 0;
}

// Reaches only the ports already on the list, so registration has to come first.
void AvApiPortStart()
{
    for (AvPort* p = FirstPort; p != nullptr; p = p->pstNext) AvApiInitFsm(p);
}

// Enters the starting state of each machine the kind has. Scaler, colour and other kinds have none
// to start here.
int AvApiInitFsm(AvPort* p)
{
    switch (p->u32Kind) {
    case AvKindHdmiRx:
    case AvKindSecondRx:
        AvFsmEnterFunPlugRxFsm(p);
        AvFsmEnterFunReceiverFsm(p);
        break;
    case AvKindLogicRx:
    case AvKindLogicVideoRx:
        AvFsmEnterFunReceiverFsm(p);
        break;
    case AvKindHdmiTx:
    case AvKindQuietTx:
        AvFsmEnterFunPlugTxFsm(p);
        break;
    default:
        break;
    }
    return 0;
}

// Type 0 connects video, 1 audio and 2 both. The result is 0 in every case, including null ports
// and a refused loop, so callers cannot learn from it whether a link was made.
int AvApiConnectPort(AvPort* pstFrom, AvPort* pstTo, uint8_t u8Type)
{
    if (pstFrom == nullptr || pstTo == nullptr) return 0;
    const bool bVideo = u8Type == 0 || u8Type == 2;
    const bool bAudio = u8Type == 1 || u8Type == 2;
    // Both families are tested before anything changes, so a refused request for both does not
    // leave one half connected.
    if ((bVideo && makes_loop(pstFrom, pstTo, &AvPort::pstVideoFrom)) ||
        (bAudio && makes_loop(pstFrom, pstTo, &AvPort::pstAudioFrom))) {
        AvUapiOuputDbgMsg("Port%u -> Port%u: would close a loop, not connected", static_cast<unsigned>(pstFrom->u32Index),
                          static_cast<unsigned>(pstTo->u32Index));
        return 0;
    }
    const uint32_t k = pstFrom->u32Kind;
    if (bVideo && k <= kMaxVideoKind && in_mask(kVideoMask, k)) {
        // The sink leaves its old source first; link() overwrites the upstream pointer and would
        // leave the old source's chain still naming this port.
        ClearVideoFromPort(pstTo);
        link(pstFrom, pstTo, &AvPort::pstVideoFrom, &AvPort::pstVideoNext, &AvPort::pstVideoTo);
        if (pstTo->u32Kind == AvKindHdmiTx) {
            if (pstTo->pstVideo != nullptr) pstTo->pstVideo->u16PacketBits = 0;
            // The event goes to the source, not the sink, and only after the link is in place.
            AvHandleEvent(pstFrom, AvEventConnect, 0, 0);
        }
    }
    // Starts from the video choice and can only be withdrawn below, so an audio-only connection
    // does not touch the HDCP links.
    bool bHdcp = bVideo;
    if (bAudio) {
        if (k > kMaxAudioKind) {
            bHdcp = false;
        } else if (in_mask(kAudioMask, k)) {
            ClearAudioFromPort(pstTo);
            link(pstFrom, pstTo, &AvPort::pstAudioFrom, &AvPort::pstAudioNext, &AvPort::pstAudioTo);
            if (pstTo->u32Kind == AvKindHdmiTx && pstTo->pstAudio != nullptr) pstTo->pstAudio->u16PacketBits = 0;
        } else if (u8Type == 1) {
            bHdcp = false;
        }
    }
    if (bHdcp && k <= kMaxAudioKind) hdcp_upstream(pstFrom, pstTo);
    // Reached even when the source kind is in neither mask and no link was made; only null ports
    // and loops return earlier.
    g_stAvUapi.AvUapiConnectPort(pstFrom, pstTo);
    return 0;
}

// The lock is taken afresh for each port and released before the pause, so other threads can get
// at the stack during the pass.
int AvApiUpdate()
{
    std::mutex& m = GsvStackLock();
    for (AvPort* p = FirstPort; p != nullptr;) {
        AvPort* pstNext;
        {
            std::lock_guard<std::mutex> lock(m);
            port_steps(p);
            // Read while the lock is still held, since registration changes this link under the
            // same lock.
            pstNext = p->pstNext;
        }
        // The pause falls between ports and not after the last: five ports wait 40 ms in all.
        if (pstNext != nullptr) g_pfnAvApiGap(kGapMs);
        p = pstNext;
    }
    return 0;
}

// These five hand straight on to the Kfun calls and take no lock themselves.
int AvApiCheckTxHpdStatus(AvPort* pstPort, uint8_t* pu8Level) { return KfunCheckTxHpdStatus(pstPort, pu8Level); }
int AvApiCheckTxHdcp1P4Stable(AvPort* p, uint8_t* o) { return KfunCheckTxHdcp1P4Stable(p, o); }
int AvApiCheckTxHdcp1P4Error(AvPort* p, uint8_t* o) { return KfunCheckTxHdcp1P4Error(p, o); }
int AvApiCheckTxHdcp2P2Stable(AvPort* p, uint8_t* o) { return KfunCheckTxHdcp2P2Stable(p, o); }
int AvApiCheckTxHdcp2P2Error(AvPort* p, uint8_t* o) { return KfunCheckTxHdcp2P2Error(p, o); }

// Empties the list but leaves the port structures and their records alone; AvApiAddPort resets a
// port's link when it is registered again.
void AvKapiTestReset()
{
    AvHookKeyCmd = AvHookUartCmd = AvHookIrdaCmd = nullptr;
    FirstPort = LastPort = nullptr;
    g_pfnAvApiGap = box_sleep_ms;
}
