// Registration of the core's control-protocol callbacks and the settings
// callbacks themselves. Start and stop run on the start-up / shut-down
// thread; the callbacks run on "protocolServer", one request at a time. Plain
// settings are single words written without a lock; the matrix and
// video-wall fields are read under the matrix mutex, the network block under
// g_mutex_lock (the DHCP lease handler writes it).
#include "app/main_protocol.h"

#include "app/Config.h"
#include "app/main_matrix.h"
#include "app/main_media.h"
#include "app/main_net.h"
#include "app/main_panel.h"
#include "app/main_server.h"
#include "app/main_services.h"
#include "app/main_tunnel.h"
#include "hdmichip/av_edid.h"
#include "modules/Dhcpclient.h"
#include "modules/Media.h"
#include "modules/image.h"
#include "modules/lcd.h"
#include "modules/led.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "protocol/Protocolserver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Stores a setting and arms the timed save.
int store(uint32_t& u32Field, int s32Value)
{
    // No range check is made here. A negative value wraps to a large unsigned one, so -1 is kept
    // as 4294967295, and get() casts it back to -1 for the reply.
    u32Field = static_cast<uint32_t>(s32Value);
    // Arming comes after the write, so the delayed save finds the new value in the field.
    MAIN_CONFIG_Update();
    return 0;
}

// Reduces any non-zero request to 1, so 5 and -1 both store 1. Use it for fields that other code
// may compare with 1, and store() for those that carry a real number.
int store_flag(uint32_t& u32Field, int s32Value) { return store(u32Field, s32Value != 0 ? 1 : 0); }

// Counterpart of store() for the getters. A null target gives -1 and nothing is written.
int get(int* ps32Out, uint32_t u32Value)
{
    // The getters pass their pointer on unchecked, so this test covers all of them.
    if (ps32Out == nullptr) return -1;
    *ps32Out = static_cast<int>(u32Value);
    return 0;
}

// A picture value of the output: 0..100.
uint32_t picture_value(int s32Value) { return static_cast<uint32_t>(std::min(std::max(s32Value, 0), 100)); }

}  // namespace

// ---- Shared setting changes --------------------------------------------------

void MAIN_Media_ChooseOutput(uint32_t u32Videoformat, bool bAlways)
{
    MainServerAttr& m = g_stMainServerAttr;
    uint32_t u32Wanted;
    // Format code 0 means "follow the source". Any other code is a fixed choice that has to be
    // mapped to the output's own timing index first.
    if (u32Videoformat != 0) {
        u32Wanted = Main_OUTPUT_SCALE_MEDIA_MAP(u32Videoformat);
    } else {
        // Following the source needs a synchronised stream to follow.
        if (m.stSyncInfo.u32Async == 0) return;
        // The detected input format is already in the numbering of enIntfSync, so it is used
        // without the map.
        u32Wanted = m.stSyncInfo.u32InputFormat;
    }
    // Setting the same format twice leaves the running output alone, because a rebuild happens
    // only when the timing differs. bAlways forces one even for an unchanged timing.
    if (bAlways || u32Wanted != m.stMediaAttr.stVoAttr.enIntfSync)
        MAIN_Media_VO_Rebuild(&m.stMediaAttr, u32Wanted);
}

// Turns the protocol's yes/no value into a transport code: 0 gives 3, and any other value gives 1.
// Main_Protocolserver_ongetDeviceinfo does the reverse when it reports the setting, so the two
// must be changed together.
void MAIN_Stream_SetTransport(int s32Protocol)
{
    // The stream client's transport codes: 1 RTP over UDP unicast, 3 multicast.
    MAIN_Stream_SetTransportType(s32Protocol != 0 ? 1 : 3);
}

// Saves the new transport and sends the stream state back to 1, so that the connection is made
// again with the new type. The setting has to be stored before the state changes, or a reconnect
// could still pick up the old type.
void MAIN_Stream_SetTransportType(int32_t s32Type)
{
    // Repeating the current type must not interrupt a running stream, so nothing is saved or
    // reset.
    if (s32Type == g_stConfigAttr.stMisc.s32TransportType) return;
    g_stConfigAttr.stMisc.s32TransportType = s32Type;
    MAIN_CONFIG_Update();
    MainServerAttr& m = g_stMainServerAttr;
    // The exchange reads the old state and writes 1 in one step. With a separate read and write,
    // another thread could change the state in between and the test below would judge a stale
    // value.
    uint32_t u32Was = m.MainStreamState.exchange(1);
    m.u32Connected = 0;
    // Just this one earlier state has its decoder and output channels cleared. From any other
    // state the reset of the state and the connected flag is enough.
    if (u32Was == 5) {
        HI_Media_Vdec_ClearChn(m.stMediaAttr.s32VdecChn);
        HI_Media_Vo_ClearChn(m.stMediaAttr.s32VoDev, m.stMediaAttr.s32VoChn);
    }
}

