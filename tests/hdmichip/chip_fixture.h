// Fixtures of the chip stack's tests: a fresh box root with the chip stack
// and the simulated chip back at power-on, the board hooks in place (their
// banner kept off the console), test-made port records, and a recording
// table of driver operations that can also fill records.
#pragma once
#include "box_fixture.h"

#include "hdmichip/av_main.h"
#include "hdmichip/bsp.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"
#include "platform/chip_sim.h"

#include <functional>
#include <string>
#include <vector>

// Debug lines of the stack, caught instead of printed.
inline std::vector<std::string>& chip_dbg_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void chip_dbg_sink(const char* pMsg) { chip_dbg_lines().push_back(pMsg); }

class ChipTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        chip_dbg_lines().clear();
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
