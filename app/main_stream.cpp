// The stream connection state machine and its thread "StreamProc": source
// selection and video-wall crop each pass, then stop, discover, sync, start
// and play; the idle picture between sources. The pass state below belongs to
// that thread (or to a test driving the passes); the front ends' threads only
// write the configuration under the stream/matrix mutex and raise flags.
#include "app/main_stream.h"

#include "app/main_matrix.h"
#include "app/main_rtspclient.h"
#include "app/main_tunnel.h"
#include "modules/Media.h"
#include "protocol/Protocolclient_cancel.h"
#include "rtsplib/src/rtsp/client/rtsp-client-cancel.h"
#include "modules/Tcpclient.h"
#include "modules/image.h"
#include "modules/lcd.h"
#include "platform/box_clock.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Cleared when a discovery begins and set again by state_playing, so it stays 0 from the first
// request until the new stream plays.
std::atomic<int> g_bHaveSignal{0};
// Of the four, index 3 is the one the state machine reads: while it is 0, state_stop does not go
// on to discovery.
std::atomic<int> g_bEnIPLive[4] = {1, 1, 1, 1};
// 1 just while the discovery request is under way; state_discover sets it before the call and
// clears it after.
std::atomic<int> g_bStreamAsking{0};
// 1 once MAIN_Connect has put the stream's decoder on the output, 0 once MAIN_Disconnect has sent
// the idle picture.
std::atomic<int> g_data_status{0};