// Gives the display name of an output timing index. The table has no gaps, so its order must
// follow the index numbers exactly: a name inserted in the middle would shift all those after it.
const char* MAIN_OutputFormatName(uint32_t u32Index)
{
    static const char* const apNames[] = {
        "1920X1080P24", "1920X1080P25", "1920X1080P30", "1280X720P50",  "1280X720P60",  "1920X1080I50",
        "1920X1080I60", "1920X1080P50", "1920X1080P60", "720X576P50",   "720X480P60",   "640X480P60",
        "800x600P60",   "1024x768P60",  "1280x1024P60", "1366x768P60",  "1440x900P60",  "1280x800P60",
        "1680x1050P60", "1920x2160P30", "1600x1200P60", "1920x1200P60", "2560x1440P30",
    };
    // Stops the build when a name is added or removed without adapting the range check below,
    // which would otherwise let the lookup run past the table.
    static_assert(sizeof apNames / sizeof apNames[0] == 23, "indexes 4..26");
    // An unknown index yields a usable name instead of null, so callers can print the result
    // directly. The reply then looks the same as for index 12.
    if (u32Index < 4 || u32Index > 26) return "1920X1080P60";
    // Index 4 is entry 0, "1920X1080P24"; index 12 is entry 8, "1920X1080P60"; index 26 is entry
    // 22, the last one.
    return apNames[u32Index - 4];
}

// ---- Identity and device information -----------------------------------------

int Main_Protocolserver_ongetDeviceid(void* /*pUser*/, char azType[32], char azId[32], int* ps32Id)
{
    // Each output is optional: a null pointer skips that item and the call still succeeds.
    if (azType != nullptr) snprintf(azType, 32, "RX");
    // "%.31s" keeps at most 31 characters, which with the terminator fills the 32-byte buffer
    // exactly. The same limit is used for the other identity and address strings.
    if (azId != nullptr) snprintf(azId, 32, "%.31s", g_stConfigAttr.azDeviceId);
    if (ps32Id != nullptr) *ps32Id = g_stConfigAttr.stManual.s32ID_RX;
    return 0;
}

// Gathers the whole device record from the saved settings, the running state and some fixed
// values. Several settings without a getter of their own, such as the HDCP mode and the OSD
// colour, are read back through this record.
int Main_Protocolserver_ongetDeviceinfo(void* /*pUser*/, ProtocolDeviceInfo* p)
{
    if (p == nullptr) return -1;
    const ConfigAttr& c = g_stConfigAttr;
    const ManualAttr& man = c.stManual;
    MainServerAttr& m = g_stMainServerAttr;
    snprintf(p->deviceid, sizeof p->deviceid, "%.31s", c.azDeviceId);
    snprintf(p->alias, sizeof p->alias, "%.31s", c.azAlias);
    snprintf(p->chip, sizeof p->chip, "kt8100a_16m");
    p->id = man.s32ID_RX;
    snprintf(p->devtype, sizeof p->devtype, "decoder");
    // The connection flag travels as decimal text, not as a number, because the status field is a
    // string.
    snprintf(p->status, sizeof p->status, "%d", static_cast<int>(g_bConnected));
    snprintf(p->version, sizeof p->version, "%.31s", m.stDeviceInfo.azVersion);
    Main_get_uptime(p->up);
    p->reserved = 0;
    p->voltage = static_cast<int>(man.u32IrVoltage);
    p->lcd = static_cast<int>(man.u32LcdMode);
    p->led = static_cast<int>(man.u32LedMode);
    // The EDID and audio input fields carry no setting on this decoder, so they are always
    // answered with 0.
    p->edid = 0;
    p->audioinput = 0;
    {
        // Name and mode are read under one lock, so the reply cannot pair a video-wall source with
        // matrix mode when a routing change comes in between.
        std::lock_guard<std::mutex> lock(m.mtxStream);
        const bool bWall = c.stVideoWall.bValid != 0;
        // An active video wall takes precedence over the matrix: its source is the one reported,
        // and videomode becomes 1.
        snprintf(p->tx, sizeof p->tx, "%.31s", bWall ? c.stVideoWall.azId : c.azVideoMatrixId);
        p->videomode = bWall ? 1 : 0;
    }
    // This is the configured code, where 0 stands for following the source. The timing actually in
    // use is given by the decode parameters.
    p->scale = static_cast<int>(c.stOutAttr.u32Videoformat);
    p->rotate = static_cast<int>(man.u32RotateMode);
    p->button = static_cast<int>(man.u32Button);
    p->ir = static_cast<int>(man.u32Ir);
    p->osd = static_cast<int>(man.u32OsdMode);
    p->videooutput = static_cast<int>(man.u32VideoOutput);
    p->videomute = static_cast<int>(man.bVideoMute);
    p->videopause = static_cast<int>(man.bVideoPause);
    p->osp = static_cast<int>(c.stMisc.u32HdcpMode);
    p->stretch = static_cast<int>(c.stMisc.bStretchOn);
    // Transport type 3 is reported as 0 and every other type as 1, matching the values that
    // MAIN_Stream_SetTransport accepts.
    p->protocol = c.stMisc.s32TransportType == 3 ? 0 : 1;
    p->color = static_cast<int>(man.u32OsdFgColor);
    p->videolosttimeout = static_cast<int>(c.stMisc.u32SignalTimeout);
    p->osdmode = static_cast<int>(man.u32InfoOsdMode);
    return 0;
}

