// The core's stream callbacks. For now the stream plays into nothing: the
// description is accepted, frames and state reports are dropped. Runs on
// "StreamProc" (onStreamInfo) and on the stream client's threads.
#include "app/main_rtspclient.h"

int MAIN_Rtspclient_onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/,
                                 const RTSP_CLIENT_STREAM_INFO_S* /*pstInfo*/, const uint64_t* /*pu64RangeEnd*/)
{
    return 0;
}

int MAIN_Rtspclient_onAudioStream(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/,
                                  const RTSP_CLIENT_AUDIO_FRAME_S* /*pstFrame*/, const uint8_t* /*pu8Data*/)
{
    return 0;
}

int MAIN_Rtspclient_onVideoStream(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/,
                                  const RTSP_CLIENT_VIDEO_FRAME_S* /*pstFrame*/)
{
    return 0;
}

int MAIN_Rtspclient_onState(const RTSP_CLIENT_STREAM_FUNC_S* /*pstFunc*/, uint32_t /*u32State*/,
                            uint32_t /*u32Reserved*/)
{
    return 0;
}
