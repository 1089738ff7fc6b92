// The TCP sink's receive job over a socketpair: '$' frames in any split,
// with garbage, RTCP and RTSP replies between them, bytes already in the
// framer, a closing peer, and a stop in mid-frame that leaves the connection
// in step for the session.
#include "box_fixture.h"
#include "rtp_packet_builder.h"
#include "sink_events.h"

#include "rtsplib/src/rtsp/source/media-sink.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"
#include "rtsplib/src/socket/include/sockutil.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;

// The characters without a terminating NUL, which would be a stray byte in the stream.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes annexB(const Bytes& nal)
{
    // Sized once: growing a vector built from a short list trips a false
    // -Warray-bounds of the 32-bit compiler.
    Bytes b(4 + nal.size(), 0);
    // The start code 00 00 00 01, which the sink puts before each unit it delivers.
    b[3] = 1;
    std::copy(nal.begin(), nal.end(), b.begin() + 4);
    return b;
}

// A recorded connection after PLAY and what it must yield.
struct Recording {
    Bytes bytes;
    std::vector<Bytes> video; // Annex-B units
    std::vector<Bytes> audio; // ADTS frames' payloads
};

// A short stream with each kind of item the job has to deliver or skip. It is kept small because
// one test replays it once for every byte at which it can be cut.
Recording smallRecording()
{
    Recording r;
    RtpStream v(96, 7, 90000), a(97, 3, 48000);
    // The first bytes are H.264 headers: 0x67 for an SPS, 0x68 for a PPS, 0x65 for an IDR slice
    // and 0x41 for another slice.
    const Bytes sps = make_nal(13, 0x67), pps = make_nal(4, 0x68), idr = make_nal(300, 0x65), p = make_nal(20, 0x41);
    const Bytes au1 = make_nal(20, 1), au2 = make_nal(30, 2);
    // One packet that must come out as two units, after garbage the framer has to skip.
    std::vector<Bytes> parts = {text("garbage!"), interleaved(0, v.next(h264_stap_a({sps, pps}))),
                                interleaved(1, Bytes{0x80, 200, 0, 1, 1, 2, 3, 4})};
    // The 300-byte unit is split over several packets and must come out as one.
    for (const Bytes& f : h264_fragments(idr, 100)) parts.push_back(interleaved(0, v.next(f)));
    // A reply whose body looks like a frame header.
    parts.push_back(concat({text("RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 2\r\n\r\n"), Bytes{'$', 0}}));
    parts.push_back(interleaved(2, a.next(aac_aus({au1, au2}), true)));
    parts.push_back(Bytes{'$', 7, 0, 2, 'a', 'b'}); // not one of our channels
    parts.push_back(interleaved(3, Bytes{0x80, 201, 0, 0}));
    // Comes last, so it is delivered only if everything before it was skipped by its right length.
    parts.push_back(interleaved(0, v.next(p)));
    r.bytes = concat(parts);
    r.video = {annexB(sps), annexB(pps), annexB(idr), annexB(p)};
    r.audio = {au1, au2};
    return r;
}

Recording bigRecording()
{
    Recording r;
    RtpStream v(96, 1, 0);
    // 12 bytes are the RTP header, so the packets are 1501 and 65535 bytes long, the latter the
    // most a 16-bit frame length can state. The small third one shows that the reader is in step
    // afterwards.
    const Bytes n1 = make_nal(1501 - 12, 0x41), n2 = make_nal(65535 - 12, 0x65), n3 = make_nal(10, 0x41);
    r.bytes = concat({interleaved(0, v.next(n1)), interleaved(0, v.next(n2)), interleaved(0, v.next(n3))});
    r.video = {annexB(n1), annexB(n2), annexB(n3)};
    return r;
}

class TcpSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are global to the process, so TearDown puts the defaults back. The short
        // waits keep the test that starts one job per cut quick.
        MediaSinkSettings s;
        s.s32WaitMs = 2;
        s.s32TcpIdleMs = 1;
        s.s32SilentWaits = 1000000; // no silence reports unless a test wants them
        media_sink_settings_set(s);
    }
    void TearDown() override { media_sink_settings_set(MediaSinkSettings()); }

    // Both ends of one connection with the framer, the event record and the sink that uses them.
    // The sink holds pointers to framer and events, so it has to be destroyed before them.
    struct Conn {
        int fd[2] = {-1, -1}; // [0] the box's end, [1] the server's
        RtspFramer framer;
        SinkEvents events;
        void* sink = nullptr;
        std::thread writer;
        Conn() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd)); }
        ~Conn()
        {
            // The writer is joined while the sink still reads, so a send that waits for room can
            // finish. Then the sink goes, and the sockets are closed last, when nobody uses them.
            if (writer.joinable()) writer.join();
            if (sink) {
                EXPECT_EQ(0, sink_tcp_destroy(sink));
            }
            for (int f : fd)
                if (f >= 0) close(f);
        }
        // Brings the sink up in the order create, start, play. Video uses channels 0 and 1 and
        // audio 2 and 3, which makes channel 7 in the recording a foreign one.
        void start(bool audio = true)
        {
            MediaSinkTcpParam p{};
            p.s32CtrlSock = fd[0];
            p.pFramer = &framer;
            p.bVideo = 1;
            p.s32VideoPayload = 96;
            p.s32VideoRtpChannel = 0;
            p.s32VideoRtcpChannel = 1;
            p.bAudio = audio;
            p.s32AudioPayload = 97;
            p.s32AudioRtpChannel = 2;
            p.s32AudioRtcpChannel = 3;
            const MediaSinkCallbacks cb = events.callbacks();
            sink = media_sink_tcp_func()->create(&p, &cb, &events);
            ASSERT_NE(nullptr, sink);
            ASSERT_EQ(0, sink_tcp_start(sink));
            ASSERT_EQ(0, sink_tcp_play(sink));
        }
        void send(const Bytes& b)
        {
            // A thread of its own, since a large recording may not fit the socket's buffer and
            // would block the test before the sink reads. Join the writer before a second send:
            // assigning to a thread that is still joinable ends the program.
            writer = std::thread([this, b] {
                EXPECT_EQ(static_cast<int>(b.size()), socket_send_all_by_time(fd[1], b.data(), b.size(), 5000));
            });
        }
    };

    // Bytes [0, cut) are already in the framer when the job starts.
    void expectRecording(const Recording& r, size_t cut)
    {
        Conn c;
        ASSERT_EQ(0, c.framer.feed(r.bytes.data(), cut));
        // With the cut at the end nothing is sent, and the job must deliver everything from the
        // framer without waiting for the socket.
        if (cut < r.bytes.size()) c.send(slice(r.bytes, cut, r.bytes.size()));
        c.start();
        ASSERT_TRUE(c.events.waitVideo(r.video.size(), 5000)) << "cut " << cut;
        ASSERT_TRUE(c.events.waitAudio(r.audio.size(), 5000)) << "cut " << cut;
        const auto video = c.events.video();
        // The wait ends once enough units are there; this check also finds units too many.
        ASSERT_EQ(r.video.size(), video.size()) << "cut " << cut;
        for (size_t i = 0; i < video.size(); i++) EXPECT_EQ(r.video[i], video[i].data) << "cut " << cut << " unit " << i;
        const auto audio = c.events.audio();
        ASSERT_EQ(r.audio.size(), audio.size()) << "cut " << cut;
        for (size_t i = 0; i < audio.size(); i++) {
            EXPECT_EQ(97, audio[i].payload);
            // The first 7 bytes are the ADTS header the sink adds.
            EXPECT_EQ(r.audio[i], slice(audio[i].data, 7, audio[i].data.size())) << "cut " << cut;
        }
        EXPECT_TRUE(c.events.errors().empty());
    }
};

// CPU time of all threads of the process. Sleeping adds nothing, so a job that loops without a
// pause shows up here.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

} // namespace

TEST_F(TcpSinkTest, RecordingCutAtEveryByteGivesTheSameUnits)
{
    const Recording r = smallRecording();
    for (size_t cut = 0; cut <= r.bytes.size(); cut++) {
        expectRecording(r, cut);
        // An ASSERT in the helper only leaves the helper, so the loop has to stop itself.
        if (HasFatalFailure()) return;
    }
}

TEST_F(TcpSinkTest, FramesUpTo65535BytesAreDelivered)
{
    const Recording r = bigRecording();
    const size_t n = r.bytes.size();
    // The first frame is 4 + 1501 = 1505 bytes long. The cuts fall inside and behind its header,
    // one byte before its end, at its end, behind the second header at 1509, amid the large frame,
    // and inside the last one.
    for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(1504), size_t(1505), size_t(1509),
                       size_t(40000), n - 15, n - 1, n}) {
        expectRecording(r, cut);
        if (HasFatalFailure()) return;
    }
}

