// The core's stream callbacks, registered by MAIN_Rtspclient_Start for every
// live stream. onStreamInfo runs on the stream thread "StreamProc" inside the
// start; the frame and state callbacks on the stream client's "sink_udp" or
// "pool_worker".
#pragma once
#include <cstdint>

#include "rtsplib/src/rtsp/client/rtsp-client-app.h"

// The stream description once PLAY has succeeded; non-zero fails the start.
int MAIN_Rtspclient_onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_STREAM_INFO_S* pstInfo,
                                 const uint64_t* pu64RangeEnd);
// One audio frame.
int MAIN_Rtspclient_onAudioStream(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_AUDIO_FRAME_S* pstFrame,
                                  const uint8_t* pu8Data);
// One video NAL unit.
int MAIN_Rtspclient_onVideoStream(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_VIDEO_FRAME_S* pstFrame);
// An error or a dropped frame of the stream client (RTSP_CLIENT_STATE_E).
int MAIN_Rtspclient_onState(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, uint32_t u32State, uint32_t u32Reserved);
