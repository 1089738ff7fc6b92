// The OSD and output supervision thread "osdThread": OSD redraws on change,
// rotation, TMDS on/off with the output restart, video mute and pause, the
// I-frame requests and the display's hot plug. The pass runs on that thread
// only; the output restart shares the media rebuild lock with the stream
// thread's rebuilds.
#include "app/main_osd.h"

#include "app/main_media.h"
#include "app/main_rtspclient.h"
#include "app/main_server.h"
#include "app/main_stream.h"
#include "modules/HttpClient.h"
#include "platform/box_clock.h"
#include "platform/box_thread.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Polls the configuration and the stream state and acts on differences: MainOsdMemory holds what
// was last applied, and each step of a pass compares it with what is wanted now. Setting a
// remembered value back is how one step makes a later one act again, so these fields need not
// match the hardware state at that moment. The output step runs before mute and pause, because a
// reopened output loses both and hands on that its video is fresh. Drawing builds the whole layer
// anew from the current globals. The HDCP query stands apart from the pass: it sends one HTTP
// request to the remote host and parses the answer.
const uint16_t g_u16OsdBgColor[15] = {0xFFFF, 0xC210, 0x8000, 0xFC00, 0xC000, 0xFFE0, 0xC200, 0x83E0,
                                      0x8200, 0x83FF, 0x8210, 0x801F, 0x8010, 0xFC1F, 0xC010};