TEST_F(TcpSinkTest, PeerCloseIsReportedOnceAtOnceWithoutSpinning)
{
    MediaSinkSettings s = media_sink_settings_get();
    // With waits of 1000 ms, a report within 500 ms can only come from the close itself. Ten
    // silent waits would take 10 s, so silence cannot be the cause.
    s.s32WaitMs = 1000;
    s.s32SilentWaits = 10;
    s.s32TcpIdleMs = 20;
    media_sink_settings_set(s);
    StdoutCapture out;
    Conn c;
    c.start();
    std::this_thread::sleep_for(milliseconds(50));
    const auto t0 = steady_clock::now();
    close(c.fd[1]);
    // Keeps the destructor from closing the number again, which may belong to another file by
    // then.
    c.fd[1] = -1;
    ASSERT_TRUE(c.events.waitError(2, 1, 2000));
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    const double cpu0 = cpuSeconds();
    std::this_thread::sleep_for(milliseconds(400));
    // A socket whose peer has closed stays readable, so a job that kept polling it without a pause
    // would use most of the 400 ms.
    EXPECT_LT(cpuSeconds() - cpu0, 0.05);
    EXPECT_EQ(1u, c.events.errorCount(2));
    EXPECT_EQ(0u, c.events.errorCount(1));
}

TEST_F(TcpSinkTest, SilenceIsReportedEveryTenthWait)
{
    MediaSinkSettings s = media_sink_settings_get();
    s.s32WaitMs = 20;
    s.s32SilentWaits = 10;
    media_sink_settings_set(s);
    Conn c;
    c.start();
    // Ten waits of 20 ms make 200 ms, so nothing may be reported yet at 120 ms. Waiting for two
    // reports then shows that they repeat.
    std::this_thread::sleep_for(milliseconds(120));
    EXPECT_EQ(0u, c.events.errorCount(2));
    EXPECT_TRUE(c.events.waitError(2, 2, 3000));
}

TEST_F(TcpSinkTest, StopInMidFrameLeavesTheRestInStep)
{
    RtpStream v;
    const Bytes a = make_nal(100, 0x41), b = make_nal(200, 0x41);
    const Bytes frameA = interleaved(0, v.next(a)), frameB = interleaved(0, v.next(b));
    Conn c;
    // The 10 bytes of the second frame are its 4-byte header and 6 bytes of the packet.
    c.send(concat({frameA, slice(frameB, 0, 10)}));
    c.start();
    ASSERT_TRUE(c.events.waitVideo(1, 2000));
    c.writer.join();
    // Time for the job to take the partial frame into the framer before it is stopped.
    std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(0, sink_tcp_stop(c.sink));

    // The session reads on through the same framer.
    c.send(concat({slice(frameB, 10, frameB.size()), text("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n")}));
    std::vector<int> items;
    RtspFrame f{};
    Bytes got;
    const auto until = steady_clock::now() + seconds(3);
    while (items.size() < 2 && steady_clock::now() < until) {
        const int r = c.framer.next(&f);
        if (r == RTSP_FRAMER_MORE) {
            uint8_t* room = c.framer.prepare(4096);
            ASSERT_NE(nullptr, room);
            const ssize_t n = recv(c.fd[0], room, 4096, 0);
            ASSERT_GT(n, 0);
            // Only the bytes recv returned are committed, not the 4096 asked for.
            c.framer.commit(static_cast<size_t>(n));
            continue;
        }
        items.push_back(r);
        if (r == RTSP_FRAMER_FRAME) got.assign(f.data, f.data + f.length);
        if (r == RTSP_FRAMER_MESSAGE) {
            EXPECT_STREQ("9", rtsp_get_header_by_name(c.framer.parser(), "CSeq"));
        }
    }
    EXPECT_EQ((std::vector<int>{RTSP_FRAMER_FRAME, RTSP_FRAMER_MESSAGE}), items);
    EXPECT_EQ(slice(frameB, 4, frameB.size()), got);
    // Still only the first frame: the job neither delivered the half one nor read on after the
    // stop.
    EXPECT_EQ(1u, c.events.videoCount());
}

// The sinks are created and destroyed without being started, so no socket is needed. Payload 11
// has no depacketizer here and must give null.
TEST(TcpSink, AudioDepacketizersAsOverUdp)
{
    StdoutCapture out;
    SinkEvents events;
    const MediaSinkCallbacks cb = events.callbacks();
    RtspFramer framer;
    MediaSinkTcpParam p{};
    p.pFramer = &framer;
    p.bAudio = 1;
    for (int payload : {0, 8, 23, 97, 108}) {
        p.s32AudioPayload = payload;
        void* sink = sink_tcp_create(&p, &cb, &events);
        ASSERT_NE(nullptr, sink) << payload;
        EXPECT_EQ(0, sink_tcp_destroy(sink));
    }
    p.s32AudioPayload = 11;
    EXPECT_EQ(nullptr, sink_tcp_create(&p, &cb, &events));
    // Back to a payload that works, so the missing framer is the only reason for the second
    // refusal.
    p.s32AudioPayload = 0;
    p.pFramer = nullptr;
    EXPECT_EQ(nullptr, sink_tcp_create(&p, &cb, &events));
}
