// The repeater chip as the core sees it: bring-up, the service thread
// "gsvstart", and the small calls the core's threads make (restart and HDCP
// requests, HDCP follow mode, the sink snapshot, TMDS on/off). Port 4 is
// transmitter A, port 5 transmitter B.
//
// Any thread. One stack lock serialises the core's calls with the service
// thread's passes: it is taken at these boundaries only (a call of the core,
// one port's steps of a pass, the routing update and the hot-plug read of
// the service cycle), never nested and never inside the driver. A call made
// before Gsv2002Init, or for a port without records, does nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "hdmichip/av_types.h"
#include "hdmichip/uapi.h"  // g_azDebugFile, which the core fills at start-up

// What GsvGetTxVideoSinkMsg copies out of a transmitter's records.
struct GsvTxSinkInfo {
    uint8_t u8HdmiMode;          // 1 the sink takes HDMI, 0 DVI
    uint8_t u8DeepColor;         // bits per pixel
    uint8_t u8ColorSpace;        // AVI Y
    uint8_t u8SinkHdcpVersion;   // 0 none, 1 HDCP 1.4, 2 HDCP 2.2
    uint16_t u16PixelFreq;       // MHz
    uint32_t u32HpdState;        // 1: a sink is connected
    uint8_t au8Vic[3];           // VIC and the two AVI bytes after it
    uint32_t u32SampleFreq;      // 0 32 kHz .. 6 192 kHz, 7 HBR, 8 from the stream
    uint32_t u32AudioLayout;
    uint32_t u32PacketType;
    uint32_t u32AudioCoding;     // 1 linear PCM, 255 compressed, else the InfoFrame's coding
    uint8_t au8TxBytes[5];       // the transmitter status bytes after the sink-HDMI byte
};

extern std::atomic<uint8_t> g_bGsvRestart;    // run passes until Rx and Tx A are stable again
extern std::atomic<uint8_t> g_bGsvHdcpStart;  // one extra pass per cycle until the HDCP logic clears it
extern std::atomic<uint8_t> g_bGsvStartFlag;
extern std::atomic<uint8_t> g_bGsvInitFlag;
extern AvDevice g_Gsv2K2Device;
extern AvPort g_Gsv2K2Ports[6];  // Rx, Tx A, Tx B, audio, scaler, colour

// The stack lock (see above).
std::mutex& GsvStackLock();
// Tests only: called by a core call that finds the stack lock held, just
// before it waits for it. Null on the box.
extern void (*g_pfnGsvStackWait)();

// 0, or -1 when the arena cannot hold a port's records (the stack stays
// down and Gsv2002Start refuses).
int Gsv2002Init();
// 0 started (or already running); -1 before Gsv2002Init; else the error of
// the thread creation.
int Gsv2002Start();
// Stops and joins "gsvstart" when it runs; 0.
int Gsv2002Stop();
void GsvSetSystemStart();
void GsvSetHdcpStart();
void GsvSetRemoteHdcpVersion(uint8_t u8Value);
// Ports 4 and 5: stores the mode (0/1 follow the source, 2 none, 3 HDCP 1.4,
// 4 HDCP 2.2) and recomputes the HDCP need; 0. Any other port: returned.
int GsvSetTxHdcpFollowMode(uint32_t u32Port, uint8_t u8Mode);
void GsvGetTxVideoSinkMsg(uint32_t u32Port, GsvTxSinkInfo* pstInfo);
void GsvSetTmdsOpen(uint32_t u32Port);
void GsvSetTmdsClose(uint32_t u32Port);

// No caller in the system.
uint8_t GsvGetRxSourceHdcpVersion(uint32_t u32Port);
uint8_t GsvGetRxInput5VStatus(uint32_t u32Port);
uint8_t GsvGetTxSinkHdcpVersion(uint32_t u32Port);
uint32_t GsvGetTxOutPutHpdStatus(uint32_t u32Port);
void GsvGetRxVideoSourceMsg(uint32_t u32Port, GsvTxSinkInfo* pstInfo);

// ---- The service cycle, one 100 ms round of "gsvstart".
// What a cycle reaches, so tests can script it; the real functions by default.
struct GsvCycleCalls {
    uint8_t (*TxHpdLevel)();     // transmitter A's hot-plug level, 0 or 1
    uint8_t (*PlugRxState)();    // the receiver's PlugRx state cell (0 without one)
    uint8_t (*PlugTxState)();    // transmitter A's PlugTx state cell
    int (*Update)();             // one scheduler pass
    int (*ConnectUpdate)(AvDevice* pstDevice);  // the routing update
};
extern GsvCycleCalls g_stGsvCycle;
GsvCycleCalls GsvCycleDefaults();
void GsvServiceCycle();

// Tests: every chip module back to its start state (the thread must be stopped).
void hdmichip_test_reset();
