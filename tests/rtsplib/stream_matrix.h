// Live streams from the real RTSP peer (tools/rtsp-server --stream) through
// RTSPCLIENT_LiveStreamStart to a recorder of the core's callbacks, checked
// with libavcodec: the rows of the stream matrix, the server killed under a
// playing stream, and the fd and thread counts. Shared by the loopback tests
// and the multicast ones, which run inside tools/netns-run --veth with the
// server on the peer end.
#pragma once
#include "av_oracle.h"
#include "process_usage.h"
#include "rtsp_real_server.h"
#include "stream_recorder.h"


#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stream_matrix {

using Clock = std::chrono::steady_clock;

inline int64_t msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}


// One row: a --stream of tools/rtsp-server, a transport and an auth scheme.
struct Row {
    const char* name;
    const char* stream; // VIDEO-AUDIO
    int transport;
    const char* auth; // "none", "basic", "digest"
};

inline std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// What the core must be told of a stream, from its name.
struct Expect {
    uint32_t videoPayload = 0;
    uint32_t audioCode = 0, sampleRate = 0, samplesPerFrame = 0;
    bool audio = false;
};

inline Expect expectOf(const std::string& stream)
{
    Expect e;
    const std::string video = stream.substr(0, stream.find('-'));
    e.videoPayload = video.rfind("h265", 0) == 0 ? 98 : 96;
    const size_t dash = stream.find('-');
    if (dash == std::string::npos) return e;
    const std::string audio = stream.substr(dash + 1);
    e.audio = true;
    if (audio == "aac") e.audioCode = 105, e.sampleRate = 48000, e.samplesPerFrame = 1024;
    if (audio == "aac44") e.audioCode = 105, e.sampleRate = 44100, e.samplesPerFrame = 1024;
    if (audio == "pcmu") e.audioCode = 0, e.sampleRate = 8000, e.samplesPerFrame = 320;
    if (audio == "pcma") e.audioCode = 8, e.sampleRate = 8000, e.samplesPerFrame = 320;
    if (audio == "pcm") e.audioCode = 108, e.sampleRate = 48000, e.samplesPerFrame = 1024;
    return e;
}

// The PCM relay's frame n (tools/rtsp-server, PCM_FRAME): 1000 + (n % 7) *
// 500 bytes; n big-endian in bytes 0-3, then (n * 7 + i) & 0xFF at byte i.
inline std::vector<uint8_t> pcmRelayFrame(uint32_t n)
{
    std::vector<uint8_t> f(1000 + (n % 7) * 500);
    f[0] = uint8_t(n >> 24), f[1] = uint8_t(n >> 16), f[2] = uint8_t(n >> 8), f[3] = uint8_t(n);
    for (size_t i = 4; i < f.size(); i++) f[i] = uint8_t((n * 7 + i) & 0xFF);
    return f;
}

inline const char* kUser = "admin";
inline const char* kPassword = "s3cret";

inline std::vector<std::string> serverArgs(const std::string& stream, const std::string& auth)
{
    return {"--auth", auth, "--user", kUser, "--password", kPassword, "--stream", stream};
}

// Where the server runs: loopback here, the peer end of the veth link for
// multicast (a server beside the client would hold the group's port).
struct Place {
    std::string netns, address = "127.0.0.1";
};

inline Place placeFor(int transport)
{
    Place p;
    if (transport == RTSP_CLIENT_TRANSPORT_MULTICAST) {
        const char* ns = getenv("BOX_PEER_NETNS");
        const char* addr = getenv("BOX_PEER_ADDR");
        p.netns = ns ? ns : "";
        p.address = addr ? addr : "";
    }
    return p;
}

// True when this test cannot run here (printed by the caller).
inline const char* notHere(int transport, bool needOracle)
{
    if (std::string(BOX_EMULATOR).size()) return "real-server stream tests run natively only";
    if (needOracle && !av_oracle_available()) return "built without libavcodec";
    if (transport == RTSP_CLIENT_TRANSPORT_MULTICAST && (!getenv("BOX_NET_REAL") || placeFor(transport).netns.empty()))
        return "multicast needs tools/netns-run --veth";
    return nullptr;
}

// The NAL unit type in the unit itself (the reported type folds some).
inline int rawType(const RecordedUnit& u)
{
    if (u.data.size() < 5) return -1;
    return u.payload == 98 ? (u.data[4] >> 1) & 63 : u.data[4] & 31;
}