namespace {

// The longest wait for an encoder's answer; change_pending, registered as the client's cancel
// check, can end it sooner.
constexpr int kDiscoverTimeoutMs = 3000;
constexpr uint32_t kLiveStreamUserParam = 1500;
constexpr uint32_t kPictureMax = 0x80000;  // the idle picture's buffer (512 KiB)
const char* const kIdlePicture = "/mnt/mtd/Video-over-IP.jpg";
const char* const kSnapFile = "/tmp/snap.jpg";
// A tunnel whose configured matrix id is exactly this string follows the video source;
// follow_tunnels leaves tunnels with other ids alone.
const char* const kTunnelFollows = "000000000000";
// The name the thread's lines carry.
const char* const kFn = "pthread_stream_process";

// Counting starts at 1, which makes STREAM_PLAYING 5, the number the snapshot trigger compares
// with in main_snapshot.cpp. Renumbering here would stop snapshots or take them in the wrong
// state.
enum StreamState : uint32_t { STREAM_STOP = 1, STREAM_DISCOVER, STREAM_SYNC, STREAM_START, STREAM_PLAYING };
// When the wall and the matrix are both valid the wall wins; change_pending and select_source must
// keep the same precedence.
enum VideoType : int32_t { VIDEO_NONE = 0, VIDEO_MATRIX = 1, VIDEO_WALL = 2 };

// What the thread keeps from pass to pass.
struct StreamPassState {
    char azRemembered[128];   // the source id last taken from the configuration
    VideoWallAttr stWall;     // the wall block last applied
    uint32_t u32PrevRotate;
    int32_t s32PrevType;      // VideoType, -1 before the first pass
    // Begins at 48000, so a first stream with that rate does not rebuild the audio output.
    uint32_t u32PrevSampleRate;
    // The rectangle last handed to the VPSS group. Switching the crop off clears bEnable alone and
    // keeps the numbers.
    MediaCropRect stCrop;
    // Result of the last crop computation, passed into the next one as its starting point.
    MainCropTile stTile;
};
StreamPassState s_pass;

std::thread s_thread;
// Raised by MAIN_Stream_Stop and cleared after the join. Left raised, it would turn each pause of
// a pass driven by hand into no pause at all.
std::atomic<int> s_stop{0};

// The idle picture, read once and again when it was replaced.
uint8_t* s_pu8Picture = nullptr;
uint32_t s_u32PictureLen = 0;
// Stays true when a later read finds the file missing or empty, so the older picture in the buffer
// can still be shown.
bool s_bPictureLoaded = false;

// Filled with the real calls on first use. There is no lock around the set, so it may be replaced
// only while no thread is calling through it.
MainStreamSeams& seams()
{
    static MainStreamSeams s = MAIN_Stream_RealSeams();
    return s;
}

bool stopping() { return !g_bRun || s_stop; }

// The transport the thread's current pass works with.
int32_t s_s32PassTransport = 0;

// A change the thread must act on at once: a stop, a new source (whichever
// front end set it), a transport change or a net change. Every wait of the
// thread ends when one comes: its own pauses, the wait for the encoder's
// answer and for an RTSP reply (those two look at it every few ms).
bool change_pending()
{
    // Tested first, so a stop is noticed without waiting for the mutex.
    if (stopping()) return true;
    MainServerAttr& m = g_stMainServerAttr;
    // The transport is compared with the copy taken when the pass began. The next pass takes a new
    // copy, so a transport change shortens the waits of the current pass only.
    if (m.au32NetChange[3] || g_stConfigAttr.stMisc.s32TransportType != s_s32PassTransport) return true;
    // The mutex is not recursive: nothing that holds mtxStream may call this function,
    // stream_sleep or a client wait that uses it as its cancel check.
    std::lock_guard<std::mutex> lock(m.mtxStream);
    const ConfigAttr& c = g_stConfigAttr;
    const VideoWallAttr& vw = c.stVideoWall;
    const int32_t s32Type = vw.bValid ? VIDEO_WALL : (c.u32VideoMatrixValid ? VIDEO_MATRIX : VIDEO_NONE);
    // Before the first pass s32PrevType is -1, which matches no type, so a change counts as
    // pending until MAIN_Stream_Pass has stored the real one.
    if (s32Type != s_pass.s32PrevType) return true;
    if (s32Type == VIDEO_NONE) return false;
    char azId[sizeof s_pass.azRemembered];
    // The id is cut to the same length as in take_id. With different cuts a long id would differ
    // from the remembered one for good, and no wait would last.
    snprintf(azId, sizeof azId, "%.*s", static_cast<int>(sizeof g_stConfigAttr.azVideoMatrixId),
             s32Type == VIDEO_WALL ? vw.azId : c.azVideoMatrixId);
    return strcmp(azId, s_pass.azRemembered) != 0;
}

// The state's waits, in slices so that a stop or a change is not held up.
void stream_sleep(uint32_t u32Ms)
{
    // The check comes before each slice, so a change already pending skips the wait, and a later
    // one is seen after about 10 ms. A wait of 25 ms runs as 10, 10 and 5.
    while (u32Ms > 0 && !change_pending()) {
        uint32_t slice = u32Ms < 10 ? u32Ms : 10;
        box_sleep_ms(slice);
        u32Ms -= slice;
    }
}

// The state is atomic because the snapshot trigger reads it from its own thread.
void set_state(uint32_t u32State) { g_stMainServerAttr.MainStreamState = u32State; }

// A failure is only printed; s_pass.stCrop keeps the wanted values and no retry follows until the
// next crop change.
void crop_apply()
{
    int s32Ret = HI_Media_Vpss_SetCrop(g_stMainServerAttr.stMediaAttr.s32VpssGrp, &s_pass.stCrop);
    if (s32Ret != 0) printf("HI_Media_Vpss_SetCrop failed with %#x!\n", static_cast<unsigned>(s32Ret));
}

void crop_off()
{
    s_pass.stCrop.bEnable = 0;
    crop_apply();
}

// Works out this screen's share of the wall and applies it.
void crop_wall(const VideoWallAttr& stWall, uint32_t u32Rotate)
{
    MainServerAttr& m = g_stMainServerAttr;
    // The result depends on the sync info and on the output's enIntfSync as well as on the wall,
    // so a crop worked out for one stream is not valid for the next; state_start therefore
    // computes it again.
    MainCropResult r =
        MAIN_Crop_Compute(stWall, u32Rotate, s_pass.stTile, m.stSyncInfo, m.stMediaAttr.stVoAttr.enIntfSync);
    printf("%s: rotate mode %d pstVw->u32X %d pstVw->u32Y %d u32X %d u32Y %d\n", kFn,
           static_cast<int>(u32Rotate), static_cast<int>(stWall.u32X), static_cast<int>(stWall.u32Y),
           static_cast<int>(r.stTile.u32X), static_cast<int>(r.stTile.u32Y));
    s_pass.stTile = r.stTile;
    // stWallCrop is what the wall's geometry gives and is only printed; stCrop, which may have
    // been widened to the minimum size, is what gets applied.
    const MediaCropRect& w = r.stWallCrop;
    printf("%s: u32Row %d u32Column %d viewwidth %d outerwidth %d viewheight %d outerheight %d cropx %d "
           "cropwidth %d cropy %d cropheight %d\n",
           kFn, static_cast<int>(r.u32Rows), static_cast<int>(r.u32Columns), static_cast<int>(r.u32ViewWidth),
           static_cast<int>(stWall.u32OuterWidth), static_cast<int>(r.u32ViewHeight),
           static_cast<int>(stWall.u32OuterHeight), w.s32X, static_cast<int>(w.u32Width), w.s32Y,
           static_cast<int>(w.u32Height));
    printf("crop x y widht height %d %d %d %d\n", w.s32X, w.s32Y, static_cast<int>(w.u32Width),
           static_cast<int>(w.u32Height));
    if (r.bWidenedToMinimum)
        printf("reset to minest crop x y widht height %d %d %d %d\n", r.stCrop.s32X, r.stCrop.s32Y,
               static_cast<int>(r.stCrop.u32Width), static_cast<int>(r.stCrop.u32Height));
    s_pass.stCrop = r.stCrop;
    crop_apply();
}

// Compares field by field instead of with memcmp, so that padding and bytes behind the id's
// terminator cannot look like a change. A field added to the wall block must be added here too.
bool wall_equal(const VideoWallAttr& a, const VideoWallAttr& b)
{
    return a.bValid == b.bValid && a.u32Width == b.u32Width && a.u32Height == b.u32Height &&
           a.u32HorCut == b.u32HorCut && a.u32VerCut == b.u32VerCut && a.u32Row == b.u32Row &&
           a.u32Column == b.u32Column && a.u32X == b.u32X && a.u32Y == b.u32Y &&
           strncmp(a.azId, b.azId, sizeof a.azId) == 0 && a.u32ViewWidth == b.u32ViewWidth &&
           a.u32OuterWidth == b.u32OuterWidth && a.u32ViewHeight == b.u32ViewHeight &&
           a.u32OuterHeight == b.u32OuterHeight;
}

// Takes a source id if it differs from the remembered one. True on a change.
bool take_id(const char* pWhat, const char* pId)
{
    // The caller holds mtxStream, because pId points into the configuration. The precision also
    // bounds the read when the field has no terminator.
    char azId[sizeof s_pass.azRemembered];
    snprintf(azId, sizeof azId, "%.*s", static_cast<int>(sizeof g_stConfigAttr.azVideoMatrixId), pId);
    if (strcmp(azId, s_pass.azRemembered) == 0) return false;
    printf("%s: %s id %s, old %s\n", kFn, pWhat, azId, s_pass.azRemembered);
    snprintf(s_pass.azRemembered, sizeof s_pass.azRemembered, "%s", azId);
    return true;
}

// The configured video matrix id, read under the stream/matrix mutex.
void video_matrix_id(char (&azOut)[32])
{
    std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
    snprintf(azOut, sizeof azOut, "%.31s", g_stConfigAttr.azVideoMatrixId);
}

// Tunnels set to follow the video source go to the encoder just asked. The
// matrix ids are read under the stream/matrix mutex, each tunnel's peer under
// its own mutex, never both at once.
void follow_tunnels(const ProtocolStreamInfo& stInfo)
{
    // pfnSet is called with neither mutex held; the copies of the ids exist so that both locks can
    // be released before it.
    struct Tunnel {
        char azCfgId[32];
        Soip2ClientCtx* pCtx;
        const char* pFmt;
        int (*pfnSet)(const char*);
    };
    // The order is fixed: the indices 0, 1 and 2 are filled with the serial, IR and USB matrix ids
    // below.
    Tunnel tunnels[] = {
        {{}, &g_stUartTcpClient, "old serial matrix id %s, new one %s\n", Main_SetSerialMatrix},
        {{}, &g_stIrTcpClient, "old ir matrix id %s, new one %s\n", Main_SetIrMatrix},
        {{}, &g_stKvmTcpClient, "old usb matrix id %s, new one %s\n", Main_SetUsbMatrix},
    };
    char azVideo[32];
    {
        const ConfigAttr& c = g_stConfigAttr;
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        snprintf(azVideo, sizeof azVideo, "%.31s", c.azVideoMatrixId);
        snprintf(tunnels[0].azCfgId, sizeof tunnels[0].azCfgId, "%.31s", c.azSerialMatrixId);
        snprintf(tunnels[1].azCfgId, sizeof tunnels[1].azCfgId, "%.31s", c.azIrMatrixId);
        snprintf(tunnels[2].azCfgId, sizeof tunnels[2].azCfgId, "%.31s", c.azUsbMatrixId);
    }
    char azDeviceId[sizeof stInfo.deviceid];
    snprintf(azDeviceId, sizeof azDeviceId, "%.*s", static_cast<int>(sizeof stInfo.deviceid - 1), stInfo.deviceid);
    for (const Tunnel& t : tunnels) {
        // A tunnel with an encoder of its own is not touched by a change of video source.
        if (strcmp(t.azCfgId, kTunnelFollows) != 0) continue;
        char azCurrent[sizeof t.pCtx->azId];
        {
            std::lock_guard<std::mutex> lock(t.pCtx->mutex);
            snprintf(azCurrent, sizeof azCurrent, "%.*s", static_cast<int>(sizeof azCurrent - 1), t.pCtx->azId);
        }
        // An encoder that answered gives its device id. The setter is called only when the
        // tunnel's peer differs, so asking the same encoder again does not set its tunnels anew.
        if (azDeviceId[0] != '\0') {
            if (strcmp(azCurrent, azDeviceId) != 0) {
                printf(t.pFmt, azCurrent, azDeviceId);
                t.pfnSet(azDeviceId);
            }
            continue;
        }
        puts("invalid stream!");
        // Without a device id, as when no encoder answered, the configured video id is used. An
        // empty id or "All_TX" is not passed on, and the tunnel keeps its peer.
        if (azVideo[0] != '\0' && strcmp(azVideo, "All_TX") != 0) {
            printf(t.pFmt, azCurrent, azVideo);
            t.pfnSet(azVideo);
        }
    }
}

// Step 1 under the mutex: the video type, a change of source, the wall.
int32_t select_source(bool* pbChange, bool* pbCrop, VideoWallAttr* pstWall, uint32_t* pu32Rotate)
{
    MainServerAttr& m = g_stMainServerAttr;
    const ConfigAttr& c = g_stConfigAttr;
    std::lock_guard<std::mutex> lock(m.mtxStream);
    const VideoWallAttr& vw = c.stVideoWall;
    if (vw.bValid == 0 && c.u32VideoMatrixValid == 0) {
        // With the remembered id emptied, the same source counts as new when it is switched on
        // again.
        s_pass.azRemembered[0] = '\0';
        return VIDEO_NONE;
    }
    if (vw.bValid == 0) {
        *pbChange = take_id("matrix", c.azVideoMatrixId);
        return VIDEO_MATRIX;
    }
    *pbChange = take_id("videowall", vw.azId);
    // Validity and id are taken over before the comparison, so wall_equal sees only geometry. If
    // the id goes from "12" to "15" on an unchanged wall, the source changes but no crop is
    // reported.
    s_pass.stWall.bValid = vw.bValid;
    memcpy(s_pass.stWall.azId, vw.azId, sizeof s_pass.stWall.azId);
    const uint32_t u32Rotate = c.stManual.u32RotateMode;
    const bool bBlock = !wall_equal(s_pass.stWall, vw);
    if (bBlock) {
        printf("%s: crop change\n", kFn);
        s_pass.stWall = vw;
    }
    if (u32Rotate != s_pass.u32PrevRotate) printf("%s: rotate mode change to %d\n", kFn,
                                                  static_cast<int>(u32Rotate));
    // The wall and rotation are handed out as copies, so the caller can compute and apply the crop
    // after the mutex is released.
    if (bBlock || u32Rotate != s_pass.u32PrevRotate) {
        *pbCrop = true;
        *pstWall = s_pass.stWall;
        *pu32Rotate = u32Rotate;
        s_pass.u32PrevRotate = u32Rotate;
    }
    return VIDEO_WALL;
}

// Ends the old session and moves on to discovery. If the stop fails, bStarted stays set and
// state_start tries it again before opening a new session.
void state_stop()
{
    MainServerAttr& m = g_stMainServerAttr;
    if (m.stNetServer.stRtspSession.bStarted && MAIN_Rtspclient_Stop(&m.stNetServer.stRtspSession) != 0)
        puts("MAIN_Rtspclient_Stop err!");
    // While live streaming is disabled the state stays at STOP, and the 10 ms pause keeps the
    // passes from spinning.
    if (g_bEnIPLive[3])
        set_state(STREAM_DISCOVER);
    else
        stream_sleep(10);
}

// Forgets what was known of the last stream, then asks the target encoder. Success leads to SYNC;
// on failure the state is left alone, so the next pass asks again.
void state_discover()
{
    MainServerAttr& m = g_stMainServerAttr;
    g_bHaveSignal = 0;
    m.u32Connected = 0;
    m.stSyncInfo.u32Async = 0;
    memset(&m.stStreamInfo, 0, sizeof m.stStreamInfo);
    g_bStreamAsking = 1;
    // A client that is not started also yields 0, with the info still zeroed. state_sync then
    // finds status 0, shows the idle picture and returns here, so that case loops without opening
    // a session.
    int s32Ret = MAIN_Protocolclient_DiscoverStream(&m.stNetServer.stProtocolClient, &m.stStreamTarget,
                                                    &m.stStreamInfo);
    g_bStreamAsking = 0;
    // Done after a failed request too, which is when follow_tunnels falls back to the configured
    // video id.
    follow_tunnels(m.stStreamInfo);
    if (s32Ret == 0) {
        m.u32LinkStatus = 1;
        // The old crop belongs to the old input; a wall gets its own back in state_start, once the
        // new format is known.
        crop_off();
        m.u32Connected = 1;
        // A URL that does not parse leaves no host behind, never a stale one.
        char azHost[sizeof m.azRemoteHost];
        if (MAIN_PraseURL(m.stStreamInfo.stream[0].url, azHost, nullptr) != 0) azHost[0] = '\0';
        memcpy(m.azRemoteHost, azHost, sizeof azHost);
        set_state(STREAM_SYNC);
        return;
    }
    // Brings up the idle picture; the pause after it sets the retry pace to about one a second,
    // unless a change cuts it short.
    MAIN_Disconnect(&m.stMediaAttr);
    crop_off();
    m.u32LinkStatus = 0;
    stream_sleep(1000);
}

// Checks that the discovered stream is active and readies the audio output for its sample rate
// before START.
void state_sync()
{
    MainServerAttr& m = g_stMainServerAttr;
    if (!m.u32Connected || MAIN_ConnectDev_Syn(&m.stSyncInfo) != 0) {
        set_state(STREAM_STOP);
        return;
    }
    // The sync info comes from the last discovery answer, so waiting here cannot renew it: the
    // encoder has to be asked again.
    if (m.stSyncInfo.u32Async == 0) {
        stream_sleep(1000);
        MAIN_Disconnect(&m.stMediaAttr);
        set_state(STREAM_DISCOVER);
        return;
    }
    const uint32_t u32Rate = m.stSyncInfo.u32SampleRate;
    printf("[%s,%d]ASyn %d\n", kFn, __LINE__, static_cast<int>(u32Rate));
    // The audio output is rebuilt only when the rate differs from the last one: from 48000 to
    // 44100 it is, for a second stream at 44100 it is not.
    if (u32Rate != s_pass.u32PrevSampleRate) {
        printf("[%s,%d]old samplerate %d new %d\n", kFn, __LINE__, static_cast<int>(s_pass.u32PrevSampleRate),
               static_cast<int>(u32Rate));
        s_pass.u32PrevSampleRate = u32Rate;
        m.stMediaAttr.stAoAttr.u32SampleRate = u32Rate;
        m.stMediaAttr.stAoAttr.enSamplerate = u32Rate;
        MAIN_Media_AO_Rebuild(&m.stMediaAttr, u32Rate);
    }
    set_state(STREAM_START);
}

// The order matters: end the old session, clear the decoder, open the new session, and only then
// swap the idle picture for the stream. If opening fails, the output has not been switched.
void state_start()
{
    MainServerAttr& m = g_stMainServerAttr;
    MainRtspSession& s = m.stNetServer.stRtspSession;
    MainMediaAttr& media = m.stMediaAttr;
    if (s.bStarted && MAIN_Rtspclient_Stop(&s) != 0) puts("MAIN_Rtspclient_Stop err!");
    // Has to come before the new session starts, since its callbacks may deliver video from then
    // on.
    HI_Media_Vdec_ClearChn(media.s32VdecChn);
    const ProtocolStreamEntry& e = m.stStreamInfo.stream[0];
    snprintf(s.azUrl, sizeof s.azUrl, "%.*s", static_cast<int>(sizeof e.url - 1), e.url);
    printf("[%s]%s: url %s\n", log_Time(), kFn, s.azUrl);
    // The encoder may have gone or changed its URL, so after 2 s it is discovered again instead of
    // reopening the same URL.
    if (MAIN_Rtspclient_Start(&s) != 0) {
        m.u32Connected = 0;
        stream_sleep(2000);
        set_state(STREAM_DISCOVER);
        return;
    }
    char azVideo[32];
    video_matrix_id(azVideo);
    // With "All_TX" the configuration names no single encoder, so the LCD is given the id of the
    // one that answered.
    if (strcmp(azVideo, "All_TX") == 0) Lcd_Set_value(1, m.stStreamInfo.id);
    int s32Ret = HI_Media_Vdec_DestroyChn(media.s32JpegVdecChn);
    if (s32Ret != 0)
        printf("HI_MPI_VDEC_DestroyChn %d failed errno 0x%x \n", media.s32JpegVdecChn, static_cast<unsigned>(s32Ret));
    const uint32_t u32Videoformat = g_stConfigAttr.stOutAttr.u32Videoformat;
    printf("g_stConfigAttr.stOutAttr.u32Videoformat=%d\n", static_cast<int>(u32Videoformat));
    // Format 0 makes the output follow the stream's input format; with another value the output
    // stays as configured.
    if (u32Videoformat == 0) MAIN_Media_VO_Rebuild(&media, m.stSyncInfo.u32InputFormat);
    MAIN_Connect(&media);
    // Must follow the sync step and the output rebuild, whose values MAIN_Crop_Compute reads.
    // Discovery switched the crop off, so without this a wall screen would show the uncropped
    // picture.
    if (s_pass.s32PrevType == VIDEO_WALL) crop_wall(s_pass.stWall, s_pass.u32PrevRotate);
    m.u32EncoderHdcp = static_cast<uint32_t>(e.hdcp);
    printf("%s: tx hdcp status %d\n", kFn, e.hdcp);
    printf("%s: rtspmulticastip %.*s\n", kFn, static_cast<int>(sizeof e.rtspmip - 1), e.rtspmip);
    set_state(STREAM_PLAYING);
}

// No step here leaves PLAYING: that happens in MAIN_Stream_Pass, on a new source, a net change or
// a stream error.
void state_playing()
{
    g_stMainServerAttr.u32LinkStatus = 2;
    stream_sleep(10);
    g_bHaveSignal = 1;
}

// Reads the idle picture into the buffer. 0, or -1 with the buffer as it was.
int load_picture()
{
    // Held from open to close, so that a writer taking the same mutex cannot replace the file in
    // the middle of the read.
    std::lock_guard<std::mutex> lock(jpg_mutex);
    std::string path = box_path(kIdlePicture);
    FILE* fp = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        printf("can't open file %s err\n", kIdlePicture);
        return -1;
    }
    // Allocated once and kept for later pictures; each read overwrites it from the start.
    if (s_pu8Picture == nullptr) {
        printf("%s,malloc jpg\n", "MAIN_Disconnect");
        s_pu8Picture = static_cast<uint8_t*>(malloc(kPictureMax));
        if (s_pu8Picture == nullptr) {
            printf("%s,malloc jpg fail\n", "MAIN_Disconnect");
            fclose(fp);
            return -1;
        }
    }
    struct stat st;
    // Oversize is reported but not refused: of a 600000-byte file the first 524288 bytes are used.
    if (fstat(fileno(fp), &st) == 0 && st.st_size > static_cast<off_t>(kPictureMax))
        printf("%s: %s has %lld bytes, only the first %u are shown\n", "MAIN_Disconnect", kIdlePicture,
               static_cast<long long>(st.st_size), kPictureMax);
    size_t n = fread(s_pu8Picture, 1, kPictureMax, fp);
    // Has to be asked before fclose, after which the stream may no longer be used.
    bool bError = ferror(fp) != 0;
    fclose(fp);
    if (bError) {
        // The buffer may hold half of the new picture: nothing is shown.
        s_bPictureLoaded = false;
        s_u32PictureLen = 0;
        return -1;
    }
    // Nothing was written to the buffer, so length and loaded flag still describe the earlier
    // picture, if there was one.
    if (n == 0) {
        printf("%s: %s is empty\n", "MAIN_Disconnect", kIdlePicture);
        return -1;
    }
    s_u32PictureLen = static_cast<uint32_t>(n);
    s_bPictureLoaded = true;
    return 0;
}

}  // namespace

