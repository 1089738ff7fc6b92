// Live streams over UDP multicast, inside tools/netns-run --veth: the real
// RTSP peer serves on the peer end and sends to its groups over the link;
// the box joins them on its own interface. The multicast rows of the stream
// matrix and the server killed mid-stream.
#include "stream_matrix.h"

using namespace stream_matrix;

namespace {

const Row kRows[] = {
    {"multicast_h264_aac", "h264-aac", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h264agg_pcmu", "h264agg-pcmu", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h264_pcma", "h264-pcma", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h264_pcm", "h264-pcm", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h265_aac44", "h265-aac44", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h265agg_pcmu", "h265agg-pcmu", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h265_pcma", "h265-pcma", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h265_pcm", "h265-pcm", RTSP_CLIENT_TRANSPORT_MULTICAST, "none"},
    {"multicast_h264_aac_basic", "h264-aac", RTSP_CLIENT_TRANSPORT_MULTICAST, "basic"},
    {"multicast_h264_aac_digest", "h264-aac", RTSP_CLIENT_TRANSPORT_MULTICAST, "digest"},
};

class MulticastMatrix : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(MulticastMatrix, PlaysAndDecodes)
{
    if (const char* why = notHere(GetParam().transport, true)) GTEST_SKIP() << why;
    playRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, MulticastMatrix, ::testing::ValuesIn(kRows), rowName);

TEST(RtspClientAppServerKilled, Multicast)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_MULTICAST, false)) GTEST_SKIP() << why;
    killServer(RTSP_CLIENT_TRANSPORT_MULTICAST, 2500);
}

// VLC on the peer end sends to its own group: it refuses the port the
// client asks for and names the group without the word "multicast".
TEST(VlcServer, H265AacOverMulticast)
{
    if (const char* why = notHere(RTSP_CLIENT_TRANSPORT_MULTICAST, true)) GTEST_SKIP() << why;
    if (const char* why = vlcMissing()) GTEST_SKIP() << why;
    playVlc("h265", RTSP_CLIENT_TRANSPORT_MULTICAST, 4, {"--multicast", "239.1.2.3", "5006"});
}
