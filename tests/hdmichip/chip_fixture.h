// Fixtures of the chip stack's tests: a fresh box root with the chip stack
// and the simulated chip back at power-on, the board hooks in place (their
// banner kept off the console), test-made port records, and a recording
// table of driver operations that can also fill records.
#pragma once
#include "box_fixture.h"

#include "hdmichip/av_edid.h"
#include "hdmichip/av_event_handler.h"
#include "hdmichip/av_main.h"
#include "hdmichip/bsp.h"
#include "hdmichip/gsv2k2.h"
#include "hdmichip/gsv2k2_rx.h"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"
#include "platform/chip_sim.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

// Debug lines of the stack, caught instead of printed.
inline std::vector<std::string>& chip_dbg_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void chip_dbg_sink(const char* pMsg) { chip_dbg_lines().push_back(pMsg); }
// Events raised to the event policy, as "AvHandleEvent(Port4, 11, 0, 0)".
inline std::vector<std::string>& chip_event_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void chip_event_tap(AvPort* p, uint32_t u32Event)
{
    chip_event_lines().push_back("AvHandleEvent(Port" + std::to_string(p->u32Index) + ", " + std::to_string(u32Event) +
                                 ", 0, 0)");
}

class ChipTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        chip_dbg_lines().clear();
        chip_event_lines().clear();
        g_pfnAvEventTap = chip_event_tap;
        AvUapiSetDbgSink(chip_dbg_sink);
        AvUapiHookBspFunctions(BspI2cRead, BspI2cWrite, BspUartSendByte, BspUartGetByte, BspGetMilliSecond,
                               BspGetKey, BspIrdaGetByte);
        chip_dbg_lines().clear();
    }
};

// Records for the transmitter ports 4 and 5 and the receiver, as the port
// model would give them.
struct ChipTestRecords {
    AvTxStatus astTx[2]{};
    AvTxHdcp astTxHdcp[2]{};
    AvVideoInfo astVideo[3]{};
    AvAudioInfo astAudio[3]{};
    AvRxStatus stRx{};
    AvRxHdcp stRxHdcp{};

    void install()
    {
        g_Gsv2K2Ports[0].u32Index = 0;
        g_Gsv2K2Ports[0].pstRxStatus = &stRx;
        g_Gsv2K2Ports[0].pstRxHdcp = &stRxHdcp;
        g_Gsv2K2Ports[0].pstVideo = &astVideo[2];
        g_Gsv2K2Ports[0].pstAudio = &astAudio[2];
        for (int i = 0; i < 2; ++i) {
            AvPort& p = g_Gsv2K2Ports[1 + i];
            p.u32Index = 4u + static_cast<uint32_t>(i);
            p.u32Kind = AvKindHdmiTx;
            p.pstTxStatus = &astTx[i];
            p.pstTxHdcp = &astTxHdcp[i];
            p.pstVideo = &astVideo[i];
            p.pstAudio = &astAudio[i];
        }
    }
};