int Main_Protocolserver_ongetAlias(void* /*pUser*/, char azAlias[32])
{
    if (azAlias == nullptr) return -1;
    snprintf(azAlias, 32, "%.31s", g_stConfigAttr.azAlias);
    return 0;
}

int Main_Protocolserver_onsetAlias(void* /*pUser*/, const char* pName)
{
    if (pName == nullptr) return -1;
    // A longer name is cut to 31 characters without an error, so reading the alias back may give a
    // shorter text than was sent.
    snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "%.31s", pName);
    MAIN_CONFIG_Update();
    return 0;
}

// The name in the request is ignored. There is one alias, and removing it puts a fixed default in
// its place, so the field is not left empty.
int Main_Protocolserver_onremoveAlias(void* /*pUser*/, const char* /*pName*/)
{
    snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "TX1");
    MAIN_CONFIG_Update();
    return 0;
}

// ---- Mechanical setters and getters --------------------------------------------

int Main_Protocolserver_onsetHdcpMode(void*, int v) { return store(g_stConfigAttr.stMisc.u32HdcpMode, v); }
// This and the other one-line setters accept whatever number arrives and answer 0. Code that uses
// these fields has to cope with values it does not know.
int Main_Protocolserver_onsetOsd(void*, int v) { return store(g_stConfigAttr.stManual.u32OsdMode, v); }
int Main_Protocolserver_ongetOsd(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32OsdMode); }
int Main_Protocolserver_onsetInfoOsd(void*, int v) { return store(g_stConfigAttr.stManual.u32InfoOsdMode, v); }
int Main_Protocolserver_ongetInfoOsd(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32InfoOsdMode); }

int Main_Protocolserver_onsetId(void*, int v)
{
    printf("Main_Protocolserver_onsetId,s32Id=%d\n", v);
    // Valid IDs run from 1 to 762. Zero is refused here, while the permission setter below accepts
    // it. The old ID stays in force after a refusal.
    if (v < 1 || v > 762) {
        printf("Main_Protocolserver_onsetId,out of range\n");
        return -1;
    }
    g_stConfigAttr.stManual.s32ID_RX = v;
    MAIN_CONFIG_Update();
    return 0;
}

// The signed ID passes through the unsigned getter helper and back, which leaves the values 1 to
// 762 unchanged.
int Main_Protocolserver_ongetId(void*, int* p)
{
    return get(p, static_cast<uint32_t>(g_stConfigAttr.stManual.s32ID_RX));
}

int Main_Protocolserver_onsetScale(void*, int v)
{
    printf("Main_Protocolserver_onsetScale,s32Scale=%d\n", v);
    // The cast lets one comparison catch both ends: -1 becomes 4294967295 and fails just as 20
    // does. Codes 0 to 19 pass, with 0 meaning that the output follows the source.
    if (static_cast<uint32_t>(v) >= 20) {
        printf("Main_Protocolserver_onsetScale,out of range\n");
        return -1;
    }
    g_stConfigAttr.stOutAttr.u32Videoformat = static_cast<uint32_t>(v);
    // Applied at once, so the picture changes before the delayed save. With code 0 and no
    // synchronised stream the output keeps its present timing.
    MAIN_Media_ChooseOutput(static_cast<uint32_t>(v));
    MAIN_CONFIG_Update();
    return 0;
}

int Main_Protocolserver_onsetPermission(void*, int v)
{
    printf("Main_Protocolserver_onsetPermission,s32Permission=%d\n", v);
    // The same unsigned test as for the scale: 0 to 762 pass, and negative values are refused
    // along with those from 763 up.
    if (static_cast<uint32_t>(v) >= 763) {
        printf("Main_Protocolserver_onsetPermission,out of range\n");
        return -1;
    }
    return store(g_stConfigAttr.stManual.u32Permission, v);
}

int Main_Protocolserver_onsetRotate(void*, int v)
{
    // The OSD thread applies the rotation; it is saved with the next change.
    g_stConfigAttr.stManual.u32RotateMode = static_cast<uint32_t>(v);
    return 0;
}

int Main_Protocolserver_ongetRotate(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32RotateMode); }

int Main_Protocolserver_onsetStretch(void*, int v)
{
    printf("set stretch %d\n", v);
    return store_flag(g_stConfigAttr.stMisc.bStretchOn, v);
}

