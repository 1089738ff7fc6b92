// HDMI hot plug through the virtual sink's event thread, and the EDID reader
// with its retries on the manual clock. Test thread plus the stand-in's HDMI
// event thread.
#include "media_fixture.h"

#include "platform/box_clock.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_videoOutput{1};
int video_output() { return g_videoOutput; }

class HdmiTest : public MediaTest {
protected:
    void SetUp() override
    {
        // The base SetUp clears the getter with nullptr, so it has to run before the registration
        // below.
        MediaTest::SetUp();
        g_videoOutput = 1;
        Media_RegisterVideoOutputGetter(video_output);
    }
};

TEST_F(HdmiTest, HotPlugFollowsTheSinkAndTheSettings)
{
    for (bool hdmi : {true, false})
        for (int vo : {0, 1})
            for (uint32_t rate : {48000u, 96000u})
                for (uint32_t depth : {1u, 3u}) {
                    SCOPED_TRACE(testing::Message() << (hdmi ? "HDMI" : "DVI") << " videooutput " << vo << " rate "
                                                    << rate << " depth " << depth);
                    // The call counts and the HDMI state must start from zero in each pass; the
                    // SetAttr count of 0 below relies on it.
                    standin_reset();
                    g_videoOutput = vo;
                    // Sync code 7 is 1280x720 at 50 Hz, which maps to HDMI format 8, the value
                    // expected in enVideoFmt further down.
                    MediaVoAttr a{0, 7, rate, depth};
                    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
                    // Capture starts before the plug because the handler prints from the event
                    // thread; the wait for idle makes the text complete before it is read.
                    StdoutCapture out;
                    standin_sink_plug(hdmi);
                    standin_hdmi_wait_idle();
                    std::string t = out.text();
                    StandinHdmi h = standin_hdmi();
                    // With the setting at 0 the handler prints its one line and leaves the
                    // transmitter off, so this case needs no unplug before the stop.
                    if (vo == 0) {
                        EXPECT_EQ(t, "HdmiCallBack: event 16 videooutput 0\n");
                        EXPECT_FALSE(h.bStarted);
                        EXPECT_EQ(standin_count("HI_MPI_HDMI_SetAttr"), 0);
                        ASSERT_EQ(HI_Media_Vo_Stop(0), 0);
                        continue;
                    }
                    ASSERT_TRUE(h.bStarted) << t;
                    EXPECT_NE(t.find(hdmi ? "HDMI mode" : "DVI mode"), std::string::npos);
                    EXPECT_NE(t.find("bConnected=1\nbSupportHdmi=" + std::to_string(hdmi)), std::string::npos);
                    const MpiHdmiAttr& s = h.stAttr;
                    EXPECT_EQ(s.bEnableHdmi, hdmi ? 1u : 0u);
                    EXPECT_EQ(s.bEnableVideo, 1u);
                    EXPECT_EQ(s.enVideoFmt, 8u);
                    EXPECT_EQ(s.enDeepColorMode, MPI_HDMI_DEEP_COLOR_OFF);
                    EXPECT_EQ(s.enVidOutMode, MPI_HDMI_OUT_RGB444);
                    // Sound needs all three: an HDMI sink, 48000 and depth 1. Rate 96000 has no
                    // HDMI sample rate here and depth 3 has no HDMI bit depth, so either one turns
                    // it off.
                    const bool audio = hdmi && rate == 48000 && depth == 1;
                    EXPECT_EQ(s.bEnableAudio, audio ? 1u : 0u);
                    // Stays 16 for depth 3 too; an unusable depth shows in bEnableAudio being 0,
                    // not in this field.
                    EXPECT_EQ(s.enBitDepth, 16u);
                    EXPECT_EQ(s.bEnableAviInfoFrame, hdmi ? 1u : 0u);
                    EXPECT_EQ(s.bEnableAudInfoFrame, hdmi ? 1u : 0u);
                    // The flags are added up, so one set flag is enough to make the sum differ
                    // from 0.
                    EXPECT_EQ(s.bEnableSpdInfoFrame + s.bEnableMpegInfoFrame + s.bHDCPEnable + s.b3DEnable, 0u);
                    if (hdmi) {
                        EXPECT_EQ(s.enSampleRate, rate == 48000 ? 48000u : MPI_HDMI_SAMPLE_RATE_NONE);
                    }

                    // Unplugged before the output is stopped, so that bStarted going false is the
                    // handler's work and not that of HI_Media_Vo_Stop.
                    standin_sink_unplug();
                    standin_hdmi_wait_idle();
                    EXPECT_FALSE(standin_hdmi().bStarted);
                    ASSERT_EQ(HI_Media_Vo_Stop(0), 0);
                }
}

