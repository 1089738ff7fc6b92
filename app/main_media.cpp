// Media pipeline supervision: defaults, the build at start-up, output formats
// and the rebuilds of the video and audio outputs. Start-up runs on the first
// thread; the rebuilds come from the stream thread, the stream client's
// threads and the front ends, and take the rebuild lock for their whole run.
#include "app/main_media.h"

#include "app/main_server.h"
#include "platform/box_clock.h"

#include <cstdio>
#include <mutex>

std::atomic<int> g_bVideoRebuild{0};
std::atomic<int> g_bSet_scale{0};

namespace {

// One rebuild at a time: two output rebuilds would stop and start the output
// under each other, and the first to finish would let video into a chain the
// second is still tearing down. Neither rebuild calls the other, nor does the
// OSD thread's output restart (MAIN_Media_RunLocked), so a plain mutex does.
std::mutex s_mtxMediaRebuild;

constexpr uint32_t kTimingDefault = 12;  // 1920x1080, 60 Hz
constexpr uint32_t kTimingAlias = 28;    // taken as kTimingDefault
constexpr int32_t kSnapVpssGrp = MAIN_SNAP_VPSS_GRP;
constexpr int32_t kSnapVencChn = MAIN_SNAP_VENC_CHN;

// The hot-plug handler's view of the video-output switch.
int main_media_video_output() { return static_cast<int>(g_stConfigAttr.stManual.u32VideoOutput); }

// A copy of the configured picture adjustment: the wrapper writes the mapped
// luma back into what it is given, and the configuration keeps the user's.
MediaPictureAttr main_media_picture()
{
    const OutAttr& o = g_stConfigAttr.stOutAttr;
    return MediaPictureAttr{o.u32Luma, o.u32Contrast, o.u32Hue, o.u32Saturation};
}

void failed(const char* pText, int s32Ret) { printf(pText, static_cast<unsigned>(s32Ret)); }

}  // namespace

uint32_t Main_OUTPUT_SCALE_MEDIA_MAP(uint32_t u32Videoformat)
{
    static const uint32_t kTiming[20] = {12, 12, 11, 6, 5, 4, 8, 7, 13, 14, 15, 16, 17, 21, 18, 19, 20, 24, 22, 25};
    if (u32Videoformat < 1 || u32Videoformat > 19) {
        puts("default");
        return kTimingDefault;
    }
    switch (u32Videoformat) {
    case 1: puts("SCALE_VO_OUTPUT_1080P60"); break;
    case 2: puts("SCALE_VO_OUTPUT_1080P50"); break;
    case 6: puts("SCALE_VO_OUTPUT_720P60"); break;
    case 7: puts("SCALE_VO_OUTPUT_720P50"); break;
    default: break;
    }
    return kTiming[u32Videoformat];
}

int MAIN_Media_DefConifg(MainMediaAttr* p)
{
    if (p == nullptr) return -1;
    *p = MainMediaAttr{};
    p->s32VdecChn = 0;
    p->s32JpegVdecChn = 1;
    p->s32VpssGrp = 0;
    p->s32VpssChnCnt = 1;
    p->s32VpssChn = 0;
    p->s32VoDev = 0;
    p->s32VoChn = 0;
    p->stSysPools.u32PoolCnt = 2;
    p->stSysPools.astPool[0] = MediaVbPool{4608000, 1};
    p->stSysPools.astPool[1] = MediaVbPool{115200, 1};
    p->stVdecPools.u32PoolCnt = 2;
    p->stVdecPools.astPool[0] = MediaVbPool{3516672, 5};
    p->stVdecPools.astPool[1] = MediaVbPool{153600, 4};
    p->stVdecAttr = MediaVdecChnAttr{1, 1920, 1200};  // H.265
    p->stJpegAttr = MediaVdecChnAttr{2, 1920, 1200};
    p->stVpssGrpAttr = MediaVpssGrpAttr{1920, 1920, 0};
    // HDMI audio as the audio outputs play it: 48 kHz, 16 bits.
    p->stVoAttr = MediaVoAttr{0, Main_OUTPUT_SCALE_MEDIA_MAP(g_stConfigAttr.stOutAttr.u32Videoformat), 48000, 1};
    p->stVideoInAttr.bStretchOn = g_stConfigAttr.stMisc.bStretchOn;
    p->s32HdmiAoDev = 1;
    p->s32AudioAoDev = 0;
    p->s32AdecChn = 0;
    p->stAoAttr = MediaAoAttr{48000, 48000, MPI_AUDIO_BIT_WIDTH_16, MPI_AUDIO_SOUND_STEREO, 1024};
    p->u32AdecType = 4;  // AAC
    return 0;
}