inline bool vcl(const RecordedUnit& u)
{
    const int t = rawType(u);
    return u.payload == 98 ? t >= 0 && t < 32 : t >= 1 && t <= 5;
}

// The first slice of a picture: first_mb_in_slice 0 (H.264) or
// first_slice_segment_in_pic_flag set (H.265).
inline bool firstSlice(const RecordedUnit& u)
{
    const size_t at = u.payload == 98 ? 6 : 5;
    return u.data.size() > at && (u.data[at] & 0x80);
}

// An H.264 parameter set between two slices of one picture: the server's
// payloader repeats the sets in front of every key slice, and a decoder fed
// whole access units would take them as the start of a new picture.
inline bool midPictureSet(const std::vector<RecordedUnit>& units, size_t i)
{
    if (units[i].payload != 96 || (units[i].type != 7 && units[i].type != 8)) return false;
    for (size_t j = i + 1; j < units.size(); j++) {
        const RecordedUnit& u = units[j];
        if (vcl(u)) return !firstSlice(u);
        if (u.type != 7 && u.type != 8) return false;
    }
    return false;
}

// Starts the client on a new server of `args`. The peer (GStreamer's server)
// can stop answering for good in the middle of a PLAY on a loaded machine: a
// new server gets one more try. A fatal failure when neither answers.
inline void startOnNewServer(const std::vector<std::string>& args, const std::string& path, int transport,
                             const Place& place, StreamRecorder& rec, const RTSP_CLIENT_STREAM_FUNC_S& funcs,
                             void** pHandle, std::unique_ptr<RealRtspServer>* pServer)
{
    for (int attempt = 0;; attempt++) {
        *pServer = std::make_unique<RealRtspServer>(args, place.netns, place.address);
        ASSERT_TRUE((*pServer)->ok()) << (*pServer)->output();
        if (RTSPCLIENT_LiveStreamStart(pHandle, (*pServer)->url(path).c_str(), transport, 1500, &funcs) == 0) return;
        ASSERT_EQ(0, attempt) << (*pServer)->output();
        printf("the server did not answer; a new one takes over\n");
        rec.reset();
    }
}

