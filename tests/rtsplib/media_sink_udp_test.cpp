// The UDP sink on loopback: units and frames reach the callbacks only while
// playing, silence and loss are reported, and stop ends the thread quickly.
#include "box_fixture.h"
#include "rtp_packet_builder.h"
#include "sink_events.h"

#include "rtsplib/src/rtsp/source/media-sink-core.h"
#include "rtsplib/src/rtsp/source/media-sink.h"
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;

// Runs the UDP sink against real loopback sockets. SetUp shortens the sink's waits and opens a
// video and an audio port pair; create() hands the descriptors to a sink and starts it, not yet
// playing; send() plays the remote sender through a third socket. The callbacks run on the sink's
// own thread and record into m_events, so the tests wait on it with deadlines instead of reading
// it at once. TearDown destroys the sink before it closes the sockets, because the sink's thread
// works on those same descriptors.
class UdpSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are shared by the whole process and go in before a sink exists. A wait of
        // 100 ms lets several silent waits fit into the 2000 ms deadlines used below.
        MediaSinkSettings s;
        s.s32WaitMs = 100;
        s.s32VideoWatchMs = 400;
        s.s32UdpIdleMs = 2;
        media_sink_settings_set(s);
        ASSERT_EQ(0, rtp_socket_create("127.0.0.1", m_video, m_videoPort));
        ASSERT_EQ(0, rtp_socket_create("127.0.0.1", m_audio, m_audioPort));
        m_tx = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(m_tx, 0);
    }
    void TearDown() override
    {
        // Null when create() was not reached or failed. Destroying must also return 0 after a test
        // has already stopped the sink itself.
        if (m_sink) {
            EXPECT_EQ(0, sink_udp_destroy(m_sink));
        }
        // Back to the defaults, so that the next test does not inherit these short waits.
        media_sink_settings_set(MediaSinkSettings());
        rtp_socket_close(m_video);
        rtp_socket_close(m_audio);
        close(m_tx);
    }
    // A negative audioPayload leaves audio off, as p starts zeroed. A failed ASSERT in here leaves
    // only this helper, not the calling test.
    void create(int videoPayload, int audioPayload = -1)
    {
        MediaSinkUdpParam p{};
        // Without this the zeroed field would name descriptor 0, which is a real one.
        p.s32CtrlSock = -1;
        p.bVideo = 1;
        p.s32VideoPayload = videoPayload;
        p.s32VideoRtpSock = m_video[0];
        p.s32VideoRtcpSock = m_video[1];
        if (audioPayload >= 0) {
            p.bAudio = 1;
            p.s32AudioPayload = audioPayload;
            p.s32AudioRtpSock = m_audio[0];
            p.s32AudioRtcpSock = m_audio[1];
        }
        const MediaSinkCallbacks cb = m_events.callbacks();
        m_sink = sink_udp_create(&p, &cb, &m_events);
        ASSERT_NE(nullptr, m_sink);
        ASSERT_EQ(0, sink_udp_start(m_sink));
    }
    void send(uint16_t port, const Bytes& pkt)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One call is one datagram, so a full-length result means the packet went out whole.
        ASSERT_EQ(static_cast<ssize_t>(pkt.size()),
                  sendto(m_tx, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }

    // In the descriptor and port arrays alike, index 0 is RTP and index 1 is RTCP.
    int m_video[2] = {-1, -1};
    int m_audio[2] = {-1, -1};
    uint16_t m_videoPort[2] = {0, 0};
    uint16_t m_audioPort[2] = {0, 0};
    int m_tx = -1;
    void* m_sink = nullptr;
    // A member of the fixture, so it outlives the sink that TearDown destroys and stays valid for
    // late callbacks.
    SinkEvents m_events;
};

// The form in which the sink delivers a unit: 00 00 00 01, then the NAL. A 4-byte NAL gives 8
// bytes, with its header byte at index 4.
Bytes annexB(const Bytes& nal)
{
    // Sized once: growing a vector built from a short list trips a false
    // -Warray-bounds of the 32-bit compiler.
    Bytes b(4 + nal.size(), 0);
    b[3] = 1;
    std::copy(nal.begin(), nal.end(), b.begin() + 4);
    return b;
}

} // namespace