namespace {

constexpr int32_t kFb = 0;
constexpr uint32_t kTxPort = 4;                 // transmitter A, the port the box watches
constexpr uint64_t kIdShowMs = 90000;           // osdmode 2 shows the ID this long
constexpr uint32_t kPassMs = 10;
constexpr int kIframeWaitSteps = 30;            // x 100 ms for a fresh I-frame before a pause
constexpr uint32_t kStreamPlaying = 5;
// 17 bytes of content and one checksum byte, for the request and the answer alike.
constexpr size_t kPvtLen = 18;
constexpr int kHdcpTimeoutS = 2;

MainOsdCalls& calls()
{
    // Filled on first use, so no initialisation order between files matters. MAIN_Osd_SetCalls
    // overwrites it without a lock, so swap the table only while osdThread is not running.
    static MainOsdCalls s = MAIN_Osd_RealCalls();
    return s;
}

std::thread s_thread;
std::atomic<int> s_stop{0};

// One line of a block, formatted bounded: an alias of 127 characters after
// "Name: " is cut at the line's 128 codes, and the count is what was kept.
FbTextLine line(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
FbTextLine line(const char* pFormat, ...)
{
    char azText[FB_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, pFormat);
    vsnprintf(azText, sizeof azText, pFormat, ap);
    va_end(ap);
    FbTextLine l{};
    // Measured on the buffer, because vsnprintf returns the length the text would have had without
    // the cut. The codes after the count stay zero from the initialisation.
    l.s32Count = static_cast<int32_t>(strlen(azText));
    memcpy(l.au8Text, azText, static_cast<size_t>(l.s32Count));
    return l;
}

// A stored text of a fixed field, up to its first NUL or the field's end.
template <size_t N>
std::string field_text(const char (&az)[N])
{
    return std::string(az, strnlen(az, N));
}

// True once per change: the new text is remembered at once, so the next pass compares equal. The
// comparison ends at the first NUL, so leftover bytes behind a shorter text do not count as a
// change, and a field filled without a NUL is compared over its full N bytes.
template <size_t N, size_t M>
bool copy_changed(char (&azLast)[N], const char (&azNow)[M])
{
    static_assert(N == M, "the remembered copy has the field's size");
    if (strncmp(azLast, azNow, N) == 0) return false;
    memcpy(azLast, azNow, N);
    return true;
}

// osdfgcolor outside the table (negative values arrive as large unsigned
// numbers) draws in the first colour.
uint16_t text_colour()
{
    const uint32_t u32Index = g_stConfigAttr.stManual.u32OsdFgColor;
    return g_u16OsdBgColor[u32Index < 15 ? u32Index : 0];
}

int draw(const FbTitle& t)
{
    int s32Ret = calls().HI_FB_SetTitle(kFb, &t);
    if (s32Ret != 0) {
        printf("HI_FB_SetTitle failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

MainMediaAttr& media() { return g_stMainServerAttr.stMediaAttr; }

int request_iframe()
{
    return MAIN_Protocolclient_Iframe_get(&g_stMainServerAttr.stNetServer.stProtocolClient,
                                          &g_stMainServerAttr.stStreamTarget);
}

// ---- Pass steps -------------------------------------------------------------

void pass_osd(MainOsdMemory* m)
{
    // Collects every change into one redraw. Values of the network block are remembered even while
    // that block is off screen; nothing is lost by this, because the change of u32IdleShown that
    // brings the block up causes a redraw with the current values.
    const ManualAttr& c = g_stConfigAttr.stManual;
    MainServerAttr& s = g_stMainServerAttr;
    const MainNetConfig& net = s.stNetServer.stConifg;
    const int32_t s32OsdMode = static_cast<int32_t>(c.u32OsdMode);
    const int32_t s32InfoMode = static_cast<int32_t>(c.u32InfoOsdMode);
    const uint32_t u32Idle = s.u32IdleShown;
    const uint32_t u32Link = s.u32LinkStatus;
    const uint32_t u32Sync = s.stMediaAttr.stVoAttr.enIntfSync;
    bool bRedraw = false;

    if (s32OsdMode != m->s32OsdMode) {
        puts("osd mode change");
        // Only osdmode 2 times the ID out: leaving it ends the timer, so that
        // osdmode 1 keeps the ID.
        m->bTimerOn = s32OsdMode == 2;
        // Only a change of the mode restarts the 90 s. A new alias or colour redraws without
        // prolonging the ID, while leaving mode 2 and coming back shows it for the full time
        // again.
        m->u64TimerStart = box_now_ms();
        m->s32OsdMode = s32OsdMode;
        bRedraw = true;
    }
    if (c.s32ID_RX != m->s32IdRx) {
        m->s32IdRx = c.s32ID_RX;
        bRedraw = true;
    }
    bRedraw |= copy_changed(m->azAlias, g_stConfigAttr.azAlias);
    if (static_cast<int32_t>(c.u32OsdFgColor) != m->s32FgColor) {
        m->s32FgColor = static_cast<int32_t>(c.u32OsdFgColor);
        bRedraw = true;
    }
    if (u32Idle != m->u32IdleShown) {
        printf("osd show ip change bshowipinfo %d\n", static_cast<int>(u32Idle));
        m->u32IdleShown = u32Idle;
        bRedraw = true;
    }
    if (u32Sync != m->u32IntfSync) {
        printf("osd intf sync change %d\n", static_cast<int>(u32Sync));
        m->u32IntfSync = u32Sync;
        bRedraw = true;
    }
    // The network block is only on screen with the idle picture.
    const bool bIdle = u32Idle != 0;
    if (u32Link != m->u32LinkStatus) {
        if (bIdle) printf("osd stream osd change %d\n", static_cast<int>(u32Link));
        m->u32LinkStatus = u32Link;
        bRedraw |= bIdle;
    }
    if (s32InfoMode != m->s32InfoOsdMode) {
        if (bIdle) printf("osd s32InfoOsdMode change %d\n", s32InfoMode);
        m->s32InfoOsdMode = s32InfoMode;
        bRedraw |= bIdle;
    }
    // Three separate calls and no short-circuit, so that a new address, mask and gateway are all
    // remembered in this pass. Joined with ||, the later ones would be left over and redraw again
    // in the following passes.
    bool bLocal = copy_changed(m->azHostIP, net.azHostIP);
    bLocal |= copy_changed(m->azMask, net.azMask);
    bLocal |= copy_changed(m->azGateway, net.azGateway);
    if (bLocal && bIdle) puts("osd local ip change");
    bRedraw |= bLocal && bIdle;
    // copy_changed has to stand first in the condition: it updates the remembered host also while
    // idle picture or link is missing, so an old change is not reported later.
    if (copy_changed(m->azRemoteHost, s.azRemoteHost) && bIdle && u32Link != 0) {
        puts("osd remote ip change");
        bRedraw = true;
    }

    // The network block needs both the idle picture and infoosdmode. With osdmode 0 and this at 1,
    // the layer is drawn without the ID; with both at 0, it is hidden.
    const int s32Info = bIdle && s32InfoMode != 0 ? 1 : 0;
    if (bRedraw) {
        puts("osd change");
        if (s32OsdMode == 0 && (s32InfoMode == 0 || !bIdle)) {
            // The layer is hidden only when neither ID nor network block is wanted.
            MAIN_Hide();
        } else if (s32OsdMode == 2 && !m->bTimerOn) {
            puts("s32OsdMode 2,and time out");
            // Any redraw after the 90 s must leave the ID out. If the link changes 95 s after
            // osdmode 2 was set, the network block is refreshed and the ID does not come back.
            MAIN_Show_Info(0, s32Info);
        } else {
            printf("s32OsdMode %d\n", s32OsdMode);
            MAIN_Show_Info(s32OsdMode, s32Info);
        }
    }
    // Runs after the redraw, so a change in the same pass is drawn first and the ID is then taken
    // off. The network block stays if it is wanted.
    if (m->bTimerOn && box_now_ms() - m->u64TimerStart >= kIdShowMs) {
        MAIN_Show_Info(0, s32Info);
        m->bTimerOn = false;
    }
}

void pass_rotate(MainOsdMemory* m)
{
    if (g_bRotateReset) {
        printf("%s: Rotate is Reseted,need to set back\n", __func__);
        // Cleared before the mode is applied, so that a reset raised during the loop below is seen
        // in the next pass. The -1 then differs from the configured mode and makes the channels
        // take it again.
        g_bRotateReset = 0;
        m->s32Rotate = -1;
    }
    const uint32_t u32Rotate = g_stConfigAttr.stManual.u32RotateMode;
    if (static_cast<int32_t>(u32Rotate) == m->s32Rotate) return;
    const MainMediaAttr& p = media();
    for (int32_t s32Chn = 0; s32Chn < p.s32VpssChnCnt; ++s32Chn) {
        printf("set rotate grp %d chn %d mode %d\n", p.s32VpssGrp, s32Chn, static_cast<int>(u32Rotate));
        HI_Media_SetRotate(p.s32VpssGrp, s32Chn, u32Rotate);
    }
    // A value the wrapper refuses is not tried again every 10 ms.
    m->s32Rotate = static_cast<int32_t>(u32Rotate);
}

// The full output restart after the TMDS is reopened, under the rebuild
// lock so that it never interleaves with MAIN_Media_VO_Rebuild.
void restart_output()
{
    // The whole sequence is one unit under the lock, and the stop and start are done twice with
    // the same stVoAttr. The picture values are set after the last start, and the two VPSS groups
    // and the decoder channel follow at the end.
    MAIN_Media_RunLocked([] {
        MainMediaAttr& p = media();
        printf("%s: HI_Media_Vo_Stop\n", __func__);
        HI_Media_Vo_Stop(p.s32VoDev);
        calls().Sleep(10);
        HI_Media_Vo_ClearChn(p.s32VoDev, p.s32VoChn);
        printf("%s: HI_Media_Vo_Start\n", __func__);
        HI_Media_Vo_Start(p.s32VoDev, &p.stVoAttr);
        printf("%s: HI_Media_Vo_Stop\n", __func__);
        HI_Media_Vo_Stop(p.s32VoDev);
        printf("%s: HI_Media_Vo_Start\n", __func__);
        HI_Media_Vo_Start(p.s32VoDev, &p.stVoAttr);
        const OutAttr& o = g_stConfigAttr.stOutAttr;
        // A copy: the wrapper writes the mapped values back into it.
        MediaPictureAttr stPic{o.u32Luma, o.u32Contrast, o.u32Hue, o.u32Saturation};
        HI_Media_Vo_SetVideoCSC(p.s32VoDev, 0, &stPic);
        // Read back for the log line only; a difference from the values set is not acted on.
        MediaPictureAttr stGot{};
        HI_Media_Vo_GetVideoCSC(p.s32VoDev, &stGot);
        printf("%s: get csc %d %d %d %d\n", __func__, static_cast<int>(stGot.u32Luma),
               static_cast<int>(stGot.u32Contrast), static_cast<int>(stGot.u32Hue),
               static_cast<int>(stGot.u32Saturation));
        HI_Media_VPSS_ResetGrp(p.s32VpssGrp);
        HI_Media_VPSS_ResetGrp(MAIN_SNAP_VPSS_GRP);
        HI_Media_Vdec_ClearChn(p.s32VdecChn);
    });
}

// Returns true when the output was reopened (the video starts afresh).
bool pass_output(MainOsdMemory* m)
{
    // Decides in a fixed order. Without a signal and with a time-out set, only the time-out
    // counts, and u32VideoOutput is not looked at until the signal returns or the time-out becomes
    // 0. Otherwise the switch decides, and bOutputOpen makes each closing or opening happen once
    // and not every 10 ms.
    const ManualAttr& c = g_stConfigAttr.stManual;
    const uint32_t u32Timeout = g_stConfigAttr.stMisc.u32SignalTimeout;
    const uint64_t u64Now = box_now_ms();
    // In 64 bits: a hand-edited time-out of 71583 minutes passes 2^32 ms.
    if (!g_bHaveSignal && u32Timeout != 0) {
        // With a time-out of 5 the limit is 5 * 60000 = 300000 ms, and the first pass beyond it
        // closes the output. The count runs from the last pass that had a signal or no time-out.
        if (u64Now - m->u64SignalSeen > uint64_t{u32Timeout} * 60000u && m->bOutputOpen) {
            printf("3. signalopen %d videooutput %d\n", static_cast<int>(m->bOutputOpen),
                   static_cast<int>(c.u32VideoOutput));
            calls().GsvSetTmdsClose(kTxPort);
            m->bOutputOpen = 0;
        }
        return false;
    }
    m->u64SignalSeen = u64Now;
    if (c.u32VideoOutput == 0 && m->bOutputOpen) {
        printf("2. signalopen %d videooutput %d\n", static_cast<int>(m->bOutputOpen),
               static_cast<int>(c.u32VideoOutput));
        calls().GsvSetTmdsClose(kTxPort);
        m->bOutputOpen = 0;
        return false;
    }
    if (c.u32VideoOutput == 0 || m->bOutputOpen) return false;
    printf("1. signalopen %d videooutput %d\n", static_cast<int>(m->bOutputOpen), static_cast<int>(c.u32VideoOutput));
    // The transmitter is opened before the output restart. bOutputOpen is set only after both, and
    // pass_mute_pause, which needs it, runs later in the same pass.
    calls().GsvSetTmdsOpen(kTxPort);
    restart_output();
    if (c.bVideoMute == 1) {
        puts("set bVideoMute HI_FALSE,1");
        // The restart leaves a wanted mute unapplied. Remembering 0 against the wanted 1 makes
        // pass_mute_pause apply it again; the pause below works the same way.
        m->bMute = 0;
    }
    if (c.bVideoPause == 1) {
        puts("set bPauseChange HI_TRUE,1");
        m->bPause = 0;
    }
    m->bOutputOpen = 1;
    return true;
}

// Applies a changed mute. Muting stops the decoder's input, resets both VPSS groups and the
// decoder, and clears the output channel. Unmuting sets *pbFresh, so that a pause applied right
// after it waits for a new picture; muting leaves *pbFresh as the caller had it.
void apply_mute(MainOsdMemory* m, uint32_t bMute, uint32_t bPause, bool* pbFresh)
{
    MainMediaAttr& p = media();
    printf("[%s,%d]bVideoMute=%d\n", __func__, __LINE__, static_cast<int>(bMute));
    if (bMute == 1) {
        // The flag goes up before the decoder stops receiving and, in the other branch, comes down
        // only after it receives again, so it covers the whole gap.
        g_bVideoMute = 1;
        HI_Media_VDEC_StopRecvStream(p.s32VdecChn);
        printf("%s: reset grp 0 ret %x\n", __func__, static_cast<unsigned>(HI_Media_VPSS_ResetGrp(p.s32VpssGrp)));
        printf("%s: reset grp 1 ret %x\n", __func__,
               static_cast<unsigned>(HI_Media_VPSS_ResetGrp(MAIN_SNAP_VPSS_GRP)));
        HI_Media_Vdec_ResetChn(p.s32VdecChn);
        calls().Sleep(200);
        HI_Media_Vo_ClearChn(p.s32VoDev, p.s32VoChn);
    } else {
        HI_Media_VDEC_StartRecvStream(p.s32VdecChn);
        g_bVideoMute = 0;
        g_stMainServerAttr.u32WaitParamSet = 1;
        // The pause is applied again on the fresh video.
        if (bPause == 1) {
            // Example: pause is wanted and mute goes from 1 to 0. The remembered pause becomes 0
            // here, the caller then sees 1 against 0 and calls apply_pause with fresh set.
            m->bPause = 0;
            g_bVideoPause = 0;
            printf("[%s,%d]bVideoPause=%d\n", __func__, __LINE__, 0);
        }
        *pbFresh = true;
    }
    m->bMute = bMute;
}

// Runs on osdThread and sleeps there: with bFresh up to 30 * 100 ms for the I-frame and then 110
// ms more. OSD, rotation and hot plug are not served in that time. If no I-frame comes, the output
// is paused all the same.
void apply_pause(MainOsdMemory* m, uint32_t bPause, bool bFresh)
{
    MainMediaAttr& p = media();
    printf("[%s,%d]bVideoPause=%d\n", __func__, __LINE__, static_cast<int>(bPause));
    if (bPause == 1) {
        if (bFresh) {
            // Freeze a whole picture: wait (3 s at most) for a new I-frame.
            printf("bVideoOutputChangeOn,wait for new video on,g_bVideoOutput=%d,g_bVideoMute=%d,g_bVideoPause=%d\n",
                   static_cast<int>(g_stConfigAttr.stManual.u32VideoOutput), g_bVideoMute.load(),
                   g_bVideoPause.load());
            puts("bVideoOutputChangeOn,HI_Media_VoResume");
            // The output must run while waiting, or the pause would hold the old picture.
            HI_Media_VoResume(p.s32VoDev, p.s32VoChn);
            request_iframe();
            g_stMainServerAttr.u32WaitParamSet = 1;
            // 1 means waiting, and 2, set outside this thread, means the I-frame is there. It goes
            // back to 0 after the pause whether or not the frame came, so that no old answer meets
            // the next wait.
            g_pause_wait_new_I_frame = 1;
            for (int i = 0; i < kIframeWaitSteps; ++i) {
                if (g_pause_wait_new_I_frame == 2) {
                    printf("[%s]know get I frame\n", __func__);
                    break;
                }
                calls().Sleep(100);
            }
        }
        g_bVideoPause = 1;
        calls().Sleep(10);
        puts("HI_Media_VoPause");
        calls().Sleep(100);
        HI_Media_VoPause(p.s32VoDev, p.s32VoChn);
        g_pause_wait_new_I_frame = 0;
    } else {
        puts("HI_Media_VoResume");
        request_iframe();
        g_stMainServerAttr.u32WaitParamSet = 1;
        HI_Media_VoResume(p.s32VoDev, p.s32VoChn);
        calls().Sleep(10);
        g_bVideoPause = 0;
    }
    m->bPause = bPause;
}

void pass_mute_pause(MainOsdMemory* m, bool bFresh)
{
    if (g_stMainServerAttr.MainStreamState != kStreamPlaying || !m->bOutputOpen) {
        // Forgetting the transmitter ID makes the next playing pass take the ID as changed, so
        // mute and pause are settled anew after each interruption of the stream or the output.
        m->s32IdTx = -1;
        return;
    }
    const ManualAttr& c = g_stConfigAttr.stManual;
    const uint32_t bMute = c.bVideoMute;
    const uint32_t bPause = c.bVideoPause;
    if (c.s32ID_TX != m->s32IdTx) {
        printf("[%s]TX ID Change and MAIN_STATE_LOOP\n", __func__);
        // A new transmitter brings new video. A wanted mute or pause is remembered as 0 and so
        // applied again; one that is no longer wanted keeps its remembered 1 and is lifted by the
        // comparison at the end. With 0 on both sides nothing happens.
        m->s32IdTx = c.s32ID_TX;
        printf("g_stConfigAttr.stManual.bVideoMute %d,bVideoMute %d\n", static_cast<int>(bMute),
               static_cast<int>(m->bMute));
        if (bMute == 1) {
            puts("deal mute,2");
            m->bMute = 0;
        } else if (m->bMute == 1) {
            puts("deal mute,3");  // still counted as applied, so it is lifted
        }
        printf("g_stConfigAttr.stManual.bVideoPause %d,bVideoPause %d\n", static_cast<int>(bPause),
               static_cast<int>(m->bPause));
        if (bPause == 1) {
            puts("deal pause,2");
            g_bVideoPause = 0;
            m->bPause = 0;
        } else if (m->bPause == 1) {
            puts("deal pause,3");
        }
        bFresh = true;
    }
    // Mute goes first, because unmuting can reset the remembered pause and set bFresh for the next
    // line. A pause changed while muted stays different from the remembered value and is carried
    // out in the pass that unmutes.
    if (bMute != m->bMute) apply_mute(m, bMute, bPause, &bFresh);
    if (bPause != m->bPause && bMute == 0) apply_pause(m, bPause, bFresh);
}

}  // namespace

MainOsdCalls MAIN_Osd_RealCalls()
{
    // The entries are matched by position, so their order must follow the members of MainOsdCalls.
    return MainOsdCalls{HI_FB_SetTitle, GsvSetTmdsOpen, GsvSetTmdsClose, GsvGetTxVideoSinkMsg, box_sleep_ms};
}

void MAIN_Osd_SetCalls(const MainOsdCalls& stCalls) { calls() = stCalls; }

// ---- Drawing ------------------------------------------------------------------

int MAIN_Osd_Open(int32_t s32FbDev)
{
    int s32Ret = HI_FB_Open(s32FbDev);
    if (s32Ret != 0) {
        printf("HI_FB_Start failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

// Builds the layer anew on each call: open, stop, start at the current size, titles, show. A
// failed stop is only printed; after any other failure it returns -1 without the steps that
// follow. s32ShowId is tested only for non-zero, so osdmode 1 and 2 draw the same ID block.
int MAIN_Show_Info(int s32ShowId, int s32ShowInfo)
{
    const MainServerAttr& s = g_stMainServerAttr;
    int32_t s32W = 0, s32H = 0;
    MAIN_Media_GetHW(&s.stMediaAttr, &s32W, &s32H);
    // Rounded down to a multiple of 16: 1366 becomes 85 * 16 = 1360. The layer is started with
    // this width, and the titles are placed by it.
    s32W = s32W / 16 * 16;
    printf("s32W %d s32H %d\n", s32W, s32H);
    // A failed start closed the device: open it again, so that one passing
    // failure does not end the OSD until the next boot.
    if (MAIN_Osd_Open(kFb) != 0) return -1;
    int s32Ret = HI_FB_Stop(kFb);
    if (s32Ret != 0) printf("HI_FB_Stop failed with %#x!\n", static_cast<unsigned>(s32Ret));
    if ((s32Ret = HI_FB_Start(kFb, static_cast<uint32_t>(s32W), static_cast<uint32_t>(s32H))) != 0) {
        printf("HI_FB_Start failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    const uint32_t W = static_cast<uint32_t>(s32W), H = static_cast<uint32_t>(s32H);
    const uint16_t u16Colour = text_colour();
    const std::string alias = field_text(g_stConfigAttr.azAlias);
    if (s32ShowId != 0) {
        const bool bLarge = W >= 1024;
        // The title carries a pointer to these lines, so the array must live until draw has
        // returned.
        const FbTextLine lines[2] = {line("  ID: %03d", g_stConfigAttr.stManual.s32ID_RX),
                                     line("Name: %s", alias.c_str())};
        const FbTitle t{0, 0, bLarge ? 200u : 100u, bLarge ? 64u : 34u, u16Colour, 0, 64, 2, lines};
        if (draw(t) != 0) return -1;
    }
    if (s32ShowInfo != 0) {
        const bool bLink = s.u32LinkStatus != 0;
        // Without a link the stored host and group may still be those of an earlier one, so both
        // read "Unknown".
        const std::string remote = bLink ? field_text(s.azRemoteHost) : "Unknown";
        const std::string mcast = bLink ? field_text(s.stStreamInfo.stream[0].rtspmip) : "Unknown";
        const FbTextLine info[5] = {line("Fw: V%s", field_text(s.stDeviceInfo.azVersion).c_str()),
                                    line("Local IP: %s", field_text(s.stNetServer.stConifg.azHostIP).c_str()),
                                    line("Remote IP: %s", remote.c_str()), line("Multicast IP: %s", mcast.c_str()),
                                    line("Name: %s", alias.c_str())};
        // Integer division comes first: at 1920 x 1080 this gives 1280 and 900, and the status
        // line below gets 320 and 948.
        if (draw(FbTitle{W / 3 * 2, H / 6 * 5, 230, 90, u16Colour, 0, 16, 5, info}) != 0) return -1;
        const FbTextLine status =
            line("%s", bLink ? "Waiting for video source - standby" : "Trying to find the encoder...");
        if (draw(FbTitle{W / 6, H / 6 * 5 + 48, 280, 40, u16Colour, 0, 16, 1, &status}) != 0) return -1;
    }
    if ((s32Ret = HI_FB_Show(kFb)) != 0) {
        printf("HI_FB_Show failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

int MAIN_Hide()
{
    // A layer never started (osdmode 0 from the start) has nothing to hide.
    if (!g_stFbDevInfo[kFb].bStart) return 0;
    int s32Ret = HI_FB_Hide(kFb);
    if (s32Ret != 0) {
        printf("HI_FB_Hide failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if ((s32Ret = HI_FB_Stop(kFb)) != 0) {
        printf("HI_FB_Stop failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

// The state as of the last pass, at most one pass old while the thread runs; it does not ask the
// transmitter itself.
int MAIN_GetHdmiStatus() { return g_bConnected; }

// ---- HDCP state of the remote host ---------------------------------------------

void MAIN_Osd_HdcpRequest(uint8_t au8Req[18])
{
    memset(au8Req, 0, kPvtLen);
    au8Req[0] = 'P';
    au8Req[1] = 'V';
    au8Req[2] = 'T';
    au8Req[3] = 0xD5;
    au8Req[4] = 0xF2;
    unsigned u32Sum = 0;
    // Sums the first 17 bytes; the unused ones are zero. 0x50 + 0x56 + 0x54 + 0xD5 + 0xF2 = 0x2C1,
    // so the last byte becomes 0xC1.
    for (size_t i = 0; i + 1 < kPvtLen; ++i) u32Sum += au8Req[i];
    au8Req[kPvtLen - 1] = static_cast<uint8_t>(u32Sum & 0xFF);
}

// Takes exactly 18 hexadecimal numbers after "hex(", with a comma between them and a closing
// bracket after the last. pText must end with a NUL. On -1 the first bytes of au8Out may already
// be overwritten, so use it only after 0.
int MAIN_Osd_ParseHex18(const char* pText, uint8_t au8Out[18])
{
    const char* p = pText != nullptr ? strstr(pText, "hex(") : nullptr;
    if (p == nullptr) return -1;
    p += 4;
    for (size_t i = 0; i < kPvtLen; ++i) {
        // strtoul alone would skip spaces and accept a sign; demanding a digit first refuses both,
        // and an empty entry as well.
        if (!isxdigit(static_cast<unsigned char>(*p))) return -1;
        char* pEnd = nullptr;
        errno = 0;
        const unsigned long v = strtoul(p, &pEnd, 16);
        // "ff" is the largest entry; "100" gives 256 and is refused instead of being cut to 0.
        if (errno != 0 || v > 0xFF) return -1;
        au8Out[i] = static_cast<uint8_t>(v);
        p = pEnd;
        if (*p != (i + 1 < kPvtLen ? ',' : ')')) return -1;
        ++p;
    }
    return 0;
}

namespace {

// The Content-Length of a header block, or -1 without one.
int32_t content_length(const std::string& headers)
{
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it. The first header is found too, since the status line before it ends
    // with a line break.
    static const char kName[] = "\r\nContent-Length:";
    for (size_t at = 0; at + sizeof kName - 1 <= headers.size(); ++at) {
        if (strncasecmp(headers.c_str() + at, kName, sizeof kName - 1) != 0) continue;
        const long v = strtol(headers.c_str() + at + sizeof kName - 1, nullptr, 10);
        return v >= 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
    }
    return -1;
}

// One whole answer into pBuf (terminated): receives until the header block
// and the body its Content-Length announces are in (without one, until the
// peer closes), the buffer is full or the time-out has passed. The body's
// offset, or -1 when no complete header block came.
int32_t recv_answer(int s32Sock, char* pBuf, int32_t s32Size)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHdcpTimeoutS);
    int32_t s32Len = 0, s32Body = -1, s32Need = -1;
    pBuf[0] = '\0';
    // One byte is kept for the NUL, so a buffer of 1024 holds at most 1023 received bytes. The
    // time is checked only between two receives, and each receive is given the full time-out
    // itself.
    while (s32Len + 1 < s32Size && std::chrono::steady_clock::now() < end) {
        const int n = Http_Recv(s32Sock, pBuf + s32Len, s32Size - 1 - s32Len, kHdcpTimeoutS);
        // Close, error and time-out end the loop alike. If the headers were in, the offset is
        // still returned, and the caller's parser has to refuse a body that was cut short.
        if (n <= 0) break;
        s32Len += n;
        pBuf[s32Len] = '\0';
        if (s32Body < 0) {
            // Searched from the start of the buffer each time, because the blank line may be split
            // over two receives.
            const char* pEnd = strstr(pBuf, "\r\n\r\n");
            if (pEnd == nullptr) continue;
            s32Body = static_cast<int32_t>(pEnd + 4 - pBuf);
            s32Need = content_length(std::string(pBuf, static_cast<size_t>(s32Body)));
        }
        // With the body at offset 120 and an announced length of 60, it stops once 180 bytes are
        // in.
        if (s32Need >= 0 && s32Len - s32Body >= s32Need) break;
    }
    return s32Body;
}

}  // namespace

// Blocks the calling thread for the connect, the send and the receive. The two results are written
// only when 0 is returned; otherwise they keep the caller's values.
int MAIN_get_hdcp_state(int* ps32State, int* ps32Mode)
{
    if (ps32State == nullptr || ps32Mode == nullptr) return -1;
    if (g_stMainServerAttr.u32Connected == 0) return -1;
    uint8_t au8Req[kPvtLen];
    MAIN_Osd_HdcpRequest(au8Req);
    char azPath[160];
    // Gives hex(50,56,54,d5,f2,00, and so on up to c1): 24 characters, 18 pairs with 17 commas and
    // the bracket, 78 in all.
    snprintf(azPath, sizeof azPath,
             "/cgi-bin/submit?cmd=hex(%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,"
             "%02x,%02x)",
             au8Req[0], au8Req[1], au8Req[2], au8Req[3], au8Req[4], au8Req[5], au8Req[6], au8Req[7], au8Req[8],
             au8Req[9], au8Req[10], au8Req[11], au8Req[12], au8Req[13], au8Req[14], au8Req[15], au8Req[16],
             au8Req[17]);
    char azHost[sizeof g_stMainServerAttr.azRemoteHost + 1];
    snprintf(azHost, sizeof azHost, "%s", field_text(g_stMainServerAttr.azRemoteHost).c_str());
    const int s32Sock = Http_Connect(azHost, 80);
    if (s32Sock < 0) return -1;
    int s32Ret = -1;
    char azBuf[1024];
    // azBuf first holds the request and then the answer, so the send has to be finished before
    // recv_answer writes into it.
    const int s32Len = Http_Post(azBuf, sizeof azBuf, azPath, nullptr, 0);
    if (s32Len < 0 || Http_Send(s32Sock, azBuf, s32Len, kHdcpTimeoutS) != 0) {
        puts("Http_Send err!");
    } else {
        const int32_t s32Body = recv_answer(s32Sock, azBuf, static_cast<int32_t>(sizeof azBuf));
        uint8_t au8Ans[kPvtLen];
        if (s32Body < 0) {
            puts("Http_Recv err!");
        } else if (MAIN_Osd_ParseHex18(azBuf + s32Body, au8Ans) == 0 && memcmp(au8Ans, "PVT", 3) == 0 &&
                   au8Ans[3] == 0xD5 && au8Ans[4] == 0xF2) {
            *ps32State = au8Ans[5];
            *ps32Mode = au8Ans[6];
            printf("%s: hdcpstate %d, hdcpmode %d\n", __func__, *ps32State, *ps32Mode);
            s32Ret = 0;
        }
    }
    // Reached on every path after the connect, whether the exchange worked or not.
    close(s32Sock);
    return s32Ret;
}

// ---- The thread -------------------------------------------------------------------

void MAIN_Osd_Begin(MainOsdMemory* pstMem)
{
    *pstMem = MainOsdMemory{};
    // From the thread's start, not from 0: on a clock far from 0 the first
    // pass without a signal must not close the output at once.
    pstMem->u64SignalSeen = box_now_ms();
}

void MAIN_Osd_Pass(MainOsdMemory* pstMem)
{
    pass_osd(pstMem);
    pass_rotate(pstMem);
    const bool bFresh = pass_output(pstMem);
    pass_mute_pause(pstMem, bFresh);
    if (g_bgetIframe == 1) {
        // Cleared before the request goes out, so that one raised meanwhile is served in the next
        // pass and not wiped.
        g_bgetIframe = 0;
        request_iframe();
    }
    // Zeroed first: if the call leaves it untouched, the display counts as not connected.
    GsvTxSinkInfo stSink{};
    calls().GsvGetTxVideoSinkMsg(kTxPort, &stSink);
    g_bConnected = stSink.u32HpdState == 1 ? 1 : 0;
}

void MAIN_Osd_Thread()
{
    // The result is not needed here, because MAIN_Show_Info opens the device again before it
    // draws.
    MAIN_Osd_Open(kFb);
    MainOsdMemory stMem;
    MAIN_Osd_Begin(&stMem);
    while (g_bRun && !s_stop) {
        MAIN_Osd_Pass(&stMem);
        calls().Sleep(kPassMs);
    }
}

int MAIN_Osd_Start()
{
    // A thread whose loop has ended through g_bRun is still joinable, so MAIN_Osd_Stop has to run
    // before a new start takes effect. Assigning over a joinable std::thread would end the
    // program.
    if (s_thread.joinable()) return 0;
    s_stop = 0;
    int s32Ret = box_thread_start(s_thread, "osdThread", [] { MAIN_Osd_Thread(); });
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", static_cast<unsigned>(s32Ret));
    return s32Ret;
}

int MAIN_Osd_Stop()
{
    s_stop = 1;
    // Waits for the running pass to finish, which can take over 3 s while apply_pause waits for an
    // I-frame. The flag is cleared only after the join, or the loop could miss it and go on.
    box_thread_join(s_thread);
    s_stop = 0;
    return 0;
}
