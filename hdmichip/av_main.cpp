// The chip's face to the core: bring-up (main), the service thread
// "gsvstart", and the calls of the OSD and misc threads. Every call takes the
// stack lock at its boundary; passes take it per port themselves.
#include "hdmichip/av_main.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/av_irda_cmd.h"
#include "hdmichip/av_key_cmd.h"
#include "hdmichip/av_uart_cmd.h"
#include "hdmichip/bsp.h"
#include "hdmichip/gpio.h"
#include "hdmichip/gsv2k2.h"
#include "hdmichip/i2c.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi_function_mapper.h"
#include "platform/box_clock.h"
#include "platform/box_thread.h"

#include <cstdio>
#include <cstring>
#include <thread>

std::atomic<uint8_t> g_bGsvRestart{0};
std::atomic<uint8_t> g_bGsvHdcpStart{0};
std::atomic<uint8_t> g_bGsvStartFlag{0};
std::atomic<uint8_t> g_bGsvInitFlag{0};
AvDevice g_Gsv2K2Device;
AvPort g_Gsv2K2Ports[6];
void (*g_pfnGsvStackWait)() = nullptr;

namespace {
std::thread g_GsvThread;
std::mutex g_stack;
std::mutex g_startStop;  // Start and Stop from two threads see one thread handle

uint32_t g_u32Address = 0x1B000;  // 16-bit indexes, device 0xB0 (7-bit 0x58), page 0

constexpr uint8_t kPlugRxStable = 9;
constexpr uint8_t kPlugTxStable = 10;
constexpr uint32_t kCycleMs = 100;
constexpr uint32_t kHdcpPassDelayMs = 20;

// The six ports: (array slot, index, kind).
struct PortRow {
    uint16_t u16Index;
    uint32_t u32Kind;
};
constexpr PortRow kPorts[6] = {
    {0, AvKindHdmiRx}, {4, AvKindHdmiTx}, {5, AvKindHdmiTx}, {8, AvKindAudioOut}, {20, AvKindScaler}, {24, AvKindColor},
};

// State the service thread keeps between cycles.
uint8_t g_u8PrevLevel = 0;
uint8_t g_u8StableSeen = 1;

AvPort& rx() { return g_Gsv2K2Ports[0]; }

// The transmitter record of port 4 or 5, or null.
AvPort* tx_port(uint32_t u32Port)
{
    if (u32Port != 4 && u32Port != 5) return nullptr;
    AvPort* p = &g_Gsv2K2Ports[u32Port - 3];
    return p->pstTxStatus != nullptr ? p : nullptr;
}

// The stack lock for a call from another thread: one that finds the lock
// held tells the wait hook first.
std::unique_lock<std::mutex> core_lock()
{
    std::unique_lock<std::mutex> lock(g_stack, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (g_pfnGsvStackWait != nullptr) g_pfnGsvStackWait();
        lock.lock();
    }
    return lock;
}

// A field of the receiver's (port 0 only) or a transmitter's status record;
// 0 without one.
template <class T>
T rx_status(uint32_t u32Port, T AvRxStatus::*field)
{
    const auto lock = core_lock();
    return (u32Port == 0 && rx().pstRxStatus != nullptr) ? rx().pstRxStatus->*field : T{};
}
template <class T>
T tx_status(uint32_t u32Port, T AvTxStatus::*field)
{
    const auto lock = core_lock();
    AvPort* p = tx_port(u32Port);
    return p != nullptr ? p->pstTxStatus->*field : T{};
}

uint8_t cell(const uint8_t* p) { return p != nullptr ? *p : 0; }

uint8_t real_tx_level()
{
    uint8_t u8Level = 0;
    AvApiCheckTxHpdStatus(&g_Gsv2K2Ports[1], &u8Level);
    return u8Level;
}
uint8_t real_plugrx_state() { return cell(rx().pu8PlugRxState); }
uint8_t real_plugtx_state() { return cell(g_Gsv2K2Ports[1].pu8PlugTxState); }

void pass_and_route()
{
    g_stGsvCycle.Update();
    std::lock_guard<std::mutex> lock(g_stack);
    g_stGsvCycle.ConnectUpdate(&g_Gsv2K2Device);
}

void service_thread()
{
    while (g_bGsvStartFlag) GsvServiceCycle();
}

void fill_snapshot(const AvPort& p, GsvTxSinkInfo* pstInfo, bool bTx)
{
    GsvTxSinkInfo s{};
    if (bTx && p.pstTxStatus != nullptr) {
        const AvTxStatus& t = *p.pstTxStatus;
        s.u8HdmiMode = t.u8HdmiMode;
        s.u8SinkHdcpVersion = t.u8SinkHdcpVersion;
        s.u32HpdState = t.u32HpdState;
        const uint8_t au8Bytes[5] = {t.u8DriverByteA, t.u8VideoOk, t.u8DriverByteB, t.u8AudioEnable, t.u8DriverByteC};
        memcpy(s.au8TxBytes, au8Bytes, sizeof au8Bytes);
    }
    if (!bTx && p.pstRxStatus != nullptr) {
        s.u8HdmiMode = p.pstRxStatus->u8HdmiMode;
        s.u8SinkHdcpVersion = p.pstRxStatus->u8SourceHdcpVersion;
        s.u32HpdState = p.pstRxStatus->u32HpdState;
    }
    if (const AvVideoInfo* v = p.pstVideo) {
        s.u8DeepColor = static_cast<uint8_t>(v->u32DeepColor);
        s.u8ColorSpace = static_cast<uint8_t>(v->u32ColorSpace);
        s.u16PixelFreq = v->u16PixelClock;
        s.au8Vic[0] = static_cast<uint8_t>(v->u32Vic);
        s.au8Vic[1] = v->u8HsyncPolarity;
        s.au8Vic[2] = v->u8VsyncPolarity;
    }
    if (const AvAudioInfo* a = p.pstAudio) {
        s.u32SampleFreq = a->u32SampleRate;
        s.u32AudioLayout = a->u8Layout;
        s.u32PacketType = a->u32PacketType;
        s.u32AudioCoding = a->u32AudioType;
    }
    *pstInfo = s;
}
}  // namespace