int Main_Protocolserver_ongetStretch(void*, int* p) { return get(p, g_stConfigAttr.stMisc.bStretchOn); }
int Main_Protocolserver_onsetIrVoltage(void*, int v) { return store(g_stConfigAttr.stManual.u32IrVoltage, v); }
int Main_Protocolserver_ongetIrVoltage(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32IrVoltage); }
int Main_Protocolserver_onsetDisplayMode(void*, int v) { return store(g_stConfigAttr.stManual.u32LcdMode, v); }
int Main_Protocolserver_ongetDisplayMode(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32LcdMode); }
// There is no matching getter in the callback table. The value is read back as videolosttimeout in
// the device record, just as the OSD colour is read back as color.
int Main_Protocolserver_onsetVideoLostTime(void*, int v) { return store(g_stConfigAttr.stMisc.u32SignalTimeout, v); }
int Main_Protocolserver_onsetOsdColor(void*, int v) { return store(g_stConfigAttr.stManual.u32OsdFgColor, v); }
int Main_Protocolserver_onsetPwrLedMode(void*, int v) { return store(g_stConfigAttr.stManual.u32LedMode, v); }
int Main_Protocolserver_ongetPwrLedMode(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32LedMode); }
int Main_Protocolserver_onsetButtonsMode(void*, int v) { return store(g_stConfigAttr.stManual.u32Button, v); }
int Main_Protocolserver_ongetButtonsMode(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32Button); }

int Main_Protocolserver_onsetIrMode(void*, int v)
{
    printf("set ir mode %d\n", v);
    return store(g_stConfigAttr.stManual.u32Ir, v);
}

int Main_Protocolserver_ongetIrMode(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32Ir); }

int Main_Protocolserver_onsetVideoOutput(void*, int v)
{
    printf("set video output %d\n", v);
    return store_flag(g_stConfigAttr.stManual.u32VideoOutput, v);
}

int Main_Protocolserver_ongetVideoOutput(void*, int* p) { return get(p, g_stConfigAttr.stManual.u32VideoOutput); }

int Main_Protocolserver_onsetVideoMute(void*, int v)
{
    printf("set video mute %d\n", v);
    return store_flag(g_stConfigAttr.stManual.bVideoMute, v);
}

int Main_Protocolserver_ongetVideoMute(void*, int* p) { return get(p, g_stConfigAttr.stManual.bVideoMute); }

int Main_Protocolserver_onsetVideoPause(void*, int v)
{
    printf("set video pause %d\n", v);
    return store_flag(g_stConfigAttr.stManual.bVideoPause, v);
}

int Main_Protocolserver_ongetVideoPause(void*, int* p) { return get(p, g_stConfigAttr.stManual.bVideoPause); }

int Main_Protocolserver_onsetVideoTransportProtocol(void*, int v)
{
    printf("%s %d\n", __func__, v);
    // The answer is 0 whether or not the transport really changed; a repeated value ends early
    // inside MAIN_Stream_SetTransportType.
    MAIN_Stream_SetTransport(v);
    return 0;
}

// A decoder has no encoder parameters: the query answers the zeroed record.
int Main_Protocolserver_ongetEncodeparams(void*, ProtocolEncodeParams*) { return 0; }
// Accepts the request and drops its contents, so a controller that sends the same set of commands
// to every device gets no error here.
int Main_Protocolserver_onsetEncodeparams(void*, ProtocolEncodeParams*) { return 0; }

// ---- Picture and output format --------------------------------------------------

int Main_Protocolserver_ongetDecodeparams(void*, ProtocolDecodeParams* p)
{
    if (p == nullptr) return -1;
    const OutAttr& o = g_stConfigAttr.stOutAttr;
    const ManualAttr& man = g_stConfigAttr.stManual;
    p->luma = static_cast<int>(o.u32Luma);
    p->contrast = static_cast<int>(o.u32Contrast);
    p->hue = static_cast<int>(o.u32Hue);
    p->saturation = static_cast<int>(o.u32Saturation);
    // The configured code and the timing in use are separate items: with videoformat 0 the text
    // below still names what the output is running now, for example "1920X1080P60 RGB444" for
    // index 12.
    p->videoformat = static_cast<int>(o.u32Videoformat);
    snprintf(p->videoresstatus, sizeof p->videoresstatus, "%s RGB444",
             MAIN_OutputFormatName(g_stMainServerAttr.stMediaAttr.stVoAttr.enIntfSync));
    // A fixed text; neither the stored HDCP mode nor the link state enters into it.
    snprintf(p->hdcpstatus, sizeof p->hdcpstatus, "NONE");
    p->osd = static_cast<int>(man.u32OsdMode);
    p->rotate = static_cast<int>(man.u32RotateMode);
    p->voltage = static_cast<int>(man.u32IrVoltage);
    p->lcd = static_cast<int>(man.u32LcdMode);
    p->led = static_cast<int>(man.u32LedMode);
    p->button = static_cast<int>(man.u32Button);
    p->ir = static_cast<int>(man.u32Ir);
    return 0;
}

