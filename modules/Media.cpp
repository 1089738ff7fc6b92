// Media wrappers: one small function per step of the decode, scale, display,
// snapshot and audio chain. Core threads call them; HdmiCallBack runs on the HDMI
// library's thread too, so the HDMI globals it reads are atomics.
#include "modules/Media.h"

#include "platform/box_clock.h"
#include "platform/box_mem.h"
#include "platform/box_path.h"

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Becomes 1 when HI_Media_Save_SnapShot has put a complete picture in place.
std::atomic<int> g_snap_file{0};
// Held while the finished picture is renamed and its mode is set. Code that takes it while reading
// the file does not see the picture exchanged halfway through its work.
std::mutex snap_mutex;
// This and the two values below are stored by Media_Hdmi_Start and read by HdmiCallBack when a
// display is plugged in. The start values of the other two mean "no audio".
std::atomic<uint32_t> g_enVideoFmt{0};
std::atomic<uint32_t> g_enSampleRate{MPI_HDMI_SAMPLE_RATE_NONE};
std::atomic<uint32_t> g_enBitDepth{MPI_HDMI_BIT_DEPTH_NONE};

// Receives the picture inside HI_Media_VENC_SnapProcess; while it is null the picture is fetched
// and given back unused.
static std::atomic<MediaVencStreamCallBack> g_pfnVENCStreamCallBack{nullptr};
// One value per thread: a cancel function works only for snapshots taken on the thread that set
// it, so the setter must be called from the snapshot thread itself.
static thread_local MediaSnapCancel t_pfnSnapCancel = nullptr;
static std::atomic<MediaVideoOutputGetter> s_pfnVideoOutput{nullptr};

void Media_RegisterVideoOutputGetter(MediaVideoOutputGetter pfn) { s_pfnVideoOutput = pfn; }

// At most 2000 / 10 = 200 slices, so a stop request is noticed after about 10 ms instead of 2 s.
constexpr int kSnapWaitMs = 2000;
constexpr int kSnapSliceMs = 10;

// A platform call's result, passed on as it is; a failure first prints
// `pFailedFmt` with the code as its one argument (a text without a
// conversion prints as it is).
static int32_t media_checked(int32_t s32Ret, const char* pFailedFmt)
{
    // The formats print in hexadecimal, so the code goes in as unsigned: -1 appears as 0xffffffff.
    // The format must hold no more than this one conversion.
    if (s32Ret != 0) printf(pFailedFmt, static_cast<unsigned>(s32Ret));
    return s32Ret;
}

// The same for the wrappers that answer any failure with -1.
static int media_status(int32_t s32Ret, const char* pFailedFmt)
{
    return media_checked(s32Ret, pFailedFmt) != 0 ? -1 : 0;
}

// ---------------------------------------------------------------- system, pools

// The platform's pool table has MEDIA_MAX_POOLS entries: a longer list is
// refused before anything is copied.
static int media_vb_conf(const MediaVbPoolList* pstList, MpiVbConf* pstConf)
{
    if (pstList->u32PoolCnt > MEDIA_MAX_POOLS) {
        printf("pool count %u above %u, refused\n", pstList->u32PoolCnt, MEDIA_MAX_POOLS);
        return -1;
    }
    // Entries behind the given count stay zero instead of carrying stack contents into the
    // platform call.
    memset(pstConf, 0, sizeof *pstConf);
    pstConf->u32PoolCnt = pstList->u32PoolCnt;
    for (uint32_t i = 0; i < pstList->u32PoolCnt; ++i) {
        pstConf->astPool[i].u32BlkSize = pstList->astPool[i].u32BlkSize;
        pstConf->astPool[i].u32BlkCnt = pstList->astPool[i].u32BlkCnt;
    }
    return 0;
}

// Brings up the buffer pools first and the system on top of them, each configured before its init.
// The first failure returns the platform's code with the earlier steps left in place; the next
// call's tear-down ends them.
static int Media_Sys_Init(const MpiVbConf* pstConf)
{
    // Clear whatever a previous process left behind; results do not matter.
    HI_MPI_SYS_Exit();
    // Both bounds are inclusive: module numbers 0 to 21 and pool numbers 0 to 255. The pools are
    // given up before HI_MPI_VB_Exit ends the pool system that holds them.
    for (uint32_t i = 0; i <= 21; ++i) HI_MPI_VB_ExitModCommPool(i);
    for (uint32_t i = 0; i <= 255; ++i) HI_MPI_VB_DestroyPool(i);
    HI_MPI_VB_Exit();

    int32_t s32Ret = media_checked(HI_MPI_VB_SetConf(pstConf), "HI_MPI_VB_SetConf failed!\n");
    if (s32Ret != 0) return s32Ret;
    s32Ret = media_checked(HI_MPI_VB_Init(), "HI_MPI_VB_Init failed!\n");
    if (s32Ret != 0) return s32Ret;
    MpiSysConf stSys{};
    stSys.u32AlignWidth = 16;
    s32Ret = media_checked(HI_MPI_SYS_SetConf(&stSys), "HI_MPI_SYS_SetConf failed\n");
    if (s32Ret != 0) return s32Ret;
    return media_checked(HI_MPI_SYS_Init(), "HI_MPI_SYS_Init failed!\n");
}

// Copies the caller's pool list into the platform's form and starts the system with it. Unlike
// Media_Sys_Init it turns each failure into -1; the code itself is only in the printed line.
int HI_Media_Init(const MediaVbPoolList* pstList)
{
    if (pstList == nullptr) {
        puts("input parameter is null, it is invaild!");
        return -1;
    }
    MpiVbConf stConf;
    if (media_vb_conf(pstList, &stConf) != 0) return -1;
    if (media_checked(Media_Sys_Init(&stConf), "Media_Sys_Init failed with %#x!\n") != 0) return -1;
    return 0;
}

// Replaces the decoder's own pools. The old ones are released before the new configuration is set,
// and the init comes last because it creates the pools from that configuration. Once the list is
// accepted the answer is 0 whatever the platform says.
int HI_Media_vdecInit(const MediaVbPoolList* pstList)
{
    if (pstList == nullptr) return -1;
    MpiVbConf stConf;
    if (media_vb_conf(pstList, &stConf) != 0) return -1;
    HI_MPI_VB_ExitModCommPool(MPI_VDEC_MOD_POOL);
    HI_MPI_VB_SetModPoolConf(MPI_VDEC_MOD_POOL, &stConf);
    HI_MPI_VB_InitModCommPool(MPI_VDEC_MOD_POOL);
    return 0;
}

// The system goes first because it works on the buffers; the pools follow when nothing uses them
// any more.
int Media_Sys_deInit()
{
    HI_MPI_SYS_Exit();
    HI_MPI_VB_Exit();
    return 0;
}

int HI_Media_DeInit() { return Media_Sys_deInit(); }

// ---------------------------------------------------------------- scaler groups

static int media_vpss_start(int s32Grp, int s32ChnCnt, const MediaVpssGrpAttr* pstAttr, bool bThumb)
{
    // Creates and starts the group, then sets up channels 0 to s32ChnCnt - 1 one after the other.
    // A failed read of a channel's settings returns the platform's code, the other failures return
    // -1, so callers should test for non-zero. Nothing is undone on failure.
    if (pstAttr == nullptr) return -1;
    const uint32_t enPixFmt = pstAttr->bYuv422 ? MPI_PIXEL_YUV_SP422 : MPI_PIXEL_YUV_SP420;
    MpiVpssGrpAttr stGrp{};
    stGrp.u32MaxW = pstAttr->u32MaxW;
    stGrp.u32MaxH = pstAttr->u32MaxH;
    stGrp.enPixFmt = enPixFmt;
    int32_t s32Ret = media_checked(HI_MPI_VPSS_CreateGrp(s32Grp, &stGrp), "HI_MPI_VPSS_CreateGrp failed with %#x!\n");
    // Starting is skipped when creation failed, so s32Ret keeps the first error and the line below
    // prints it a second time under the common name.
    if (s32Ret == 0) s32Ret = media_checked(HI_MPI_VPSS_StartGrp(s32Grp), "HI_MPI_VPSS_StartGrp failed with %#x\n");
    if (media_checked(s32Ret, "Media_Vpss_CreateGrp failed with %#x\n") != 0) return -1;
    for (int i = 0; i < s32ChnCnt; ++i) {
        MpiVpssChnAttr stChn{};
        // Settings are read, changed and written back, so fields not named here keep the
        // platform's values.
        s32Ret = HI_MPI_VPSS_GetChnAttr(s32Grp, i, &stChn);
        if (s32Ret != 0) return s32Ret;
        stChn.bSplit = stChn.bBorder = stChn.bMirror = 0;
        MpiVpssChnMode stMode{};
        s32Ret = HI_MPI_VPSS_GetChnMode(s32Grp, i, &stMode);
        if (s32Ret != 0) return s32Ret;
        if (bThumb) {
            // The snapshot branch: a fixed 240x240 picture.
            stMode.enMode = MPI_VPSS_CHN_USER;
            stMode.u32Width = 240;
            stMode.u32Height = 240;
        } else {
            // The automatic mode is given the group's largest size, the same limits the group was
            // created with.
            stMode.enMode = MPI_VPSS_CHN_AUTO;
            stMode.u32Width = pstAttr->u32MaxW;
            stMode.u32Height = pstAttr->u32MaxH;
        }
        stMode.bDouble = 0;
        stMode.enPixFmt = enPixFmt;
        stMode.enCompress = 0;
        s32Ret = media_checked(HI_MPI_VPSS_SetChnAttr(s32Grp, i, &stChn), "HI_MPI_VPSS_SetChnAttr failed with %#x!\n");
        // Each step runs only after the one before succeeded; a channel is enabled last, when its
        // attributes and mode are in force.
        if (s32Ret == 0)
            s32Ret = media_checked(HI_MPI_VPSS_SetChnMode(s32Grp, i, &stMode),
                                   "HI_MPI_VPSS_SetChnMode failed with %#x!\n");
        if (s32Ret == 0)
            s32Ret = media_checked(HI_MPI_VPSS_EnableChn(s32Grp, i), "HI_MPI_VPSS_EnableChn failed with %#x!\n");
        if (media_checked(s32Ret, "Media_Vpss_EnableChn failed with %#x\n") != 0) return -1;
    }
    return 0;
}

