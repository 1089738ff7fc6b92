// The core's stream callbacks, registered by MAIN_Rtspclient_Start for every
// live stream. onStreamInfo runs on the stream thread "StreamProc" inside the
// start; the frame and state callbacks on the stream client's "sink_udp" or
// "pool_worker". The flags below are shared with the OSD and stream threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "rtsplib/src/rtsp/client/rtsp-client-app.h"

// 1: the next video unit restarts the time line 30 ms below the last one
// (set by every stream info; 1 at process start).
extern std::atomic<int> g_bVideoFirstFrame;
// Pause requested by the OSD thread: 1 waits for an I-frame, 2 once it was
// taken; 0 otherwise.
extern std::atomic<int> g_pause_wait_new_I_frame;
// Asks the OSD thread to request an I-frame from the encoder.
extern std::atomic<int> g_bgetIframe;
// Picture switches applied by the OSD thread: video is decoded only while
// both are 0.
extern std::atomic<int> g_bVideoPause;
extern std::atomic<int> g_bVideoMute;
// The stream decoder was made anew: the OSD thread applies the rotation again.
extern std::atomic<int> g_bRotateReset;

// The stream description once PLAY has succeeded: decoders for the stream's
// codecs, the audio outputs at its rate. -1 (the start fails) when the video
// decoder cannot be made anew.
int MAIN_Rtspclient_onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_STREAM_INFO_S* pstInfo,
                                 const uint64_t* pu64RangeEnd);
// One audio frame: to the audio decoder, or as linear PCM to both outputs.
int MAIN_Rtspclient_onAudioStream(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_AUDIO_FRAME_S* pstFrame,
                                  const uint8_t* pu8Data);
// One video NAL unit: to the stream decoder on the continuous time line.
int MAIN_Rtspclient_onVideoStream(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_VIDEO_FRAME_S* pstFrame);
// An error or a dropped frame of the stream client (RTSP_CLIENT_STATE_E).
int MAIN_Rtspclient_onState(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, uint32_t u32State, uint32_t u32Reserved);

// Units and frames dropped unread because they had no data or length 0.
struct MainRtspclientCounts {
    uint32_t u32EmptyVideo;
    uint32_t u32EmptyAudio;
};
MainRtspclientCounts MAIN_Rtspclient_Counts();
// Tests: the callbacks' process-lifetime state and the flags above back to
// process start (time line at 0, last audio code 108, no audio decoder made).
void MAIN_Rtspclient_ResetState();