GsvCycleCalls GsvCycleDefaults()
{
    return GsvCycleCalls{real_tx_level, real_plugrx_state, real_plugtx_state, AvApiUpdate, AvPortConnectUpdate};
}
GsvCycleCalls g_stGsvCycle = GsvCycleDefaults();

std::mutex& GsvStackLock() { return g_stack; }

int Gsv2002Init()
{
    {
        std::lock_guard<std::mutex> lock(g_stack);
        BspInit();
        GsvRstInit();
        AvApiInit();
        AvUapiHookBspFunctions(BspI2cRead, BspI2cWrite, BspUartSendByte, BspUartGetByte, BspGetMilliSecond,
                               BspGetKey, BspIrdaGetByte);
        AvKapiHookUserFunctions(ListenToKeyCommand, ListenToUartCommand, ListenToIrdaCommand);
        AvApiAddDevice(&g_Gsv2K2Device, 1, 0, &g_u32Address, &g_Gsv2K2Ports[0], nullptr);
        for (size_t i = 0; i < 6; ++i) {
            // Without its records a port cannot run: the stack stays down
            // and Gsv2002Start refuses.
            if (AvApiAddPort(&g_Gsv2K2Device, &g_Gsv2K2Ports[i], kPorts[i].u16Index, kPorts[i].u32Kind) != 0)
                return -1;
        }
        AvApiInitDevice(&g_Gsv2K2Device);
        AvApiPortStart();
        AvApiConnectPort(&g_Gsv2K2Ports[0], &g_Gsv2K2Ports[1], 2);
        AvApiConnectPort(&g_Gsv2K2Ports[0], &g_Gsv2K2Ports[2], 2);
        AvApiConnectPort(&g_Gsv2K2Ports[0], &g_Gsv2K2Ports[3], 1);
    }
    // A pass takes the lock per port.
    for (int i = 0; i < 6; ++i) AvApiUpdate();
    g_bGsvInitFlag = 1;
    return 0;
}

int Gsv2002Start()
{
    std::lock_guard<std::mutex> lock(g_startStop);
    if (!g_bGsvInitFlag) return -1;
    if (g_GsvThread.joinable()) return 0;
    // Set before the thread's first test of it.
    g_bGsvStartFlag = 1;
    int s32Ret = box_thread_start(g_GsvThread, "gsvstart", service_thread);
    if (s32Ret != 0) {
        g_bGsvStartFlag = 0;
        printf("pthread_create err! s32Ret=%#x\n", static_cast<unsigned>(s32Ret));
    }
    return s32Ret;
}

int Gsv2002Stop()
{
    // Never under the stack lock: the thread takes it to finish its cycle.
    std::lock_guard<std::mutex> lock(g_startStop);
    if (!g_GsvThread.joinable()) return 0;
    g_bGsvStartFlag = 0;
    box_thread_join(g_GsvThread);
    return 0;
}

void GsvSetSystemStart() { g_bGsvRestart = 1; }
void GsvSetHdcpStart() { g_bGsvHdcpStart = 1; }

void GsvSetRemoteHdcpVersion(uint8_t u8Value)
{
    const auto lock = core_lock();
    if (rx().pstRxHdcp != nullptr) rx().pstRxHdcp->u8NetworkSourceHdcp = u8Value;
}

int GsvSetTxHdcpFollowMode(uint32_t u32Port, uint8_t u8Mode)
{
    if (u32Port != 4 && u32Port != 5) return static_cast<int>(u32Port);
    const auto lock = core_lock();
    AvPort* p = tx_port(u32Port);
    if (p == nullptr || p->pstTxHdcp == nullptr) return 0;
    p->pstTxHdcp->u8FollowMode = u8Mode;
    AvHandleEvent(p, AvEventHdcpNeed, 0, 0);
    return 0;
}