int HI_Media_Vpss_Start(int s32Grp, int s32ChnCnt, const MediaVpssGrpAttr* pstAttr)
{
    return media_vpss_start(s32Grp, s32ChnCnt, pstAttr, false);
}

// Same steps as HI_Media_Vpss_Start, but each channel gives the small fixed picture. The
// attributes still set the largest input size and the pixel format.
int HI_Media_VpssGrp1_Start(int s32Grp, int s32ChnCnt, const MediaVpssGrpAttr* pstAttr)
{
    return media_vpss_start(s32Grp, s32ChnCnt, pstAttr, true);
}

// Undoes the start in reverse: channels, then the group's work, then the group itself. The first
// failure ends it, so a channel that cannot be disabled leaves the group existing. The channel
// count should match the one used at the start.
int HI_Media_Vpss_Stop(int s32Grp, int s32ChnCnt)
{
    for (int i = 0; i < s32ChnCnt; ++i)
        if (media_checked(HI_MPI_VPSS_DisableChn(s32Grp, i), "Media_Vpss_DisableChn failed with %#x\n") != 0) return -1;
    int32_t s32Ret = HI_MPI_VPSS_StopGrp(s32Grp);
    if (s32Ret == 0) s32Ret = HI_MPI_VPSS_DestroyGrp(s32Grp);
    return media_status(s32Ret, "Media_Vpss_DestroyGrp failed with %#x\n");
}

int HI_Media_Vpss_SetCrop(int s32Grp, const MediaCropRect* pstCrop)
{
    if (pstCrop == nullptr) return -1;
    MpiVpssCrop stCrop{};
    stCrop.bEnable = pstCrop->bEnable;
    // The rectangle is handed over in ratio coordinates, so its numbers are relative to the source
    // picture and not pixels.
    stCrop.enCoordinate = MPI_CROP_RATIO;
    stCrop.stRect = MpiRect{pstCrop->s32X, pstCrop->s32Y, pstCrop->u32Width, pstCrop->u32Height};
    return media_status(HI_MPI_VPSS_SetGrpCrop(s32Grp, &stCrop), "HI_MPI_VPSS_SetGrpCrop failed with %#x\n");
}

int HI_Media_Vpss_GetCrop(int s32Grp, MediaCropRect* pstCrop)
{
    if (pstCrop == nullptr) return -1;
    MpiVpssCrop stCrop{};
    // Read into a local first: on failure the caller's rectangle keeps its contents.
    if (media_checked(HI_MPI_VPSS_GetGrpCrop(s32Grp, &stCrop), "HI_MPI_VPSS_GetGrpCrop failed with %#x\n") != 0)
        return -1;
    *pstCrop = MediaCropRect{stCrop.bEnable, stCrop.stRect.s32X, stCrop.stRect.s32Y, stCrop.stRect.u32Width,
                             stCrop.stRect.u32Height};
    return 0;
}

// Hands the platform's code back unprinted, unlike its neighbours, which answer -1.
int HI_Media_VPSS_ResetGrp(int s32Grp) { return HI_MPI_VPSS_ResetGrp(s32Grp); }

static int media_prescale(int s32Grp, uint32_t bOn, uint32_t u32Width, uint32_t u32Height)
{
    MpiVpssPreScale st{bOn, MpiSize{u32Width, u32Height}};
    return media_status(HI_MPI_VPSS_SetPreScale(s32Grp, &st), "HI_MPI_VPSS_SetPreScale failed with %#x!\n");
}

int Media_Vpss_EnableVpssPreScale(int s32Grp, const MpiSize* pstSize)
{
    if (pstSize == nullptr) return -1;
    return media_prescale(s32Grp, 1, pstSize->u32Width, pstSize->u32Height);
}

int Media_Vpss_DisableVpssPreScale(int s32Grp, uint32_t u32Width, uint32_t u32Height)
{
    // The size goes along although scaling is switched off, since the platform call takes one
    // structure for both cases.
    return media_prescale(s32Grp, 0, u32Width, u32Height);
}

// ---------------------------------------------------------------- decoder

int HI_Media_Vdec_CreateChn(int s32Chn, const MediaVdecChnAttr* pstAttr)
{
    // Translates the codec number, creates the channel and starts it receiving. A null or unknown
    // codec gives -1 before anything is created; platform failures give the platform's code.
    if (pstAttr == nullptr) return -1;
    MpiVdecChnAttr st{};
    switch (pstAttr->u32Codec) {
    case 0: st.enType = MPI_PT_H264; break;
    case 1: st.enType = MPI_PT_H265; break;
    case 2: st.enType = MPI_PT_JPEG; break;
    default:
        printf("err type \n");
        return -1;
    }
    // Two bytes per pixel of the largest picture: 1920 x 1080 x 2 = 4,147,200 bytes. The product
    // is 32 bits wide, so the sizes must stay within what a decoder channel can have.
    st.u32BufSize = pstAttr->u32Width * pstAttr->u32Height * 2;
    st.u32Priority = 1;
    st.u32PicWidth = pstAttr->u32Width;
    st.u32PicHeight = pstAttr->u32Height;
    // The decoder is told to expect whole frames, so a packet passed to HI_Media_Vdec_SendStream
    // should hold one complete picture.
    st.enSendMode = MPI_VDEC_SEND_FRAME;
    // JPEG pictures stand alone and need no reference frames; the count stays 0 for them.
    if (st.enType != MPI_PT_JPEG) st.u32RefFrameNum = 2;
    // Temporal motion vector prediction is an H.265 tool, so the flag stays 0 for the other two
    // types.
    if (st.enType == MPI_PT_H265) st.bTemporalMvp = 1;

    int32_t s32Ret = media_checked(HI_MPI_VDEC_CreateChn(s32Chn, &st), "HI_MPI_VDEC_CreateChn failed errno 0x%x \n");
    if (s32Ret != 0) return s32Ret;
    // Set between creation and start, so that it already holds for the first picture. Its result
    // is not looked at: a channel without it still decodes.
    HI_MPI_VDEC_SetDisplayMode(s32Chn, MPI_VDEC_DISPLAY_PREVIEW);
    return media_checked(HI_MPI_VDEC_StartRecvStream(s32Chn), "HI_MPI_VDEC_StartRecvStream failed errno 0x%x \n");
}

// Receiving is stopped before the channel goes. Both steps are tried whatever the first one gives,
// and the result is 0 in each case, with failures printed.
int HI_Media_Vdec_DestroyChn(int s32Chn)
{
    media_checked(HI_MPI_VDEC_StopRecvStream(s32Chn), "HI_MPI_VDEC_StopRecvStream failed errno 0x%x \n");
    media_checked(HI_MPI_VDEC_DestroyChn(s32Chn), "HI_MPI_VDEC_DestroyChn failed errno 0x%x \n");
    return 0;
}

// Tells whether the channel exists: -1 just for the platform's "does not exist" code. Another
// query error still counts as an existing channel.
int HI_Media_Vdec_Query_Chn(int s32Chn)
{
    MpiVdecStatus st{};
    int32_t s32Ret = HI_MPI_VDEC_Query(s32Chn, &st);
    return static_cast<uint32_t>(s32Ret) == MPI_ERR_VDEC_UNEXIST ? -1 : 0;
}

int HI_Media_Vdec_QueryFrmInVdec(int s32Chn)
{
    // A failed query reports nothing left: the caller resets the decoder on a
    // count it believes, so it must never see garbage.
    MpiVdecStatus st{};
    if (HI_MPI_VDEC_Query(s32Chn, &st) != 0) return 0;
    // The unsigned count is capped so that a very large one cannot turn into a negative number.
    return static_cast<int>(std::min<uint32_t>(st.u32LeftStreamFrames, INT_MAX));
}

// A reset needs a channel that is not receiving, hence stop, reset, start. Results are ignored and
// nothing is printed; HI_Media_Vdec_ClearChn takes the same steps but prints failures.
int HI_Media_Vdec_ResetChn(int s32Chn)
{
    HI_MPI_VDEC_StopRecvStream(s32Chn);
    HI_MPI_VDEC_ResetChn(s32Chn);
    HI_MPI_VDEC_StartRecvStream(s32Chn);
    return 0;
}