// The row played for two seconds from its first decodable unit, then every
// check of the matrix.
inline void playRow(const Row& row)
{
    const Expect want = expectOf(row.stream);
    const Place place = placeFor(row.transport);
    StreamRecorder rec;
    if (std::string(row.auth) != "none") rec.setCredentials(kUser, kPassword);
    const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
    void* handle = nullptr;
    std::unique_ptr<RealRtspServer> server;
    ASSERT_NO_FATAL_FAILURE(startOnNewServer(serverArgs(row.stream, row.auth), "/" + std::string(row.stream),
                                             row.transport, place, rec, funcs, &handle, &server));

    // Stream information: once, inside the start.
    EXPECT_EQ(1, rec.infoCount());
    const RTSP_CLIENT_STREAM_INFO_S info = rec.info();
    EXPECT_EQ(want.videoPayload, info.u32VideoPayload);
    EXPECT_EQ(1920u, info.u32Width);
    EXPECT_EQ(1080u, info.u32Height);
    EXPECT_EQ(30u, info.u32FrameRate);
    EXPECT_EQ(want.audioCode, info.u32AudioCode);
    EXPECT_EQ(want.sampleRate, info.u32SampleRate);
    EXPECT_EQ(want.samplesPerFrame, info.u32SamplesPerFrame);

    const bool started = rec.waitDecodable(5000);
    Clock::time_point t0 = Clock::now();
    for (const RecordedUnit& u : rec.video())
        if (recorded_clean_start(u)) {
            t0 = u.at;
            break;
        }
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(2500));
    const Clock::time_point stopAt = Clock::now();
    EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
    rec.seal();
    EXPECT_LT(msBetween(stopAt, Clock::now()), 3000);
    ASSERT_TRUE(started) << "no decodable unit within 5 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, rec.late()) << "callbacks after the stop returned";
    EXPECT_TRUE(rec.tableIntact());

    // States: none while playing. An H.265 stream joined in the middle of a
    // fragmented unit reports the dropped remainder once, before its first
    // parameter set.
    for (const RecordedState& s : rec.states()) {
        const bool joinDrop = want.videoPayload == 98 && s.code == RTSP_CLIENT_STATE_FRAME_DROPPED && s.at <= t0;
        EXPECT_TRUE(joinDrop) << "onState " << s.code << " at " << msBetween(t0, s.at) << " ms";
    }

    const std::vector<RecordedUnit> units = rec.video();
    size_t key = 0; // the first key unit (H.264) or VPS (H.265)
    while (key < units.size() && !(units[key].key == 1 || (units[key].payload == 98 && units[key].type == 32))) key++;
    size_t clean = 0; // the first unit a decoder can start at
    while (clean < units.size() && !recorded_clean_start(units[clean])) clean++;
    ASSERT_LT(clean, units.size());
    for (size_t i = 0; i < units.size(); i++) {
        EXPECT_EQ(want.videoPayload, units[i].payload);
        if (want.videoPayload == 98) {
            EXPECT_EQ(0u, units[i].key);
        }
        const bool shouldInject = want.videoPayload == 96 && (i + 2 == key || i + 1 == key);
        EXPECT_EQ(shouldInject, units[i].injected) << "unit " << i;
    }
    // Video: two seconds' worth (by time stamp: bursts and delays on the
    // way do not count) from the first clean start, behind the
    // description's sets for H.264.
    AvUnits window;
    if (want.videoPayload == 96) {
        // The first key unit comes after the injected SPS and PPS.
        ASSERT_GE(key, 2u);
        EXPECT_EQ(7u, units[key - 2].type);
        EXPECT_EQ(8u, units[key - 1].type);
        EXPECT_FALSE(units[key - 2].data.empty());
        EXPECT_FALSE(units[key - 1].data.empty());
        // The sets the description gave are the stream's own.
        if (key >= 4 && units[key - 4].type == 7 && units[key - 3].type == 8) {
            EXPECT_EQ(units[key - 4].data, units[key - 2].data);
            EXPECT_EQ(units[key - 3].data, units[key - 1].data);
        }
        window.push_back(units[key - 2].data);
        window.push_back(units[key - 1].data);
    }
    // ... up to the last whole picture at the two seconds' mark: the window
    // ends where the next picture starts (a picture still arriving when the
    // stream stopped is left out).
    const uint64_t mark = units[clean].pts + 2000;
    size_t end = clean;
    while (end < units.size() && units[end].pts <= mark) end++;
    auto startsPicture = [&](size_t i) { return vcl(units[i]) && firstSlice(units[i]); };
    while (end < units.size() && !startsPicture(end)) end++;
    if (end == units.size()) {
        while (end > clean + 1 && !startsPicture(end - 1)) end--;
        end--;
    }
    while (end > clean && !vcl(units[end - 1])) end--;
    for (size_t i = clean; i < end; i++)
        if (!units[i].data.empty() && !units[i].injected && !midPictureSet(units, i)) window.push_back(units[i].data);
    const AvVideoResult v = av_decode_video(int(want.videoPayload), window);
    EXPECT_EQ(0, v.errors);
    EXPECT_GE(v.pictures, 40);
    EXPECT_EQ(320, v.width);
    EXPECT_EQ(240, v.height);
    EXPECT_EQ(0, v.otherSize);

    if (!want.audio) {
        EXPECT_EQ(0u, rec.audioCount());
        return;
    }
    const std::vector<RecordedAudio> audio = rec.audio();
    AvUnits frames;
    for (const RecordedAudio& a : audio) {
        EXPECT_EQ(want.audioCode, a.code);
        frames.push_back(a.data);
    }
    if (want.audioCode == 105) {
        const AvAudioResult a = av_decode_audio(105, frames, 0);
        EXPECT_EQ(0, a.errors);
        EXPECT_GE(a.frames, 40);
        EXPECT_EQ(int(want.sampleRate), a.sampleRate);
        EXPECT_EQ(2, a.channels);
        EXPECT_GT(a.peak, 1000);
    } else if (want.audioCode == 0 || want.audioCode == 8) {
        ASSERT_GE(audio.size(), 4u);
        const AvAudioResult a = av_decode_audio(want.audioCode, frames, 8000);
        EXPECT_EQ(0, a.errors);
        EXPECT_GT(a.peak, 1000) << "silent";
        // 8 kHz: the samples of all frames but the last span their time stamps.
        long samples = 0;
        for (size_t i = 0; i + 1 < audio.size(); i++) samples += long(audio[i].data.size());
        const double seconds = double(audio.back().pts - audio.front().pts) / 1000.0;
        ASSERT_GT(seconds, 1.0);
        EXPECT_NEAR(8000.0, double(samples) / seconds, 400.0);
        EXPECT_EQ(long(samples + long(audio.back().data.size())), a.samples);
    } else {
        ASSERT_GE(audio.size(), 40u);
        uint32_t last = 0;
        for (size_t i = 0; i < audio.size(); i++) {
            const std::vector<uint8_t>& f = audio[i].data;
            ASSERT_GE(f.size(), 4u);
            const uint32_t n = uint32_t(f[0]) << 24 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3];
            EXPECT_EQ(pcmRelayFrame(n), f) << "frame " << n;
            if (i > 0) {
                EXPECT_GT(n, last);
            }
            last = n;
        }
    }
}

