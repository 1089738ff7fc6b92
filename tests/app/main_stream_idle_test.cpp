// The idle picture on the stand-in (three whole frames, a decoder that
// already exists, the reload flag, missing, empty and oversized files, the
// snapshot removed) and the RTSP URL's host and port. Test thread only.
#include "main_stream_fixture.h"

#include <filesystem>
#include <string>

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// "chn=1 len=N pts=P eof=E" of each send to the idle-picture decoder.
std::vector<std::string> idle_send_heads()
{
    // The trailing space in "chn=1 " keeps sends to channels such as 10 out of the list. Each
    // entry is cut at " eos=", so nothing from that field on is compared, and the strings match
    // those built by three_sends.
    std::vector<std::string> v;
    for (const StandinCall& c : standin_calls())
        if (c.name == "HI_MPI_VDEC_SendStream" && c.args.rfind("chn=1 ", 0) == 0)
            v.push_back(c.args.substr(0, c.args.find(" eos=")));
    return v;
}

// What the idle decoder should get for a picture of len bytes: the same whole picture three times,
// each send marked eof=1, with the pts going up by 20000. For the fixture's picture of 4 + 996
// bytes, each entry has len=1000.
std::vector<std::string> three_sends(size_t len)
{
    std::string l = std::to_string(len);
    return {"chn=1 len=" + l + " pts=0 eof=1", "chn=1 len=" + l + " pts=20000 eof=1",
            "chn=1 len=" + l + " pts=40000 eof=1"};
}

// Captures what MAIN_Disconnect prints whether or not the caller wants the text. A null pOut just
// drops it.
int disconnect(std::string* pOut = nullptr)
{
    StdoutCapture out;
    int r = MAIN_Disconnect(&g_stMainServerAttr.stMediaAttr);
    if (pOut) *pOut = out.text();
    return r;
}

}  // namespace

using MainStreamIdleTest = MainStreamTest;