// A recording table of driver operations: each call is one line
// ("AvUapiTxMuteTmds(4,1)"); `fill` runs on the port of each call, so a test
// can make the driver's status appear in the records.
struct UapiRecorder {
    static std::vector<std::string>& calls()
    {
        static std::vector<std::string> v;
        return v;
    }
    static std::function<void(AvPort*)>& fill()
    {
        static std::function<void(AvPort*)> f;
        return f;
    }
    static void note(const std::string& line, AvPort* p)
    {
        calls().push_back(line);
        if (fill() && p != nullptr) fill()(p);
    }
    static void install()
    {
        calls().clear();
        fill() = nullptr;
        g_stAvUapi = AvUapiMapperDefaults();
        g_stAvUapi.AvUapiInitDevice = [](AvDevice*) {
            note("AvUapiInitDevice", nullptr);
            return 0;
        };
        g_stAvUapi.AvUapiTxMuteTmds = [](AvPort* p, uint8_t m) {
            note("AvUapiTxMuteTmds(" + std::to_string(p->u32Index) + "," + std::to_string(m) + ")", p);
            return 0;
        };
        g_stAvUapi.AvUapiConnectPort = [](AvPort* a, AvPort* b) {
            note("AvUapiConnectPort(" + std::to_string(a->u32Index) + "," + std::to_string(b->u32Index) + ")", a);
            return 0;
        };
#define CHIP_RECORD_PORT_CALL(N)                                     \
    g_stAvUapi.N = [](AvPort* p) {                                   \
        note(std::string(#N) + "(" + std::to_string(p->u32Index) + ")", p); \
        return 0;                                                    \
    };
        CHIP_RECORD_PORT_CALL(AvUapiRxGetStatus)
        CHIP_RECORD_PORT_CALL(AvUapiTxGetStatus)
        CHIP_RECORD_PORT_CALL(AvUapiTxGetHdcpVersion)
        CHIP_RECORD_PORT_CALL(AvUapiCheckVideoScaler)
        CHIP_RECORD_PORT_CALL(AvUapiCheckVideoColor)
        CHIP_RECORD_PORT_CALL(AvUapiCheckVideoGen)
#undef CHIP_RECORD_PORT_CALL
        g_stAvUapi.AvUapiCheckTxHpdStatus = [](AvPort* p, uint8_t* pu8Level) {
            note("AvUapiCheckTxHpdStatus(" + std::to_string(p->u32Index) + ")", p);
            *pu8Level = 0;
            return 0;
        };
    }
};

// A receiver port on the simulated chip, as the port model and routing give
// it: index 0, core A, its records, and the routed receiver of the driver's
// resource record.
struct RxRig {
    uint32_t u32Address = 0x1B000;
    AvInternalResource stRes{};
    AvDevice dev{1, 0, &u32Address, nullptr, &stRes};
    AvRxStatus stRx{};
    AvRxHdcp stHdcp{};
    AvVideoInfo stVideo{};
    AvAudioInfo stAudio{};
    AvPort port{};

    RxRig()
    {
        port.pstDevice = &dev;
        port.u32Kind = AvKindHdmiRx;
        port.u32Index = 0;
        port.au8CoreSel[0] = 0;
        port.pstRxStatus = &stRx;
        port.pstRxHdcp = &stHdcp;
        port.pstVideo = &stVideo;
        port.pstAudio = &stAudio;
        stRes.pstRoutedRx = &port;
    }
    // The SoC on, the hot plug raised and polled until the input is locked
    // and the equaliser done; the number of polls it took (0: never, within
    // the bound).
    int lock_up(int s32MaxPolls = 10)
    {
        ChipSimSource src = chip_sim_source();
        src.b5V = src.bSignal = true;
        chip_sim_set_source(src);
        Gsv2k2EnableRxHpa(&port);
        stRx.u32HpdState = 1;
        for (int i = 1; i <= s32MaxPolls; ++i) {
            AvUapiRxGetStatus(&port);
            if (stRx.u8InputLocked && stRx.u8EqDone) return i;
        }
        return 0;
    }
};

// Writes of the simulated chip's log, as (page, register, value) from a
// position on.
using ChipRow = std::tuple<uint8_t, uint8_t, uint8_t>;
inline std::vector<ChipRow> chip_rows(size_t from = 0, int page = -1)
{
    std::vector<ChipRow> v;
    const std::vector<ChipSimWrite> w = chip_sim_writes();
    for (size_t i = from; i < w.size(); ++i)
        if (page < 0 || w[i].u8Page == page) v.emplace_back(w[i].u8Page, w[i].u8Reg, w[i].u8Value);
    return v;
}

// The receiver and both transmitters on the simulated chip, as the port
// model, the routing and the PlugTx enter action give them: ports in the
// device's list, the receiver feeding both transmitters, core selects set.
struct TxRig {
    RxRig r;
    AvTxStatus astTx[2]{};
    AvTxHdcp astHdcp[2]{};
    AvVideoInfo astVideo[2]{};
    AvAudioInfo astAudio[2]{};
    AvPort tx[2]{};

    TxRig(const TxRig&) = delete;
    TxRig& operator=(const TxRig&) = delete;
    TxRig()
    {
        r.dev.pstFirstPort = &r.port;
        r.port.pstNext = &tx[0];
        r.port.pstVideoTo = &tx[0];
        for (int i = 0; i < 2; ++i) {
            AvPort& p = tx[i];
            p.pstDevice = &r.dev;
            p.u32Kind = AvKindHdmiTx;
            p.u32Index = 4u + static_cast<uint32_t>(i);
            p.pstTxStatus = &astTx[i];
            p.pstTxHdcp = &astHdcp[i];
            p.pstVideo = &astVideo[i];
            p.pstAudio = &astAudio[i];
            p.pstVideoFrom = &r.port;
            p.au8CoreSel[0] = 0xFF;
            AvUapiTxPortInit(&p);
        }
        tx[0].pstNext = &tx[1];
        tx[0].pstVideoNext = &tx[1];
    }
    AvPort* a() { return &tx[0]; }
    AvPort* b() { return &tx[1]; }
};

// A display as the simulated chip's transmitters see it: the default EDID
// (two blocks, checksums valid), HDCP 2.2, plugged in.
inline ChipSimDisplay chip_display(uint8_t u8Hdcp = 2)
{
    ChipSimDisplay d;
    d.bConnected = true;
    d.edid.assign(Default_Edid_Block.begin(), Default_Edid_Block.end());
    d.u8Hdcp = u8Hdcp;
    return d;
}

// Lines of the stack's debug output that start with the text.
inline size_t chip_dbg_count(const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& l : chip_dbg_lines()) n += l.rfind(prefix, 0) == 0;
    return n;
}

// edid-decode's view of an EDID image.
template <class Edid>
std::string edid_decode(const std::string& dir, const Edid& e, const char* opts)
{
    const std::string path = dir + "/edid.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(e.data()), static_cast<long>(e.size()));
    std::string out;
    FILE* p = popen(("edid-decode " + std::string(opts) + " " + path + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
