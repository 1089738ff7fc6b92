// The SoC media platform and HDMI library as modules/Media uses them: its calls
// with only the record fields it needs. The SoC libraries (box) or the host
// stand-in provide them; any core thread calls, the platform serialises.
#pragma once
#include <cstdint>

// ---- Result codes: 0 success, else 0xA0000000 | module << 16 | 0x8000 | number.
constexpr uint32_t MPI_ERR(uint32_t u32Mod, uint32_t u32Num) { return 0xA0000000u | u32Mod << 16 | 0x8000u | u32Num; }

// Module ids (also the module of a binding end).
constexpr uint32_t MPI_ID_VB = 1;
constexpr uint32_t MPI_ID_SYS = 2;
constexpr uint32_t MPI_ID_VDEC = 5;
constexpr uint32_t MPI_ID_VPSS = 7;
constexpr uint32_t MPI_ID_VENC = 8;
constexpr uint32_t MPI_ID_VO = 15;
constexpr uint32_t MPI_ID_AI = 21;
constexpr uint32_t MPI_ID_AO = 22;
constexpr uint32_t MPI_ID_ADEC = 24;
constexpr uint32_t MPI_ID_HDMI = 30;

// Error numbers.
constexpr uint32_t MPI_EN_INVALID_DEV = 1;    // no such device or group number
constexpr uint32_t MPI_EN_INVALID_CHN = 2;    // no such channel number
constexpr uint32_t MPI_EN_INVALID_PARAM = 3;  // a value out of range
constexpr uint32_t MPI_EN_EXIST = 4;          // already exists
constexpr uint32_t MPI_EN_UNEXIST = 5;        // does not exist
constexpr uint32_t MPI_EN_NULL_PTR = 6;
constexpr uint32_t MPI_EN_NOT_CONFIG = 7;     // used before it was configured
constexpr uint32_t MPI_EN_NOT_SUPPORT = 8;
constexpr uint32_t MPI_EN_BUSY = 9;           // not permitted in the present state
constexpr uint32_t MPI_EN_BUF_EMPTY = 14;
constexpr uint32_t MPI_EN_BUF_FULL = 15;
constexpr uint32_t MPI_EN_NOT_READY = 16;     // module not initialised or opened

// Worked through: module 5 shifted by 16 is 0x50000, and with the fixed bits and number 4 the code
// is 0xA0058004. The top bit is set, so the same code comes back from a call, which returns
// int32_t, as a negative number. Comparing it with these constants works because the signed side
// converts to unsigned, but a switch over the result needs a cast to uint32_t first, as the
// constants do not fit a signed case label.
constexpr uint32_t MPI_ERR_VDEC_EXIST = MPI_ERR(MPI_ID_VDEC, MPI_EN_EXIST);
constexpr uint32_t MPI_ERR_VDEC_UNEXIST = MPI_ERR(MPI_ID_VDEC, MPI_EN_UNEXIST);
constexpr uint32_t MPI_ERR_VENC_BUSY = MPI_ERR(MPI_ID_VENC, MPI_EN_BUSY);
// Module 22 is 0x16, so this is 0xA016800F. It tells a full output queue apart from other failures
// of an audio send.
constexpr uint32_t MPI_ERR_AO_BUF_FULL = MPI_ERR(MPI_ID_AO, MPI_EN_BUF_FULL);
// These checks pin the packing done by MPI_ERR at compile time: a changed shift, module id or
// error number stops the build instead of making comparisons with returned codes fail silently.
static_assert(MPI_ERR_VDEC_EXIST == 0xA0058004u, "decoder channel exists");
static_assert(MPI_ERR_VDEC_UNEXIST == 0xA0058005u, "no such decoder channel");
static_assert(MPI_ERR_VENC_BUSY == 0xA0088009u, "encoder busy");