int MAIN_Media_Start(MainMediaAttr* p)
{
    if (p == nullptr) return -1;
    int s32Ret;
    // 1-2. System and pools.
    if ((s32Ret = HI_Media_Init(&p->stSysPools)) != 0) {
        failed("HI_Media_Init failed with %#x!\n", s32Ret);
        return -1;
    }
    if ((s32Ret = HI_Media_vdecInit(&p->stVdecPools)) != 0) {
        failed("HI_Media_vdecInit failed with %#x!\n", s32Ret);
        return -1;
    }
    // 3-4. Scaler group 0 and the stream decoder.
    if ((s32Ret = HI_Media_Vpss_Start(p->s32VpssGrp, p->s32VpssChnCnt, &p->stVpssGrpAttr)) != 0) {
        failed("HI_Media_Vpss_Start failed with %#x!\n", s32Ret);
        return -1;
    }
    if ((s32Ret = HI_Media_Vdec_CreateChn(p->s32VdecChn, &p->stVdecAttr)) != 0) {
        failed("HI_Media_Vdec_CreateChn failed with %#x!\n", s32Ret);
        return -1;
    }
    // 5-6. The snapshot branch: group 1 feeding the JPEG encoder.
    if ((s32Ret = HI_Media_VpssGrp1_Start(kSnapVpssGrp, 1, &p->stVpssGrpAttr)) != 0) {
        failed("HI_Media_Vpss_Start failed with %#x!\n", s32Ret);
        return -1;
    }
    if ((s32Ret = HI_Media_VEnc_CreateChn(kSnapVencChn)) != 0) {
        failed("HI_Media_VEnc_CreateChn failed with %#x!\n", s32Ret);
        return -1;
    }
    if ((s32Ret = HI_MEDIA_Venc_RegisterNotify(MAIN_Media_Venc_GetVENCStreamProc)) != 0) {
        failed("HI_MEDIA_Venc_RegisterNotify failed with %#x!\n", s32Ret);
        return -1;
    }
    if ((s32Ret = HI_Media_Venc_BindVpss(kSnapVencChn, kSnapVpssGrp, 0)) != 0) {
        failed("HI_Media_Venc_BindVdec failed with %#x!\n", s32Ret);
        return -1;
    }
    // 7. The output: started, stopped and started again. The hot-plug handler
    // it registers reads the video-output switch of the configuration.
    Media_RegisterVideoOutputGetter(main_media_video_output);
    s32Ret = HI_Media_Vo_Start(p->s32VoDev, &p->stVoAttr);
    s32Ret |= HI_Media_Vo_Stop(p->s32VoDev);
    s32Ret |= HI_Media_Vo_Start(p->s32VoDev, &p->stVoAttr);
    if (s32Ret != 0) {
        failed("HI_Media_Vo_Start failed with %#x!\n", s32Ret);
        return -1;
    }
    // 8. Group 0 -> output; stream decoder -> group 0.
    if ((s32Ret = HI_Media_VO_BindVpss(p->s32VoDev, p->s32VoChn, p->s32VpssGrp, p->s32VpssChn)) != 0) {
        failed("HI_Media_VO_BindVpss failed with %#x!\n", s32Ret);
        return -1;
    }
    if ((s32Ret = HI_Media_Vdec_BindVpss(p->s32VdecChn, p->s32VpssGrp)) != 0) {
        failed("HI_Media_Vdec_BindVpss failed with %#x!\n", s32Ret);
        return -1;
    }
    // 9. Audio outputs: HDMI, then analogue.
    for (int32_t s32Dev : {p->s32HdmiAoDev, p->s32AudioAoDev}) {
        if ((s32Ret = HI_Media_Ao_start(s32Dev, &p->stAoAttr)) != 0) {
            failed("HI_Media_Ai_start failed with %#x!\n", s32Ret);
            return -1;
        }
    }
    // 10. Picture adjustment.
    MediaPictureAttr stPic = main_media_picture();
    HI_Media_Vo_SetVideoCSC(p->s32VoDev, 0, &stPic);
    return 0;
}