// ---- Seams -------------------------------------------------------------------

MainStreamSeams MAIN_Stream_RealSeams()
{
    MainStreamSeams s;
    s.Protocol_client_getstream = [](ProtocolClient* c, const char* id, int ms, ProtocolStreamInfo* p) {
        return Protocol_client_getstream(c, id, ms, p);
    };
    s.Protocol_client_Iframe_get = [](ProtocolClient* c, const char* id) { return Protocol_client_Iframe_get(c, id); };
    s.RTSPCLIENT_LiveStreamStart = RTSPCLIENT_LiveStreamStart;
    s.RTSPCLIENT_LiveStreamStop = RTSPCLIENT_LiveStreamStop;
    return s;
}

void MAIN_Stream_SetSeams(const MainStreamSeams& stSeams) { seams() = stSeams; }

// ---- The thread ----------------------------------------------------------------

int MAIN_Stream_Start()
{
    // A second start while the thread exists is a success and changes nothing.
    if (s_thread.joinable()) return 0;
    // Cleared before the thread is created; otherwise its loop would end at the first check.
    s_stop = 0;
    int s32Ret = box_thread_start(s_thread, "StreamProc", [] { pthread_stream_process(); });
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", static_cast<unsigned>(s32Ret));
    return s32Ret;
}