// ---- Enumerations.
constexpr uint32_t MPI_PT_JPEG = 26;
constexpr uint32_t MPI_PT_H264 = 96;
// This value does not fit in a byte, so a payload type must be kept in a wider field; cut to 8
// bits it would become 9.
constexpr uint32_t MPI_PT_H265 = 265;
constexpr uint32_t MPI_PIXEL_YUV_SP422 = 22;
constexpr uint32_t MPI_PIXEL_YUV_SP420 = 23;
// Sets the length of MpiVbConf::astPool, so it also bounds u32PoolCnt and is part of that record's
// layout.
constexpr uint32_t MPI_VB_MAX_POOLS = 16;
// A separate numbering from the module ids: the decoder is 4 here but 5 as MPI_ID_VDEC, and the
// compiler cannot catch a mix-up since both are uint32_t.
constexpr uint32_t MPI_VDEC_MOD_POOL = 4;  // the decoder's module common pool
constexpr uint32_t MPI_VDEC_SEND_STREAM = 0;
constexpr uint32_t MPI_VDEC_SEND_FRAME = 1;
constexpr uint32_t MPI_VDEC_DISPLAY_PREVIEW = 1;
constexpr uint32_t MPI_VPSS_CHN_AUTO = 0;
constexpr uint32_t MPI_VPSS_CHN_USER = 1;
constexpr uint32_t MPI_CROP_RATIO = 0;     // thousandths of the source picture
constexpr uint32_t MPI_CROP_ABSOLUTE = 1;
constexpr uint32_t MPI_VO_INTF_HDMI = 0x20;
constexpr uint32_t MPI_VO_SYNC_USER = 33;  // timing from MpiVoSyncInfo
constexpr uint32_t MPI_HDMI_EVENT_HOTPLUG = 16;
constexpr uint32_t MPI_HDMI_EVENT_NO_PLUG = 17;
// This value and the next two are not zero, so a zero-filled MpiHdmiAttr does not select them;
// they have to be written explicitly. The I2S and RGB444 values below are zero and are what a
// cleared record selects.
constexpr uint32_t MPI_HDMI_SAMPLE_RATE_NONE = 768001;
constexpr uint32_t MPI_HDMI_BIT_DEPTH_NONE = 33;
constexpr uint32_t MPI_HDMI_DEEP_COLOR_OFF = 255;
constexpr uint32_t MPI_HDMI_SND_I2S = 0;
constexpr uint32_t MPI_HDMI_OUT_RGB444 = 0;
// Room for four EDID blocks of 128 bytes each.
constexpr uint32_t MPI_HDMI_EDID_MAX = 512;
// Audio payload types and decoder modes.
constexpr uint32_t MPI_PT_G711A = 19;
constexpr uint32_t MPI_PT_G711U = 20;
constexpr uint32_t MPI_PT_G726 = 21;
constexpr uint32_t MPI_PT_AAC = 37;
constexpr uint32_t MPI_PT_ADPCM = 49;
constexpr uint32_t MPI_ADEC_MODE_PACK = 0;    // one whole packet per send
constexpr uint32_t MPI_ADEC_MODE_STREAM = 1;  // any cut of the stream
// Audio sample rates are given in Hz; bit widths 0, 1, 2 for 8, 16, 24 bits;
// sound modes 0 mono, 1 stereo.
constexpr uint32_t MPI_AUDIO_BIT_WIDTH_16 = 1;
constexpr uint32_t MPI_AUDIO_SOUND_MONO = 0;
constexpr uint32_t MPI_AUDIO_SOUND_STEREO = 1;
constexpr uint32_t MPI_AIO_MODE_I2S_MASTER = 0;

// ---- Records.
struct MpiChn {  // one end of a binding
    uint32_t enModId;
    int32_t s32DevId;
    int32_t s32ChnId;
};

struct MpiSize {
    uint32_t u32Width;
    uint32_t u32Height;
};

// The origin is signed and the size unsigned. In a mixed expression such as s32X + u32Width a
// negative origin is converted to unsigned, so bounds tests should be done in a wider signed type.
struct MpiRect {
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
};

// A pool takes u32BlkSize * u32BlkCnt bytes, and a block must hold a whole picture. At 1920x1080 a
// semi-planar 4:2:0 picture needs 1920 * 1080 * 3 / 2 = 3110400 bytes before any alignment. Work
// out totals in 64 bits: 1024 blocks of 4 MiB already wrap a 32-bit product to 0.
struct MpiVbPool {
    uint32_t u32BlkSize;
    uint32_t u32BlkCnt;
    char azZone[16];  // memory zone; empty for the default
};