TEST_F(HdmiTest, NoDisplayNoStart)
{
    MediaVoAttr a{0, 12, 48000, 1};
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    // Lets the event thread finish whatever the start queued; a count of 0 taken earlier would
    // prove nothing.
    standin_hdmi_wait_idle();
    EXPECT_EQ(standin_count("HI_MPI_HDMI_Start"), 0);
    // A display that is gone by the time the handler asks starts nothing.
    HI_Media_Hdmi_Callback(16);
    EXPECT_EQ(standin_count("HI_MPI_HDMI_Start"), 0);

    // Registering with a display present starts it; the core's exit hook stops it.
    ASSERT_EQ(HI_Media_Vo_Stop(0), 0);
    // The display is plugged while the output is stopped, so the start that follows gets no new
    // plug and depends on what registration reports.
    standin_sink_plug(true);
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    standin_hdmi_wait_idle();
    EXPECT_TRUE(standin_hdmi().bStarted);
    StdoutCapture out;
    // Called on the test thread, so the stop is complete on return and needs no wait for idle.
    EXPECT_EQ(HI_Media_Hdmi_Callback(17), 0);
    EXPECT_EQ(out.text(), "HdmiCallBack: event 17 videooutput 1\n");
    EXPECT_FALSE(standin_hdmi().bStarted);
    EXPECT_EQ(HI_Media_Vo_Stop(0), 0);
}

class EdidTest : public HdmiTest {
protected:
    void SetUp() override
    {
        HdmiTest::SetUp();
        // These tests do not go through HI_Media_Vo_Start, so the HDMI library is initialised here
        // directly.
        ASSERT_EQ(HI_MPI_HDMI_Init(), 0);
        // The manual clock starts at 1000 ms. Retry sleeps move it forward, so a test can count
        // them from the time without really waiting.
        box_clock_test(true, 1000);
        // The 0xEE fill, like 0xDEAD in m_len, marks what the reader has not written.
        memset(m_buf, 0xEE, sizeof m_buf);
    }
    // Bytes count up from first and wrap at 256, so a shifted or shortened copy does not compare
    // equal.
    std::vector<uint8_t> block(size_t n, uint8_t first = 0)
    {
        std::vector<uint8_t> e(n);
        for (size_t i = 0; i < n; ++i) e[i] = static_cast<uint8_t>(first + i);
        return e;
    }
    // The 16 spare bytes keep a marker behind the largest EDID, where a write past the end would
    // show.
    uint8_t m_buf[MPI_HDMI_EDID_MAX + 16];
    uint32_t m_len = 0xDEAD;
};

// On a DVI sink a single 128-byte block is reported as 256 bytes with the second half zeroed, and
// nothing is written from byte 256 on.
TEST_F(EdidTest, DviOneBlockBecomesTwo)
{
    standin_sink_set_edid(block(128, 1));
    standin_sink_plug(false);
    ASSERT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), 0);
    EXPECT_EQ(m_len, 256u);
    EXPECT_EQ(std::vector<uint8_t>(m_buf, m_buf + 128), block(128, 1));
    EXPECT_EQ(std::vector<uint8_t>(m_buf + 128, m_buf + 256), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(m_buf[256], 0xEE);

    // A longer length from the library is held to the DVI path's 256 bytes.
    standin_sink_set_edid(block(512, 3), true, 700);
    ASSERT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), 0);
    EXPECT_EQ(m_len, 256u);
    // 3 + 255 is 258, which wraps to 2 in a byte.
    EXPECT_EQ(m_buf[255], static_cast<uint8_t>(3 + 255));
    EXPECT_EQ(m_buf[256], 0xEE);
}