int MAIN_Stream_Stop()
{
    // The raised flag ends the thread's own pauses and, through change_pending, its waits in both
    // clients, so the join is short.
    s_stop = 1;
    box_thread_join(s_thread);
    s_stop = 0;
    return 0;
}

int pthread_stream_process()
{
    // The thread's waits inside the two clients end on a change too.
    Protocol_client_set_cancel(change_pending);
    // Both hooks stay set until MAIN_Stream_End has returned and are then removed, so that later
    // users of the clients are not cancelled by this thread's state.
    rtsp_client_set_cancel(change_pending);
    MAIN_Stream_Begin();
    while (!stopping()) MAIN_Stream_Pass();
    MAIN_Stream_End();
    Protocol_client_set_cancel(nullptr);
    rtsp_client_set_cancel(nullptr);
    return 0;
}

void MAIN_Stream_Begin()
{
    MainServerAttr& m = g_stMainServerAttr;
    s_pass = StreamPassState{};
    // Matches no type, so the first pass sees a change even with no source configured, and sets
    // target and state from scratch.
    s_pass.s32PrevType = -1;
    s_pass.u32PrevSampleRate = 48000;
    set_state(STREAM_STOP);
    // The stream/matrix mutex exists since process start: the setters may
    // already hold it.
    m.au32NetChange[3] = 0;
    m.u32StreamError = 0;
    MAIN_WdtKeepLive();
    MAIN_Disconnect(&m.stMediaAttr);
}