void GsvGetTxVideoSinkMsg(uint32_t u32Port, GsvTxSinkInfo* pstInfo)
{
    if (pstInfo == nullptr) return;
    const auto lock = core_lock();
    if (AvPort* p = tx_port(u32Port)) fill_snapshot(*p, pstInfo, true);
}

void GsvSetTmdsOpen(uint32_t u32Port)
{
    const auto lock = core_lock();
    AvPort* p = tx_port(u32Port);
    if (p == nullptr || p->pstTxStatus->u8TmdsForcedOff == 0) return;
    p->pstTxStatus->u8TmdsForcedOff = 0;
    g_stAvUapi.AvUapiTxMuteTmds(p, 0);
    // Closing switched the ciphers off; a pass must bring them back before
    // protected content reaches the display unencrypted.
    if (p->pstTxHdcp != nullptr && p->pstTxHdcp->u32HdcpNeed != 0) g_bGsvHdcpStart = 1;
}

void GsvSetTmdsClose(uint32_t u32Port)
{
    const auto lock = core_lock();
    AvPort* p = tx_port(u32Port);
    if (p == nullptr || p->pstTxStatus->u8TmdsForcedOff == 1) return;
    p->pstTxStatus->u8TmdsForcedOff = 1;
    g_stAvUapi.AvUapiTxMuteTmds(p, 1);
}

uint8_t GsvGetRxSourceHdcpVersion(uint32_t u32Port) { return rx_status(u32Port, &AvRxStatus::u8SourceHdcpVersion); }
uint8_t GsvGetRxInput5VStatus(uint32_t u32Port) { return rx_status(u32Port, &AvRxStatus::u8Input5V); }
uint8_t GsvGetTxSinkHdcpVersion(uint32_t u32Port) { return tx_status(u32Port, &AvTxStatus::u8SinkHdcpVersion); }
uint32_t GsvGetTxOutPutHpdStatus(uint32_t u32Port) { return tx_status(u32Port, &AvTxStatus::u32HpdState); }

void GsvGetRxVideoSourceMsg(uint32_t u32Port, GsvTxSinkInfo* pstInfo)
{
    if (pstInfo == nullptr || u32Port != 0) return;
    const auto lock = core_lock();
    if (rx().pstRxStatus != nullptr) fill_snapshot(rx(), pstInfo, false);
}

// One cycle of "gsvstart". The restart rule, by what the cycle finds before
// any pass (stable = PlugRx Stable and PlugTx Stable on transmitter A):
//
//   stable-seen flag | both stable now | action                      | flag after
//   -----------------+-----------------+-----------------------------+-----------
//   0                | yes             | restart done, no pass       | 1
//   0                | no              | pass + routing, HDCP request| 0
//   1                | yes             | pass + routing, HDCP request| 1
//   1                | no              | pass + routing, HDCP request| 0
//
// So a restart ends only in the first cycle that finds both stable after a
// cycle that did not; while both stay stable the restart passes go on.
void GsvServiceCycle()
{
    uint8_t u8Level;
    {
        std::lock_guard<std::mutex> lock(g_stack);
        u8Level = g_stGsvCycle.TxHpdLevel() ? 1 : 0;
    }
    if (u8Level != g_u8PrevLevel) {
        if (u8Level == 1) {
            g_bGsvRestart = 1;
            g_bGsvHdcpStart = 1;
        } else {
            pass_and_route();
        }
    }
    if (u8Level == 1) {
        if (g_bGsvRestart) {
            bool bBoth;
            {
                std::lock_guard<std::mutex> lock(g_stack);
                bBoth = g_stGsvCycle.PlugRxState() == kPlugRxStable && g_stGsvCycle.PlugTxState() == kPlugTxStable;
            }
            if (!g_u8StableSeen && bBoth) {
                g_bGsvRestart = 0;
                g_u8StableSeen = 1;
            } else {
                g_u8StableSeen = bBoth ? 1 : 0;
                pass_and_route();
                g_bGsvHdcpStart = 1;
            }
        }
        if (g_bGsvHdcpStart) {
            box_sleep_ms(kHdcpPassDelayMs);
            pass_and_route();
        }
    }
    box_sleep_ms(kCycleMs);
    g_u8PrevLevel = u8Level;
}

void hdmichip_test_reset()
{
    Gsv2002Stop();
    g_bGsvRestart = g_bGsvHdcpStart = g_bGsvStartFlag = g_bGsvInitFlag = 0;
    g_Gsv2K2Device = AvDevice{};
    for (AvPort& p : g_Gsv2K2Ports) p = AvPort{};
    g_u8PrevLevel = 0;
    g_u8StableSeen = 1;
    g_stGsvCycle = GsvCycleDefaults();
    g_stAvUapi = AvUapiMapperDefaults();
    AvUapiTestReset();
    AvKapiTestReset();
    Gsv2k2TestReset();
    i2c_test_reset();
    AvEventHandlerTestReset();
}