struct MpiVbConf {
    // Tells how many leading entries of astPool count. The same record describes the common pools
    // in HI_MPI_VB_SetConf and a module's pools in HI_MPI_VB_SetModPoolConf.
    uint32_t u32PoolCnt;
    MpiVbPool astPool[MPI_VB_MAX_POOLS];
};

struct MpiSysConf {
    uint32_t u32AlignWidth;
};

struct MpiVpssGrpAttr {
    uint32_t u32MaxW;
    uint32_t u32MaxH;
    uint32_t enPixFmt;
    uint32_t bIeEn;    // image enhancement
    uint32_t bDciEn;
    uint32_t bNrEn;    // noise reduction
    uint32_t bHistEn;
    uint32_t enDieMode;  // de-interlace
};

// The get and set calls both carry the whole record, so changing one flag means reading the
// record, altering that flag and writing it all back; a freshly cleared record would also reset
// the other two.
struct MpiVpssChnAttr {
    uint32_t bSplit;
    uint32_t bBorder;
    uint32_t bMirror;
};

struct MpiVpssChnMode {
    uint32_t enMode;  // MPI_VPSS_CHN_AUTO / _USER
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t bDouble;
    uint32_t enPixFmt;
    uint32_t enCompress;
};

// enCoordinate decides how stRect is read. As a ratio, s32X = 250 and u32Width = 500 on a picture
// 1920 wide mean a start at 480 and a width of 960; as absolute values the same numbers are
// pixels. Switching the mode therefore means recomputing the rectangle too.
struct MpiVpssCrop {
    uint32_t bEnable;
    uint32_t enCoordinate;  // MPI_CROP_RATIO / _ABSOLUTE
    MpiRect stRect;
};

// The call list can set this record but has no call to read it back, so a caller that needs the
// current value must remember it.
struct MpiVpssPreScale {
    uint32_t bPreScale;
    MpiSize stDestSize;
};

// Handed over when the channel is created. No call in the list changes these values later, so
// another codec, picture size or buffer size means destroying the channel and creating it anew.
struct MpiVdecChnAttr {
    uint32_t enType;  // payload type
    uint32_t u32BufSize;
    uint32_t u32Priority;
    uint32_t u32PicWidth;
    uint32_t u32PicHeight;
    uint32_t enSendMode;  // MPI_VDEC_SEND_STREAM / _FRAME
    uint32_t u32RefFrameNum;
    uint32_t bTemporalMvp;
};

struct MpiVdecStream {
    const uint8_t* pu8Addr;
    uint32_t u32Len;
    // 64 bits are needed here: a 32-bit count of microseconds wraps after about 71 minutes. Stream
    // clocks of 90 kHz must be converted first; 3600 such ticks are 40000 microseconds.
    uint64_t u64Pts;  // microseconds
    uint32_t bEndOfFrame;
    uint32_t bEndOfStream;
};

// A snapshot: since other threads may call the platform too, the figures can be out of date as
// soon as the query returns.
struct MpiVdecStatus {
    uint32_t u32LeftStreamFrames;
    uint32_t bReceiving;
};

struct MpiVencChnAttr {
    uint32_t enType;
    uint32_t u32MaxPicWidth;
    uint32_t u32MaxPicHeight;
    uint32_t u32BufSize;
    uint32_t bByFrame;
    // The size actually coded, which has to stay within u32MaxPicWidth and u32MaxPicHeight above.
    uint32_t u32PicWidth;
    uint32_t u32PicHeight;
    uint32_t bSupportDcf;
};

struct MpiVencRecvParam {
    int32_t s32RecvPicNum;
};

struct MpiVencStatus {
    // Read it with HI_MPI_VENC_Query before HI_MPI_VENC_GetStream, because it gives the number of
    // MpiVencPack entries the caller has to provide.
    uint32_t u32CurPacks;  // packets of the picture ready to be taken
};

struct MpiVencPack {
    const uint8_t* pu8Addr;
    uint32_t u32Len;     // bytes from pu8Addr, header included
    // The header is counted in u32Len, so the picture data starts at pu8Addr + u32Offset and runs
    // for u32Len - u32Offset bytes. With a length of 1000 and an offset of 64, that is 936 bytes.
    // Copying u32Len bytes from the offset start would read 64 bytes past the packet.
    uint32_t u32Offset;  // where the picture data starts
};