int HI_Media_Vdec_ClearChn(int s32Chn)
{
    media_checked(HI_MPI_VDEC_StopRecvStream(s32Chn), "HI_MPI_VDEC_StopRecvStream failed errno 0x%x \n");
    media_checked(HI_MPI_VDEC_ResetChn(s32Chn), "HI_MPI_VDEC_ResetChn failed errno 0x%x \n");
    // The result is that of the restart alone; a failed stop or reset was printed and does not
    // change it.
    return media_checked(HI_MPI_VDEC_StartRecvStream(s32Chn), "HI_MPI_VDEC_StartRecvStream failed errno 0x%x \n");
}

int HI_Media_Vdec_SendStream(int s32Chn, const MpiVdecStream* pstStream)
{
    if (pstStream == nullptr) return -1;
    // The last argument is the time to wait: with 0 a full decoder refuses the packet instead of
    // holding up the caller. A refusal is printed and still answered with 0, so -1 means a null
    // stream.
    media_checked(HI_MPI_VDEC_SendStream(s32Chn, pstStream, 0), "HI_MPI_VDEC_SendStream failed errno 0x%x \n");
    return 0;
}

// Pauses the input and keeps the channel; HI_Media_VDEC_StartRecvStream resumes it. The function's
// name is printed to tell this line from the same message of the reset and destroy calls.
int HI_Media_VDEC_StopRecvStream(int s32Chn)
{
    int32_t s32Ret = HI_MPI_VDEC_StopRecvStream(s32Chn);
    if (s32Ret != 0)
        printf("%s: HI_MPI_VDEC_StopRecvStream failed errno 0x%x \n", __func__, static_cast<unsigned>(s32Ret));
    return 0;
}

int HI_Media_VDEC_StartRecvStream(int s32Chn)
{
    int32_t s32Ret = HI_MPI_VDEC_StartRecvStream(s32Chn);
    if (s32Ret != 0)
        printf("%s: HI_MPI_VDEC_StartRecvStream failed errno 0x%x \n", __func__, static_cast<unsigned>(s32Ret));
    return 0;
}

// ---------------------------------------------------------------- bindings

static int32_t media_sys_bind(bool bBind, MpiChn stSrc, MpiChn stDst)
{
    // The two ends come by value, so callers can write them as brace lists while the platform
    // still gets addresses.
    return bBind ? HI_MPI_SYS_Bind(&stSrc, &stDst) : HI_MPI_SYS_UnBind(&stSrc, &stDst);
}

// The variant for video: prints a failure and answers -1. The audio bindings call media_sys_bind
// directly.
static int media_bind(bool bBind, MpiChn stSrc, MpiChn stDst, const char* pFailed)
{
    return media_status(media_sys_bind(bBind, stSrc, stDst), pFailed);
}

static const char* const kBindFailed = "HI_MPI_SYS_Bind failed with %#x!\n";
static const char* const kUnBindFailed = "HI_MPI_SYS_UnBind failed with %#x!\n";

// An end is written as module, device, channel. A decoder has device 0 and its channel number; for
// the scaler the group takes the device place and input is channel 0. Decoder 0 into group 1 is
// {VDEC, 0, 0} to {VPSS, 1, 0}.
int HI_Media_Vdec_BindVpss(int s32VdecChn, int s32VpssGrp)
{
    return media_bind(true, {MPI_ID_VDEC, 0, s32VdecChn}, {MPI_ID_VPSS, s32VpssGrp, 0}, kBindFailed);
}

// Must name the same decoder and group as the bind; the platform finds the connection by its two
// ends.
int HI_Media_Vdec_UnBindVpss(int s32VdecChn, int s32VpssGrp)
{
    return media_bind(false, {MPI_ID_VDEC, 0, s32VdecChn}, {MPI_ID_VPSS, s32VpssGrp, 0}, kUnBindFailed);
}

// The parameters begin with the encoder, but data runs from the scaler channel to the encoder, so
// the scaler is the source.
int HI_Media_Venc_BindVpss(int s32VencChn, int s32VpssGrp, int s32VpssChn)
{
    return media_bind(true, {MPI_ID_VPSS, s32VpssGrp, s32VpssChn}, {MPI_ID_VENC, 0, s32VencChn}, kBindFailed);
}

// The scaler channel feeds the display. For the output module the layer takes the device place of
// the triple.
int HI_Media_VO_BindVpss(int s32VoLayer, int s32VoChn, int s32VpssGrp, int s32VpssChn)
{
    return media_bind(true, {MPI_ID_VPSS, s32VpssGrp, s32VpssChn}, {MPI_ID_VO, s32VoLayer, s32VoChn}, kBindFailed);
}

int HI_Media_VO_UnBindVpss(int s32VoLayer, int s32VoChn, int s32VpssGrp, int s32VpssChn)
{
    return media_bind(false, {MPI_ID_VPSS, s32VpssGrp, s32VpssChn}, {MPI_ID_VO, s32VoLayer, s32VoChn},
                      kUnBindFailed);
}

// Feeds the encoder straight from the decoder, past the scaler, so the picture arrives in the size
// it was decoded in.
int HI_Media_Venc_BindVdec(int s32VdecChn, int s32VencChn)
{
    return media_bind(true, {MPI_ID_VDEC, 0, s32VdecChn}, {MPI_ID_VENC, 0, s32VencChn}, "failed with %#x!\n");
}

// Shows decoded pictures without a scaler group in between; HI_Media_Vdec_UnBindVo with the same
// numbers ends it.
int HI_Media_Vdec_BindVo(int s32VdecChn, int s32VoLayer, int s32VoChn)
{
    return media_bind(true, {MPI_ID_VDEC, 0, s32VdecChn}, {MPI_ID_VO, s32VoLayer, s32VoChn}, kBindFailed);
}

int HI_Media_Vdec_UnBindVo(int s32VdecChn, int s32VoLayer, int s32VoChn)
{
    return media_bind(false, {MPI_ID_VDEC, 0, s32VdecChn}, {MPI_ID_VO, s32VoLayer, s32VoChn}, kUnBindFailed);
}

// ---------------------------------------------------------------- snapshot

int HI_Media_VEnc_CreateChn(int s32Chn)
{
    // The snapshot encoder: JPEG at the fixed 240x240 that HI_Media_VpssGrp1_Start produces. If
    // one of the two sizes changes, the other has to follow.
    MpiVencChnAttr st{};
    st.enType = MPI_PT_JPEG;
    st.u32MaxPicWidth = 240;
    st.u32MaxPicHeight = 240;
    // 240 x 240 x 2 = 115200, the same two bytes per pixel as in the decoder's buffer.
    st.u32BufSize = 115200;
    // A picture is handed out whole, so one HI_MPI_VENC_GetStream call collects all its packets.
    st.bByFrame = 1;
    st.u32PicWidth = 240;
    st.u32PicHeight = 240;
    st.bSupportDcf = 0;
    int32_t s32Ret = HI_MPI_VENC_CreateChn(s32Chn, &st);
    if (s32Ret != 0) {
        printf("HI_MPI_VENC_CreateChn [%d] faild with %#x!\n", s32Chn, static_cast<unsigned>(s32Ret));
        return s32Ret;
    }
    return 0;
}

// One function for the process: a later call replaces the former, and null switches the delivery
// off.
int HI_MEDIA_Venc_RegisterNotify(MediaVencStreamCallBack pfn)
{
    g_pfnVENCStreamCallBack = pfn;
    return 0;
}

void HI_Media_VENC_SetSnapCancel(MediaSnapCancel pfnCancel) { t_pfnSnapCancel = pfnCancel; }