// Takes over the four picture values and the output format, and applies them at once. The other
// members of the record, such as osd, rotate and ir, are filled in by the getter but not read
// here; they have their own setters.
int Main_Protocolserver_onsetDecodeparams(void*, ProtocolDecodeParams* p)
{
    if (p == nullptr) return -1;
    MainServerAttr& m = g_stMainServerAttr;
    OutAttr& o = g_stConfigAttr.stOutAttr;
    // Picture values outside 0..100 are limited from both sides.
    o.u32Luma = picture_value(p->luma);
    // Limited like the luma above: 130 is stored as 100 and -5 as 0, so the request is corrected
    // and not refused.
    o.u32Contrast = picture_value(p->contrast);
    o.u32Hue = picture_value(p->hue);
    o.u32Saturation = picture_value(p->saturation);
    // An unknown format falls back to 0, following the source: 25 is stored as 0.
    // Main_Protocolserver_onsetScale differs, as it refuses such a value and keeps the old one.
    o.u32Videoformat = p->videoformat >= 0 && p->videoformat < 20 ? static_cast<uint32_t>(p->videoformat) : 0;
    printf("u32Videoformat=%d\n", static_cast<int>(o.u32Videoformat));
    // The values are given by position, so their order must match the member order of
    // MediaPictureAttr.
    MediaPictureAttr stPic{o.u32Luma, o.u32Contrast, o.u32Hue, o.u32Saturation};
    HI_Media_Vo_SetVideoCSC(m.stMediaAttr.s32VoDev, m.stMediaAttr.s32VoChn, &stPic);
    MAIN_Media_ChooseOutput(o.u32Videoformat);
    // Applies only while the idle picture is showing. With a synchronised stream both marks are
    // left as they are.
    if (m.stSyncInfo.u32Async == 0 && g_bShow) {
        // No stream: the idle picture leaves the screen, as when one connects.
        g_bShow = 0;
        m.u32IdleShown = 0;
    }
    MAIN_CONFIG_Update();
    return 0;
}

// ---- Network -----------------------------------------------------------------------

int Main_Protocolserver_ongetNet(void*, ProtocolNetParams* p)
{
    if (p == nullptr) return -1;
    const MainNetServer& n = g_stMainServerAttr.stNetServer;
    // Read before the lock because it is not part of the network block that the lease handler
    // writes.
    p->hdcpserver = g_stConfigAttr.s32NetMode != 0 ? 1 : 0;
    // Held to the end of the function, so address, mask and gateway come from the same lease and
    // not from two.
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    // The protocol asks "static?", the reverse of the DHCP flag: enDHCP 1 is answered as 0,
    // anything else as 1.
    p->static_ = n.stDhcpAttr.enDHCP == 1 ? 0 : 1;
    snprintf(p->devaddr, sizeof p->devaddr, "%.31s", n.stConifg.azHostIP);
    snprintf(p->devnetmask, sizeof p->devnetmask, "%.31s", n.stConifg.azMask);
    snprintf(p->devgateway, sizeof p->devgateway, "%.31s", n.stConifg.azGateway);
    snprintf(p->devmac, sizeof p->devmac, "%.31s", n.stConifg.azMac);
    p->httpport = static_cast<int>(n.stConifg.u32HttpPort);
    return 0;
}