// Filled by HI_MPI_VENC_GetStream and passed again to HI_MPI_VENC_ReleaseStream, so the record and
// its pack array must stay intact between the two calls. Take what is needed from the packets
// before the release.
struct MpiVencStream {
    MpiVencPack* pstPack;   // caller's array
    // Set this before every get, since the call overwrites it: with room for 4 and one packet
    // filled it comes back as 1, and reusing it unchanged would offer room for just one next time.
    uint32_t u32PackCount;  // in: room in pstPack; out: packets filled
    uint32_t u32Seq;
};

struct MpiVencBufInfo {
    // A physical address, not a pointer: the process has to map it before it can reach the memory.
    uint32_t u32PhyAddr;
    uint32_t u32BufSize;
};

// No field gives a pixel clock or a frame rate, so these figures alone do not fix how often a
// picture is shown.
struct MpiVoSyncInfo {  // user timing
    uint32_t bProgressive;
    uint32_t u32HActive;
    uint32_t u32HBackPorch;
    uint32_t u32HFrontPorch;
    uint32_t u32HSyncWidth;
    uint32_t u32VActive;
    uint32_t u32VBackPorch;
    uint32_t u32VFrontPorch;
    uint32_t u32VSyncWidth;
    uint32_t u32BottomActive;
    uint32_t u32BottomBackPorch;
    uint32_t u32BottomFrontPorch;
    uint32_t u32HMid;
    uint32_t bInterlacedField;
    uint32_t bInvDataValid;
    uint32_t bInvHSync;
    uint32_t bInvVSync;
};

struct MpiVoPubAttr {
    uint32_t u32BgColor;
    uint32_t enIntfType;
    uint32_t enIntfSync;
    // Held by value, so nothing has to outlive the call. Filling it has an effect only together
    // with enIntfSync set to MPI_VO_SYNC_USER.
    MpiVoSyncInfo stSyncInfo;  // read only for MPI_VO_SYNC_USER
};

struct MpiVoLayerAttr {
    MpiRect stDispRect;
    MpiSize stImageSize;
    uint32_t u32DispFrmRt;
    uint32_t enPixFormat;
    uint32_t bDoubleFrame;
    uint32_t bClusterMode;
};

struct MpiVoChnAttr {
    uint32_t u32Priority;
    MpiRect stRect;
    uint32_t bDeflicker;
};

// All five values are written together. To change just the brightness, read the record with
// HI_MPI_VO_GetHdmiParam, alter u32Luma and write it back.
struct MpiVoHdmiParam {  // picture adjustment of the HDMI output
    uint32_t enCscMatrix;
    uint32_t u32Luma;
    uint32_t u32Contrast;
    uint32_t u32Hue;
    uint32_t u32Saturation;
};

// The handler is a plain function pointer, so a lambda that captures cannot be used; its state
// travels through pPrivateData. The object behind that pointer must stay alive as long as events
// can still arrive.
struct MpiHdmiCallback {
    void (*pfnHdmiEventCallback)(uint32_t u32Event, void* pPrivateData);
    void* pPrivateData;
};

// Read and written as a whole by HI_MPI_HDMI_GetAttr and HI_MPI_HDMI_SetAttr; start from the
// values read, so that fields the caller does not care about keep their settings.
struct MpiHdmiAttr {
    // A DVI link carries neither audio nor info frames, so the audio and info frame switches below
    // make sense only when this is 1.
    uint32_t bEnableHdmi;  // 0: DVI
    uint32_t bEnableVideo;
    uint32_t enVideoFmt;
    uint32_t enVidOutMode;
    uint32_t enDeepColorMode;
    uint32_t bxvYCCMode;
    uint32_t bEnableAudio;
    uint32_t enSoundIntf;
    uint32_t bIsMultiChannel;
    uint32_t enSampleRate;
    uint32_t enBitDepth;
    // A full 32-bit word in spite of its prefix; narrowing it to a byte would shift every field
    // after it.
    uint32_t u8DownSampleParm;
    uint32_t bEnableAviInfoFrame;
    uint32_t bEnableAudInfoFrame;
    uint32_t bEnableSpdInfoFrame;
    uint32_t bEnableMpegInfoFrame;
    uint32_t bDebugFlag;
    uint32_t bHDCPEnable;
    uint32_t b3DEnable;
};