TEST_F(UdpSinkTest, DeliversOnlyWhilePlaying)
{
    create(96, 0);
    // Both streams start at one second, 90000 ticks at 90 kHz and 8000 at 8 kHz, hence the pts of
    // 1000 expected below.
    RtpStream v(96, 1, 90000), a(0, 1, 8000);
    const Bytes sps = make_nal(13, 0x67), pps = make_nal(4, 0x68), idr = make_nal(4000, 0x65);
    // Sent before play, this stays queued in the socket. The pause of 150 ms outlasts one 100 ms
    // wait, so early delivery or a silence report would show up.
    send(m_videoPort[0], v.next(h264_stap_a({sps, pps})));
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(0u, m_events.videoCount());
    EXPECT_TRUE(m_events.errors().empty());

    ASSERT_EQ(0, sink_udp_play(m_sink));
    for (const Bytes& f : h264_fragments(idr, 1400)) send(m_videoPort[0], v.next(f));
    send(m_videoPort[1], Bytes{0x80, 200, 0, 6}); // RTCP: read and dropped
    send(m_audioPort[0], a.next(Bytes(160, 0xD5)));
    // Three units: the SPS and PPS queued before play, and the IDR put together from its
    // fragments.
    ASSERT_TRUE(m_events.waitVideo(3, 2000));
    ASSERT_TRUE(m_events.waitAudio(1, 2000));
    const auto video = m_events.video();
    ASSERT_EQ(3u, video.size());
    const Bytes want[] = {annexB(sps), annexB(pps), annexB(idr)};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(96, video[i].payload);
        // The header byte comes as its own argument and also stands in the data behind the start
        // code.
        EXPECT_EQ(want[i][4], video[i].hdr);
        EXPECT_EQ(want[i], video[i].data);
        EXPECT_EQ(1000u, video[i].pts);
    }
    const auto audio = m_events.audio();
    EXPECT_EQ(0, audio[0].payload);
    EXPECT_EQ(Bytes(160, 0xD5), audio[0].data);
    EXPECT_EQ(1000u, audio[0].pts);

    // Paused, packets wait in the socket. Silence is reported every wait
    // while playing only: once the reports stop, the pause has been seen.
    ASSERT_EQ(0, sink_udp_pause(m_sink));
    // SIZE_MAX forces a first round. The loop ends when 300 ms, three waits long, add no new
    // report of code 2.
    for (size_t before = SIZE_MAX; before != m_events.errorCount(2);) {
        before = m_events.errorCount(2);
        std::this_thread::sleep_for(milliseconds(300));
    }
    send(m_videoPort[0], v.next(make_nal(10, 0x41)));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(3u, m_events.videoCount());
    ASSERT_EQ(0, sink_udp_play(m_sink));
    // The packet sent during the pause was kept, not dropped, and becomes the fourth unit.
    EXPECT_TRUE(m_events.waitVideo(4, 2000));
}

TEST_F(UdpSinkTest, SilenceAndMissingVideoReportNoData)
{
    create(98, 97);
    ASSERT_EQ(0, sink_udp_play(m_sink));
    EXPECT_TRUE(m_events.waitError(2, 2, 2000)); // each empty wait
    EXPECT_EQ(0u, m_events.errorCount(1));

    // Audio alone: once the video watch runs out, every wake-up says so.
    RtpStream a(97, 1, 0);
    const size_t before = m_events.errorCount(2);
    const auto t0 = steady_clock::now();
    // 35 packets 20 ms apart take at least 700 ms. That is 300 ms past the video watch, or about
    // 15 wake-ups, of which the check asks for only 3.
    for (int i = 0; i < 35; i++) {
        send(m_audioPort[0], a.next(aac_aus({Bytes(50, 1)}), true));
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(m_events.waitAudio(35, 3000));
    ASSERT_GT(steady_clock::now() - t0, milliseconds(600)); // the watch (400 ms) ran out during it
    EXPECT_GE(m_events.errorCount(2), before + 3);
}

TEST_F(UdpSinkTest, H265GapReportsDroppedOncePerRun)
{
    create(98);
    ASSERT_EQ(0, sink_udp_play(m_sink));
    RtpStream v(96, 1, 0);
    // The 5998 bytes behind the 2-byte header make five fragments of 1000 and one of 998.
    const auto f = h265_fragments(make_nal265(6000, 1), 1000);
    ASSERT_EQ(6u, f.size());
    const auto g = h265_fragments(make_nal265(2500, 1), 1000);
    send(m_videoPort[0], v.next(f[0]));
    // Uses up the sequence number of f[1], which the sink sees as a loss.
    v.skip();
    for (int i = 2; i < 6; i++) send(m_videoPort[0], v.next(f[i])); // four drops, one report
    for (const Bytes& p : g) send(m_videoPort[0], v.next(p));      // whole again
    ASSERT_TRUE(m_events.waitVideo(1, 2000));
    // A second gap, now with no unit open, starts a second run of drops and so a second report.
    v.skip();
    send(m_videoPort[0], v.next(f[3]));
    send(m_videoPort[0], v.next(f[4]));
    ASSERT_TRUE(m_events.waitError(3, 2, 2000));
    // Leaves time for a surplus report to arrive before the exact count is checked.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(2u, m_events.errorCount(3));
    ASSERT_EQ(1u, m_events.videoCount());
    EXPECT_EQ(2500u + 4, m_events.video()[0].data.size());
}

TEST_F(UdpSinkTest, ASignalDuringTheWaitIsNoFailure)
{
    struct sigaction sa {};
    // An empty handler is enough, but there must be one: the default action of SIGUSR1 ends the
    // process.
    sa.sa_handler = [](int) {};
    struct sigaction old {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old)); // no SA_RESTART: the wait is cut short
    create(96);
    ASSERT_EQ(0, sink_udp_play(m_sink));
    // The signal has to hit the sink's own thread. One sent to the process could be taken by
    // another thread and interrupt nothing.
    const pthread_t th = static_cast<MediaSink*>(m_sink)->thread.native_handle();
    for (int i = 0; i < 20; i++) {
        pthread_kill(th, SIGUSR1);
        std::this_thread::sleep_for(milliseconds(5));
    }
    RtpStream v;
    send(m_videoPort[0], v.next(make_nal(10, 0x41)));
    EXPECT_TRUE(m_events.waitVideo(1, 2000));
    // Stopped before the old handler returns, so no signal can meet the sink's thread under the
    // default action. After it the error count is final.
    EXPECT_EQ(0, sink_udp_stop(m_sink));
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(0u, m_events.errorCount(1));
}