// Switches between a fixed address and DHCP. The running state is changed first and the saved
// choice last, so a failed check or switch returns before the DHCP setting is copied to the
// configuration.
int Main_Protocolserver_onsetNet(void*, ProtocolNetParams* p)
{
    if (p == nullptr) return -1;
    MainNetServer& n = g_stMainServerAttr.stNetServer;
    MainDhcpAttr& d = n.stDhcpAttr;
    char azIp[32], azMask[32], azGw[32];
    // Local copies, cut to 31 characters, so that the check, the comparison and the final call all
    // work on the same text.
    snprintf(azIp, sizeof azIp, "%.31s", p->devaddr);
    snprintf(azMask, sizeof azMask, "%.31s", p->devnetmask);
    snprintf(azGw, sizeof azGw, "%.31s", p->devgateway);
    if (p->static_ != 0) {
        // Nothing changes before the triple is known to be sound and the DHCP
        // client has let go of the interface.
        if (checkIPMASKGW(azIp, azMask, azGw) != 0) return -1;
        int s32Ret = MAIN_Dhcpclient_Switch(&d, 0);
        if (s32Ret != 0) {
            printf("MAIN_Dhcpclient_Switch failed with %#x!\n", s32Ret);
            return -1;
        }
        Dhcpclient_Exit(d.hDhcp);
        bool bNewAddr;
        {
            // The lock covers just the comparison, since the lease handler may be writing the
            // address. It is released before the interface is reconfigured.
            std::lock_guard<std::mutex> lock(g_mutex_lock);
            bNewAddr = strcmp(azIp, n.stConifg.azHostIP) != 0;
        }
        // Clearing bValid drops the serial, IR and KVM tunnels. With an unchanged address, for
        // instance when only the gateway differs, they are left connected.
        if (bNewAddr) {
            // The tunnels reconnect from the new address.
            g_stUartTcpClient.bValid = 0;
            g_stIrTcpClient.bValid = 0;
            g_stKvmTcpClient.bValid = 0;
        }
        MAIN_Net_SetStatic(azIp, azMask, azGw);
    } else {
        // Done only when the saved mode was static. If DHCP was already on, a repeated request
        // must not replace a leased address with the default.
        if (g_stConfigAttr.stNetAttr.enDHCP == 0) {
            // Until a lease comes, the link-local default.
            char azDef[32];
            getDefaultIp(azDef, g_stMainServerAttr.stDeviceInfo.azMac);
            MAIN_Net_SetStatic(azDef, "255.255.0.0", "169.254.100.1");
        }
        int s32Ret = MAIN_Dhcpclient_Switch(&d, 1);
        if (s32Ret != 0) {
            printf("MAIN_Dhcpclient_Switch failed with %#x!\n", s32Ret);
            return -1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        // Copies the flag from the running DHCP attributes, which both branches have gone through,
        // so the saved choice follows the running one.
        g_stConfigAttr.stNetAttr.enDHCP = d.enDHCP;
    }
    MAIN_CONFIG_Update();
    return 0;
}

// ---- Serial port -------------------------------------------------------------------

int Main_Protocolserver_ongetSerialparams(void*, ProtocolSerialParams* p)
{
    if (p == nullptr) return -1;
    p->baudrate = static_cast<int>(g_stConfigAttr.u32Baudrate);
    p->databits = static_cast<int>(g_stConfigAttr.u32Databits);
    // The protocol and the stored settings number the parities differently. Both directions must
    // go through the conversion pair, here and in the setter.
    p->parity = static_cast<int>(MAIN_Serial_ParityToProtocol(g_stConfigAttr.u32Parity));
    p->stopbits = static_cast<int>(g_stConfigAttr.u32Stopbits);
    return 0;
}

int Main_Protocolserver_onsetSerialparams(void*, ProtocolSerialParams* p)
{
    if (p == nullptr) return -1;
    printf("[%s]: serial->Baudrate=%d,serial->Databits=%d,serial->parity=%d,serial->StopBits=%d\n", __func__,
           p->baudrate, p->databits, p->parity, p->stopbits);
    // The merge decides whether anything has to be done. When it returns false, the port is not
    // reopened and no save is armed, and the request still succeeds.
    if (MAIN_Serial_MergeAttr(static_cast<uint32_t>(p->baudrate), static_cast<uint32_t>(p->databits),
                              MAIN_Serial_ParityFromProtocol(static_cast<uint32_t>(p->parity)),
                              static_cast<uint32_t>(p->stopbits))) {
        printf("[%s]update config and restart uart\n", __func__);
        // The serial tunnel's thread reopens the port with the new attributes.
        g_stUartTcpClient.bResetPending = 1;
        MAIN_CONFIG_Update();
    }
    return 0;
}

// ---- Firmware, EDID and device actions ---------------------------------------------

int Main_Protocolserver_onupdateFirmware(void*, ProtocolUpdateChunk* p)
{
    if (p == nullptr) return -1;
    // The chunk sits in the handler's buffer; its length comes from the sender.
    if (p->length < 0 || p->length > PROTOCOL_CHUNK_MAX || (p->length > 0 && p->data == nullptr)) {
        // The length is checked before the packet is built, because ImageRecv gets the pointer and
        // length as they are. An empty chunk may come with a null pointer.
        printf("%s: chunk length %d err!\n", __func__, p->length);
        return -1;
    }
    UpdatePacket_S stPacket;
    // Clears the members that are not set below, so the receiver does not see stack contents in
    // them.
    memset(&stPacket, 0, sizeof stPacket);
    stPacket.u16Magic = UPDATE_PACKET_MAGIC;
    // Chunks count from 1, and 0x8000 marks the end whatever the number of chunks. Count 1 is the
    // first with index 0, count 2 a middle one with index 1, and 0x8000 the last with index 32767.
    stPacket.u8Flag = p->count == 1 ? UPDATE_PACKET_FIRST : p->count == 0x8000 ? UPDATE_PACKET_LAST : UPDATE_PACKET_MIDDLE;
    stPacket.u16Index = static_cast<uint16_t>(p->count - 1);
    stPacket.u32Length = static_cast<uint32_t>(p->length);
    // Only the pointer is handed over; the bytes stay in the protocol handler's buffer.
    stPacket.pu8Data = p->data;
    int s32Ret = ImageRecv(&stPacket, MAIN_Exit_Pthread, 0);
    if (s32Ret != 0) {
        printf("ImageRecv failed with %#x!\n", s32Ret);
        return -1;
    }
    // Reached only after the last chunk was accepted; a failed ImageRecv has returned by then.
    if (p->count == 0x8000) MAIN_FPGA_RESET();
    return 0;
}

int Main_Protocolserver_ongetEdid(void*, unsigned char au8Edid[256])
{
    printf("Main_Protocolserver_ongetEdid\n");
    if (au8Edid == nullptr) return -1;
    // The display's EDID may be longer than what the protocol carries.
    uint8_t au8Read[MPI_HDMI_EDID_MAX];
    // Zeroed so that a read that delivers less than it announces leaves zeros and not stack
    // contents in the reply.
    memset(au8Read, 0, sizeof au8Read);
    uint32_t u32Len = 0;
    // A failed read and an empty EDID are treated alike: both lead to the built-in block, so the
    // caller gets 0 and a filled reply in either case.
    if (HI_Media_Vo_GetEdid(0, &u32Len, au8Read) == 0 && u32Len > 0) {
        // The copy is limited by what the display gave and by the reply's size. A 128-byte EDID
        // writes 128 bytes and leaves the rest of the caller's array as it was.
        memcpy(au8Edid, au8Read, std::min<uint32_t>(u32Len, DEFAULT_EDID_SIZE));
    } else {
        printf("HI_Media_Vo_GetEdid failed,use default\n");
        memcpy(au8Edid, Default_Edid_Block.data(), DEFAULT_EDID_SIZE);
    }
    return 0;
}

int Main_Protocolserver_onshowMe(void*)
{
    Led_Set_value(75);
    // Counts as user activity like a key press. It is set before the display event is posted, so
    // the display thread finds the flag when it handles the event.
    g_button_press_flag = 1;
    // Event 9 is LCD_EVENT_SHOWME.
    Lcd_Set_value(9, 0);
    return 0;
}

int Main_Protocolserver_onReboot(void*)
{
    // The FPGA is reset first, because nothing after a successful reboot call can be relied on to
    // run.
    MAIN_FPGA_RESET();
    WdtReboot();
    return 0;
}

// Runs to its end on the protocol thread, including the blinking, so no other request is handled
// meanwhile. A result of 0 means the reboot did not happen at once.
int Main_Protocolserver_onFactory(void*) { return MAIN_FACTORY_RESET(); }

// ---- Registration ------------------------------------------------------------------

ProtocolServerCallbacks MAIN_Protocolserver_table()
{
    // Value initialisation sets every entry to null, so a callback that is not assigned below
    // stays null instead of holding a random address.
    ProtocolServerCallbacks t{};
    t.ongetDeviceid = Main_Protocolserver_ongetDeviceid;
    t.ongetDeviceinfo = Main_Protocolserver_ongetDeviceinfo;
    t.ongetAlias = Main_Protocolserver_ongetAlias;
    t.onsetAlias = Main_Protocolserver_onsetAlias;
    t.onremoveAlias = Main_Protocolserver_onremoveAlias;
    t.onsetHdcpMode = Main_Protocolserver_onsetHdcpMode;
    t.onsetOsd = Main_Protocolserver_onsetOsd;
    t.ongetOsd = Main_Protocolserver_ongetOsd;
    t.onsetInfoOsd = Main_Protocolserver_onsetInfoOsd;
    t.ongetInfoOsd = Main_Protocolserver_ongetInfoOsd;
    t.onsetId = Main_Protocolserver_onsetId;
    t.ongetId = Main_Protocolserver_ongetId;
    t.onsetScale = Main_Protocolserver_onsetScale;
    t.onsetPermission = Main_Protocolserver_onsetPermission;
    t.onsetRotate = Main_Protocolserver_onsetRotate;
    t.ongetRotate = Main_Protocolserver_ongetRotate;
    t.onsetStretch = Main_Protocolserver_onsetStretch;
    t.ongetStretch = Main_Protocolserver_ongetStretch;
    t.onsetIrVoltage = Main_Protocolserver_onsetIrVoltage;
    t.ongetIrVoltage = Main_Protocolserver_ongetIrVoltage;
    t.onsetDisplayMode = Main_Protocolserver_onsetDisplayMode;
    t.ongetDisplayMode = Main_Protocolserver_ongetDisplayMode;
    t.onsetVideoLostTime = Main_Protocolserver_onsetVideoLostTime;
    t.onsetOsdColor = Main_Protocolserver_onsetOsdColor;
    t.onsetPwrLedMode = Main_Protocolserver_onsetPwrLedMode;
    t.ongetPwrLedMode = Main_Protocolserver_ongetPwrLedMode;
    t.onsetButtonsMode = Main_Protocolserver_onsetButtonsMode;
    t.ongetButtonsMode = Main_Protocolserver_ongetButtonsMode;
    t.onsetIrMode = Main_Protocolserver_onsetIrMode;
    t.ongetIrMode = Main_Protocolserver_ongetIrMode;
    t.onsetVideoOutput = Main_Protocolserver_onsetVideoOutput;
    t.ongetVideoOutput = Main_Protocolserver_ongetVideoOutput;
    t.onsetVideoMute = Main_Protocolserver_onsetVideoMute;
    t.ongetVideoMute = Main_Protocolserver_ongetVideoMute;
    t.onsetVideoPause = Main_Protocolserver_onsetVideoPause;
    t.ongetVideoPause = Main_Protocolserver_ongetVideoPause;
    t.onsetVideoTransportProtocol = Main_Protocolserver_onsetVideoTransportProtocol;
    t.ongetEncodeparams = Main_Protocolserver_ongetEncodeparams;
    t.onsetEncodeparams = Main_Protocolserver_onsetEncodeparams;
    t.ongetDecodeparams = Main_Protocolserver_ongetDecodeparams;
    t.onsetDecodeparams = Main_Protocolserver_onsetDecodeparams;
    t.ongetNet = Main_Protocolserver_ongetNet;
    t.onsetNet = Main_Protocolserver_onsetNet;
    t.ongetMatrix = Main_Protocolserver_ongetMatrix;
    t.onsetMatrix = Main_Protocolserver_onsetMatrix;
    t.onsetMatrixV2 = Main_Protocolserver_onsetMatrixV2;
    t.onsetMatrixV3 = Main_Protocolserver_onsetMatrixV3;
    t.onsetFixMatrix = Main_Protocolserver_onsetFixMatrix;
    t.onclearMatrix = Main_Protocolserver_onclearMatrix;
    t.ongetSerialparams = Main_Protocolserver_ongetSerialparams;
    t.onsetSerialparams = Main_Protocolserver_onsetSerialparams;
    t.ongetSerialMatrix = Main_Protocolserver_ongetSerialMatrix;
    t.onsetSerialMatrix = Main_Protocolserver_onsetSerialMatrix;
    t.onsetSerialMatrixV2 = Main_Protocolserver_onsetSerialMatrixV2;
    t.onsetFixSerialMatrix = Main_Protocolserver_onsetFixSerialMatrix;
    t.onclearSerialMatrix = Main_Protocolserver_onclearSerialMatrix;
    t.onrecvSerialData = Main_Protocolserver_onrecvSerialData;
    t.ongetIrMatrix = Main_Protocolserver_ongetIrMatrix;
    t.onsetIrMatrix = Main_Protocolserver_onsetIrMatrix;
    t.onsetIrMatrixV2 = Main_Protocolserver_onsetIrMatrixV2;
    t.onsetFixIrMatrix = Main_Protocolserver_onsetFixIrMatrix;
    t.onclearIrMatrix = Main_Protocolserver_onclearIrMatrix;
    t.onrecvIrData = Main_Protocolserver_onrecvIrData;
    t.ongetUsbMatrix = Main_Protocolserver_ongetUsbMatrix;
    t.onsetUsbMatrix = Main_Protocolserver_onsetUsbMatrix;
    t.onsetUsbMatrixV2 = Main_Protocolserver_onsetUsbMatrixV2;
    t.onsetFixUsbMatrix = Main_Protocolserver_onsetFixUsbMatrix;
    t.onclearUsbMatrix = Main_Protocolserver_onclearUsbMatrix;
    t.onsetVideoWall = Main_Protocolserver_onsetVideoWall;
    t.onremoveVideoWall = Main_Protocolserver_onremoveVideoWall;
    t.onsetVideoWallBezel = Main_Protocolserver_onsetVideoWallBezel;
    t.onupdateFirmware = Main_Protocolserver_onupdateFirmware;
    t.ongetEdid = Main_Protocolserver_ongetEdid;
    t.onshowMe = Main_Protocolserver_onshowMe;
    t.onReboot = Main_Protocolserver_onReboot;
    t.onFactory = Main_Protocolserver_onFactory;
    return t;
}

int MAIN_Protocolserver_start(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    // Starting twice is harmless: the second call returns 0 and keeps the running server.
    if (pstConfig->bStarted) return 0;
    ProtocolServer* pServer = nullptr;
    int s32Ret = protocol_server_init(&pServer, pstConfig->azIfName, pstConfig->azGroup,
                                      static_cast<int>(pstConfig->u32Port));
    if (s32Ret != 0) {
        printf("protocol_server_init failed with %#x!\n", s32Ret);
        return s32Ret;
    }
    // The server itself is passed as the user pointer that comes back as the callbacks' first
    // argument. The callbacks defined here ignore it and work on the global settings.
    s32Ret = protocol_server_attach(pServer, MAIN_Protocolserver_table(), pServer);
    if (s32Ret != 0) {
        printf("protocol_server_attach failed with %#x!\n", s32Ret);
        // Each failing step undoes those before it in reverse order: here just the init, further
        // down the attach and then the init.
        protocol_server_deinit(pServer);
        return s32Ret;
    }
    s32Ret = protocol_server_start(pServer);
    if (s32Ret != 0) {
        printf("protocol_server_start failed with %#x!\n", s32Ret);
        protocol_server_detach(pServer);
        protocol_server_deinit(pServer);
        return s32Ret;
    }
    // The handle and the started mark are set only when all three steps have succeeded, so a
    // failed start leaves the record as it was and can be tried again.
    pstConfig->hHandle = pServer;
    pstConfig->bStarted = 1;
    return 0;
}

int MAIN_Protocolserver_stop(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    // A server that was never started skips the teardown and still returns 0, so the shut-down may
    // call this in any case.
    if (pstConfig->bStarted) {
        ProtocolServer* pServer = static_cast<ProtocolServer*>(pstConfig->hHandle);
        // The order matters: the server is stopped before its callbacks are detached and its
        // memory is given up. The first failing step ends the chain, and bStarted and the handle
        // then keep their values.
        if (protocol_server_stop(pServer) != 0 || protocol_server_detach(pServer) != 0 ||
            protocol_server_deinit(pServer) != 0) {
            // Prints a fixed -1, shown as 0xffffffff, and not the code of the step that failed.
            printf("MAIN_Protocolserver_stop failed with %#x!\n", -1);
            return -1;
        }
    }
    // Clearing both members allows a new start with the same record and leaves no pointer to the
    // released server.
    pstConfig->bStarted = 0;
    pstConfig->hHandle = nullptr;
    return 0;
}