struct MpiHdmiSinkCap {
    uint32_t bConnected;
    uint32_t bSupportHdmi;
};

// Check bValid before using the rest, and keep reads within both u32Len and the size of au8Edid.
struct MpiHdmiEdid {
    uint32_t bValid;
    uint32_t u32Len;
    uint8_t au8Edid[MPI_HDMI_EDID_MAX];
};

struct MpiAdecChnAttr {
    uint32_t enType;          // audio payload type
    uint32_t u32BufSize;      // frames
    uint32_t enMode;          // MPI_ADEC_MODE_PACK / _STREAM
    uint32_t u32AacTransType; // AAC only: transport type
};

struct MpiAudioStream {  // one piece of coded audio
    const uint8_t* pu8Stream;
    uint32_t u32Len;
    uint64_t u64TimeStamp;  // microseconds
    uint32_t u32Seq;
};

// Frame size and queue depth together set the delay. With 1024 samples per frame at 48000 Hz a
// frame lasts about 21.3 ms, so 5 queued frames hold about 107 ms of sound.
struct MpiAioAttr {  // public attributes of an audio output device
    uint32_t enSamplerate;  // Hz
    uint32_t enBitwidth;
    uint32_t enWorkmode;    // MPI_AIO_MODE_I2S_MASTER
    uint32_t enSoundmode;
    uint32_t u32EXFlag;
    uint32_t u32FrmNum;     // frames each channel queues
    uint32_t u32PtNumPerFrm;
    uint32_t u32ChnCnt;
    uint32_t u32ClkSel;     // the word after the channel count
};

// The two sides lie in separate buffers, so interleaved stereo has to be split before it is sent.
// For 1024 samples of 16 bits u32Len is 2048, the size of one side, not the 4096 bytes of both.
struct MpiAudioFrame {  // PCM for an output channel
    uint32_t enBitwidth;
    uint32_t enSoundmode;
    const uint8_t* apu8Addr[2];  // left, right
    uint64_t u64TimeStamp;       // microseconds
    uint32_t u32Seq;
    uint32_t u32Len;             // bytes of each side
};

struct MpiAoChnState {
    uint32_t u32ChnTotalNum;
    // Lets a caller judge beforehand whether a send that does not wait is likely to find room.
    uint32_t u32ChnFreeNum;
    uint32_t u32ChnBusyNum;
};

