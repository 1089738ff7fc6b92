// The stream connection: the thread "StreamProc" follows the configured
// source (video matrix or video wall), discovers its encoder over the control
// protocol, starts the RTSP session, binds the decoder to the output and
// shows the idle picture between sources. Only that thread moves the state
// forward; the front ends' setters change the configuration under the
// stream/matrix mutex, other threads raise the net-change and error flags.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "app/main_crop.h"
#include "app/main_media.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "protocol/Protocolclient.h"
#include "rtsplib/src/rtsp/client/rtsp-client-app.h"

// 1 while a stream plays (state 5), 0 from discovery on.
extern std::atomic<int> g_bHaveSignal;
// 1 while the stream thread asks its encoder: the tunnels' look-ups, which
// share the protocol client, give way to it.
extern std::atomic<int> g_bStreamAsking;
// Enables per channel (0 serial, 1 IR, 2 USB, 3 video), all 1 at start: the
// stream thread leaves state 1 only while entry 3 is set.
extern std::atomic<int> g_bEnIPLive[4];

// The calls into the control-protocol client and the stream client, in one
// table so that tests can script replies, time-outs and start failures.
struct MainStreamSeams {
    std::function<int(ProtocolClient*, const char*, int, ProtocolStreamInfo*)> Protocol_client_getstream;
    std::function<int(ProtocolClient*, const char*)> Protocol_client_Iframe_get;
    std::function<int(void**, const char*, int, uint32_t, const RTSP_CLIENT_STREAM_FUNC_S*)>
        RTSPCLIENT_LiveStreamStart;
    std::function<int(void*)> RTSPCLIENT_LiveStreamStop;
};
// The real calls of the box.
MainStreamSeams MAIN_Stream_RealSeams();
// Replaces the table (before the thread starts, or between passes of a test).
void MAIN_Stream_SetSeams(const MainStreamSeams& stSeams);

// Starts "StreamProc". 0, or the error of the thread creation (printed).
int MAIN_Stream_Start();
// Ends the thread and stops its session (tests and the host's shut-down; the
// box itself stops on g_bRun). Safe when not started.
int MAIN_Stream_Stop();
// The thread's body: the start, passes while g_bRun is set, the end. 0.
int pthread_stream_process();

// The thread's body in pieces, for tests that drive it pass by pass.
// Start of the thread: state 1, nothing remembered, flags cleared, idle picture.
void MAIN_Stream_Begin();
// One pass: source selection and crop, source change, flags, then the state.
void MAIN_Stream_Pass();
// End of the thread: stops a started session; the state is stop.
void MAIN_Stream_End();

// Asks the encoder of the stream target for its stream. 0 with the reply
// filled (also 0 at once, nothing asked, while the client is not started),
// or -1: no target, target "0" or empty, no reply, or a reply for another
// encoder number.
int MAIN_Protocolclient_DiscoverStream(ProtocolServerConfig* pstClient, const MainStreamTarget* pstTarget,
                                       ProtocolStreamInfo* pstInfo);
// The first stream's async flag, input format and audio rate. -1 while not
// connected.
int MAIN_ConnectDev_Syn(MainSyncInfo* pstSync);
// "rtsp://host[:port]/...": the host into `pHost` (room for hostSize bytes)
// and the port (554 when none) into *ps32Port when given. -1 with the host
// emptied when the URL has no "rtsp://", no "/" after the host, an empty
// host, a port that is not 1..65535, or a host that does not fit.
int MAIN_PraseURL(const char* pUrl, char* pHost, size_t hostSize, int* ps32Port);
template <size_t N>
int MAIN_PraseURL(const char* pUrl, char (&azHost)[N], int* ps32Port)
{
    return MAIN_PraseURL(pUrl, azHost, N, ps32Port);
}
// Starts the live stream of the session's URL with the core's callbacks.
int MAIN_Rtspclient_Start(MainRtspSession* pstSession);
// Stops a started live stream; 0 when none was started.
int MAIN_Rtspclient_Stop(MainRtspSession* pstSession);
// The stream decoder in place of the idle picture on the output.
int MAIN_Connect(MainMediaAttr* pstMedia);
// Shows the idle picture "/mnt/mtd/Video-over-IP.jpg".
int MAIN_Disconnect(MainMediaAttr* pstMedia);
// Asks the target encoder for an I-frame: 0 (also while the client is not
// started), or -1.
int MAIN_Protocolclient_Iframe_get(ProtocolServerConfig* pstClient, const MainStreamTarget* pstTarget);