int MAIN_Media_GetHW2(uint32_t u32Index, int32_t* ps32W, int32_t* ps32H)
{
    int32_t w = 1920, h = 1080;
    switch (u32Index) {
    case 7: case 8: w = 1280; h = 720; break;
    case 13: w = 720; h = 576; break;
    case 14: w = 720; h = 480; break;
    case 15: w = 640; h = 480; break;
    case 16: w = 800; h = 600; break;
    case 17: w = 1024; h = 768; break;
    case 18: w = 1280; h = 1024; break;
    case 19: w = 1366; h = 768; break;
    case 20: w = 1440; h = 900; break;
    case 21: w = 1280; h = 800; break;
    case 22: w = 1680; h = 1050; break;
    case 23: w = 1920; h = 2160; break;
    case 24: w = 1600; h = 1200; break;
    case 26: w = 2560; h = 1440; break;
    default: break;  // 25 (1920x1200) too: the crop works on 1920x1080
    }
    if (ps32W != nullptr) *ps32W = w;
    if (ps32H != nullptr) *ps32H = h;
    return 0;
}

int MAIN_Media_GetHW(const MainMediaAttr* p, int32_t* ps32W, int32_t* ps32H)
{
    if (p == nullptr) return -1;
    return MAIN_Media_GetHW2(p->stVoAttr.enIntfSync, ps32W, ps32H);
}

int MAIN_Media_VO_Rebuild(MainMediaAttr* p, uint32_t u32Index)
{
    if (p == nullptr) return -1;
    std::lock_guard<std::mutex> lock(s_mtxMediaRebuild);
    if (u32Index == kTimingAlias) u32Index = kTimingDefault;
    // 1. Same format: only the frames queued for the old picture go.
    if (u32Index == p->stVoAttr.enIntfSync) {
        puts("MAIN_Media_VO_Rebuild,2,HI_Media_Vo_ClearChn");
        HI_Media_Vo_ClearChn(p->s32VoDev, p->s32VoChn);
        return 0;
    }
    // A timing the output cannot start (a source's stream description may
    // carry anything) must not take the running picture down.
    if (!Media_VO_SyncKnown(u32Index)) {
        printf("MAIN_Media_VO_Rebuild: unknown timing %u, output kept at %u\n", u32Index, p->stVoAttr.enIntfSync);
        return 0;
    }
    // 2. Tear down: video is dropped from here until the chain is whole.
    g_bVideoRebuild = 1;
    GsvSetSystemStart();
    box_sleep_ms(10);
    HI_Media_Vdec_DestroyChn(p->s32JpegVdecChn);
    HI_Media_Vo_Stop(p->s32VoDev);
    box_sleep_ms(10);
    puts("MAIN_Media_VO_Rebuild,1,HI_Media_Vo_ClearChn");
    HI_Media_Vo_ClearChn(p->s32VoDev, p->s32VoChn);
    // 3. The output at the new timing.
    p->stVoAttr.enIntfSync = u32Index;
    puts("HI_Media_Vo_Start");
    HI_Media_Vo_Start(p->s32VoDev, &p->stVoAttr);
    puts("HI_Media_Vo_Stop");
    HI_Media_Vo_Stop(p->s32VoDev);
    puts("HI_Media_Vo_Start");
    HI_Media_Vo_Start(p->s32VoDev, &p->stVoAttr);
    // 4. Picture adjustment again.
    MediaPictureAttr stPic = main_media_picture();
    HI_Media_Vo_SetVideoCSC(p->s32VoDev, 0, &stPic);
    MediaPictureAttr stGot{};
    HI_Media_Vo_GetVideoCSC(p->s32VoDev, &stGot);
    printf("get csc %d %d %d %d\n", static_cast<int>(stGot.u32Luma), static_cast<int>(stGot.u32Contrast),
           static_cast<int>(stGot.u32Hue), static_cast<int>(stGot.u32Saturation));
    // 5. The decoder starts again on a parameter set.
    HI_Media_Vdec_ClearChn(p->s32VdecChn);
    g_stMainServerAttr.u32WaitParamSet = 1;
    g_bVideoRebuild = 0;
    return 0;
}

