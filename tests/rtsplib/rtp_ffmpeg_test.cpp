// A real sender: ffmpeg sends H.264, H.265 and AAC clips it made as RTP (in
// real time) to the UDP sink on 127.0.0.1; what the sink delivers must equal
// the clips' NAL units and AAC frames, in order, byte for byte.
#include "rtp_packet_builder.h"
#include "sink_events.h"

#include "rtsplib/src/rtsp/source/media-sink.h"
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string kMediaDir = std::string(BOX_BINARY_DIR) + "/tests/media";

bool haveFfmpeg() { return system("ffmpeg -version >/dev/null 2>&1") == 0; }

int run(const std::string& cmd)
{
    const int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A clip made once per build tree (written aside, then renamed into place).
std::string clip(const std::string& name, const std::string& args)
{
    const std::string path = kMediaDir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    run("mkdir -p '" + kMediaDir + "'");
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    const std::string ext = name.substr(name.rfind('.') + 1);
    const std::string format = ext == "h264" ? "h264" : ext == "hevc" ? "hevc" : ext == "m4a" ? "mp4" : "adts";
    EXPECT_EQ(0, run("ffmpeg -nostdin -y -loglevel error " + args + " -f " + format + " '" + tmp + "'"));
    rename(tmp.c_str(), path.c_str());
    return path;
}

// NAL units of an Annex-B stream, each behind 00 00 00 01 (as the sink
// delivers them). The zero in front of a 4-byte start code is not the
// unit's.
std::vector<Bytes> annexBUnits(const Bytes& s)
{
    std::vector<size_t> starts; // first byte after each start code
    for (size_t i = 0; i + 2 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) end--;
        Bytes u{0, 0, 0, 1};
        u.insert(u.end(), s.begin() + starts[k], s.begin() + end);
        units.push_back(u);
    }
    return units;
}

// The sender keeps the zero byte of a following 4-byte start code at the end
// of an access unit's last NAL unit; zeros at a unit's end are no part of it.
Bytes withoutTrailingZeros(Bytes b)
{
    while (b.size() > 5 && b.back() == 0) b.pop_back();
    return b;
}

// Raw AAC frames of an ADTS stream.
std::vector<Bytes> adtsPayloads(const Bytes& s)
{
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 7 <= s.size()) {
        const size_t len = ((s[i + 3] & 3u) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
        const size_t hdr = (s[i + 1] & 1) ? 7 : 9;
        if (len < hdr || i + len > s.size()) break;
        out.push_back(slice(s, i + hdr, i + len));
        i += len;
    }
    return out;
}

class RtpFfmpegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_EQ(0, rtp_socket_create("127.0.0.1", m_sock, m_port));
    }
    void TearDown() override
    {
        if (m_sink) sink_udp_destroy(m_sink);
        rtp_socket_close(m_sock);
    }
    // Plays `file` to the sink at its own pace; the sink takes `payload` as
    // video, or as audio when `audio` is set.
    void sendToSink(const std::string& file, int payload, bool audio)
    {
        MediaSinkUdpParam p{};
        p.s32CtrlSock = -1;
        (audio ? p.bAudio : p.bVideo) = 1;
        (audio ? p.s32AudioPayload : p.s32VideoPayload) = payload;
        (audio ? p.s32AudioRtpSock : p.s32VideoRtpSock) = m_sock[0];
        (audio ? p.s32AudioRtcpSock : p.s32VideoRtcpSock) = m_sock[1];
        const MediaSinkCallbacks cb = m_events.callbacks();
        m_sink = sink_udp_create(&p, &cb, &m_events);
        ASSERT_NE(nullptr, m_sink);
        ASSERT_EQ(0, sink_udp_start(m_sink));
        ASSERT_EQ(0, sink_udp_play(m_sink));
        ASSERT_EQ(0, run("ffmpeg -nostdin -loglevel error -re -i '" + file + "' -c copy" +
                         " -f rtp rtp://127.0.0.1:" + std::to_string(m_port[0]) + " >/dev/null"));
    }

    void expectVideo(const char* name, const char* codec, int payload)
    {
        const std::string file = clip(name, std::string("-f lavfi -i testsrc2=size=640x360:rate=25 -t 1 ") + codec);
        const std::vector<Bytes> want = annexBUnits(readFile(file));
        ASSERT_GT(want.size(), 25u);
        sendToSink(file, payload, false);
        m_events.waitVideo(want.size(), 3000);
        const auto got = m_events.video();
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_EQ(want[i], withoutTrailingZeros(got[i].data)) << "unit " << i;
            EXPECT_EQ(payload, got[i].payload);
        }
    }

    int m_sock[2] = {-1, -1};
    uint16_t m_port[2] = {0, 0};
    void* m_sink = nullptr;
    SinkEvents m_events;
};

} // namespace

TEST_F(RtpFfmpegTest, H264NalUnitsArriveByteForByte)
{
    expectVideo("clip.h264", "-c:v libx264 -preset ultrafast -g 12 -bf 0", 96);
}

TEST_F(RtpFfmpegTest, H265NalUnitsArriveByteForByte)
{
    expectVideo("clip.hevc", "-c:v libx265 -preset ultrafast -g 12 -x265-params log-level=none", 98);
}

TEST_F(RtpFfmpegTest, AacFramesArriveByteForByte)
{
    const std::string file = clip("clip.aac", "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 1 -c:a aac");
    const std::vector<Bytes> want = adtsPayloads(readFile(file));
    ASSERT_GT(want.size(), 40u);
    // The RTP muxer wants the stream's configuration up front, which an ADTS
    // input gives only with its first frame: send the same frames from MP4.
    const std::string mp4 = clip("clip.m4a", "-i '" + file + "' -c copy");
    sendToSink(mp4, 97, true);
    // The muxer gathers frames into packets and leaves its last, unfilled
    // packet unsent when the input ends: all but those few must come.
    m_events.waitAudio(want.size(), 2000);
    const auto got = m_events.audio();
    ASSERT_GE(got.size() + 8, want.size());
    ASSERT_LE(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(want[i], slice(got[i].data, 7, got[i].data.size())) << "frame " << i;
        const size_t len = ((got[i].data[3] & 3u) << 11) | (got[i].data[4] << 3) | (got[i].data[5] >> 5);
        EXPECT_EQ(got[i].data.size(), len);
    }
}
