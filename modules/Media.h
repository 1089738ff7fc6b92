// Media wrappers over the SoC media platform and HDMI library (decode, scale,
// display, HDMI, JPEG snapshot, audio decoder and outputs). Called from the
// core's threads; HdmiCallBack also from the HDMI library's thread. Only the
// snapshot swap takes a lock.
#pragma once
#include "platform/media_platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// ---- Records handed in by the core.
constexpr uint32_t MEDIA_MAX_POOLS = 16;

struct MediaVbPool {
    uint32_t u32BlkSize;  // bytes
    uint32_t u32BlkCnt;
};

struct MediaVbPoolList {
    uint32_t u32PoolCnt;  // at most MEDIA_MAX_POOLS
    MediaVbPool astPool[MEDIA_MAX_POOLS];
};

struct MediaVpssGrpAttr {
    uint32_t u32MaxW;
    uint32_t u32MaxH;
    uint32_t bYuv422;  // non-zero: semi-planar 4:2:2, else 4:2:0
};

struct MediaCropRect {  // thousandths of the source picture
    uint32_t bEnable;
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
};

struct MediaVdecChnAttr {
    uint32_t u32Codec;  // 0 H.264, 1 H.265, 2 JPEG
    uint32_t u32Width;
    uint32_t u32Height;
};

struct MediaVoAttr {
    uint32_t u32BgColor;
    uint32_t enIntfSync;    // output sync code (Media_VO_GetWH)
    uint32_t u32SampleRate; // Hz
    uint32_t u32BitDepth;   // 0, 1, 2 for 8, 16, 24 bits
};

struct VideoInAttr {  // stretch request
    uint32_t u32Reserved;  // not read here
    uint32_t enIntfSync;
    uint32_t bStretchOn;
    uint32_t bEnStream;
    uint32_t u32Width;   // source picture
    uint32_t u32Height;
};

struct MediaPictureAttr {  // each 0..100
    uint32_t u32Luma;
    uint32_t u32Contrast;
    uint32_t u32Hue;
    uint32_t u32Saturation;
};

struct MediaAoAttr {
    uint32_t u32SampleRate;   // Hz; kept by the core beside the next word, not read here
    uint32_t enSamplerate;    // Hz
    uint32_t enBitwidth;      // 0, 1, 2 for 8, 16, 24 bits
    uint32_t enSoundmode;     // 0 mono, 1 stereo
    uint32_t u32PtNumPerFrm;  // sample points per frame
};

struct MediaAoChnState {
    uint32_t u32ChnTotalNum;
    uint32_t u32ChnFreeNum;
    uint32_t u32ChnBusyNum;
};

// Snapshot stream notification: (encoder channel, stream); non-zero = failure.
typedef int (*MediaVencStreamCallBack)(int s32Chn, MpiVencStream* pstStream);
// Gives the configuration's video-output switch (manualattr videooutput).
typedef int (*MediaVideoOutputGetter)();

// ---- Module state.
extern std::atomic<int> g_snap_file;   // 1 once a new "/tmp/snap.jpg" is in place
extern std::mutex snap_mutex;          // held while "/tmp/snap.jpg" is replaced
extern std::atomic<uint32_t> g_enVideoFmt;    // HDMI video format of the output
extern std::atomic<uint32_t> g_enSampleRate;  // MPI_HDMI_SAMPLE_RATE_NONE: no audio
extern std::atomic<uint32_t> g_enBitDepth;    // MPI_HDMI_BIT_DEPTH_NONE: no audio

// The core registers where the hot-plug handler reads the video-output switch;
// until then (and with nullptr) it reads 1.
void Media_RegisterVideoOutputGetter(MediaVideoOutputGetter pfn);

// ---- System and pools.
int HI_Media_Init(const MediaVbPoolList* pstList);
int HI_Media_vdecInit(const MediaVbPoolList* pstList);
int HI_Media_DeInit();
int Media_Sys_deInit();

// ---- Scaler groups.
int HI_Media_Vpss_Start(int s32Grp, int s32ChnCnt, const MediaVpssGrpAttr* pstAttr);
int HI_Media_VpssGrp1_Start(int s32Grp, int s32ChnCnt, const MediaVpssGrpAttr* pstAttr);
int HI_Media_Vpss_Stop(int s32Grp, int s32ChnCnt);
int HI_Media_Vpss_SetCrop(int s32Grp, const MediaCropRect* pstCrop);
int HI_Media_Vpss_GetCrop(int s32Grp, MediaCropRect* pstCrop);
int HI_Media_VPSS_ResetGrp(int s32Grp);
int Media_Vpss_EnableVpssPreScale(int s32Grp, const MpiSize* pstSize);
int Media_Vpss_DisableVpssPreScale(int s32Grp, uint32_t u32Width, uint32_t u32Height);

// ---- Decoder.
int HI_Media_Vdec_CreateChn(int s32Chn, const MediaVdecChnAttr* pstAttr);
int HI_Media_Vdec_DestroyChn(int s32Chn);
int HI_Media_Vdec_Query_Chn(int s32Chn);
int HI_Media_Vdec_QueryFrmInVdec(int s32Chn);
int HI_Media_Vdec_ResetChn(int s32Chn);
int HI_Media_Vdec_ClearChn(int s32Chn);
int HI_Media_Vdec_SendStream(int s32Chn, const MpiVdecStream* pstStream);
int HI_Media_VDEC_StopRecvStream(int s32Chn);
int HI_Media_VDEC_StartRecvStream(int s32Chn);