TEST_F(UdpSinkTest, AQueuedBurstIsTakenWithoutGatherPauses)
{
    // A long gather pause: were it taken after every batch, the burst below
    // (four batches and one) would need more than a second.
    MediaSinkSettings s = media_sink_settings_get();
    s.s32UdpGatherUs = 300000;
    media_sink_settings_set(s);
    create(96);
    RtpStream v;
    // 257 packets. Four pauses of 300 ms would take 1200 ms, while the limit of 700 ms has room
    // for two at most.
    const int burst = 4 * 64 + 1;
    // Queued in full before play, so the sink finds the whole burst waiting.
    for (int i = 0; i < burst; i++) send(m_videoPort[0], v.next(make_nal(10, 0x41)));
    const auto t0 = steady_clock::now();
    ASSERT_EQ(0, sink_udp_play(m_sink));
    ASSERT_TRUE(m_events.waitVideo(burst, 3000));
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 700);
}

TEST_F(UdpSinkTest, StopJoinsWithinOneWait)
{
    MediaSinkSettings s = media_sink_settings_get();
    s.s32WaitMs = 500;
    media_sink_settings_set(s);
    create(96);
    ASSERT_EQ(0, sink_udp_play(m_sink));
    // Gives the thread time to enter its 500 ms wait, so that stop arrives in the middle of it.
    std::this_thread::sleep_for(milliseconds(50));
    const auto t0 = steady_clock::now();
    EXPECT_EQ(0, sink_udp_stop(m_sink));
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500 + 300));
    EXPECT_EQ(0, sink_udp_stop(m_sink)); // not running: nothing to do
}

TEST(UdpSink, RefusesBadUseAndUnsupportedPayloads)
{
    StdoutCapture out;
    SinkEvents events;
    const MediaSinkCallbacks cb = events.callbacks();
    // The same p is mended step by step, so each refusal has its own cause: first the video
    // payload, then the audio payload, then a null argument.
    MediaSinkUdpParam p{};
    p.bVideo = 1;
    p.s32VideoPayload = 97;
    EXPECT_EQ(nullptr, sink_udp_create(&p, &cb, &events));
    p.s32VideoPayload = 96;
    p.bAudio = 1;
    p.s32AudioPayload = 9;
    EXPECT_EQ(nullptr, sink_udp_create(&p, &cb, &events));
    EXPECT_EQ(nullptr, sink_udp_create(nullptr, &cb, &events));
    EXPECT_EQ(nullptr, sink_udp_create(&p, nullptr, &events));
    p.s32AudioPayload = 23; // accepted; its packets are dropped
    p.s32VideoRtpSock = p.s32VideoRtcpSock = p.s32AudioRtpSock = p.s32AudioRtcpSock = -1;
    void* sink = media_sink_udp_func()->create(&p, &cb, &events);
    ASSERT_NE(nullptr, sink);
    // Created but never started: play and pause refuse, yet destroy must still succeed.
    EXPECT_EQ(-1, sink_udp_play(sink));
    EXPECT_EQ(-1, sink_udp_pause(sink));
    EXPECT_EQ(0, sink_udp_destroy(sink));
    EXPECT_EQ(-1, sink_udp_start(nullptr));
    const std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("Not supported video payload(97) type!"));
    EXPECT_NE(std::string::npos, text.find("Not supported audio payload(9) type!"));
    EXPECT_NE(std::string::npos, text.find("prarm err!"));
    EXPECT_NE(std::string::npos, text.find("not start!"));
    EXPECT_NE(std::string::npos, text.find("not init!"));
}