TEST_F(EdidTest, FiveFailuresGiveUpAfterFiveSleeps)
{
    standin_sink_set_edid(block(256));
    standin_sink_plug(true);
    // The last argument makes five calls in a row fail, as many as the reader tries.
    standin_fail("HI_MPI_HDMI_Force_GetEDID", 0xA01E8010, 1, 5);
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), -1);
    // There is a 500 ms sleep after the fifth failure too: 1000 + 5 * 500 = 3500.
    EXPECT_EQ(box_now_ms(), 1000u + 5 * 500);
    EXPECT_EQ(standin_count("HI_MPI_HDMI_Force_GetEDID"), 5);
    // Each try prints its count from 0; the last line, without a count, is the final giving up.
    EXPECT_EQ(out.text(), "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!cnt 0,get again\n"
                          "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!cnt 1,get again\n"
                          "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!cnt 2,get again\n"
                          "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!cnt 3,get again\n"
                          "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!cnt 4,get again\n"
                          "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!\n");
    // A failed read leaves both the caller's buffer and the length as they were.
    EXPECT_EQ(m_buf[0], 0xEE);
    EXPECT_EQ(m_len, 0xDEADu);
}

TEST_F(EdidTest, TwoFailuresThenAFullCopy)
{
    standin_sink_set_edid(block(512, 7));
    standin_sink_plug(true);
    standin_fail("HI_MPI_HDMI_Force_GetEDID", 0xA01E8010, 1, 2);
    StdoutCapture out;
    ASSERT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), 0);
    EXPECT_EQ(m_len, 512u);
    EXPECT_EQ(std::vector<uint8_t>(m_buf, m_buf + 512), block(512, 7));
    EXPECT_EQ(m_buf[512], 0xEE);
    // Two failures cost two sleeps, 1000 + 2 * 500, and the third try adds none.
    EXPECT_EQ(box_now_ms(), 2000u);
    // The count is that of the failures before the success, and the data are the first five bytes
    // in hex.
    EXPECT_NE(out.text().find("[HI_Media_Vo_GetEdid]HI_MPI_HDMI_Force_GetEDID cnt 2 success\n edid len 512 data 7 8 9 a b\n"),
              std::string::npos);

    // A length above 512 is held to the buffer.
    standin_sink_set_edid(block(512, 1), true, 4096);
    ASSERT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), 0);
    EXPECT_EQ(m_len, 512u);
    EXPECT_EQ(m_buf[512], 0xEE);
}

TEST_F(EdidTest, InvalidOrMissingGivesNothing)
{
    EXPECT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), -1) << "no display";
    for (bool hdmi : {true, false}) {
        // The false marks the EDID as invalid, which both the HDMI and the DVI path must turn into
        // -1 without touching the outputs.
        standin_sink_set_edid(block(256, 1), false);
        standin_sink_plug(hdmi);
        EXPECT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), -1) << hdmi;
        EXPECT_EQ(m_buf[0], 0xEE) << "no partial buffer";
        EXPECT_EQ(m_len, 0xDEADu);
    }
    standin_sink_set_edid(block(256, 1));
    // The sink is still DVI from the loop's last pass. That path does not retry, so the text has
    // no "get again" line.
    standin_fail("HI_MPI_HDMI_Force_GetEDID", 0xA01E8010);
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Vo_GetEdid(0, &m_len, m_buf), -1) << "DVI: one try";
    EXPECT_EQ(out.text(), "HI_MPI_HDMI_Force_GetEDID failed with 0xa01e8010!\n");
}

}  // namespace