// Plays until video units and audio frames flow; true when they did.
inline bool startAndSee(RealRtspServer& server, StreamRecorder& rec, int transport, void** handle, size_t units = 10,
                        size_t frames = 5)
{
    const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
    if (RTSPCLIENT_LiveStreamStart(handle, server.url("/h264-aac").c_str(), transport, 1500, &funcs) != 0)
        return false;
    return rec.waitVideo(units, 5000) && rec.waitAudio(frames, 5000);
}

// The server dies (SIGKILL) under a playing stream: no data within the
// bound, a quick stop with nothing left open, and a start against a new
// server plays again.
inline void killServer(int transport, int boundMs)
{
    const Place place = placeFor(transport);
    const std::vector<std::string> args = serverArgs("h264-aac", "none");
    const Usage before;
    {
        auto server = std::make_unique<RealRtspServer>(args, place.netns, place.address);
        ASSERT_TRUE(server->ok()) << server->output();
        StreamRecorder rec;
        void* handle = nullptr;
        ASSERT_TRUE(startAndSee(*server, rec, transport, &handle)) << server->output();
        EXPECT_TRUE(rec.states().empty());
        const Clock::time_point killed = Clock::now();
        server->kill9();
        ASSERT_TRUE(rec.waitState(RTSP_CLIENT_STATE_NO_DATA, boundMs + 1000));
        Clock::time_point noData = Clock::now();
        for (const RecordedState& s : rec.states())
            if (s.code == RTSP_CLIENT_STATE_NO_DATA) {
                noData = s.at;
                break;
            }
        EXPECT_LE(msBetween(killed, noData), boundMs);
        const Clock::time_point stopAt = Clock::now();
        EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
        rec.seal();
        EXPECT_LE(msBetween(stopAt, Clock::now()), 3000);
        server.reset();
        const Usage after;
        EXPECT_EQ(before.fds, after.fds);
        EXPECT_EQ(before.threads, process_threads_back_to(before.threads));
        EXPECT_EQ(0u, rec.late());
    }
    {
        RealRtspServer again(args, place.netns, place.address);
        ASSERT_TRUE(again.ok()) << again.output();
        StreamRecorder rec;
        void* handle = nullptr;
        EXPECT_TRUE(startAndSee(again, rec, transport, &handle));
        if (handle) {
            EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
        }
        EXPECT_TRUE(rec.states().empty());
    }
    const Usage after;
    EXPECT_EQ(before.fds, after.fds);
    EXPECT_EQ(before.threads, process_threads_back_to(before.threads));
}

// ---- VLC (tools/vlc-serve) as the server.

// A 10 s clip of 320x240 at 25 frames/s, a key frame each second, with a
// 48 kHz AAC tone, made once with ffmpeg in the build tree: "h264" or
// "h265" (x265's defaults: CRA key frames, parameter sets only in the
// file's header, so VLC gives them only in its description). Empty on failure.
inline std::string vlcClip(const std::string& video)
{
    const std::string dir = std::string(BOX_BINARY_DIR) + "/vlc-clips";
    const std::string file = dir + "/" + video + "-aac.mp4";
    if (access(file.c_str(), R_OK) == 0) return file;
    const std::string codec = video == "h265" ? "libx265 -x265-params log-level=error:keyint=25 -tag:v hvc1"
                                              : "libx264 -g 25 -bf 0";
    const std::string cmd = "mkdir -p '" + dir + "' && chmod 0755 '" + dir +
                            "' && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                            "sine=f=1000:r=48000 -t 10 -pix_fmt yuv420p -c:v " +
                            codec + " -c:a aac -shortest '" + file + ".part.mp4' && mv '" + file + ".part.mp4' '" +
                            file + "' && chmod 0644 '" + file + "'";
    return system(cmd.c_str()) == 0 ? file : std::string();
}