void MAIN_Stream_Pass()
{
    MainServerAttr& m = g_stMainServerAttr;
    // Taken once per pass, as the value change_pending compares the live setting with.
    s_s32PassTransport = g_stConfigAttr.stMisc.s32TransportType;
    // 1. Which source, and the wall's crop.
    bool bChange = false, bCrop = false;
    VideoWallAttr stWall{};
    uint32_t u32Rotate = 0;
    const int32_t s32Type = select_source(&bChange, &bCrop, &stWall, &u32Rotate);
    // A wall whose geometry or rotation alone changed gets its new crop here while the stream
    // plays on; the state is not touched.
    if (bCrop) crop_wall(stWall, u32Rotate);
    // 2. A new source starts over.
    if (s32Type != s_pass.s32PrevType || bChange) {
        printf("%s: videotype %d videotypetmp %d change %d\n", kFn, s_pass.s32PrevType, s32Type,
               bChange ? 1 : 0);
        set_state(STREAM_STOP);
        if (s32Type == VIDEO_NONE) {
            // An invalid target makes discovery fail without asking the network, which leaves the
            // idle picture up.
            m.stStreamTarget.bValid = 0;
            m.stStreamTarget.azId[0] = '\0';
        } else {
            m.stStreamTarget.bValid = 1;
            snprintf(m.stStreamTarget.azId, sizeof m.stStreamTarget.azId, "%.*s",
                     static_cast<int>(sizeof m.stStreamTarget.azId - 1), s_pass.azRemembered);
        }
        // For a wall the crop is left to select_source and state_start.
        if (s32Type != VIDEO_WALL) crop_off();
        // Stored before the state step runs: otherwise change_pending would see a change in it and
        // cut its waits short.
        s_pass.s32PrevType = s32Type;
    }
    // 3. Flags of other threads.
    if (m.au32NetChange[3]) {
        printf("%s: net change\n", kFn);
        // Cleared before the state step, as a raised flag ends its waits at once. A change raised
        // after this is kept for the next pass.
        m.au32NetChange[3] = 0;
        set_state(STREAM_STOP);
    }
    if (m.u32StreamError) {
        printf("%s: rtsp err\n", kFn);
        // Unlike a net change this flag does not end a running wait; it is acted on at the next
        // pass.
        m.u32StreamError = 0;
        set_state(STREAM_STOP);
    }
    // 4. The state.
    switch (m.MainStreamState.load()) {
    // Each pass runs one step. The state a step sets takes effect in the next pass, after the
    // source and the flags were looked at again.
    case 0:
    case STREAM_STOP: state_stop(); break;
    case STREAM_DISCOVER: state_discover(); break;
    case STREAM_SYNC: state_sync(); break;
    case STREAM_START: state_start(); break;
    case STREAM_PLAYING: state_playing(); break;
    default: set_state(STREAM_STOP); break;
    }
}

