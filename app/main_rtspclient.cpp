// The core's stream callbacks: decoders for the stream's codecs, video units
// on one continuous time line with the parameter-set, SEI, pause and GOP
// watches, audio to its decoder or straight to both outputs. onStreamInfo
// runs on "StreamProc"; the frame and state callbacks on "sink_udp" or
// "pool_worker", one stream at a time. Their state lives for the process.
#include "app/main_rtspclient.h"

#include "app/main_media.h"
#include "app/main_server.h"
#include "modules/Media.h"
#include "platform/box_clock.h"

#include <cstdio>
#include <cstring>
#include <mutex>

std::atomic<int> g_bVideoFirstFrame{1};
std::atomic<int> g_pause_wait_new_I_frame{0};
std::atomic<int> g_bgetIframe{0};
std::atomic<int> g_bVideoPause{0};
std::atomic<int> g_bVideoMute{0};
std::atomic<int> g_bRotateReset{0};

namespace {

constexpr uint32_t kPayloadH264 = RTSP_CLIENT_VIDEO_H264;
constexpr uint32_t kPayloadH265 = RTSP_CLIENT_VIDEO_H265;
constexpr uint64_t kReconnectStepMs = 30;
constexpr uint64_t kAudioHoldMs = 500;
constexpr uint32_t kPcmFrame = 6144;       // left at 0, right at 4096, 2048 bytes each
constexpr uint32_t kPcmRightOffset = 4096;
constexpr uint32_t kPcmSideLen = 2048;
constexpr int32_t kNoAdec = -1;
constexpr int32_t kAdecPcmA = 1;  // audio decoder types of the media wrapper
constexpr int32_t kAdecPcmU = 2;
// The name the video callback's lines carry.
const char* const kVideoFn = "MAIN_Rtspclient_onVideoStream";
const char* const kInfoFn = "MAIN_Rtspclient_onStreamInfo";

// The video time line and watches, for the life of the process.
struct VideoState {
    uint64_t u64T;      // running time stamp handed to the decoder (ms)
    uint64_t u64TOld;   // T before the last unit's advance
    uint64_t u64PLast;  // the last unit's own time stamp (ms)
    int32_t s32Gop;     // G: length of the last whole GOP
    int32_t s32GopFrm;  // F: units counted in this GOP
    int32_t bLossCheck; // L
    uint32_t u32PauseTaken;  // I-frames taken during the pause wait (0/1)
    uint32_t bPauseStarted;
};

struct AudioState {
    uint32_t bHold;
    uint64_t u64HoldStartMs;
    uint32_t u32PcmFrames;
    uint32_t u32HdmiFails;    // n1
    uint32_t u32AnalogFails;  // n2
    uint8_t au8Pcm[kPcmFrame];  // a short PCM frame, zero-filled to the layout
};

struct InfoState {
    uint32_t u32LastAudioCode = RTSP_CLIENT_AUDIO_PCM;
    int32_t s32AdecType = kNoAdec;  // type of the decoder channel made, if any
    bool bVdecBroken = false;       // the last re-creation failed: try again
};

// The frame callbacks of one stream run on one thread, but a stopped
// stream's thread and the next stream's, and the tests, must not mix their
// steps: each state has its lock. Neither is held across the other.
std::mutex s_mtxVideo;
VideoState s_video{};
std::mutex s_mtxAudio;
AudioState s_audio{};
InfoState s_info;
std::atomic<uint32_t> s_u32EmptyVideo{0};
std::atomic<uint32_t> s_u32EmptyAudio{0};

MainMediaAttr& media() { return g_stMainServerAttr.stMediaAttr; }

void failed(const char* pText, int s32Ret) { printf(pText, static_cast<unsigned>(s32Ret)); }

// T moved by a signed step, never below 0: a step back larger than T (the
// first frame after process start, a source whose clock restarted) stops
// at 0 instead of wrapping to the far future.
uint64_t step(uint64_t u64T, int64_t s64Delta)
{
    if (s64Delta >= 0) return u64T + static_cast<uint64_t>(s64Delta);
    const uint64_t u64Back = static_cast<uint64_t>(-(s64Delta + 1)) + 1;
    return u64Back > u64T ? 0 : u64T - u64Back;
}

bool is_i_unit(uint32_t u32Payload, uint32_t u32Type)
{
    if (u32Payload == kPayloadH264) return u32Type == 5 || u32Type == 2;
    if (u32Payload == kPayloadH265) return u32Type == 19 || u32Type == 2;
    return false;
}

// ---- Stream info ---------------------------------------------------------------

int vdec_recreate(uint32_t u32Codec)
{
    MainMediaAttr& m = media();
    if (u32Codec == m.stVdecAttr.u32Codec && !s_info.bVdecBroken) return 0;
    m.stVdecAttr.u32Codec = u32Codec;
    s_info.bVdecBroken = true;
    int s32Ret = HI_Media_Vdec_DestroyChn(m.s32VdecChn);
    if (s32Ret != 0) {
        failed("HI_Media_Vdec_DestroyChn failed with %#x!\n", s32Ret);
        return -1;
    }
    s32Ret = HI_Media_Vdec_CreateChn(m.s32VdecChn, &m.stVdecAttr);
    if (s32Ret != 0) {
        failed("HI_Media_Vdec_CreateChn failed with %#x!\n", s32Ret);
        return -1;
    }
    s_info.bVdecBroken = false;
    g_bRotateReset = 1;
    return 0;
}

// Leaves the configured decoder channel of `s32Type` bound to both outputs,
// or none (kNoAdec); the channel of another type goes first.
void adec_use(int32_t s32Type)
{
    MainMediaAttr& m = media();
    if (s32Type == s_info.s32AdecType) return;
    int s32Ret;
    if (s_info.s32AdecType != kNoAdec) {
        HI_Media_Ao_UnbindAdec(m.s32AdecChn, m.s32HdmiAoDev, 0);
        HI_Media_Ao_UnbindAdec(m.s32AdecChn, m.s32AudioAoDev, 0);
        if ((s32Ret = HI_Media_Adec_DestroyChn(m.s32AdecChn)) != 0)
            failed("HI_Media_Adec_DestroyChn failed with %#x!\n", s32Ret);
        s_info.s32AdecType = kNoAdec;
    }
    if (s32Type == kNoAdec) return;
    if ((s32Ret = HI_Media_Adec_CreateChn(m.s32AdecChn, s32Type)) != 0) {
        failed("HI_Media_Adec_CreateChn failed with %#x!\n", s32Ret);
        return;
    }
    s_info.s32AdecType = s32Type;
    for (int32_t s32Dev : {m.s32HdmiAoDev, m.s32AudioAoDev})
        if ((s32Ret = HI_Media_Ao_BindAdec(m.s32AdecChn, s32Dev, 0)) != 0)
            failed("HI_Media_Ao_BindAdec failed with %#x!\n", s32Ret);
}

void audio_code_change(uint32_t u32Code)
{
    if (u32Code == s_info.u32LastAudioCode) return;
    printf("%s: audio encode type %d\n", kInfoFn, static_cast<int>(u32Code));
    s_info.u32LastAudioCode = u32Code;
    switch (u32Code) {
    case RTSP_CLIENT_AUDIO_AAC:
        printf("%s: start adec\n", kInfoFn);
        adec_use(static_cast<int32_t>(media().u32AdecType));
        break;
    // G.711 is decoded on the configured channel too, made for its law.
    case RTSP_CLIENT_AUDIO_PCMU:
        printf("%s: start adec\n", kInfoFn);
        adec_use(kAdecPcmU);
        break;
    case RTSP_CLIENT_AUDIO_PCMA:
        printf("%s: start adec\n", kInfoFn);
        adec_use(kAdecPcmA);
        break;
    case RTSP_CLIENT_AUDIO_PCM:
        printf("%s: stop adec\n", kInfoFn);
        adec_use(kNoAdec);
        break;
    default:  // a code the box does not play: its frames are dropped
        break;
    }
}

// ---- Video ---------------------------------------------------------------------

// The encoder's HDCP status in its private SEI. True when the unit was that
// message (it is not decoded); a shorter unit is an ordinary one.
bool sei_hdcp(const RTSP_CLIENT_VIDEO_FRAME_S& f)
{
    const uint8_t* d = f.pu8Data;
    uint32_t u32At;
    const char* pCodec;
    if (f.u32Payload == kPayloadH264 && f.u32NalType == 6) {
        if (f.u32Len < 9 || d[5] != 0xFF || d[6] != 0xA5) return false;
        u32At = 8;
        pCodec = "H264";
    } else if (f.u32Payload == kPayloadH265 && f.u32NalType == 39) {
        if (f.u32Len < 10 || d[6] != 0xFF || d[7] != 0xA5) return false;
        u32At = 9;
        pCodec = "H265";
    } else {
        return false;
    }
    int s32State;
    switch (d[u32At]) {
    case 1: s32State = 0; break;
    case 2: s32State = 1; break;
    case 3: s32State = 2; break;
    default:
        printf("[%s,%d]hdcp_state %d,use default 0\n", kVideoFn, __LINE__, d[u32At]);
        s32State = 0;
        break;
    }
    g_stMainServerAttr.u32EncoderHdcp = static_cast<uint32_t>(s32State);
    printf("[%s,%d]%s,enTxHdcpStatus %d\n", kVideoFn, __LINE__, pCodec, s32State);
    return true;
}

// The time line: the decoder sees one clock across reconnections.
void time_line(VideoState& v, uint64_t u64Pts)
{
    if (g_bVideoFirstFrame.exchange(0)) {
        printf("lastpts %lluMS, newpts %lluMS\n", static_cast<unsigned long long>(v.u64PLast),
               static_cast<unsigned long long>(u64Pts));
        v.u64T = step(v.u64T, -static_cast<int64_t>(kReconnectStepMs));
    } else {
        v.u64TOld = v.u64T;
        v.u64T = step(v.u64T, static_cast<int64_t>(u64Pts - v.u64PLast));
    }
    v.u64PLast = u64Pts;
}

// The pause wait: one fresh I-frame, then nothing of the picture until the
// pause ends. False drops the unit.
bool pause_wait(VideoState& v, const RTSP_CLIENT_VIDEO_FRAME_S& f)
{
    const int s32Wait = g_pause_wait_new_I_frame;
    if (s32Wait == 0) {
        v.u32PauseTaken = 0;
        v.bPauseStarted = 0;
        return true;
    }
    if (s32Wait != 1 && s32Wait != 2) return true;
    if (v.u32PauseTaken == 0 && !v.bPauseStarted) {
        puts("=================start pause skip===========");
        v.bPauseStarted = 1;
    }
    const char* pCodec;
    if (f.u32Payload == kPayloadH264) {
        pCodec = "h264";
    } else if (f.u32Payload == kPayloadH265) {
        pCodec = "h265";
    } else {
        printf("[%s,%d]unknow encode type %d\n", kVideoFn, __LINE__, static_cast<int>(f.u32Payload));
        return true;
    }
    if (is_i_unit(f.u32Payload, f.u32NalType)) {
        if (v.u32PauseTaken == 0) {
            v.u32PauseTaken = 1;
            g_pause_wait_new_I_frame = 2;
            printf("[%s,%d]pause_wait,%s get first I frame\n", kVideoFn, __LINE__, pCodec);
            return true;
        }
        printf("[%s,%d]pause_wait,%s skip second and later I frame\n", kVideoFn, __LINE__, pCodec);
        return false;
    }
    if (f.u32NalType == 1) {
        printf("[%s,%d]pause_wait,%s skip P frame\n", kVideoFn, __LINE__, pCodec);
        return false;
    }
    if (v.u32PauseTaken) printf("[%s,%d]e%sType=%d,no skip\n", kVideoFn, __LINE__, pCodec,
                                static_cast<int>(f.u32NalType));
    return true;
}

// The GOP watch: a decoder far behind starts again at the I-frame; a GOP
// that ends with frames still waiting takes back its last advance.
void gop_watch(VideoState& v, const RTSP_CLIENT_VIDEO_FRAME_S& f)
{
    if (f.u32Payload != kPayloadH264 && f.u32Payload != kPayloadH265) return;
    MainMediaAttr& m = media();
    const bool bH264 = f.u32Payload == kPayloadH264;
    const char* pPre = bH264 ? "h264 " : "";
    const unsigned long long u64Pts = static_cast<unsigned long long>(f.u64Pts);
    if (is_i_unit(f.u32Payload, f.u32NalType)) {
        v.bLossCheck = 1;
        v.s32Gop = v.s32GopFrm;
        v.s32GopFrm = 1;
        const int s32Left = HI_Media_Vdec_QueryFrmInVdec(m.s32VdecChn);
        if (s32Left > 12) {
            printf("[%s]%sreset vdec chn u32LeftStreamFrames=%d  pts=%llu\n", log_Time(), pPre, s32Left, u64Pts);
            printf("%sreset grp 0 ret %x\n", pPre, static_cast<unsigned>(HI_Media_VPSS_ResetGrp(0)));
            printf("%sreset grp 1 ret %x\n", pPre, static_cast<unsigned>(HI_Media_VPSS_ResetGrp(1)));
            printf("%sclr vo chn ret %x\n", pPre, static_cast<unsigned>(HI_Media_Vo_ClearChn(m.s32VoDev, m.s32VoChn)));
            HI_Media_Vdec_ResetChn(m.s32VdecChn);
        }
    } else if (f.u32NalType == 1) {
        ++v.s32GopFrm;
        if (v.s32GopFrm == v.s32Gop) {
            const int s32Left = HI_Media_Vdec_QueryFrmInVdec(m.s32VdecChn);
            if (s32Left > 2 && v.bLossCheck) {
                printf("[%s]%sloss frame  u32LeftStreamFrames=%d   s_s32GopFrm=%d   s_s32Gop=%d  pts=%llu\n",
                       log_Time(), pPre, s32Left, v.s32GopFrm, v.s32Gop, u64Pts);
                v.u64T = v.u64TOld;
            }
            v.bLossCheck = 0;
        }
    }
}

}  // namespace

