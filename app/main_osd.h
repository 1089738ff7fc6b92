// The OSD and output supervision thread "osdThread": every 10 ms it turns the
// display settings into what the screen shows (the box's ID and name, the
// network block and status line over the idle picture), the picture's
// rotation, the HDMI output's TMDS on/off and the video mute and pause. It
// also sends pending I-frame requests and keeps g_bConnected on the display's
// hot plug. Only that thread runs the pass; it reads the settings unlocked.
#pragma once
#include <cstdint>

#include "hdmichip/av_main.h"
#include "modules/fb.h"

// The OSD text colours, ARGB 1555; osdfgcolor indexes them.
extern const uint16_t g_u16OsdBgColor[15];

// The outward calls of the pass: the real ones on the box, recording fakes in
// tests. Sleep is the clock seam's, so a test can act at a given moment of a
// wait.
struct MainOsdCalls {
    int (*HI_FB_SetTitle)(int32_t s32FbDev, const FbTitle* pstTitle);
    void (*GsvSetTmdsOpen)(uint32_t u32Port);
    void (*GsvSetTmdsClose)(uint32_t u32Port);
    void (*GsvGetTxVideoSinkMsg)(uint32_t u32Port, GsvTxSinkInfo* pstInfo);
    void (*Sleep)(uint32_t u32Ms);
};
MainOsdCalls MAIN_Osd_RealCalls();
// Replaces the table (before the thread starts, or between passes of a test).
void MAIN_Osd_SetCalls(const MainOsdCalls& stCalls);

// What the thread remembers between passes.
struct MainOsdMemory {
    int32_t s32OsdMode = -1;
    int32_t s32IdRx = 0;
    char azAlias[128] = {};
    int32_t s32FgColor = -1;
    uint32_t u32IdleShown = 0;
    uint32_t u32IntfSync = 28;
    uint32_t u32LinkStatus = 2;
    int32_t s32InfoOsdMode = -1;
    char azHostIP[32] = {};
    char azMask[32] = {};
    char azGateway[32] = {};
    char azRemoteHost[32] = {};
    bool bTimerOn = false;      // the 90-second ID timer
    uint64_t u64TimerStart = 0;
    int32_t s32Rotate = -1;     // applied rotation
    int32_t s32IdTx = -1;       // s32ID_TX last seen in state 5
    uint32_t bMute = 0;         // applied mute and pause
    uint32_t bPause = 0;
    uint32_t bOutputOpen = 1;   // the output is on after MAIN_Media_Start
    uint64_t u64SignalSeen = 0;
};

// Starts "osdThread". 0, or the error of the thread creation (printed).
int MAIN_Osd_Start();
// Ends the thread (tests and the host's shut-down; the box stops on g_bRun).
// Safe when not started.
int MAIN_Osd_Stop();
// The thread's body: opens the framebuffer, passes every 10 ms while g_bRun.
void MAIN_Osd_Thread();
// The thread's start: the memory at its initial values, the signal seen now.
void MAIN_Osd_Begin(MainOsdMemory* pstMem);
// One pass: OSD, rotation, output on/off, mute and pause, I-frame, hot plug.
void MAIN_Osd_Pass(MainOsdMemory* pstMem);

int MAIN_Osd_Open(int32_t s32FbDev);
// Draws the ID block (show id not 0) and the info and status blocks (show
// info not 0) on a freshly started layer, then shows it. 0 or -1.
int MAIN_Show_Info(int s32ShowId, int s32ShowInfo);
int MAIN_Hide();
int MAIN_GetHdmiStatus();
// Asks the remote host's web endpoint for its HDCP state over a "PVT"
// request; only while connected. 0 with both filled, or -1.
int MAIN_get_hdcp_state(int* ps32State, int* ps32Mode);
// The 18-byte "PVT" HDCP request (checksum in the last byte) and the parse of
// an answer text holding "hex(...)" with 18 values of at most 0xFF each.
void MAIN_Osd_HdcpRequest(uint8_t au8Req[18]);
int MAIN_Osd_ParseHex18(const char* pText, uint8_t au8Out[18]);