// Runs on the stream thread after its last pass, or from a test that drives the passes.
void MAIN_Stream_End()
{
    MainRtspSession& s = g_stMainServerAttr.stNetServer.stRtspSession;
    if (s.bStarted && MAIN_Rtspclient_Stop(&s) != 0) puts("MAIN_Rtspclient_Stop err!");
    // Nothing plays any more: no snapshot may be started of it.
    set_state(STREAM_STOP);
}

// ---- Discovery and sync -----------------------------------------------------------

int MAIN_Protocolclient_DiscoverStream(ProtocolServerConfig* pstClient, const MainStreamTarget* pstTarget,
                                       ProtocolStreamInfo* pstInfo)
{
    if (pstClient == nullptr || pstTarget == nullptr || pstInfo == nullptr) return -1;
    // Counts as success, but pstInfo is left as the caller prepared it.
    if (!pstClient->bStarted) return 0;
    char azId[sizeof pstTarget->azId];
    snprintf(azId, sizeof azId, "%.*s", static_cast<int>(sizeof azId - 1), pstTarget->azId);
    // "0" is no encoder, and neither is an empty id.
    if (!pstTarget->bValid || azId[0] == '\0' || strcmp(azId, "0") == 0) return -1;
    auto* pClient = static_cast<ProtocolClient*>(pstClient->hHandle);
    if (seams().Protocol_client_getstream(pClient, azId, kDiscoverTimeoutMs, pstInfo) != 0) return -1;
    // Only ids of up to three characters other than "All" are checked against the answer, as
    // numbers: "007" accepts encoder 7, while "12" answered by 15 is refused.
    if (strlen(azId) > 3 || strcmp(azId, "All") == 0) return 0;
    if (atoi(azId) != pstInfo->id) {
        printf("%s: request id %s return %d\n", __func__, azId, pstInfo->id);
        return -1;
    }
    return 0;
}