int MAIN_Media_AO_Rebuild(MainMediaAttr* p, uint32_t u32SampleRate)
{
    (void)u32SampleRate;  // already in the attributes
    if (p == nullptr) return -1;
    std::lock_guard<std::mutex> lock(s_mtxMediaRebuild);
    int s32Ret;
    for (int32_t s32Dev : {p->s32HdmiAoDev, p->s32AudioAoDev})
        if ((s32Ret = HI_Media_Ao_Stop(s32Dev)) != 0) failed("HI_Media_Ai_start failed with %#x!\n", s32Ret);
    box_sleep_ms(1000);
    for (int32_t s32Dev : {p->s32HdmiAoDev, p->s32AudioAoDev})
        if ((s32Ret = HI_Media_Ao_start(s32Dev, &p->stAoAttr)) != 0)
            failed("HI_Media_Ai_start failed with %#x!\n", s32Ret);
    return 0;
}

int MAIN_Media_Venc_GetVENCStreamProc(int s32Chn, MpiVencStream* pstStream)
{
    (void)s32Chn;
    return HI_Media_Save_SnapShot(pstStream);
}

int MAIN_Media_VO_ClearChn(MainMediaAttr* p)
{
    if (p == nullptr) return -1;
    puts("MAIN_Media_VO_ClearChn,HI_Media_Vo_ClearChn");
    HI_Media_Vo_ClearChn(p->s32VoDev, p->s32VoChn);
    return 0;
}

void MAIN_Media_RunLocked(const std::function<void()>& fn)
{
    std::lock_guard<std::mutex> lock(s_mtxMediaRebuild);
    fn();
}

int MAIN_Media_Stretch(int s32Layer, VideoInAttr* pstIn)
{
    if (pstIn == nullptr) return -1;
    const uint32_t bStretchOn = g_stConfigAttr.stMisc.bStretchOn;
    const uint32_t bWall = g_stConfigAttr.stVideoWall.bValid;
    const uint32_t bEnStream = g_stMainServerAttr.stSyncInfo.u32Async;
    printf("[%s]g_stConfigAttr.stMisc.bStretchOn %d\n", __func__, static_cast<int>(bStretchOn));
    printf("[%s]bEnStream %d\n", __func__, static_cast<int>(bEnStream));
    printf("[%s]stVideoWall.bValid %d\n", __func__, static_cast<int>(bWall));
    // A video wall always fills its screen.
    pstIn->bStretchOn = bWall ? 1 : bStretchOn;
    pstIn->bEnStream = bEnStream;
    if (bEnStream == 1) {
        const ProtocolStreamEntry& e = g_stMainServerAttr.stStreamInfo.stream[0];
        pstIn->u32Width = e.width > 0 ? static_cast<uint32_t>(e.width) : 0;
        pstIn->u32Height = e.height > 0 ? static_cast<uint32_t>(e.height) : 0;
    }
    printf("[%s]VideoInAttr.bStretchOn %d\n", __func__, static_cast<int>(pstIn->bStretchOn));
    HI_Media_VO_Strech(s32Layer, pstIn);
    return 0;
}

int MAIN_Media_Stop() { return 0; }