// ---- Bindings.
int HI_Media_Vdec_BindVpss(int s32VdecChn, int s32VpssGrp);
int HI_Media_Vdec_UnBindVpss(int s32VdecChn, int s32VpssGrp);
int HI_Media_Venc_BindVpss(int s32VencChn, int s32VpssGrp, int s32VpssChn);
int HI_Media_VO_BindVpss(int s32VoLayer, int s32VoChn, int s32VpssGrp, int s32VpssChn);
int HI_Media_VO_UnBindVpss(int s32VoLayer, int s32VoChn, int s32VpssGrp, int s32VpssChn);
int HI_Media_Venc_BindVdec(int s32VdecChn, int s32VencChn);
int HI_Media_Vdec_BindVo(int s32VdecChn, int s32VoLayer, int s32VoChn);
int HI_Media_Vdec_UnBindVo(int s32VdecChn, int s32VoLayer, int s32VoChn);

// ---- JPEG snapshot.
int HI_Media_VEnc_CreateChn(int s32Chn);
int HI_MEDIA_Venc_RegisterNotify(MediaVencStreamCallBack pfn);
// Waits up to 2 s for the encoder's picture: 0 or -1.
int HI_Media_VENC_SnapProcess(int s32Chn);
// A check the calling thread's snapshot makes while it waits for the picture,
// every few milliseconds: true ends the wait at once and the snapshot fails.
// Set per thread (none by default).
using MediaSnapCancel = bool (*)();
void HI_Media_VENC_SetSnapCancel(MediaSnapCancel pfnCancel);
int HI_Media_Save_SnapShot(const MpiVencStream* pstStream);
int HI_Media_Start_Snapshot();

// ---- Video output and HDMI.
// Width, height and frame rate of an output sync code; -1 for an unknown one.
int Media_VO_GetWH(uint32_t enIntfSync, uint32_t* pu32W, uint32_t* pu32H, uint32_t* pu32Frm);
// Whether HI_Media_Vo_Start knows the sync code (27 included); prints nothing.
bool Media_VO_SyncKnown(uint32_t enIntfSync);
// HDMI video format of an output sync code; -1 where there is none.
int Media_Hdmi_ConvertSync(uint32_t enIntfSync);
int HI_Media_Vo_Start(int s32Dev, const MediaVoAttr* pstAttr);
int HI_Media_Vo_Stop(int s32Dev);
void HdmiCallBack(uint32_t u32Event, void* pPrivateData);
int HI_Media_Hdmi_Callback(int s32Event);
// Fills pu8Buf (room for MPI_HDMI_EDID_MAX bytes) with the display's EDID.
int HI_Media_Vo_GetEdid(int s32Unused, uint32_t* pu32Len, uint8_t* pu8Buf);
// The luma is mapped (50 shows as 53) and written back into *pstPic.
int HI_Media_Vo_SetVideoCSC(int s32Dev, int s32Unused, MediaPictureAttr* pstPic);
int HI_Media_Vo_GetVideoCSC(int s32Dev, MediaPictureAttr* pstPic);
int HI_Media_SetRotate(int s32Unused1, int s32Unused2, uint32_t u32Rotate);
int HI_Media_VoPause(int s32Layer, int s32Chn);
int HI_Media_VoResume(int s32Layer, int s32Chn);
int HI_Media_Vo_ClearChn(int s32Layer, int s32Chn);
int HI_Media_Vo_ClearChn2(int s32Layer, int s32Chn);
int HI_Media_VO_Strech(int s32Layer, const VideoInAttr* pstIn);
int Media_Check_Stretch(uint32_t u32WidthIn, uint32_t u32HeightIn, uint32_t u32WidthOut, uint32_t u32HeightOut,
                        MpiRect* pstRect);
// Audio of the HDMI output from the record's rate and bit-depth code.
int Media_Hdmi_SetAudio(const MediaVoAttr* pstAttr);

// ---- Audio decoder and outputs.
// Audio type 0 ADPCM, 1 G.711 A-law, 2 G.711 mu-law, 3 G.726, 4 AAC. The AAC
// decoder is registered with the platform on the first AAC channel of the
// process, and only tried that once.
int HI_Media_Adec_CreateChn(int s32Chn, int s32Type);
int HI_Media_Adec_DestroyChn(int s32Chn);
int HI_Media_Adec_SendStream(int s32Chn, const MpiAudioStream* pstStream);
int HI_Media_Ao_start(int s32Dev, const MediaAoAttr* pstAttr);
int HI_Media_Ao_Stop(int s32Dev);
// A failure stores the platform's code through ps32Err and gives -1.
int HI_Media_Ao_SendFrame(int s32Dev, int s32Chn, const MpiAudioFrame* pstFrame, int32_t* ps32Err);
int HI_Media_Ao_BindAdec(int s32AdecChn, int s32AoDev, int s32AoChn);
int HI_Media_Ao_UnbindAdec(int s32AdecChn, int s32AoDev, int s32AoChn);
int HI_Media_Ao_BindAi(int s32AiDev, int s32AiChn, int s32AoDev, int s32AoChn);
int HI_Media_Ao_UnbindAi(int s32AiDev, int s32AiChn, int s32AoDev, int s32AoChn);
// Always 0; a failed query leaves all three counts 0.
int HI_Media_AO_QueryChnStat(int s32Dev, int s32Chn, MediaAoChnState* pstState);
int HI_Media_Ao_ClearChnBuf(int s32Dev, int s32Chn);
// Tests: back to process start, so the AAC decoder is registered again.
void Media_Adec_AacOnceReset();