// ---- Calls. X(name, parameters, arguments); every call returns 0 or a code
// (HI_MPI_VENC_GetFd: a descriptor, or a negative code). HI_MPI_ADEC_SendStream
// takes a block flag (0: never waits), HI_MPI_AO_SendFrame a time-out in ms
// (0: never waits). HI_MPI_ADEC_AacInit registers the AAC decoder with the
// platform; until it has succeeded no AAC channel can be made.
#define MEDIA_PLATFORM_CALLS(X)                                                                  \
    X(HI_MPI_SYS_Exit, (), ())                                                                   \
    X(HI_MPI_SYS_SetConf, (const MpiSysConf* a), (a))                                            \
    X(HI_MPI_SYS_Init, (), ())                                                                   \
    X(HI_MPI_SYS_Bind, (const MpiChn* a, const MpiChn* b), (a, b))                               \
    X(HI_MPI_SYS_UnBind, (const MpiChn* a, const MpiChn* b), (a, b))                             \
    X(HI_MPI_VB_SetConf, (const MpiVbConf* a), (a))                                              \
    X(HI_MPI_VB_Init, (), ())                                                                    \
    X(HI_MPI_VB_Exit, (), ())                                                                    \
    X(HI_MPI_VB_DestroyPool, (uint32_t a), (a))                                                  \
    X(HI_MPI_VB_SetModPoolConf, (uint32_t a, const MpiVbConf* b), (a, b))                        \
    X(HI_MPI_VB_InitModCommPool, (uint32_t a), (a))                                              \
    X(HI_MPI_VB_ExitModCommPool, (uint32_t a), (a))                                              \
    X(HI_MPI_VPSS_CreateGrp, (int32_t a, const MpiVpssGrpAttr* b), (a, b))                       \
    X(HI_MPI_VPSS_DestroyGrp, (int32_t a), (a))                                                  \
    X(HI_MPI_VPSS_StartGrp, (int32_t a), (a))                                                    \
    X(HI_MPI_VPSS_StopGrp, (int32_t a), (a))                                                     \
    X(HI_MPI_VPSS_ResetGrp, (int32_t a), (a))                                                    \
    X(HI_MPI_VPSS_GetChnAttr, (int32_t a, int32_t b, MpiVpssChnAttr* c), (a, b, c))              \
    X(HI_MPI_VPSS_SetChnAttr, (int32_t a, int32_t b, const MpiVpssChnAttr* c), (a, b, c))        \
    X(HI_MPI_VPSS_GetChnMode, (int32_t a, int32_t b, MpiVpssChnMode* c), (a, b, c))              \
    X(HI_MPI_VPSS_SetChnMode, (int32_t a, int32_t b, const MpiVpssChnMode* c), (a, b, c))        \
    X(HI_MPI_VPSS_EnableChn, (int32_t a, int32_t b), (a, b))                                     \
    X(HI_MPI_VPSS_DisableChn, (int32_t a, int32_t b), (a, b))                                    \
    X(HI_MPI_VPSS_SetGrpCrop, (int32_t a, const MpiVpssCrop* b), (a, b))                         \
    X(HI_MPI_VPSS_GetGrpCrop, (int32_t a, MpiVpssCrop* b), (a, b))                               \
    X(HI_MPI_VPSS_SetPreScale, (int32_t a, const MpiVpssPreScale* b), (a, b))                    \
    X(HI_MPI_VDEC_CreateChn, (int32_t a, const MpiVdecChnAttr* b), (a, b))                       \
    X(HI_MPI_VDEC_DestroyChn, (int32_t a), (a))                                                  \
    X(HI_MPI_VDEC_SetDisplayMode, (int32_t a, uint32_t b), (a, b))                               \
    X(HI_MPI_VDEC_StartRecvStream, (int32_t a), (a))                                             \
    X(HI_MPI_VDEC_StopRecvStream, (int32_t a), (a))                                              \
    X(HI_MPI_VDEC_Query, (int32_t a, MpiVdecStatus* b), (a, b))                                  \
    X(HI_MPI_VDEC_ResetChn, (int32_t a), (a))                                                    \
    X(HI_MPI_VDEC_SendStream, (int32_t a, const MpiVdecStream* b, int32_t c), (a, b, c))         \
    X(HI_MPI_VDEC_SetRotate, (int32_t a, uint32_t b), (a, b))                                    \
    X(HI_MPI_VENC_CreateChn, (int32_t a, const MpiVencChnAttr* b), (a, b))                       \
    X(HI_MPI_VENC_StartRecvPicEx, (int32_t a, const MpiVencRecvParam* b), (a, b))                \
    X(HI_MPI_VENC_StopRecvPic, (int32_t a), (a))                                                 \
    X(HI_MPI_VENC_ResetChn, (int32_t a), (a))                                                    \
    X(HI_MPI_VENC_GetFd, (int32_t a), (a))                                                       \
    X(HI_MPI_VENC_Query, (int32_t a, MpiVencStatus* b), (a, b))                                  \
    X(HI_MPI_VENC_GetStream, (int32_t a, MpiVencStream* b, int32_t c), (a, b, c))                \
    X(HI_MPI_VENC_GetStreamBufInfo, (int32_t a, MpiVencBufInfo* b), (a, b))                      \
    X(HI_MPI_VENC_ReleaseStream, (int32_t a, MpiVencStream* b), (a, b))                          \
    X(HI_MPI_VO_SetPubAttr, (int32_t a, const MpiVoPubAttr* b), (a, b))                          \
    X(HI_MPI_VO_Enable, (int32_t a), (a))                                                        \
    X(HI_MPI_VO_Disable, (int32_t a), (a))                                                       \
    X(HI_MPI_VO_SetVideoLayerAttr, (int32_t a, const MpiVoLayerAttr* b), (a, b))                 \
    X(HI_MPI_VO_EnableVideoLayer, (int32_t a), (a))                                              \
    X(HI_MPI_VO_DisableVideoLayer, (int32_t a), (a))                                             \
    X(HI_MPI_VO_SetChnAttr, (int32_t a, int32_t b, const MpiVoChnAttr* c), (a, b, c))            \
    X(HI_MPI_VO_EnableChn, (int32_t a, int32_t b), (a, b))                                       \
    X(HI_MPI_VO_DisableChn, (int32_t a, int32_t b), (a, b))                                      \
    X(HI_MPI_VO_PauseChn, (int32_t a, int32_t b), (a, b))                                        \
    X(HI_MPI_VO_ResumeChn, (int32_t a, int32_t b), (a, b))                                       \
    X(HI_MPI_VO_ClearChnBuffer, (int32_t a, int32_t b, uint32_t c), (a, b, c))                   \
    X(HI_MPI_VO_GetHdmiParam, (int32_t a, MpiVoHdmiParam* b), (a, b))                            \
    X(HI_MPI_VO_SetHdmiParam, (int32_t a, const MpiVoHdmiParam* b), (a, b))                      \
    X(HI_MPI_HDMI_Init, (), ())                                                                  \
    X(HI_MPI_HDMI_DeInit, (), ())                                                                \
    X(HI_MPI_HDMI_Open, (int32_t a), (a))                                                        \
    X(HI_MPI_HDMI_Close, (int32_t a), (a))                                                       \
    X(HI_MPI_HDMI_RegCallbackFunc, (int32_t a, const MpiHdmiCallback* b), (a, b))                \
    X(HI_MPI_HDMI_GetAttr, (int32_t a, MpiHdmiAttr* b), (a, b))                                  \
    X(HI_MPI_HDMI_SetAttr, (int32_t a, const MpiHdmiAttr* b), (a, b))                            \
    X(HI_MPI_HDMI_Start, (int32_t a), (a))                                                       \
    X(HI_MPI_HDMI_Stop, (int32_t a), (a))                                                        \
    X(HI_MPI_HDMI_SetAVMute, (int32_t a, uint32_t b), (a, b))                                    \
    X(HI_MPI_HDMI_GetSinkCapability, (int32_t a, MpiHdmiSinkCap* b), (a, b))                     \
    X(HI_MPI_HDMI_Force_GetEDID, (int32_t a, MpiHdmiEdid* b), (a, b))                            \
    X(HI_MPI_ADEC_AacInit, (), ())                                                               \
    X(HI_MPI_ADEC_CreateChn, (int32_t a, const MpiAdecChnAttr* b), (a, b))                       \
    X(HI_MPI_ADEC_DestroyChn, (int32_t a), (a))                                                  \
    X(HI_MPI_ADEC_SendStream, (int32_t a, const MpiAudioStream* b, uint32_t c), (a, b, c))       \
    X(HI_MPI_AO_SetPubAttr, (int32_t a, const MpiAioAttr* b), (a, b))                            \
    X(HI_MPI_AO_GetPubAttr, (int32_t a, MpiAioAttr* b), (a, b))                                  \
    X(HI_MPI_AO_Enable, (int32_t a), (a))                                                        \
    X(HI_MPI_AO_Disable, (int32_t a), (a))                                                       \
    X(HI_MPI_AO_EnableChn, (int32_t a, int32_t b), (a, b))                                       \
    X(HI_MPI_AO_DisableChn, (int32_t a, int32_t b), (a, b))                                      \
    X(HI_MPI_AO_SendFrame, (int32_t a, int32_t b, const MpiAudioFrame* c, int32_t d), (a, b, c, d)) \
    X(HI_MPI_AO_QueryChnStat, (int32_t a, int32_t b, MpiAoChnState* c), (a, b, c))

extern "C" {
// Turns each list entry into a prototype, for example int32_t HI_MPI_VO_Enable (int32_t a); and
// ignores A, the argument names, which serve expansions that forward a call. A new call is added
// in the list alone. C linkage keeps the names unmangled so that they match the libraries'
// symbols, which also rules out overloads.
#define MEDIA_PLATFORM_DECLARE(N, P, A) int32_t N P;
// Success is exactly 0 and errors are negative, so a test for a result above 0 misses them.
// HI_MPI_VENC_GetFd differs: a positive result is a valid descriptor, and only a negative one is a
// failure.
MEDIA_PLATFORM_CALLS(MEDIA_PLATFORM_DECLARE)
#undef MEDIA_PLATFORM_DECLARE
}
