// EDID pass-through from the display on transmitter A to the receiver's EDID
// memory, the physical address walk over the EDID extension block, and the sink
// EDID check that picks HDMI or DVI. Every EDID comes from a display: each
// offset is checked against the data-block area and the buffer before use.
// Runs under the stack lock.
#include "hdmichip/av_edid_manage.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/kapi.h"
#include "hdmichip/kernel_status_update.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"

#include <algorithm>
#include <cstdio>

AvEdidBuffer InEdid;
AvEdidBuffer OutEdid;

namespace {
constexpr int kNoSpa = 1;
constexpr unsigned kExtCount = 126, kExtStart = 128, kDataStart = 132, kLast = 255;
constexpr uint8_t kCeaTag = 0x02, kCeaRevision = 0x03;
constexpr uint8_t kVendorTag = 3;
constexpr uint32_t kHdmiOui = 0x000C03;
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

void dump(const AvEdidBuffer& e)
{
    for (unsigned row = 0; row < 16; ++row) {
        char line[16 * 3 + 1];
        for (unsigned i = 0; i < 16; ++i) snprintf(line + i * 3, 4, " %02X", unsigned{e[row * 16 + i]});
        AvUapiOuputDbgMsg("%s", line);
    }
}

bool has_header(const AvEdidBuffer& e) { return std::equal(std::begin(kHeader), std::end(kHeader), e.begin()); }
}  // namespace

int KfunFindCecSPAFromEdid(const AvEdidBuffer& e, uint8_t* pu8Spa)
{
    pu8Spa[0] = pu8Spa[1] = 0xFF;
    if (e[kExtCount] == 0 || e[kExtStart] != kCeaTag || e[kExtStart + 1] != kCeaRevision) return kNoSpa;
    // The data blocks end where the detailed timings start, and never past
    // the checksum.
    const unsigned end = e[kExtStart + 2] <= 3 ? kLast : std::min(kExtStart + e[kExtStart + 2], kLast);
    for (unsigned off = kDataStart; off < end;) {
        const unsigned tag = e[off] >> 5, len = e[off] & 0x1F;
        if (len == 0 || off + len >= end) return kNoSpa;
        if (tag == kVendorTag) {
            // Only the first vendor block counts; it needs its OUI and the address.
            const uint32_t oui = e[off + 1] | e[off + 2] << 8 | e[off + 3] << 16;
            if (len < 5 || oui != kHdmiOui) return kNoSpa;
            pu8Spa[0] = e[off + 4];
            pu8Spa[1] = e[off + 5];
            AvUapiOuputDbgMsg("SPA Found =%02x,%02x", unsigned{pu8Spa[0]}, unsigned{pu8Spa[1]});
            return static_cast<int>(off + 4);
        }
        off += len + 1;
    }
    return kNoSpa;
}

int KfunGenerateSourceSpa(AvPort*, uint8_t* pu8Spa, uint8_t u8Port)
{
    uint8_t n[4] = {static_cast<uint8_t>(pu8Spa[0] >> 4), static_cast<uint8_t>(pu8Spa[0] & 0xF),
                    static_cast<uint8_t>(pu8Spa[1] >> 4), static_cast<uint8_t>(pu8Spa[1] & 0xF)};
    const uint8_t p = u8Port & 0xF;
    if (n[3] != 0) return 0;
    if (n[2] == 0 && n[1] == 0) {
        if (n[0] == 0) n[0] = p;
        else n[1] = p;
    } else if (n[2] == 0) {
        n[2] = p;
    } else {
        n[3] = p;
    }
    pu8Spa[0] = static_cast<uint8_t>(n[0] << 4 | n[1]);
    pu8Spa[1] = static_cast<uint8_t>(n[2] << 4 | n[3]);
    return 0;
}

int AvEdidFuncCheckSum(AvEdidBuffer& e)
{
    for (unsigned block = 0; block < 2; ++block) {
        unsigned sum = 0;
        for (unsigned i = block * 128; i < block * 128 + 127; ++i) sum += e[i];
        e[block * 128 + 127] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    }
    return 0;
}

int KfunTxReadEdid(AvPort* pstTx, AvEdidBuffer& rEdid) { return g_stAvUapi.AvUapiTxReadEdid(pstTx, rEdid); }

int KfunRxWriteEdid(AvPort* pstRx, const AvEdidBuffer& rEdid, uint8_t u8Offset, uint8_t* pu8Spa)
{
    AvEdidImage image{};
    std::copy(rEdid.begin(), rEdid.end(), image.begin());
    g_stAvUapi.AvUapiRxWriteEdid(pstRx, image, DEFAULT_EDID_SIZE);
    if (u8Offset != kNoSpa) g_stAvUapi.AvUapiRxSetSpa(pstRx, u8Offset, pu8Spa);
    g_stAvUapi.AvUapiRxEnableInternalEdid(pstRx);
    return 0;
}