int MAIN_Rtspclient_onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/, const RTSP_CLIENT_STREAM_INFO_S* pstInfo,
                                 const uint64_t* /*pu64RangeEnd*/)
{
    if (pstInfo == nullptr) return -1;
    MainServerAttr& srv = g_stMainServerAttr;
    MainMediaAttr& m = media();
    printf("[%s]V %d\n", log_Time(), static_cast<int>(pstInfo->u32VideoPayload));
    printf("[%s]A %d\n", log_Time(), static_cast<int>(pstInfo->u32AudioCode));
    printf("[%s]S %d\n", log_Time(), static_cast<int>(pstInfo->u32SampleRate));
    // 1. The video decoder for the stream's codec.
    if (vdec_recreate(pstInfo->u32VideoPayload == kPayloadH264 ? 0 : 1) != 0) return -1;
    // 2. The audio decoder for its code.
    audio_code_change(pstInfo->u32AudioCode);
    // 3. The outputs at its rate. A stream without audio has no rate: the
    // outputs stay as they are.
    const uint32_t u32Rate = pstInfo->u32SampleRate;
    if (u32Rate != 0 && u32Rate != m.stAoAttr.enSamplerate) {
        printf("[%s,%d]old sample rate %d,new sample rate %d\n", __func__, __LINE__,
               static_cast<int>(m.stAoAttr.enSamplerate), static_cast<int>(u32Rate));
        m.stAoAttr.u32SampleRate = u32Rate;
        m.stAoAttr.enSamplerate = u32Rate;
        MAIN_Media_AO_Rebuild(&m, u32Rate);
    }
    // 4. A new time line step, parameter sets first, a quiet start of audio.
    g_bVideoFirstFrame = 1;
    srv.u32WaitParamSet = 1;
    srv.u32AudioHold = 1;
    return 0;
}

