// Fuzz target: any 256 bytes as the EDID of the display on transmitter A.
// The physical address finder answers "none" or an offset whose two bytes
// lie inside the extension's data blocks; the pass-through writes the
// receiver an image whose checksums hold and which announces at most the
// one extension the memory has, with the finder's offset; the sink check
// picks HDMI only with an address. The driver below the stack is a
// recorder. Single-threaded.
#include "hdmichip/av_edid_manage.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {
AvEdidBuffer g_display;
AvEdidImage g_written;
int g_writes;
int g_spaOffset;

void quiet(const char*) {}

bool sums_to_zero(const uint8_t* b)
{
    unsigned s = 0;
    for (unsigned i = 0; i < 128; ++i) s += b[i];
    return (s & 0xFF) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_display.fill(0);
    std::copy(data, data + std::min(size, g_display.size()), g_display.begin());
    AvUapiSetDbgSink(quiet);

    uint8_t spa[2];
    const int off = KfunFindCecSPAFromEdid(g_display, spa);
    if (off != 1) {
        const unsigned end = g_display[130] <= 3 ? 255 : std::min(128u + g_display[130], 255u);
        if (off < 136 || static_cast<unsigned>(off) + 1 >= end) abort();
        if (spa[0] != g_display[off] || spa[1] != g_display[off + 1]) abort();
    } else if (spa[0] != 0xFF || spa[1] != 0xFF) {
        abort();
    }

    g_stAvUapi = AvUapiMapperDefaults();
    g_stAvUapi.AvUapiTxReadEdid = [](AvPort*, AvEdidBuffer& e) {
        e = g_display;
        return 0;
    };
    g_stAvUapi.AvUapiRxWriteEdid = [](AvPort*, const AvEdidImage& image, uint32_t) {
        g_written = image;
        ++g_writes;
        return 0;
    };
    g_stAvUapi.AvUapiRxSetSpa = [](AvPort*, uint8_t u8Offset, uint8_t*) {
        g_spaOffset = u8Offset;
        return 0;
    };
    g_stAvUapi.AvUapiRxEnableInternalEdid = [](AvPort*) { return 0; };
    g_stAvUapi.AvUapiTxSetHdmiModeSupport = [](AvPort*) { return 0; };
    g_stAvUapi.AvUapiTxSetFeatureSupport = [](AvPort*) { return 0; };

    AvDevice dev{};
    AvRxStatus rxs{};
    AvTxStatus txs{};
    AvPort rx{}, tx{};
    dev.pstFirstPort = &rx;
    rx.pstDevice = tx.pstDevice = &dev;
    rx.pstRxStatus = &rxs;
    rx.pstVideoTo = &tx;
    tx.pstVideoFrom = &rx;
    tx.u32Index = 4;
    tx.u32Kind = AvKindHdmiTx;
    tx.pstTxStatus = &txs;
    txs.u32EdidState = 5;
    g_writes = 0;
    g_spaOffset = 1;
    AvEdidPortManage(&rx);
    const bool bHeader = std::equal(Default_Edid_Block.begin(), Default_Edid_Block.begin() + 8, g_display.begin());
    if (g_writes != (bHeader ? 1 : 0) || rxs.u32EdidState != 5) abort();
    if (g_writes == 1) {
        if (!sums_to_zero(g_written.data()) || !sums_to_zero(g_written.data() + 128) || g_written[126] > 1) abort();
        AvEdidBuffer image;
        std::copy(g_written.begin(), g_written.begin() + 256, image.begin());
        uint8_t again[2];
        if (g_spaOffset != KfunFindCecSPAFromEdid(image, again)) abort();
    }

    txs = AvTxStatus{};
    KfunCecUpdateFromEdid(&tx);
    if (txs.u8HdmiMode == 1 && (off == 1 || (spa[0] == 0 && spa[1] == 0))) abort();
    return 0;
}