int AvEdidPortManage(AvPort* pstRx)
{
    InEdid.fill(0);
    OutEdid.fill(0);
    bool bFound = false;
    AvPort* leaf = nullptr;
    while (KfunFindVideoNextTxEnd(pstRx, leaf, &leaf) == 0) {
        const AvTxStatus* s = leaf->pstTxStatus;
        if (leaf->u32Index != 4 || s == nullptr || s->u32EdidState != AvEdidValid || s->u8DefaultEdid != 0) continue;
        // A failed re-read gives zeros: the receiver keeps the display it has.
        const int r = KfunTxReadEdid(leaf, InEdid);
        if ((r != 0 && r != -2) || !has_header(InEdid)) continue;
        if (InEdid[kExtCount] == 0) std::fill(InEdid.begin() + kExtStart, InEdid.end(), 0);
        OutEdid = InEdid;
        bFound = true;
    }
    if (pstRx->pstRxStatus != nullptr) pstRx->pstRxStatus->u32EdidState = AvEdidValid;
    if (!bFound) {
        AvUapiOuputDbgMsg("Rx %u Edid: no display EDID to pass on, kept", static_cast<unsigned>(pstRx->u32Index + 1));
        return 0;
    }
    // The memory holds two blocks: announcing more would send the SoC after
    // blocks that are not there.
    OutEdid[kExtCount] = std::min<uint8_t>(OutEdid[kExtCount], 1);
    AvEdidFuncCheckSum(OutEdid);
    uint8_t au8Spa[2];
    const int s32Offset = KfunFindCecSPAFromEdid(OutEdid, au8Spa);
    const uint32_t u32First = pstRx->pstDevice != nullptr && pstRx->pstDevice->pstFirstPort != nullptr
                                  ? pstRx->pstDevice->pstFirstPort->u32Index
                                  : 0;
    KfunGenerateSourceSpa(pstRx, au8Spa, static_cast<uint8_t>(pstRx->u32Index + 1 - u32First));
    AvUapiOuputDbgMsg("Rx %u Generated Edid Start: ", static_cast<unsigned>(pstRx->u32Index + 1));
    dump(OutEdid);
    KfunRxWriteEdid(pstRx, OutEdid, static_cast<uint8_t>(s32Offset), au8Spa);
    return 0;
}

int AvEdidPortAnalysis(AvPort* pstTx)
{
    if (pstTx->pstTxStatus == nullptr) return 0;
    KfunTxReadEdid(pstTx, InEdid);
    AvUapiOuputDbgMsg("Tx %d Read Edid Start: ", static_cast<int>(pstTx->u32Index) - 3);
    dump(InEdid);
    pstTx->pstTxStatus->u32CapabilityMask = 0xFFFFFFFFu;
    return 0;
}

int KfunCecUpdateFromEdid(AvPort* pstTx)
{
    AvTxStatus* s = pstTx->pstTxStatus;
    if (s == nullptr || s->u32EdidState == AvEdidValid) return 0;
    if (pstTx->u32Kind == AvKindHdmiTx) {
        const uint8_t u8DefaultBefore = s->u8DefaultEdid;
        const int r = KfunTxReadEdid(pstTx, InEdid);
        if (InEdid[6] != 0xFF || InEdid[7] != 0x00) {
            // The read's fifth failure has just chosen the default EDID: a
            // re-plug now would clear it again and start the count anew.
            if (r == -1 && u8DefaultBefore == 0 && s->u8DefaultEdid == 1) {
                KfunTxUseDefaultEdid(pstTx);
                return 0;
            }
            AvUapiOuputDbgMsg("Port %u: Edid Checksum Fail, Abort", static_cast<unsigned>(pstTx->u32Index));
            s->u32HpdState = 2;
            return -1;
        }
    }
    uint8_t au8Spa[2];
    const bool bFound = KfunFindCecSPAFromEdid(InEdid, au8Spa) != kNoSpa;
    s->u32SinkSpa = bFound ? static_cast<uint32_t>(au8Spa[0] << 8 | au8Spa[1]) : 0;
    s->u8HdmiMode = bFound && s->u32SinkSpa != 0 ? 1 : 0;
    AvUapiOuputDbgMsg("+++++Port(%u) set hdmi EDID(%u) mode(%u)", static_cast<unsigned>(pstTx->u32Index),
                      unsigned{InEdid[kExtCount]}, unsigned{s->u8HdmiMode});
    // The first EDID always counts as new, whatever its checksums.
    if (!s->u8EdidChecksumsStored || s->u8EdidBaseChecksum != InEdid[127] || s->u8EdidExtChecksum != InEdid[255]) {
        s->u8EdidChecksumsStored = 1;
        s->u8EdidBaseChecksum = InEdid[127];
        s->u8EdidExtChecksum = InEdid[255];
        AvHandleEvent(pstTx, AvEventNewEdid, 0, 0);
    }
    g_stAvUapi.AvUapiTxSetHdmiModeSupport(pstTx);
    g_stAvUapi.AvUapiTxSetFeatureSupport(pstTx);
    return 0;
}