int MAIN_Rtspclient_onVideoStream(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/,
                                  const RTSP_CLIENT_VIDEO_FRAME_S* pstFrame)
{
    if (pstFrame == nullptr || pstFrame->pu8Data == nullptr || pstFrame->u32Len == 0) {
        ++s_u32EmptyVideo;
        return 0;
    }
    const RTSP_CLIENT_VIDEO_FRAME_S& f = *pstFrame;
    MainServerAttr& srv = g_stMainServerAttr;
    // 1. Nothing reaches a chain being rebuilt.
    if (g_bVideoRebuild) return 0;
    // 2. A decoder starts at a parameter set.
    if (srv.u32WaitParamSet) {
        if (f.u32Payload == kPayloadH264) {
            if (f.u32NalType != 7) return 0;
            srv.u32WaitParamSet = 0;
        } else if (f.u32Payload == kPayloadH265) {
            if (f.u32NalType != 32) return 0;
            srv.u32WaitParamSet = 0;
        }
    }
    // 3. The encoder's HDCP status is not picture.
    if (sei_hdcp(f)) return 0;
    std::lock_guard<std::mutex> lock(s_mtxVideo);
    VideoState& v = s_video;
    // 4-6. Time line, pause wait, GOP watch.
    time_line(v, f.u64Pts);
    if (!pause_wait(v, f)) return 0;
    gop_watch(v, f);
    // 7. To the decoder, unless the picture is paused or muted.
    if (g_bVideoPause || g_bVideoMute) return 0;
    MpiVdecStream stStream{f.pu8Data, f.u32Len, v.u64T * 1000, 0, 0};
    const int s32Ret = HI_Media_Vdec_SendStream(media().s32VdecChn, &stStream);
    if (s32Ret != 0) failed("HI_Media_Vdec_SendStream failed with %#x!\n", s32Ret);
    return 0;
}