TEST_F(MainStreamIdleTest, ThreeWholeFramesOnTheIdleDecoder)
{
    // The snapshot file and the flags are set beforehand so that the checks further down can see
    // them cleared; starting from 0 they would prove nothing.
    writeFile("/tmp/snap.jpg", "last snapshot");
    g_snap_file = 1;
    g_bSet_scale = 1;
    std::string out;
    ASSERT_EQ(disconnect(&out), 0);
    EXPECT_TRUE(has(out, "MAIN_Disconnect: create jpeg decode channel!\n")) << out;
    EXPECT_TRUE(has(out, "MAIN_Disconnect: open /mnt/mtd/Video-over-IP.jpg\n")) << out;
    EXPECT_EQ(idle_send_heads(), three_sends(picture.size()));
    EXPECT_TRUE(standin_vdec(1).bExists);
    EXPECT_EQ(standin_vdec(1).stAttr.enType, MPI_PT_JPEG);
    // Scaler group 0 has one source at a time here: showing the idle picture binds decoder 1 to it
    // and must unbind decoder 0, the stream's.
    EXPECT_TRUE(bound(1, 0));
    EXPECT_FALSE(bound(0, 0));
    EXPECT_EQ(standin_vpss(1).u32Resets, 1u);
    EXPECT_EQ(standin_vo(0).astChn[0].u32Clears, 1u);
    EXPECT_EQ(standin_vdec(1).u32Resets, 1u);
    EXPECT_EQ(g_bShow, 1);
    EXPECT_EQ(g_stMainServerAttr.u32IdleShown, 1u);
    EXPECT_EQ(g_data_status, 0);
    EXPECT_EQ(g_bSet_scale, 0);
    EXPECT_EQ(g_snap_file, 0);
    EXPECT_FALSE(exists("/tmp/snap.jpg"));
    // Shown again: the decoder is there, the picture in memory.
    standin_calls_clear();
    // The empty output and the zero create count together show that the second call neither
    // creates the decoder nor opens the file, yet it still sends all three frames.
    ASSERT_EQ(disconnect(&out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(standin_count("HI_MPI_VDEC_CreateChn"), 0);
    EXPECT_EQ(idle_send_heads(), three_sends(picture.size()));
    // The stream decoder takes the output back.
    StdoutCapture quiet;
    EXPECT_EQ(MAIN_Connect(&g_stMainServerAttr.stMediaAttr), 0);
    EXPECT_TRUE(bound(0, 0));
    EXPECT_EQ(g_bShow, 0);
    EXPECT_EQ(g_data_status, 1);
}

TEST_F(MainStreamIdleTest, DecoderCreateResults)
{
    // "Exists" goes on; any other failure gives up before touching the binds.
    standin_fail("HI_MPI_VDEC_CreateChn", MPI_ERR_VDEC_EXIST);
    std::string out;
    EXPECT_EQ(disconnect(&out), 0);
    EXPECT_TRUE(has(out, "HI_Media_Vdec_CreateChn 1 failed with 0xa0058004!\n")) << out;
    EXPECT_TRUE(bound(1, 0));
    EXPECT_EQ(idle_send_heads().size(), 3u);

    StdoutCapture quiet;
    // Connecting puts decoder 0 back on the scaler group and removes the idle decoder, so the next
    // call has to create it again and meets the injected failure. It also makes the bind check
    // below meaningful.
    ASSERT_EQ(MAIN_Connect(&g_stMainServerAttr.stMediaAttr), 0);
    standin_calls_clear();
    standin_fail("HI_MPI_VDEC_CreateChn", MPI_ERR(MPI_ID_VDEC, MPI_EN_NOT_SUPPORT));
    EXPECT_EQ(disconnect(), -1);
    EXPECT_TRUE(bound(0, 0));
    EXPECT_TRUE(idle_send_heads().empty());
}

TEST_F(MainStreamIdleTest, RenewFlagReadsThePictureAgainOnce)
{
    ASSERT_EQ(disconnect(), 0);
    writeFile("/mnt/mtd/Video-over-IP.jpg", std::string(2000, 'n'));
    standin_calls_clear();
    std::string out;
    ASSERT_EQ(disconnect(&out), 0);
    EXPECT_FALSE(has(out, "open")) << out;
    EXPECT_EQ(idle_send_heads(), three_sends(picture.size()));  // the one in memory
    g_renew_pic = 1;
    standin_calls_clear();
    ASSERT_EQ(disconnect(&out), 0);
    EXPECT_TRUE(has(out, "MAIN_Disconnect: open /mnt/mtd/Video-over-IP.jpg\n")) << out;
    // Reading the file clears the flag. The third call below confirms it: no file is opened, and
    // the 2000 bytes now in memory are sent.
    EXPECT_EQ(g_renew_pic, 0);
    EXPECT_EQ(idle_send_heads(), three_sends(2000));
    standin_calls_clear();
    ASSERT_EQ(disconnect(&out), 0);
    EXPECT_FALSE(has(out, "open")) << out;
    EXPECT_EQ(idle_send_heads(), three_sends(2000));
}

TEST_F(MainStreamIdleTest, MissingEmptyAndOversizedPictures)
{
    // This first call loads the good picture into memory, which the missing-file case falls back
    // on.
    ASSERT_EQ(disconnect(), 0);
    // Missing: refused, and the picture loaded earlier stays.
    std::filesystem::remove(real("/mnt/mtd/Video-over-IP.jpg"));
    g_renew_pic = 1;
    standin_calls_clear();
    std::string out;
    EXPECT_EQ(disconnect(&out), -1);
    EXPECT_TRUE(has(out, "can't open file /mnt/mtd/Video-over-IP.jpg err\n")) << out;
    EXPECT_TRUE(idle_send_heads().empty());
    // The flag is not set again and the file is still gone, yet the call succeeds. So a failed
    // read uses up the reload request, and later calls go on with the 1000 bytes loaded before.
    EXPECT_EQ(disconnect(), 0);
    EXPECT_EQ(idle_send_heads(), three_sends(picture.size()));

    // Empty: refused without a send.
    writeFile("/mnt/mtd/Video-over-IP.jpg", "");
    g_renew_pic = 1;
    standin_calls_clear();
    EXPECT_EQ(disconnect(), -1);
    EXPECT_TRUE(idle_send_heads().empty());

    // Larger than the buffer: its first 512 KiB, and a line that says so.
    std::string big(0x80000 + 100, 'b');
    writeFile("/mnt/mtd/Video-over-IP.jpg", big);
    g_renew_pic = 1;
    standin_calls_clear();
    // An oversized file counts as a success. It has 524288 + 100 = 524388 bytes, and each send
    // carries the first 524288.
    ASSERT_EQ(disconnect(&out), 0);
    EXPECT_TRUE(has(out, "/mnt/mtd/Video-over-IP.jpg has 524388 bytes, only the first 524288 are shown\n")) << out;
    EXPECT_EQ(idle_send_heads(), three_sends(0x80000));
}

TEST(MainPraseUrl, HostAndPort)
{
    const std::string host100(100, 'h');
    // The longest host that fits the 32-byte buffer with its terminator; the last row of the table
    // has one character more and is refused. The string must outlive the table, which keeps only
    // its c_str() pointer.
    const std::string host31(31, 'a');
    struct Case {
        std::string url;
        int result;
        const char* host;
        int port;
    } cases[] = {
        {"rtsp://10.0.0.5/live", 0, "10.0.0.5", 554},
        {"rtsp://10.0.0.5:8554/live/1", 0, "10.0.0.5", 8554},
        {"rtsp://enc:65535/", 0, "enc", 65535},
        {"rtsp://enc:1/a", 0, "enc", 1},
        {"rtsp://" + host31 + "/a", 0, host31.c_str(), 554},
        {"rtsp://10.0.0.5:0/live", -1, "", -7},
        {"rtsp://10.0.0.5:65536/live", -1, "", -7},
        {"rtsp://10.0.0.5:99999999999999999999/live", -1, "", -7},
        {"rtsp://10.0.0.5:85a/live", -1, "", -7},
        {"rtsp://10.0.0.5:/live", -1, "", -7},
        {"http://10.0.0.5/live", -1, "", -7},
        {"10.0.0.5/live", -1, "", -7},
        {"rtsp://10.0.0.5", -1, "", -7},
        {"rtsp://10.0.0.5:554", -1, "", -7},
        {"rtsp:///live", -1, "", -7},
        {"rtsp://:554/live", -1, "", -7},
        {"rtsp://" + host100 + "/live", -1, "", -7},
        {"rtsp://" + host100 + ":554/live", -1, "", -7},
        {"rtsp://" + std::string(32, 'a') + "/a", -1, "", -7},
    };
    // Ports run from 1 to 65535 and default to 554 when none is given. The 20-digit port would not
    // fit even in 64 bits, so it checks that overflow is refused instead of wrapping into range. A
    // URL without a slash after the host or port is refused too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        char azHost[32];
        // Stale values in both outputs show what a refusal does to them: the host becomes an empty
        // string, while the port keeps its -7.
        snprintf(azHost, sizeof azHost, "stale");
        int port = -7;
        StdoutCapture out;
        EXPECT_EQ(MAIN_PraseURL(c.url.c_str(), azHost, &port), c.result);
        EXPECT_STREQ(azHost, c.host);
        EXPECT_EQ(port, c.port);
    }
    char azHost[32];
    EXPECT_EQ(MAIN_PraseURL("rtsp://10.0.0.5:8554/live", azHost, nullptr), 0);  // the port is optional
    EXPECT_STREQ(azHost, "10.0.0.5");
    StdoutCapture out;
    EXPECT_EQ(MAIN_PraseURL(("rtsp://" + host100 + "/live").c_str(), azHost, nullptr), -1);
    EXPECT_TRUE(has(out.text(), "MAIN_PraseURL: host of rtsp://" + host100 + "/live too long\n"));
}