// Takes one picture: request it, wait for the encoder's descriptor, fetch the packets, pass them
// to the registered function, give them back, stop. The answer is 0 also when the encoder had no
// packets or the registered function failed, so it does not prove that a file was written.
int HI_Media_VENC_SnapProcess(int s32Chn)
{
    // Asks for exactly one picture; the encoder then stops accepting input by itself.
    MpiVencRecvParam stRecv{1};
    int32_t s32Ret =
        media_checked(HI_MPI_VENC_StartRecvPicEx(s32Chn, &stRecv), "HI_MPI_VENC_StartRecvPic faild with%#x!\n");
    if (s32Ret != 0) {
        if (static_cast<uint32_t>(s32Ret) == MPI_ERR_VENC_BUSY) {
            // Left receiving by an earlier time-out: start clean next time.
            HI_MPI_VENC_StopRecvPic(s32Chn);
            HI_MPI_VENC_ResetChn(s32Chn);
        }
        return -1;
    }
    int32_t s32Fd = HI_MPI_VENC_GetFd(s32Chn);
    if (s32Fd < 0) {
        printf("HI_MPI_VENC_GetFd faild with%#x!\n", static_cast<unsigned>(s32Fd));
        return -1;
    }
    // An fd_set has room for FD_SETSIZE descriptors; FD_SET with a larger number would write
    // outside it.
    if (s32Fd >= FD_SETSIZE) {
        puts("snap select failed!");
        return -1;
    }
    // The 2 s wait goes in slices, so that the thread's stop ends it at once.
    int n = 0;
    for (int s32Waited = 0; n == 0 && s32Waited < kSnapWaitMs; s32Waited += kSnapSliceMs) {
        // Asked before each slice, the first included, so a stop set before the call ends it
        // without waiting.
        if (t_pfnSnapCancel != nullptr && t_pfnSnapCancel()) {
            puts("snap stopped!");
            return -1;
        }
        // select() changes both the set and, on Linux, the time, so both are built anew for each
        // slice.
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(s32Fd, &readFds);
        struct timeval tv{0, kSnapSliceMs * 1000};
        n = select(s32Fd + 1, &readFds, nullptr, nullptr, &tv);
    }
    if (n < 0) {
        puts("snap select failed!");
        return -1;
    }
    if (n == 0) {
        puts("snap time out!");
        return -1;
    }
    MpiVencStatus stStat{};
    if (media_checked(HI_MPI_VENC_Query(s32Chn, &stStat), "HI_MPI_VENC_Query failed with %#x!\n") != 0) return -1;
    // Returns before anything is fetched, so there is no stream to give back.
    if (stStat.u32CurPacks == 0) {
        puts("NOTE: Current  frame is NULL!");
        return 0;
    }
    std::vector<MpiVencPack> packs;
    try {
        // The count comes from the driver. Memory is taken before HI_MPI_VENC_GetStream, so
        // running out of it leaves no picture in our hands.
        packs.resize(stStat.u32CurPacks);
    } catch (const std::bad_alloc&) {
        puts("malloc memory failed!");
        return -1;
    }
    MpiVencStream stStream{packs.data(), stStat.u32CurPacks, 0};
    // Waits without a limit, but the descriptor was ready and the query showed packets, so there
    // is something to fetch.
    if (media_checked(HI_MPI_VENC_GetStream(s32Chn, &stStream, -1), "HI_MPI_VENC_GetStream failed with %#x!\n") != 0)
        return -1;
    MpiVencBufInfo stBuf{};
    s32Ret =
        media_checked(HI_MPI_VENC_GetStreamBufInfo(s32Chn, &stBuf), "HI_MPI_VENC_GetStreamBufInfo failed with %#x!\n");
    if (s32Ret != 0) {
        // The picture is taken: give it back, or the encoder stays stuck on it.
        HI_MPI_VENC_ReleaseStream(s32Chn, &stStream);
        return -1;
    }
    // Loaded once: the null test and the call use the same pointer even if another thread
    // registers a new one in between.
    MediaVencStreamCallBack pfn = g_pfnVENCStreamCallBack;
    // Runs between fetching and releasing, so it must finish with the packet addresses before it
    // returns. Its failure is printed and no more, because the release below has to happen in
    // either case.
    if (pfn != nullptr && pfn(s32Chn, &stStream) != 0)
        puts("VENCStreamCallBack failed!");
    s32Ret =
        media_checked(HI_MPI_VENC_ReleaseStream(s32Chn, &stStream), "HI_MPI_VENC_ReleaseStream failed with %#x!\n");
    if (s32Ret != 0) return -1;
    // Ends the request, so that the next HI_MPI_VENC_StartRecvPicEx does not find the channel
    // busy.
    return media_status(HI_MPI_VENC_StopRecvPic(s32Chn), "HI_MPI_VENC_StopRecvPic failed with %#x!\n");
}

// Writes the packets to a temporary file and renames it over the real one. Both lie in the same
// directory, so the rename is a single step and a reader finds either the old picture or the new
// one.
int HI_Media_Save_SnapShot(const MpiVencStream* pstStream)
{
    if (pstStream == nullptr) return -1;
    const std::string tmp = box_path("/tmp/snaptmp.jpg");
    const std::string dst = box_path("/tmp/snap.jpg");
    FILE* fp = tmp.empty() ? nullptr : fopen(tmp.c_str(), "w");
    if (fp == nullptr) {
        puts("open /tmp/snaptmp.jpg fail");
        return -1;
    }
    // Every write, flush and the close are checked: a cut picture (full tmpfs)
    // must never replace the good one.
    bool bOk = pstStream->u32PackCount == 0 || pstStream->pstPack != nullptr;
    for (uint32_t i = 0; bOk && i < pstStream->u32PackCount; ++i) {
        const MpiVencPack& pk = pstStream->pstPack[i];
        // An offset beyond the length would make the unsigned subtraction below wrap: 3 - 5
        // becomes 4294967294 bytes to write. Such a packet spoils the whole picture.
        if (pk.u32Offset > pk.u32Len || (pk.pu8Addr == nullptr && pk.u32Len > 0)) {
            bOk = false;
            break;
        }
        // The offset counts bytes to leave out at the packet's start: length 1000 with offset 16
        // writes 984 bytes.
        size_t n = pk.u32Len - pk.u32Offset;
        if (n > 0 && fwrite(pk.pu8Addr + pk.u32Offset, 1, n, fp) != n) bOk = false;
        // stdio holds data back, so a full file system may show up only when the buffer is
        // flushed.
        if (fflush(fp) != 0) bOk = false;
    }
    // Done on failure too, or the descriptor would leak. Closing writes what is left and can
    // report the last error.
    if (fclose(fp) != 0) bOk = false;
    if (!bOk) {
        puts("write /tmp/snaptmp.jpg fail");
        unlink(tmp.c_str());
        return -1;
    }
    // Taken after the slow writing, so readers wait for the rename and the mode change but not for
    // the file output.
    std::lock_guard<std::mutex> lock(snap_mutex);
    if (rename(tmp.c_str(), dst.c_str()) != 0) {
        puts("rename fail");
        unlink(tmp.c_str());
        return -1;
    }
    // The new picture is already in place here; if this fails, the flag below keeps its old value.
    if (chmod(dst.c_str(), 0777) != 0) {
        puts("chmod fail");
        return -1;
    }
    g_snap_file = 1;
    return 0;
}

// Requests one picture on channel 0 and returns without waiting for it. A busy channel is reset,
// but the busy code is still returned: no picture was requested, and the caller has to ask again.
int HI_Media_Start_Snapshot()
{
    MpiVencRecvParam stRecv{1};
    int32_t s32Ret = HI_MPI_VENC_StartRecvPicEx(0, &stRecv);
    if (static_cast<uint32_t>(s32Ret) == MPI_ERR_VENC_BUSY) {
        HI_MPI_VENC_StopRecvPic(0);
        HI_MPI_VENC_ResetChn(0);
    }
    return s32Ret;
}

// ---------------------------------------------------------------- output timings

namespace {

// One output timing: the platform's number, the visible size, the pictures per second and the
// matching HDMI format number.
struct SyncRow {
    uint32_t u32Sync;
    uint32_t u32W;
    uint32_t u32H;
    uint32_t u32Rate;
    int32_t s32HdmiFmt;  // -1: none
};

// Found by the first column and not by position: numbers 2 and 3 do not occur. Size and rate do
// not identify a row either, since 9 and 11 are both 1920x1080 at 50 but have the HDMI formats 6
// and 1.
const SyncRow kSyncTable[] = {
    {0, 720, 576, 25, 11},     {1, 720, 480, 30, 14},     {4, 1920, 1080, 24, 4},    {5, 1920, 1080, 25, 3},
    {6, 1920, 1080, 30, 2},    {7, 1280, 720, 50, 8},     {8, 1280, 720, 60, 7},     {9, 1920, 1080, 50, 6},
    {10, 1920, 1080, 60, 5},   {11, 1920, 1080, 50, 1},   {12, 1920, 1080, 60, 0},   {13, 720, 576, 50, 9},
    {14, 720, 480, 60, 10},    {15, 640, 480, 60, 19},    {16, 800, 600, 60, 20},    {17, 1024, 768, 60, 21},
    {18, 1280, 1024, 60, 24},  {19, 1366, 768, 60, 25},   {20, 1440, 900, 60, 26},   {21, 1280, 800, 60, 23},
    {22, 1680, 1050, 60, 30},  {23, 1920, 2160, 30, -1},  {24, 1600, 1200, 60, 29},  {25, 1920, 1200, 60, 32},
    {26, 2560, 1440, 30, -1},  {MPI_VO_SYNC_USER, 1920, 1536, 60, 48},
};

// Null for a number without a row. Callers that accept kSyncUserAlias change it to
// MPI_VO_SYNC_USER before they ask.
const SyncRow* sync_row(uint32_t u32Sync)
{
    for (const auto& r : kSyncTable)
        if (r.u32Sync == u32Sync) return &r;
    return nullptr;
}

constexpr uint32_t kSyncUserAlias = 27;  // started as the user timing
constexpr uint32_t kUserClockPage = 0x12040000;
constexpr uint32_t kUserClockReg = 0x0C;
constexpr uint32_t kUserClockValue = 0x010030D3;

}  // namespace

// Each output pointer may be null when the value is not wanted. For an unknown timing none of them
// is written.
int Media_VO_GetWH(uint32_t enIntfSync, uint32_t* pu32W, uint32_t* pu32H, uint32_t* pu32Frm)
{
    const SyncRow* r = sync_row(enIntfSync);
    if (r == nullptr) {
        puts("vo enIntfSync not support!");
        return -1;
    }
    if (pu32W) *pu32W = r->u32W;
    if (pu32H) *pu32H = r->u32H;
    if (pu32Frm) *pu32Frm = r->u32Rate;
    return 0;
}

bool Media_VO_SyncKnown(uint32_t enIntfSync)
{
    // Answers without printing, so a timing can be checked before an output is stopped for it. The
    // alias is accepted because HI_Media_Vo_Start translates it.
    return enIntfSync == kSyncUserAlias || sync_row(enIntfSync) != nullptr;
}

