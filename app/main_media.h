// Media pipeline supervision: the pipeline's defaults and its build at
// start-up (first thread), output formats and their picture sizes, and the
// video-output and audio-output rebuilds, which the stream thread, the stream
// client's threads and the front ends' threads run one at a time.
#pragma once
#include "modules/Media.h"

#include <atomic>
#include <cstdint>
#include <functional>

// The one media pipeline of the process, in MainServerAttr.
struct MainMediaAttr {
    int32_t s32VdecChn;       // stream decoder
    int32_t s32JpegVdecChn;   // idle-picture decoder
    int32_t s32VpssGrp;       // scaler group feeding the output
    int32_t s32VpssChnCnt;
    int32_t s32VpssChn;       // its channel bound to the output
    int32_t s32VoDev;         // output device (and video layer)
    int32_t s32VoChn;
    MediaVbPoolList stSysPools;
    MediaVbPoolList stVdecPools;
    MediaVdecChnAttr stVdecAttr;
    MediaVdecChnAttr stJpegAttr;
    MediaVpssGrpAttr stVpssGrpAttr;
    MediaVoAttr stVoAttr;     // enIntfSync: the current output-format index
    VideoInAttr stVideoInAttr;  // stretch request (MAIN_Media_Stretch only)
    int32_t s32HdmiAoDev;     // audio output devices: HDMI, analogue
    int32_t s32AudioAoDev;
    int32_t s32AdecChn;
    MediaAoAttr stAoAttr;
    uint32_t u32AdecType;     // audio decoder type (4 AAC), after the output attributes
};

// The snapshot branch: scaler group 1 (240x240) feeding encoder channel 0;
// the stream decoder is bound to it for each snapshot.
constexpr int32_t MAIN_SNAP_VPSS_GRP = 1;
constexpr int32_t MAIN_SNAP_VENC_CHN = 0;

// 1 while the video output is rebuilt: the video callback drops everything.
extern std::atomic<int> g_bVideoRebuild;
// 1 while an output format chosen without a stream waits for one; the idle
// picture clears it.
extern std::atomic<int> g_bSet_scale;

// Output-format index (the output's timing code) of a configured format
// (u32Videoformat); 0 and anything outside 1..19 give 12, 1080p60.
uint32_t Main_OUTPUT_SCALE_MEDIA_MAP(uint32_t u32Videoformat);
int MAIN_Media_DefConifg(MainMediaAttr* pstMedia);
int MAIN_Media_Start(MainMediaAttr* pstMedia);
// Picture size of the current output format, or of a timing index.
int MAIN_Media_GetHW(const MainMediaAttr* pstMedia, int32_t* ps32W, int32_t* ps32H);
int MAIN_Media_GetHW2(uint32_t u32Index, int32_t* ps32W, int32_t* ps32H);
// Rebuilds the output at a timing index (28 taken as 12); an index the output
// does not know leaves everything as it was. Always 0.
int MAIN_Media_VO_Rebuild(MainMediaAttr* pstMedia, uint32_t u32Index);
// Restarts both audio outputs with the stored attributes: the callers store
// the new rate there first. Always 0.
int MAIN_Media_AO_Rebuild(MainMediaAttr* pstMedia, uint32_t u32SampleRate);
// The snapshot encoder's stream notification: saves the picture.
int MAIN_Media_Venc_GetVENCStreamProc(int s32Chn, MpiVencStream* pstStream);
int MAIN_Media_VO_ClearChn(MainMediaAttr* pstMedia);
// Runs `fn` under the rebuild lock, so that a sequence of output calls made
// elsewhere (the OSD thread's output restart) never interleaves with a
// rebuild. `fn` must not call a rebuild.
void MAIN_Media_RunLocked(const std::function<void()>& fn);
int MAIN_Media_Stretch(int s32Layer, VideoInAttr* pstIn);
int MAIN_Media_Stop();
