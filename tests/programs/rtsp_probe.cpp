// rtsp_probe: watches a live stream arrive through the stream client, as the
// core would get it. Prints the stream information, then each second the
// video units, key units and audio frames of that second, and every state
// code. The counters are bumped on the receive thread, read by main.
//
//   rtsp_probe URL [udp|tcp|multicast] [seconds] [user password]
#include "rtsplib/src/rtsp/client/rtsp-client-app.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts one live stream through the client library and turns its callbacks into a report for each
// second. The callbacks add to atomic counters or append to g_states under g_stateMutex, and the
// loop in main takes and empties both, so a printed line covers only its own interval. Credentials
// go into globals before the start call because onAuth copies them from there. A signal just sets
// g_stop, which ends the loop early and still lets main reach the stop call.
std::atomic<int> g_stop{0};
std::atomic<unsigned> g_units{0}, g_keys{0}, g_audio{0};
std::mutex g_stateMutex;
std::vector<uint32_t> g_states;
std::string g_user, g_password;

int onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S*, const RTSP_CLIENT_STREAM_INFO_S* i, const uint64_t*)
{
    printf("stream: video payload %u (%ux%u at %u), audio code %u at %u Hz, %u samples per frame\n",
           i->u32VideoPayload, i->u32Width, i->u32Height, i->u32FrameRate, i->u32AudioCode, i->u32SampleRate,
           i->u32SamplesPerFrame);
    fflush(stdout);
    return 0;
}

int onAudio(const RTSP_CLIENT_STREAM_FUNC_S*, const RTSP_CLIENT_AUDIO_FRAME_S*, const uint8_t*)
{
    g_audio++;
    return 0;
}

int onVideo(const RTSP_CLIENT_STREAM_FUNC_S*, const RTSP_CLIENT_VIDEO_FRAME_S* f)
{
    if (f->u32Len == 0) return 0; // an injected parameter set the description did not give
    g_units++;
    // A key unit was already added to g_units, so the key figure is part of the video figure, not
    // on top of it.
    if (f->u32Key) g_keys++;
    return 0;
}

int onState(const RTSP_CLIENT_STREAM_FUNC_S*, uint32_t code, uint32_t)
{
    // push_back can move the vector's storage, so it must not overlap with main's swap.
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_states.push_back(code);
    return 0;
}

int onAuth(const RTSP_CLIENT_STREAM_FUNC_S*, char* user, char* password)
{
    snprintf(user, RTSP_CLIENT_AUTH_SIZE, "%s", g_user.c_str());
    snprintf(password, RTSP_CLIENT_AUTH_SIZE, "%s", g_password.c_str());
    return 0;
}

// Only an atomic store is done here, since printing or stopping the stream is not allowed in a
// signal handler; main notices within about 20 ms.
void onSignal(int) { g_stop = 1; }

int usage()
{
    fprintf(stderr, "usage: rtsp_probe URL [udp|tcp|multicast] [seconds] [user password]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Five arguments would mean a user without a password.
    if (argc < 2 || argc > 6 || argc == 5) return usage();
    int transport = RTSP_CLIENT_TRANSPORT_UDP;
    if (argc > 2) {
        if (strcmp(argv[2], "udp") == 0) transport = RTSP_CLIENT_TRANSPORT_UDP;
        else if (strcmp(argv[2], "tcp") == 0) transport = RTSP_CLIENT_TRANSPORT_TCP;
        else if (strcmp(argv[2], "multicast") == 0) transport = RTSP_CLIENT_TRANSPORT_MULTICAST;
        else return usage();
    }
    int seconds = 10;
    if (argc > 3) {
        char* end = nullptr;
        const long s = strtol(argv[3], &end, 10);
        // "10s" fails on the leftover "s", and an empty text parses as 0 and fails the lower
        // bound. The upper bound is one day in seconds.
        if (!end || *end || s < 1 || s > 86400) return usage();
        seconds = static_cast<int>(s);
    }
    RTSP_CLIENT_STREAM_FUNC_S funcs{};
    funcs.onStreamInfo = onStreamInfo;
    funcs.onAudioStream = onAudio;
    funcs.onVideoStream = onVideo;
    funcs.onState = onState;
    if (argc == 6) {
        g_user = argv[4];
        g_password = argv[5];
        funcs.onAuth = onAuth;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);

    void* handle = nullptr;
    if (RTSPCLIENT_LiveStreamStart(&handle, argv[1], transport, 1500, &funcs) != 0) {
        fprintf(stderr, "rtsp_probe: the stream did not start\n");
        return 1;
    }
    // Each deadline is the previous one plus a second, so time spent printing does not add up to
    // drift.
    auto next = std::chrono::steady_clock::now();
    for (int s = 1; s <= seconds && !g_stop; s++) {
        next += std::chrono::seconds(1);
        while (!g_stop && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<uint32_t> states;
        {
            std::lock_guard<std::mutex> lock(g_stateMutex);
            // Swapping keeps the lock short: the printing below never holds up onState.
            states.swap(g_states);
        }
        for (uint32_t code : states) printf("state %u\n", code);
        // exchange reads and zeroes in one step, so a unit arriving meanwhile counts in the next
        // line.
        printf("%d s: %u video units, %u key units, %u audio frames\n", s, g_units.exchange(0), g_keys.exchange(0),
               g_audio.exchange(0));
        fflush(stdout);
    }
    RTSPCLIENT_LiveStreamStop(handle);
    return 0;
}