int Media_Hdmi_ConvertSync(uint32_t enIntfSync)
{
    const SyncRow* r = sync_row(enIntfSync);
    // Format 0 is valid (timing 12, 1920x1080 at 60), so the test must be >= 0 and "none" has to
    // be negative.
    if (r != nullptr && r->s32HdmiFmt >= 0) return r->s32HdmiFmt;
    // Timing 26 is known to have no format and passes silently; 23 and unknown numbers print the
    // line. The answer is -1 for all of them.
    if (enIntfSync != 26) puts("Unkonw VO_INTF_SYNC_E value!");
    return -1;
}

// ---------------------------------------------------------------- video output

// The pixel clock of the 2048x1536 user timing.
static int media_user_clock()
{
    int fd = box_mem_open();
    if (fd < 0) {
        puts("mem dev Open Failed");
        return -1;
    }
    // One page is mapped and the register is reached by its offset in it: 0x12040000 + 0x0C =
    // 0x1204000C.
    BoxMemMap* pMap = box_mem_map(fd, kUserClockPage, 4096);
    if (pMap == nullptr) {
        puts("Memory Map Failed For Address");
        box_mem_close(fd);
        return -1;
    }
    box_mem_write32(pMap, kUserClockReg, kUserClockValue);
    // The mapping goes before the descriptor it was made from; both are released again right after
    // the one write.
    box_mem_unmap(pMap);
    box_mem_close(fd);
    return 0;
}