int MAIN_Rtspclient_onAudioStream(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/,
                                  const RTSP_CLIENT_AUDIO_FRAME_S* pstFrame, const uint8_t* /*pu8Data*/)
{
    if (pstFrame == nullptr || pstFrame->pu8Data == nullptr || pstFrame->u32Len == 0) {
        ++s_u32EmptyAudio;
        return 0;
    }
    const RTSP_CLIENT_AUDIO_FRAME_S& f = *pstFrame;
    MainMediaAttr& m = media();
    std::lock_guard<std::mutex> lock(s_mtxAudio);
    AudioState& a = s_audio;
    // 1. The first half second of a stream is never played.
    if (g_stMainServerAttr.u32AudioHold.exchange(0)) {
        a.bHold = 1;
        a.u64HoldStartMs = box_now_ms();
    }
    if (a.bHold) {
        if (box_now_ms() - a.u64HoldStartMs < kAudioHoldMs) return 0;
        a.bHold = 0;
    }
    int s32Ret;
    switch (f.u32AudioCode) {
    case RTSP_CLIENT_AUDIO_PCMU:
    case RTSP_CLIENT_AUDIO_PCMA: {
        // 2. G.711 as it came, to the channel made for its law.
        MpiAudioStream st{f.pu8Data, f.u32Len, f.u64Pts * 1000, f.u32Seq};
        if ((s32Ret = HI_Media_Adec_SendStream(m.s32AdecChn, &st)) != 0)
            failed("HI_Media_Adec_SendStream failed with %#x!\n", s32Ret);
        break;
    }
    case RTSP_CLIENT_AUDIO_AAC: {
        // 3. AAC carries its own timing.
        MpiAudioStream st{f.pu8Data, f.u32Len, 0, f.u32Seq};
        if ((s32Ret = HI_Media_Adec_SendStream(m.s32AdecChn, &st)) != 0)
            failed("HI_Media_Adec_SendStream failed with %#x!\n", s32Ret);
        break;
    }
    case RTSP_CLIENT_AUDIO_PCM: {
        // 4. Straight to the outputs. The layout reads 6144 bytes whatever
        // the frame holds: a shorter frame is read from a zero-filled copy.
        const uint8_t* p = f.pu8Data;
        if (f.u32Len < kPcmFrame) {
            memset(a.au8Pcm, 0, sizeof a.au8Pcm);
            memcpy(a.au8Pcm, f.pu8Data, f.u32Len);
            p = a.au8Pcm;
        }
        MpiAudioFrame st{};
        st.enBitwidth = MPI_AUDIO_BIT_WIDTH_16;
        st.enSoundmode = MPI_AUDIO_SOUND_STEREO;
        st.apu8Addr[0] = p;
        st.apu8Addr[1] = p + kPcmRightOffset;
        st.u64TimeStamp = f.u64Pts * 1000;
        st.u32Seq = f.u32Seq;
        st.u32Len = kPcmSideLen;
        int32_t s32Err = 0;
        if (HI_Media_Ao_SendFrame(m.s32HdmiAoDev, 0, &st, &s32Err) != 0) {
            if (++a.u32HdmiFails % 100 == 0) failed("HI_Media_Ao_SendFrame HdmiAoDev failed with %#x!\n", s32Err);
        } else if (HI_Media_Ao_SendFrame(m.s32AudioAoDev, 0, &st, &s32Err) != 0) {
            if (++a.u32AnalogFails % 100 == 0) failed("HI_Media_Ao_SendFrame AudioAoDev failed with %#x!\n", s32Err);
        }
        if (++a.u32PcmFrames % 100 == 0) {
            if (a.u32HdmiFails) printf("n1 %d!\n", static_cast<int>(a.u32HdmiFails));
            if (a.u32AnalogFails) printf("n2 %d!\n", static_cast<int>(a.u32AnalogFails));
            a.u32HdmiFails = 0;
            a.u32AnalogFails = 0;
        }
        break;
    }
    default:  // 5. Codes the box does not play.
        break;
    }
    return 0;
}