inline const char* vlcMissing()
{
    return system("command -v cvlc > /dev/null") == 0 ? nullptr : "VLC is not installed (tools/deps)";
}

// Plays VLC's stream of a clip for `seconds` from its first decodable unit:
// no state at all (past VLC's 60 s session timeout too), the picture
// decodes at the clip's size, the tone decodes. `vlcArgs` as for
// tools/vlc-serve.
inline void playVlc(const std::string& video, int transport, int seconds, const std::vector<std::string>& vlcArgs = {})
{
    const std::string clip = vlcClip(video);
    ASSERT_FALSE(clip.empty()) << "no clip";
    const Place place = placeFor(transport);
    auto server = RealRtspServer::vlc(clip, vlcArgs, place.netns, place.address);
    ASSERT_TRUE(server->ok()) << server->output();
    StreamRecorder rec;
    rec.setCountOnly(seconds > 10);
    const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
    void* handle = nullptr;
    ASSERT_EQ(0, RTSPCLIENT_LiveStreamStart(&handle, server->url("/vlc").c_str(), transport, 1500, &funcs))
        << server->output();
    const bool started = rec.waitDecodable(8000);
    size_t before = rec.videoCount();
    int emptySeconds = 0;
    for (int s = 0; started && s < seconds; s++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const size_t now = rec.videoCount();
        if (now == before) emptySeconds++;
        before = now;
    }
    EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
    rec.seal();
    ASSERT_TRUE(started) << "no decodable unit within 8 s";
    EXPECT_EQ(0, emptySeconds);
    const std::vector<RecordedUnit> units = rec.video();
    // VLC's stream is live: it runs before the client plays (on its own
    // ports as in its group), so the first packets can be the rest of a
    // fragmented unit: dropped and reported once, before the stream's first
    // unit. Any later report is a fault.
    auto firstUnit = std::chrono::steady_clock::time_point::max();
    for (const RecordedUnit& u : units)
        if (!u.injected) {
            firstUnit = u.at;
            break;
        }
    for (const RecordedState& s : rec.states())
        if (!(s.code == RTSP_CLIENT_STATE_FRAME_DROPPED && s.at <= firstUnit))
            ADD_FAILURE() << "onState " << s.code;
    const RTSP_CLIENT_STREAM_INFO_S info = rec.info();
    EXPECT_EQ(video == "h265" ? 98u : 96u, info.u32VideoPayload);
    EXPECT_EQ(105u, info.u32AudioCode);
    EXPECT_EQ(48000u, info.u32SampleRate);
    if (seconds > 10) return;

    size_t first = 0;
    while (first < units.size() && !recorded_clean_start(units[first]) && !(units[first].key && units[first].type == 5))
        first++;
    // H.264 starts at the injected SPS in front of the key unit.
    if (video == "h264" && first >= 2) first -= 2;
    ASSERT_LT(first, units.size());
    // H.265: VLC sends the sets in-band only when the file (re)starts;
    // otherwise the description's come first.
    if (video == "h265") {
        EXPECT_EQ(32, rawType(units[first]));
    }
    AvUnits window;
    for (size_t i = first; i < units.size(); i++) window.push_back(units[i].data);
    const AvVideoResult v = av_decode_video(int(info.u32VideoPayload), window);
    EXPECT_EQ(0, v.errors);
    EXPECT_GE(v.pictures, 25 * seconds / 2);
    EXPECT_EQ(320, v.width);
    EXPECT_EQ(240, v.height);
    AvUnits frames;
    for (const RecordedAudio& a : rec.audio()) frames.push_back(a.data);
    const AvAudioResult a = av_decode_audio(105, frames, 0);
    EXPECT_EQ(0, a.errors);
    EXPECT_GE(a.frames, 40);
    EXPECT_GT(a.peak, 1000);
}

} // namespace stream_matrix