// The device is configured and enabled first, then the video layer on it, which carries the same
// number as the device. The first failure returns its code and leaves the earlier steps in force;
// HI_Media_Vo_Stop takes them down.
static int32_t Media_VO_StartDevLayer(int s32Dev, const MpiVoPubAttr* pstPub)
{
    int32_t s32Ret = media_checked(HI_MPI_VO_SetPubAttr(s32Dev, pstPub), "HI_MPI_VO_SetPubAttr failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    s32Ret = media_checked(HI_MPI_VO_Enable(s32Dev), "HI_MPI_VO_Enable failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    uint32_t u32W = 0, u32H = 0, u32Rate = 0;
    s32Ret =
        media_checked(Media_VO_GetWH(pstPub->enIntfSync, &u32W, &u32H, &u32Rate), "Media_VO_GetWH failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    MpiVoLayerAttr stLayer{};
    // The layer fills the whole timing, and its image size equals its display size, so the layer
    // itself does not scale. Timing 10 gives 1920x1080 at 60.
    stLayer.stDispRect = MpiRect{0, 0, u32W, u32H};
    stLayer.stImageSize = MpiSize{u32W, u32H};
    stLayer.u32DispFrmRt = u32Rate;
    stLayer.enPixFormat = MPI_PIXEL_YUV_SP420;
    s32Ret =
        media_checked(HI_MPI_VO_SetVideoLayerAttr(s32Dev, &stLayer), "HI_MPI_VO_SetVideoLayerAttr failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    return media_checked(HI_MPI_VO_EnableVideoLayer(s32Dev), "HI_MPI_VO_EnableVideoLayer failed with %#x!\n");
}

// Opens the interface and stores the settings, but sends no picture yet: HdmiCallBack sets the
// attributes and starts the output when the hot plug event arrives.
static int32_t Media_Hdmi_Start(uint32_t enIntfSync, uint32_t u32SampleRate, uint32_t u32BitDepth)
{
    int s32Fmt = Media_Hdmi_ConvertSync(enIntfSync);
    int32_t s32Ret = media_checked(HI_MPI_HDMI_Init(), "HI_MPI_HDMI_Init failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    s32Ret = media_checked(HI_MPI_HDMI_Open(0), "HI_MPI_HDMI_Open failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    // A timing without an HDMI format keeps the previous one.
    if (s32Fmt >= 0) g_enVideoFmt = static_cast<uint32_t>(s32Fmt);
    // Stored before the callback is registered, because an event may come on the library's thread
    // right after that and reads these values.
    g_enSampleRate = u32SampleRate;
    g_enBitDepth = u32BitDepth;
    MpiHdmiCallback stCb{HdmiCallBack, nullptr};
    s32Ret = media_checked(HI_MPI_HDMI_RegCallbackFunc(0, &stCb), "HI_MPI_HDMI_RegCallbackFunc failed with %#x!\n");
    if (s32Ret != 0) return s32Ret;
    puts("HDMI start success.");
    return 0;
}

static int Media_Hdmi_Stop()
{
    // The three steps undo open and init in reverse, and each is tried even if the one before
    // failed.
    media_checked(HI_MPI_HDMI_Stop(0), "HI_MPI_HDMI_Stop failed with %#x!\n");
    media_checked(HI_MPI_HDMI_Close(0), "HI_MPI_HDMI_Close failed with %#x!\n");
    media_checked(HI_MPI_HDMI_DeInit(), "HI_MPI_HDMI_DeInit failed with %#x!\n");
    puts("HDMI stop success.");
    return 0;
}

int HI_Media_Vo_Start(int s32Dev, const MediaVoAttr* pstAttr)
{
    if (pstAttr == nullptr) return -1;
    // The alias has no timing of its own in the platform, so from here on the user timing stands
    // for it.
    const uint32_t enSync = pstAttr->enIntfSync == kSyncUserAlias ? MPI_VO_SYNC_USER : pstAttr->enIntfSync;
    uint32_t u32W = 0, u32H = 0, u32Rate = 0;
    // An unknown timing creates nothing.
    if (Media_VO_GetWH(enSync, &u32W, &u32H, &u32Rate) != 0) return -1;

    MpiVoPubAttr stPub{};
    stPub.u32BgColor = pstAttr->u32BgColor;
    stPub.enIntfType = MPI_VO_INTF_HDMI;
    stPub.enIntfSync = enSync;
    printf("%s: resolution %d\n", __func__, enSync);
    if (enSync == MPI_VO_SYNC_USER) {
        // The clock register is set before the device is enabled, so the output does not start on
        // a clock left from another timing.
        if (media_user_clock() != 0) return -1;
        MpiVoSyncInfo& t = stPub.stSyncInfo;
        // A progressive picture has no bottom field; its three values below are just filled with
        // 1.
        t.bProgressive = 1;
        t.u32HActive = 2048;
        t.u32HBackPorch = 112;
        t.u32HFrontPorch = 40;
        t.u32HSyncWidth = 32;
        t.u32VActive = 1536;
        t.u32VBackPorch = 60;
        t.u32VFrontPorch = 4;
        t.u32VSyncWidth = 10;
        t.u32BottomActive = 1;
        t.u32BottomBackPorch = 1;
        t.u32BottomFrontPorch = 1;
    }
    if (media_checked(Media_VO_StartDevLayer(s32Dev, &stPub), "Media_VO_StartDevLayer failed with %#x!\n") != 0)
        return -1;
    // 48000 passes unchanged, while 96000 becomes "none", which makes HdmiCallBack switch the HDMI
    // audio off.
    const uint32_t u32Rate48 = pstAttr->u32SampleRate <= 48000 ? pstAttr->u32SampleRate : MPI_HDMI_SAMPLE_RATE_NONE;
    // The setting is an index: 0, 1 and 2 become 8, 16 and 24 bits. From 3 on it becomes "none",
    // again without HDMI audio.
    const uint32_t u32Depth = pstAttr->u32BitDepth <= 2 ? (pstAttr->u32BitDepth + 1) * 8 : MPI_HDMI_BIT_DEPTH_NONE;
    if (media_checked(Media_Hdmi_Start(enSync, u32Rate48, u32Depth), "Media_Hdmi_Start failed with %#x!\n") != 0)
        return -1;
    MpiVoChnAttr stChn{};
    stChn.u32Priority = 0;
    // The mask clears the lowest bit, so 1081 would become 1080. The sizes in kSyncTable are even
    // already; the mask keeps the rule for new rows.
    stChn.stRect = MpiRect{0, 0, u32W & ~1u, u32H & ~1u};
    stChn.bDeflicker = 0;
    if (media_checked(HI_MPI_VO_SetChnAttr(s32Dev, 0, &stChn), "HI_MPI_VO_SetChnAttr failed with %#x!\n") != 0)
        return -1;
    // The last step: from here the channel shows what is bound or sent to it, with the layer and
    // the rectangle already set.
    return media_status(HI_MPI_VO_EnableChn(s32Dev, 0), "failed with %#x!\n");
}

int HI_Media_Vo_Stop(int s32Dev)
{
    // HDMI stop failures are printed inside and never fail the output stop.
    Media_Hdmi_Stop();
    // The channel, the layer and the device follow in the reverse order of the start. The first
    // failure ends the sequence with -1 and leaves the rest enabled.
    int32_t s32Ret = media_checked(HI_MPI_VO_DisableChn(s32Dev, 0), "HI_MPI_VO_DisableChn failed with %#x!\n");
    if (media_checked(s32Ret, "Media_VO_DisableChn failed with %#x!\n") != 0) return -1;
    s32Ret = media_checked(HI_MPI_VO_DisableVideoLayer(s32Dev), "HI_MPI_VO_DisableVideoLayer failed with %#x!\n");
    if (s32Ret == 0) s32Ret = media_checked(HI_MPI_VO_Disable(s32Dev), "HI_MPI_VO_Disable failed with %#x!\n");
    return media_status(s32Ret, "Media_VO_StopDevLayer failed with %#x!\n");
}

// ---------------------------------------------------------------- HDMI hot plug

void HdmiCallBack(uint32_t u32Event, void* pPrivateData)
{
    (void)pPrivateData;
    MediaVideoOutputGetter pfn = s_pfnVideoOutput;
    // Without a registered getter the output counts as switched on.
    const int s32VideoOutput = pfn ? pfn() : 1;
    printf("%s: event %d videooutput %d\n", __func__, static_cast<int>(u32Event), s32VideoOutput);
    // Handled before the output setting is looked at, so an unplugged display stops the interface
    // even while the video output is off.
    if (u32Event == MPI_HDMI_EVENT_NO_PLUG) {
        media_checked(HI_MPI_HDMI_Stop(0), "HI_MPI_HDMI_Stop failed with %#x!\n");
        return;
    }
    // Other events, and a plug-in while the output is off, change nothing; the interface then
    // stays as it was.
    if (u32Event != MPI_HDMI_EVENT_HOTPLUG || s32VideoOutput != 1) return;

    MpiHdmiSinkCap stCap{};
    if (media_checked(HI_MPI_HDMI_GetSinkCapability(0, &stCap),
                      "HI_MPI_HDMI_GetSinkCapability failed with %#x!\n") != 0)
        return;
    printf("event=%d\n", static_cast<int>(u32Event));
    printf("bConnected=%d\n", static_cast<int>(stCap.bConnected));
    printf("bSupportHdmi=%d\n", static_cast<int>(stCap.bSupportHdmi));
    if (!stCap.bConnected) return;
    // The interface is stopped so that new attributes can be set. It may not have been running, so
    // the result does not matter.
    HI_MPI_HDMI_Stop(0);
    MpiHdmiAttr stAttr{};
    // Fields that are not set below keep what the library reports; after a failed read they are
    // zero.
    media_checked(HI_MPI_HDMI_GetAttr(0, &stAttr), "HI_MPI_HDMI_GetAttr failed with %#x!\n");

    stAttr.bEnableVideo = 1;
    stAttr.enVideoFmt = g_enVideoFmt;
    stAttr.enVidOutMode = MPI_HDMI_OUT_RGB444;
    stAttr.enDeepColorMode = MPI_HDMI_DEEP_COLOR_OFF;
    stAttr.bxvYCCMode = 0;
    stAttr.enSoundIntf = MPI_HDMI_SND_I2S;
    stAttr.bIsMultiChannel = 0;
    stAttr.bDebugFlag = 0;
    stAttr.bHDCPEnable = 0;
    stAttr.b3DEnable = 0;
    stAttr.bEnableSpdInfoFrame = 0;
    stAttr.bEnableMpegInfoFrame = 0;
    // A display without HDMI support gets a plain DVI signal: picture only, with neither audio nor
    // the info frames that belong to HDMI.
    if (!stCap.bSupportHdmi) {
        puts("DVI mode");
        stAttr.bEnableHdmi = 0;
        stAttr.bEnableAudio = 0;
        stAttr.enBitDepth = 16;
        stAttr.bEnableAviInfoFrame = 0;
        stAttr.bEnableAudInfoFrame = 0;
    } else {
        puts("HDMI mode");
        // Each value is read once, so the test and the assignment agree even if Media_Hdmi_Start
        // stores another one meanwhile.
        const uint32_t u32Rate = g_enSampleRate;
        const uint32_t u32Depth = g_enBitDepth;
        stAttr.bEnableHdmi = 1;
        stAttr.enSampleRate = u32Rate;
        // One missing value is enough to switch the audio off. The depth still gets the number 16
        // so that the "none" value does not reach the library.
        if (u32Rate == MPI_HDMI_SAMPLE_RATE_NONE || u32Depth == MPI_HDMI_BIT_DEPTH_NONE) {
            stAttr.bEnableAudio = 0;
            stAttr.enBitDepth = 16;
        } else {
            stAttr.bEnableAudio = 1;
            stAttr.enBitDepth = u32Depth;
        }
        stAttr.u8DownSampleParm = 0;
        stAttr.bEnableAviInfoFrame = 1;
        stAttr.bEnableAudInfoFrame = 1;
    }
    // If the attributes are refused, the interface stays stopped instead of starting with old
    // ones.
    if (media_checked(HI_MPI_HDMI_SetAttr(0, &stAttr), "HI_MPI_HDMI_SetAttr failed with %#x!\n") != 0) return;
    media_checked(HI_MPI_HDMI_Start(0), "HI_MPI_HDMI_Start failed with %#x!\n");
}

int HI_Media_Hdmi_Callback(int s32Event)
{
    // Takes the same path as a real event, on the caller's thread; with the hot plug event it
    // starts the interface again with the stored settings.
    HdmiCallBack(static_cast<uint32_t>(s32Event), nullptr);
    return 0;
}

// ---------------------------------------------------------------- EDID

int HI_Media_Vo_GetEdid(int s32Unused, uint32_t* pu32Len, uint8_t* pu8Buf)
{
    (void)s32Unused;
    // Reads the display's description. The length is output only and not taken as the buffer's
    // size: the buffer must hold 256 bytes for a DVI display and up to MPI_HDMI_EDID_MAX for an
    // HDMI one.
    if (pu32Len == nullptr || pu8Buf == nullptr) return -1;
    MpiHdmiSinkCap stCap{};
    // Asking a missing display would fail anyway; this way it costs no retries.
    if (HI_MPI_HDMI_GetSinkCapability(0, &stCap) != 0 || !stCap.bConnected) return -1;

    MpiHdmiEdid stEdid;
    int32_t s32Ret;
    if (!stCap.bSupportHdmi) {
        memset(&stEdid, 0, sizeof stEdid);
        if (media_checked(HI_MPI_HDMI_Force_GetEDID(0, &stEdid), "HI_MPI_HDMI_Force_GetEDID failed with %#x!\n") != 0)
            return -1;
        if (!stEdid.bValid) return -1;
        // A DVI display has one block; it is handed on as two, the second empty.
        const uint32_t n = std::min<uint32_t>(stEdid.u32Len, 256);
        memcpy(pu8Buf, stEdid.au8Edid, n);
        // With a length of 128 the caller gets 256 bytes, the last 128 of them zero. Another
        // length is passed on as it is, up to 256.
        if (n == 128) {
            memset(pu8Buf + 128, 0, 128);
            *pu32Len = 256;
        } else {
            *pu32Len = n;
        }
        return 0;
    }
    int s32Cnt = 0;
    // Up to five tries, with 500 ms after each failure, the fifth included: a display that never
    // answers holds the caller for about 2.5 s before -1.
    for (;;) {
        memset(&stEdid, 0, sizeof stEdid);
        s32Ret = HI_MPI_HDMI_Force_GetEDID(0, &stEdid);
        if (s32Ret == 0) break;
        printf("HI_MPI_HDMI_Force_GetEDID failed with %#x!cnt %d,get again\n", static_cast<unsigned>(s32Ret), s32Cnt);
        ++s32Cnt;
        box_sleep_ms(500);
        if (s32Cnt >= 5) {
            printf("HI_MPI_HDMI_Force_GetEDID failed with %#x!\n", static_cast<unsigned>(s32Ret));
            return -1;
        }
    }
    printf("[%s]HI_MPI_HDMI_Force_GetEDID cnt %d success\n ", __func__, s32Cnt);
    printf("edid len %d data %x %x %x %x %x\n", static_cast<int>(stEdid.u32Len), stEdid.au8Edid[0],
           stEdid.au8Edid[1], stEdid.au8Edid[2], stEdid.au8Edid[3], stEdid.au8Edid[4]);
    // The read can succeed with contents marked invalid; the caller's buffer is then left
    // untouched.
    if (!stEdid.bValid) return -1;
    // The reported length is cut to the limit, so the copy does not read beyond the structure's
    // array.
    const uint32_t n = std::min<uint32_t>(stEdid.u32Len, MPI_HDMI_EDID_MAX);
    memcpy(pu8Buf, stEdid.au8Edid, n);
    *pu32Len = n;
    return 0;
}

// ---------------------------------------------------------------- picture, rotation, channel

// 0..100 onto 0..100 with 50 on 53.
static uint32_t media_map_luma(uint32_t v)
{
    // Multiplied before dividing, as 52 / 49 alone would be 1. Thus 0 stays 0, 25 gives 1300 / 49
    // = 26 and 49 gives 52.
    if (v < 50) return 52 * v / 49;
    if (v == 50) return 53;
    // Continues at 51 with 0 / 49 + 54 = 54 and ends at 100 with 2254 / 49 + 54 = 100. Larger
    // input is not cut: 200 gives 193.
    return (46 * v - 2346) / 49 + 54;
}

static const char* const kGetHdmiParamFailed = "HI_MPI_VO_GetHdmiParam failed with %#x!\n";

int HI_Media_Vo_SetVideoCSC(int s32Dev, int s32Unused, MediaPictureAttr* pstPic)
{
    (void)s32Unused;
    if (pstPic == nullptr) return -1;
    // Read first, so that the parameters other than these four are written back unchanged.
    MpiVoHdmiParam st{};
    if (media_checked(HI_MPI_VO_GetHdmiParam(s32Dev, &st), kGetHdmiParamFailed) != 0) return -1;
    // The mapped value also goes back into the caller's structure: passed in with 25, it comes
    // back holding 26.
    pstPic->u32Luma = media_map_luma(pstPic->u32Luma);
    st.u32Luma = pstPic->u32Luma;
    st.u32Contrast = pstPic->u32Contrast;
    st.u32Hue = pstPic->u32Hue;
    st.u32Saturation = pstPic->u32Saturation;
    printf("%s: luma %d contrast %d hue %d saturation %d\n", __func__, static_cast<int>(st.u32Luma),
           static_cast<int>(st.u32Contrast), static_cast<int>(st.u32Hue), static_cast<int>(st.u32Saturation));
    return media_status(HI_MPI_VO_SetHdmiParam(s32Dev, &st), "HI_MPI_VO_SetHdmiParam failed with %#x!\n");
}

// Returns the platform's values without undoing the luma mapping: after a set with 50 this reads
// 53.
int HI_Media_Vo_GetVideoCSC(int s32Dev, MediaPictureAttr* pstPic)
{
    if (pstPic == nullptr) return -1;
    MpiVoHdmiParam st{};
    if (media_checked(HI_MPI_VO_GetHdmiParam(s32Dev, &st), kGetHdmiParamFailed) != 0) return -1;
    *pstPic = MediaPictureAttr{st.u32Luma, st.u32Contrast, st.u32Hue, st.u32Saturation};
    return 0;
}

int HI_Media_SetRotate(int s32Unused1, int s32Unused2, uint32_t u32Rotate)
{
    (void)s32Unused1;
    (void)s32Unused2;
    // Applies to decoder channel 0 whatever the first two arguments are.
    int32_t s32Ret = HI_MPI_VDEC_SetRotate(0, u32Rotate);
    printf("set rotate mode %d ret %d\n", static_cast<int>(u32Rotate), s32Ret);
    return media_status(s32Ret, "HI_MPI_VDEC_SetRotate failed with %#x!\n");
}

int HI_Media_VoPause(int s32Layer, int s32Chn)
{
    int32_t s32Ret = HI_MPI_VO_PauseChn(s32Layer, s32Chn);
    printf("set VOPause ret %d\n", s32Ret);
    return media_status(s32Ret, "HI_MPI_VO_PauseChn failed with %#x!\n");
}

int HI_Media_VoResume(int s32Layer, int s32Chn)
{
    return media_status(HI_MPI_VO_ResumeChn(s32Layer, s32Chn), "HI_MPI_VO_ResumeChn failed with %#x!\n");
}

int HI_Media_Vo_ClearChn(int s32Layer, int s32Chn)
{
    // Passes the platform's code on, not -1.
    return media_checked(HI_MPI_VO_ClearChnBuffer(s32Layer, s32Chn, 1), "HI_MPI_VO_ClearChnBuffer failed with %#x!\n");
}

// Differs from HI_Media_Vo_ClearChn in the last flag, 0 instead of 1, and prints nothing on
// failure.
int HI_Media_Vo_ClearChn2(int s32Layer, int s32Chn) { return HI_MPI_VO_ClearChnBuffer(s32Layer, s32Chn, 0); }

// ---------------------------------------------------------------- stretch

int Media_Check_Stretch(uint32_t u32WidthIn, uint32_t u32HeightIn, uint32_t u32WidthOut, uint32_t u32HeightOut,
                        MpiRect* pstRect)
{
    // 64-bit products: source sizes come with the stream.
    const int64_t d = static_cast<int64_t>(u32HeightIn) * u32WidthOut - static_cast<int64_t>(u32WidthIn) * u32HeightOut;
    // Limited to the int range for the printed line; the decision below uses the full 64-bit
    // value.
    const int s32Ret = d > INT_MAX ? INT_MAX : (d < INT_MIN ? INT_MIN : static_cast<int>(d));
    printf("[%s]u32WidthIn=%d,u32HeightIn=%d,u32WidthOut=%d,u32HeightOut=%d,s32Ret=%d\n", __func__,
           static_cast<int>(u32WidthIn), static_cast<int>(u32HeightIn), static_cast<int>(u32WidthOut),
           static_cast<int>(u32HeightOut), s32Ret);
    // Equal cross products mean equal proportions: 1280x720 into 1920x1080 gives 0 and fills the
    // output. Comparing products avoids the rounding of a division.
    if (d == 0) {
        *pstRect = MpiRect{0, 0, u32WidthOut, u32HeightOut};
    } else if (d > 0) {  // narrower source: pillar box (d > 0 means u32HeightIn > 0)
        // 720x576 into 1920x1080: 720 x 1080 / 576 = 1350 wide, and the left edge is 570 / 4 x 2 =
        // 284. Dividing by 4 and doubling gives half the border as an even number. As d > 0, w is
        // below the output width and the subtraction cannot wrap.
        uint32_t w = static_cast<uint32_t>(static_cast<uint64_t>(u32WidthIn) * u32HeightOut / u32HeightIn) & ~1u;
        *pstRect = MpiRect{static_cast<int32_t>(((u32WidthOut - w) / 4) * 2), 0, w, u32HeightOut};
    } else {  // wider source: letter box (d < 0 means u32WidthIn > 0)
        // 1920x800 into 1920x1080: the height is 800 and the top edge 280 / 4 x 2 = 140, even by
        // the same rule as above.
        uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(u32HeightIn) * u32WidthOut / u32WidthIn) & ~1u;
        *pstRect = MpiRect{0, static_cast<int32_t>(((u32HeightOut - h) / 4) * 2), u32WidthOut, h};
    }
    return 0;
}

int HI_Media_VO_Strech(int s32Layer, const VideoInAttr* pstIn)
{
    if (pstIn == nullptr) return -1;
    const uint32_t enSync = pstIn->enIntfSync == kSyncUserAlias ? MPI_VO_SYNC_USER : pstIn->enIntfSync;
    uint32_t u32W = 0, u32H = 0, u32Rate = 0;
    if (Media_VO_GetWH(enSync, &u32W, &u32H, &u32Rate) != 0) return -1;
    MpiRect stRect{0, 0, u32W, u32H};
    // The proportions are kept only while a stream runs and stretching is off. Otherwise the
    // picture takes the full output, and the stream's sizes are not looked at.
    if (pstIn->bEnStream == 1 && pstIn->bStretchOn == 0)
        Media_Check_Stretch(pstIn->u32Width, pstIn->u32Height, u32W, u32H, &stRect);
    stRect.s32X &= ~1;
    stRect.s32Y &= ~1;
    stRect.u32Width &= ~1u;
    stRect.u32Height &= ~1u;
    // Priority 0 and no deflicker, as in HI_Media_Vo_Start, so this call changes nothing but the
    // rectangle of channel 0.
    MpiVoChnAttr stChn{0, stRect, 0};
    return media_status(HI_MPI_VO_SetChnAttr(s32Layer, 0, &stChn),
                        "[HI_Media_VO_Strech]HI_MPI_VO_SetChnAttr failed with %#x!\n");
}

// ---------------------------------------------------------------- HDMI audio

int Media_Hdmi_SetAudio(const MediaVoAttr* pstAttr)
{
    if (pstAttr == nullptr) return -1;
    // The output is muted while the audio settings change, so the display does not play or show
    // the switch-over.
    int32_t s32Ret = HI_MPI_HDMI_SetAVMute(0, 1);
    // Remembered apart from s32Ret, which later steps overwrite: the mute is lifted below exactly
    // when it took effect here.
    bool bMuted = s32Ret == 0;
    MpiHdmiAttr stAttr{};
    if (s32Ret == 0) s32Ret = HI_MPI_HDMI_GetAttr(0, &stAttr);
    if (s32Ret == 0) {
        // Written over the attributes just read, so the video settings made by HdmiCallBack stay
        // as they are.
        stAttr.bEnableAudio = 1;
        stAttr.enSoundIntf = MPI_HDMI_SND_I2S;
        stAttr.enSampleRate = pstAttr->u32SampleRate;
        // Index 1 becomes 16 bits, as in HI_Media_Vo_Start, but without its upper limit; callers
        // pass 0, 1 or 2.
        stAttr.enBitDepth = (pstAttr->u32BitDepth + 1) * 8;
        stAttr.bEnableAviInfoFrame = 1;
        stAttr.bEnableAudInfoFrame = 1;
        s32Ret = HI_MPI_HDMI_SetAttr(0, &stAttr);
    }
    // The picture must not stay muted because the audio change failed.
    if (bMuted) {
        int32_t s32Unmute = HI_MPI_HDMI_SetAVMute(0, 0);
        // The first error is the one that counts; a failed unmute is reported only when all went
        // well before.
        if (s32Ret == 0) s32Ret = s32Unmute;
    }
    if (s32Ret != 0) {
        printf("[Func]:%s [Line]:%d [Info]:%s\n", "Media_Hdmi_SetAudio", __LINE__, "failed");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- audio decoder

// Set at process start: the AAC decoder is registered on the first AAC
// channel, and a failed registration is never tried again.
static std::atomic<int> s_bAacInitOnce{1};

// Arms the registration again, so the next AAC channel calls HI_MPI_ADEC_AacInit once more.
void Media_Adec_AacOnceReset() { s_bAacInitOnce = 1; }

int HI_Media_Adec_CreateChn(int s32Chn, int s32Type)
{
    struct AdecType {
        uint32_t enType;
        uint32_t enMode;
    };
    // s32Type is the index, so the order of the rows is part of the interface. AAC alone is fed as
    // a stream; the other four take whole packets.
    static const AdecType kTypes[] = {
        {MPI_PT_ADPCM, MPI_ADEC_MODE_PACK}, {MPI_PT_G711A, MPI_ADEC_MODE_PACK}, {MPI_PT_G711U, MPI_ADEC_MODE_PACK},
        {MPI_PT_G726, MPI_ADEC_MODE_PACK},  {MPI_PT_AAC, MPI_ADEC_MODE_STREAM},
    };
    // The bound is the last index of kTypes and has to grow with it.
    if (s32Type < 0 || s32Type > 4) {
        printf("%s: invalid aenc payload type:%d\n", __func__, s32Type);
        return -1;
    }
    MpiAdecChnAttr st{};
    st.enType = kTypes[s32Type].enType;
    st.enMode = kTypes[s32Type].enMode;
    // As many frames as the platform takes (50): servers send audio in
    // bursts (VLC: 40-odd G.711 frames of 8-20 ms at once, AAC too) that a
    // buffer of 20 frames refused whatever the frame size.
    st.u32BufSize = 50;
    st.u32AacTransType = 0;
    // The type is tested first, so other codecs do not use up the one registration. exchange()
    // reads and clears in a single step, so of two threads creating AAC channels just one
    // registers.
    if (st.enType == MPI_PT_AAC && s_bAacInitOnce.exchange(0) != 0) {
        if (media_checked(HI_MPI_ADEC_AacInit(), "HI_MPI_ADEC_AacInit failed with %#x!\n") != 0) return -1;
    }
    int32_t s32Ret = HI_MPI_ADEC_CreateChn(s32Chn, &st);
    if (s32Ret != 0) {
        printf("%s: HI_MPI_ADEC_CreateChn(%d) failed with %#x!\n", __func__, s32Chn, static_cast<unsigned>(s32Ret));
        return s32Ret;
    }
    return 0;
}

int HI_Media_Adec_DestroyChn(int s32Chn)
{
    HI_MPI_ADEC_DestroyChn(s32Chn);
    return 0;
}

int HI_Media_Adec_SendStream(int s32Chn, const MpiAudioStream* pstStream)
{
    if (pstStream == nullptr) return -1;
    // With a wait of 0 a full buffer refuses the packet at once. As in HI_Media_Vdec_SendStream,
    // the refusal is printed and answered with 0.
    media_checked(HI_MPI_ADEC_SendStream(s32Chn, pstStream, 0), "HI_MPI_ADEC_SendStream failed errno 0x%x \n");
    return 0;
}

// ---------------------------------------------------------------- audio outputs

// Output channel of the i-th of the device's channels: a stereo device plays
// both sides on channel 0, a mono one has channels 0 and 1. 64 bits: a sound
// mode of 0xFFFFFFFF must not become a division by zero.
static int32_t media_ao_chn(uint32_t i, uint32_t enSoundmode)
{
    // With mode 1, i = 1 gives 1 / 2 = 0; with mode 0 it gives 1 / 1 = 1. In 64 bits 0xFFFFFFFF +
    // 1 is 4294967296, and the result is 0.
    return static_cast<int32_t>(i / (static_cast<uint64_t>(enSoundmode) + 1));
}

// Configures the device, enables it and then its channels, in that order. The first failure
// returns -1 with the earlier steps left in force, and HI_Media_Ao_Stop is the way back.
int HI_Media_Ao_start(int s32Dev, const MediaAoAttr* pstAttr)
{
    if (pstAttr == nullptr) return -1;
    MpiAioAttr st{};
    st.enSamplerate = pstAttr->enSamplerate;
    st.enBitwidth = pstAttr->enBitwidth;
    st.enWorkmode = MPI_AIO_MODE_I2S_MASTER;
    st.enSoundmode = pstAttr->enSoundmode;
    st.u32EXFlag = 1;
    st.u32FrmNum = 30;
    st.u32PtNumPerFrm = pstAttr->u32PtNumPerFrm;
    st.u32ChnCnt = 2;
    st.u32ClkSel = 4;
    if (media_checked(HI_MPI_AO_SetPubAttr(s32Dev, &st), "HI_MPI_AO_SetPubAttr failed with %#x!\n") != 0) return -1;
    if (media_checked(HI_MPI_AO_Enable(s32Dev), "HI_MPI_AO_Enable failed with %#x!\n") != 0) return -1;
    // With sound mode 1 both rounds name channel 0; with mode 0 they name channels 0 and 1.
    for (uint32_t i = 0; i < st.u32ChnCnt; ++i)
        if (media_checked(HI_MPI_AO_EnableChn(s32Dev, media_ao_chn(i, st.enSoundmode)),
                          "HI_MPI_AO_EnableChn failed with %#x!\n") != 0)
            return -1;
    return 0;
}

int HI_Media_Ao_Stop(int s32Dev)
{
    static const char* const kFailed = "failed with %#x!\n";
    MpiAioAttr st{};
    // Asks the device for the attributes it was started with, so the same channel numbers are
    // worked out for disabling as for enabling.
    if (media_checked(HI_MPI_AO_GetPubAttr(s32Dev, &st), kFailed) != 0) return -1;
    for (uint32_t i = 0; i < st.u32ChnCnt; ++i)
        if (media_checked(HI_MPI_AO_DisableChn(s32Dev, media_ao_chn(i, st.enSoundmode)), kFailed) != 0) return -1;
    // Measures the disable call alone, without the channels before it.
    const uint64_t u64Start = box_now_ms();
    const int32_t s32Ret = HI_MPI_AO_Disable(s32Dev);
    printf("1.3 use time %ldMS\n", static_cast<long>(box_now_ms() - u64Start));
    return media_status(s32Ret, kFailed);
}

int HI_Media_Ao_SendFrame(int s32Dev, int s32Chn, const MpiAudioFrame* pstFrame, int32_t* ps32Err)
{
    if (pstFrame == nullptr) return -1;
    // Does not wait for room. The platform's code goes out through ps32Err, if given, so the
    // caller can tell a full buffer from a real failure; nothing is printed, and on success
    // ps32Err is not written.
    int32_t s32Ret = HI_MPI_AO_SendFrame(s32Dev, s32Chn, pstFrame, 0);
    if (s32Ret != 0) {
        if (ps32Err != nullptr) *ps32Err = s32Ret;
        return -1;
    }
    return 0;
}

// The audio bindings hand the platform's code back as it is, unprinted.
int HI_Media_Ao_BindAdec(int s32AdecChn, int s32AoDev, int s32AoChn)
{
    // The decoded sound goes to the output channel by itself, so frames need not be passed through
    // HI_Media_Ao_SendFrame.
    return media_sys_bind(true, {MPI_ID_ADEC, 0, s32AdecChn}, {MPI_ID_AO, s32AoDev, s32AoChn});
}

int HI_Media_Ao_UnbindAdec(int s32AdecChn, int s32AoDev, int s32AoChn)
{
    return media_sys_bind(false, {MPI_ID_ADEC, 0, s32AdecChn}, {MPI_ID_AO, s32AoDev, s32AoChn});
}

int HI_Media_Ao_BindAi(int s32AiDev, int s32AiChn, int s32AoDev, int s32AoChn)
{
    // Connects an audio input directly to the output with no decoder between them. Here the source
    // has a device number of its own, where the decoder binding uses 0.
    return media_sys_bind(true, {MPI_ID_AI, s32AiDev, s32AiChn}, {MPI_ID_AO, s32AoDev, s32AoChn});
}

int HI_Media_Ao_UnbindAi(int s32AiDev, int s32AiChn, int s32AoDev, int s32AoChn)
{
    return media_sys_bind(false, {MPI_ID_AI, s32AiDev, s32AiChn}, {MPI_ID_AO, s32AoDev, s32AoChn});
}

int HI_Media_AO_QueryChnStat(int s32Dev, int s32Chn, MediaAoChnState* pstState)
{
    if (pstState == nullptr) return -1;
    MpiAoChnState st{};
    int32_t s32Ret = HI_MPI_AO_QueryChnStat(s32Dev, s32Chn, &st);
    // A failed query still returns 0, but with all counts zero, so a caller waiting for the busy
    // count to reach 0 does not wait for ever on a closed channel.
    if (s32Ret != 0) {
        *pstState = MediaAoChnState{};
        printf("%s: HI_MPI_AO_QueryChnStat AoDevId %d AoChn %d failed with %#x\n", __func__, s32Dev, s32Chn,
               static_cast<unsigned>(s32Ret));
        return 0;
    }
    *pstState = MediaAoChnState{st.u32ChnTotalNum, st.u32ChnFreeNum, st.u32ChnBusyNum};
    return 0;
}

int HI_Media_Ao_ClearChnBuf(int s32Dev, int s32Chn)
{
    MediaAoChnState st{};
    // Queries the channel and prints its total, free and busy counts; the buffer keeps its
    // contents. After a failed query the line reads "0 0 0".
    HI_Media_AO_QueryChnStat(s32Dev, s32Chn, &st);
    printf("%d %d %d\n", static_cast<int>(st.u32ChnTotalNum), static_cast<int>(st.u32ChnFreeNum),
           static_cast<int>(st.u32ChnBusyNum));
    return 0;
}
