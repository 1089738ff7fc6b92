/* The stream client as the application core sees it: the callback table, the
 * stream description, the frame records, the state and transport codes, and
 * the two entry points. C-compatible. Start and stop run in the core's stream
 * connection thread; the frame and state callbacks run on "sink_udp" or
 * "pool_worker", `onStreamInfo` inside the start itself. */
#ifndef RTSPLIB_RTSP_CLIENT_APP_H
#define RTSPLIB_RTSP_CLIENT_APP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the RTP of a stream travels; the configuration's s32TransportType. */
typedef enum {
    RTSP_CLIENT_TRANSPORT_UDP = 1,       /* RTP over UDP, unicast */
    RTSP_CLIENT_TRANSPORT_TCP = 2,       /* RTP interleaved in the RTSP connection */
    RTSP_CLIENT_TRANSPORT_MULTICAST = 3, /* RTP over UDP, multicast */
} RTSP_CLIENT_TRANSPORT_E;

/* The code handed to onState. */
typedef enum {
    RTSP_CLIENT_STATE_RTSP_ERR = 1,      /* a DESCRIBE, SETUP, PLAY or TEARDOWN step failed */
    RTSP_CLIENT_STATE_RECV_ERR = 2,      /* the wait for data failed */
    RTSP_CLIENT_STATE_NO_DATA = 3,       /* time-out, or no video for too long */
    RTSP_CLIENT_STATE_FRAME_DROPPED = 4, /* the video depacketizer refused a packet */
} RTSP_CLIENT_STATE_E;

/* u32VideoPayload / u32Payload */
enum {
    RTSP_CLIENT_VIDEO_H264 = 96,
    RTSP_CLIENT_VIDEO_H265 = 98,
};

/* u32AudioCode */
enum {
    RTSP_CLIENT_AUDIO_PCMU = 0,
    RTSP_CLIENT_AUDIO_PCMA = 8,
    RTSP_CLIENT_AUDIO_G726 = 97,
    RTSP_CLIENT_AUDIO_AAC = 105, /* whole ADTS frames */
    RTSP_CLIENT_AUDIO_PCM = 108, /* linear PCM */
};

/* The stream description, handed to onStreamInfo once PLAY has succeeded.
 * A part is written only when the stream has a media of that kind; the rest
 * stays 0. */
typedef struct {
    /* audio */
    uint32_t u32SampleRate; /* Hz, as the session description gives it */
    uint32_t u32AudioParam1;
    uint32_t u32AudioParam2;
    uint32_t u32AudioParam3;
    uint32_t u32BitWidth;
    uint32_t u32AudioParam5;
    uint32_t u32SamplesPerFrame;
    uint32_t u32AudioCode;
    /* video: constants but for the payload */
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32FrameRate;
    uint32_t u32VideoParam4;
    uint32_t u32VideoParam5;
    uint32_t u32VideoParam6;
    uint32_t u32VideoPayload;
} RTSP_CLIENT_STREAM_INFO_S;

/* One NAL unit behind 00 00 00 01; the data is valid only during the call.
 * u32NalType: H.264 0, 1, 2, 5, 6, 7, 8 as they are, any other 9; H.265 1, 2,
 * 19, 32, 33, 34, 39 as they are, any other 40. u32Key: 1 for H.264 types 2
 * and 5, else 0 (always 0 for H.265). */
typedef struct {
    const uint8_t* pu8Data;
    uint32_t u32Len; /* start code included */
    uint64_t u64Pts; /* ms */
    uint32_t u32Seq; /* always 0 */
    uint32_t u32Key;
    uint32_t u32Payload;
    uint32_t u32NalType;
} RTSP_CLIENT_VIDEO_FRAME_S;

/* One audio frame (AAC: an ADTS frame with its header); the data is valid
 * only during the call. */
typedef struct {
    const uint8_t* pu8Data;
    uint32_t u32Len;
    uint64_t u64Pts; /* ms */
    uint32_t u32Seq; /* always 0 */
    uint32_t u32AudioCode;
} RTSP_CLIENT_AUDIO_FRAME_S;

enum { RTSP_CLIENT_AUTH_SIZE = 128 }; /* each credential buffer of onAuth */

/* The core's callback table: eight pointer-sized slots. Every callback gets
 * the stream's own copy of the table first; its pOwner leads to the stream.
 * An empty slot is skipped. Results: 0 success. */
typedef struct RTSP_CLIENT_STREAM_FUNC_S RTSP_CLIENT_STREAM_FUNC_S;
struct RTSP_CLIENT_STREAM_FUNC_S {
    /* Nonzero fails the start. pu64RangeEnd: the end of the PLAY reply's
     * Range in ms, or none. */
    int (*onStreamInfo)(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_STREAM_INFO_S* pstInfo,
                        const uint64_t* pu64RangeEnd);
    int (*onAudioStream)(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_AUDIO_FRAME_S* pstFrame,
                         const uint8_t* pu8Data);
    int (*onVideoStream)(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, const RTSP_CLIENT_VIDEO_FRAME_S* pstFrame);
    void* pReserved3;
    /* u32State: RTSP_CLIENT_STATE_E; u32Reserved carries nothing. */
    int (*onState)(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, uint32_t u32State, uint32_t u32Reserved);
    /* Fills the credentials (both arrive zeroed); nonzero fails DESCRIBE.
     * The core leaves it empty. */
    int (*onAuth)(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, char azUser[RTSP_CLIENT_AUTH_SIZE],
                  char azPassword[RTSP_CLIENT_AUTH_SIZE]);
    void* pReserved6;
    void* pOwner; /* set by RTSPCLIENT_LiveStreamStart: the stream */
};

#ifdef __cplusplus
static_assert(sizeof(RTSP_CLIENT_STREAM_FUNC_S) == 8 * sizeof(void*), "eight pointer-sized slots");
#else
_Static_assert(sizeof(RTSP_CLIENT_STREAM_FUNC_S) == 8 * sizeof(void*), "eight pointer-sized slots");
#endif

/* Connect, DESCRIBE, SETUP and PLAY in the caller's thread; frames then flow
 * from the receive thread until the stop. The table is copied. s32Transport:
 * RTSP_CLIENT_TRANSPORT_E; u32UserParam is kept, not read. 0 with *ppHandle
 * set, or -1 with nothing left open. */
int RTSPCLIENT_LiveStreamStart(void** ppHandle, const char* pszUrl, int s32Transport, uint32_t u32UserParam,
                               const RTSP_CLIENT_STREAM_FUNC_S* pstFunc);

/* Stops the receive thread, sends TEARDOWN, closes everything and frees the
 * stream; no callback follows its return. Always 0. */
int RTSPCLIENT_LiveStreamStop(void* pHandle);

#ifdef __cplusplus
}
#endif

#endif /* RTSPLIB_RTSP_CLIENT_APP_H */