// Makes no request: it copies from the first entry of the last discovery answer. Mind the names:
// u32Async takes the entry's status, and u32SampleRate takes its async.
int MAIN_ConnectDev_Syn(MainSyncInfo* pstSync)
{
    if (pstSync == nullptr) return -1;
    MainServerAttr& m = g_stMainServerAttr;
    if (!m.u32Connected) return -1;
    const ProtocolStreamEntry& e = m.stStreamInfo.stream[0];
    pstSync->u32Async = e.status;
    pstSync->u32InputFormat = static_cast<uint32_t>(e.vsync);
    pstSync->u32SampleRate = static_cast<uint32_t>(e.async);
    return 0;
}

// Splits off host and port. After the scheme, "box:8554/live" gives host "box" and port 8554, and
// "box/live" gives port 554.
int MAIN_PraseURL(const char* pUrl, char* pHost, size_t hostSize, int* ps32Port)
{
    if (pHost == nullptr || hostSize == 0) return -1;
    // Emptied first, so each failure below leaves an empty host and not an old one.
    pHost[0] = '\0';
    if (pUrl == nullptr) return -1;
    static const char kScheme[] = "rtsp://";
    if (strncmp(pUrl, kScheme, sizeof kScheme - 1) != 0) return -1;
    const char* pBegin = pUrl + sizeof kScheme - 1;
    const char* pSlash = strchr(pBegin, '/');
    // The slash after the host is required; a URL that ends with the host or port is refused.
    if (pSlash == nullptr) return -1;
    size_t len = static_cast<size_t>(pSlash - pBegin);
    int s32Port = 554;
    // Searches only up to the slash, so a colon in the path is not taken for a port.
    const char* pColon = static_cast<const char*>(memchr(pBegin, ':', len));
    if (pColon != nullptr) {
        const char* p = pColon + 1;
        long v = 0;
        if (p == pSlash) return -1;
        for (; p < pSlash; ++p) {
            // Testing v before it grows keeps it below 655360, so it cannot overflow. "99999"
            // passes the loop and fails the range check after it; a sixth digit is refused here.
            if (*p < '0' || *p > '9' || v > 65535) return -1;
            v = v * 10 + (*p - '0');
        }
        if (v < 1 || v > 65535) return -1;
        s32Port = static_cast<int>(v);
        len = static_cast<size_t>(pColon - pBegin);
    }
    // Catches a URL with nothing before the slash or the colon, such as ":554/live" after the
    // scheme.
    if (len == 0) return -1;
    // A host cut to fit could name another machine: refused whole.
    if (len >= hostSize) {
        printf("%s: host of %s too long\n", __func__, pUrl);
        return -1;
    }
    memcpy(pHost, pBegin, len);
    pHost[len] = '\0';
    if (ps32Port != nullptr) *ps32Port = s32Port;
    return 0;
}

// ---- Session -------------------------------------------------------------------

int MAIN_Rtspclient_Start(MainRtspSession* pstSession)
{
    // Needs azUrl filled in and the previous session stopped, since the handle is overwritten on
    // success.
    if (pstSession == nullptr) return -1;
    RTSP_CLIENT_STREAM_FUNC_S stFunc{};
    stFunc.onStreamInfo = MAIN_Rtspclient_onStreamInfo;
    stFunc.onAudioStream = MAIN_Rtspclient_onAudioStream;
    stFunc.onVideoStream = MAIN_Rtspclient_onVideoStream;
    stFunc.onState = MAIN_Rtspclient_onState;
    const int32_t s32Transport = g_stConfigAttr.stMisc.s32TransportType;
    printf("[%s]: g_stConfigAttr.stMisc.s32TransportType=%d\n", __func__, s32Transport);
    // Kept in a local until the start succeeds, so a failure leaves the session's handle and
    // bStarted unchanged.
    void* hSession = nullptr;
    if (seams().RTSPCLIENT_LiveStreamStart(&hSession, pstSession->azUrl, s32Transport, kLiveStreamUserParam,
                                           &stFunc) != 0) {
        puts("RTSPCLIENT_LiveStreamStart err!");
        return -1;
    }
    pstSession->hSession = hSession;
    pstSession->bStarted = 1;
    return 0;
}

int MAIN_Rtspclient_Stop(MainRtspSession* pstSession)
{
    if (pstSession == nullptr) return -1;
    // Stopping twice is harmless: the second call finds nothing started.
    if (!pstSession->bStarted) return 0;
    // On failure the handle and bStarted are kept, so that a later call can try the same session
    // again.
    if (seams().RTSPCLIENT_LiveStreamStop(pstSession->hSession) != 0) {
        puts("RTSPCLIENT_LiveStreamStop err!");
        return -1;
    }
    pstSession->bStarted = 0;
    pstSession->hSession = nullptr;
    return 0;
}