int MAIN_Rtspclient_onState(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/, uint32_t u32State,
                            uint32_t /*u32Reserved*/)
{
    MainServerAttr& srv = g_stMainServerAttr;
    switch (u32State) {
    case RTSP_CLIENT_STATE_RECV_ERR:
    case RTSP_CLIENT_STATE_NO_DATA:
        printf("[%s]%s: enState %d\n", log_Time(), __func__, static_cast<int>(u32State));
        srv.u32StreamError = 1;
        srv.u32Connected = 0;
        HI_Media_Vdec_ClearChn(media().s32VdecChn);
        break;
    case RTSP_CLIENT_STATE_FRAME_DROPPED:
        printf("%s: video frame drop\n", __func__);
        // While the decoder waits for parameter sets, a fresh I-frame follows anyway.
        if (!srv.u32WaitParamSet) g_bgetIframe = 1;
        break;
    default:
        break;
    }
    return 0;
}

MainRtspclientCounts MAIN_Rtspclient_Counts() { return MainRtspclientCounts{s_u32EmptyVideo, s_u32EmptyAudio}; }

void MAIN_Rtspclient_ResetState()
{
    {
        std::lock_guard<std::mutex> lock(s_mtxVideo);
        s_video = VideoState{};
    }
    {
        std::lock_guard<std::mutex> lock(s_mtxAudio);
        s_audio = AudioState{};
    }
    s_info = InfoState{};
    s_u32EmptyVideo = 0;
    s_u32EmptyAudio = 0;
    g_bVideoFirstFrame = 1;
    g_pause_wait_new_I_frame = 0;
    g_bgetIframe = 0;
    g_bVideoPause = 0;
    g_bVideoMute = 0;
    g_bRotateReset = 0;
}