int MAIN_Protocolclient_Iframe_get(ProtocolServerConfig* pstClient, const MainStreamTarget* pstTarget)
{
    if (pstClient == nullptr || pstTarget == nullptr) return -1;
    // As in discovery, a client that is not started counts as success and nothing is sent.
    if (!pstClient->bStarted) return 0;
    if (!pstTarget->bValid) return -1;
    char azId[sizeof pstTarget->azId];
    snprintf(azId, sizeof azId, "%.*s", static_cast<int>(sizeof azId - 1), pstTarget->azId);
    auto* pClient = static_cast<ProtocolClient*>(pstClient->hHandle);
    return seams().Protocol_client_Iframe_get(pClient, azId) == 0 ? 0 : -1;
}

// ---- Picture on the output ---------------------------------------------------------

int MAIN_Connect(MainMediaAttr* p)
{
    if (p == nullptr) return -1;
    // With this channel gone, the query in the next MAIN_Disconnect fails and the idle picture's
    // path is set up afresh.
    int s32Ret = HI_Media_Vdec_DestroyChn(p->s32JpegVdecChn);
    if (s32Ret != 0)
        printf("HI_MPI_VDEC_DestroyChn %d failed errno 0x%x \n", p->s32JpegVdecChn, static_cast<unsigned>(s32Ret));
    // The picture's decoder is taken off the group before the stream's goes on. If the unbinding
    // fails the bind is not tried, and the display flags keep their values.
    if ((s32Ret = HI_Media_Vdec_UnBindVpss(p->s32JpegVdecChn, p->s32VpssGrp)) != 0 ||
        (s32Ret = HI_Media_Vdec_BindVpss(p->s32VdecChn, p->s32VpssGrp)) != 0) {
        printf("HI_Media_Vdec_BindVpss failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if (g_bShow) {
        g_bShow = 0;
        g_stMainServerAttr.u32IdleShown = 0;
    }
    g_data_status = 1;
    return 0;
}

int MAIN_Disconnect(MainMediaAttr* p)
{
    if (p == nullptr) return -1;
    g_bSet_scale = 0;
    int s32Ret;
    // 1. The picture's own decoder in place of the stream's.
    if (HI_Media_Vdec_Query_Chn(p->s32JpegVdecChn) != 0) {
        // This block runs only when the query finds no picture decoder. On repeated calls, such as
        // one per failed discovery, the binding stands and only the picture is sent again.
        printf("%s: create jpeg decode channel!\n", __func__);
        s32Ret = HI_Media_Vdec_CreateChn(p->s32JpegVdecChn, &p->stJpegAttr);
        if (s32Ret != 0) {
            printf("HI_Media_Vdec_CreateChn %d failed with %#x!\n", p->s32JpegVdecChn, static_cast<unsigned>(s32Ret));
            // A channel that already exists can be used, so this one error does not end the call.
            if (static_cast<uint32_t>(s32Ret) != MPI_ERR_VDEC_EXIST) return -1;
        }
        if ((s32Ret = HI_Media_Vdec_UnBindVpss(p->s32VdecChn, p->s32VpssGrp)) != 0) {
            printf("HI_Media_Vdec_UnBindVpss failed with %#x!\n", static_cast<unsigned>(s32Ret));
            return -1;
        }
        HI_Media_VO_BindVpss(p->s32VoDev, p->s32VoChn, p->s32VpssGrp, p->s32VpssChn);
        if ((s32Ret = HI_Media_Vdec_BindVpss(p->s32JpegVdecChn, p->s32VpssGrp)) != 0) {
            printf("HI_Media_Vdec_BindVpss failed with %#x!\n", static_cast<unsigned>(s32Ret));
            return -1;
        }
        HI_Media_VoResume(p->s32VoDev, p->s32VoChn);
    }
    // 2. The picture, read again when it was replaced.
    if (!s_bPictureLoaded || g_renew_pic == 1) {
        printf("%s: open %s\n", __func__, kIdlePicture);
        // Cleared before the read, so a picture replaced during it raises the flag again and is
        // read next time.
        g_renew_pic = 0;
        if (load_picture() != 0) return -1;
    }
    // 3. A clean start for it.
    HI_Media_VPSS_ResetGrp(1);
    HI_Media_Vo_ClearChn(0, 0);
    HI_Media_Vdec_ResetChn(p->s32JpegVdecChn);
    // 4. Three whole frames, 20 ms apart.
    for (uint64_t u64Pts : {0ull, 20000ull, 40000ull}) {
        // Points at the shared buffer, without a copy. The timestamps are in microseconds: 20000
        // is 20 ms.
        MpiVdecStream stStream{s_pu8Picture, s_u32PictureLen, u64Pts, 1, 0};
        s32Ret = HI_Media_Vdec_SendStream(p->s32JpegVdecChn, &stStream);
        if (s32Ret != 0) printf("HI_Media_Vdec_SendStream failed with %#x!\n", static_cast<unsigned>(s32Ret));
    }
    // 5. The snapshot of the last stream is gone with it.
    g_stMainServerAttr.u32IdleShown = 1;
    // MAIN_Connect looks at this flag to know that the idle picture has to be marked as gone.
    g_bShow = 1;
    g_data_status = 0;
    {
        // Flag and file change together under the mutex. A request that finds it held with
        // g_snap_file at 0 drops the server's cached reply, and one that comes later finds no
        // file, so the ended stream's picture is not sent again.
        std::lock_guard<std::mutex> lock(snap_mutex);
        g_snap_file = 0;
        std::string snap = box_path(kSnapFile);
        // The result is ignored, because the file is often not there, for example before the first
        // snapshot.
        if (!snap.empty()) unlink(snap.c_str());
    }
    return 0;
}
