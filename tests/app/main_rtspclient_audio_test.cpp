// The core's audio callback and the audio side of stream info against the
// stand-in: the 500 ms hold, AAC and G.711 on their decoder channel bound to
// both outputs, linear PCM straight to the outputs (short frames read from a
// zero-filled copy), failure counts. Test thread only. The output sends are
// tapped at link time (app_tests links with --wrap=HI_MPI_AO_SendFrame) to
// see the bytes each side of a PCM frame carries.
#include "app/main_rtspclient_fixture.h"

#include <algorithm>

namespace {

struct TappedFrame {
    int32_t dev;
    std::vector<uint8_t> left, right;
};
std::vector<TappedFrame>* g_tap = nullptr;

}  // namespace

extern "C" int32_t __real_HI_MPI_AO_SendFrame(int32_t dev, int32_t chn, const MpiAudioFrame* p, int32_t ms);
extern "C" int32_t __wrap_HI_MPI_AO_SendFrame(int32_t dev, int32_t chn, const MpiAudioFrame* p, int32_t ms)
{
    // Reads both sides whole, as the output does: a side that runs past the
    // caller's memory is an AddressSanitizer report here.
    if (g_tap != nullptr && p != nullptr && p->apu8Addr[0] != nullptr && p->apu8Addr[1] != nullptr)
        g_tap->push_back({dev, {p->apu8Addr[0], p->apu8Addr[0] + p->u32Len},
                          {p->apu8Addr[1], p->apu8Addr[1] + p->u32Len}});
    return __real_HI_MPI_AO_SendFrame(dev, chn, p, ms);
}

namespace {

class RtspAudioTest : public RtspCallbacksTest {
protected:
    void SetUp() override
    {
        RtspCallbacksTest::SetUp();
        g_tap = &m_tap;
    }
    void TearDown() override
    {
        g_tap = nullptr;
        RtspCallbacksTest::TearDown();
    }
    // Stream info for this audio, then past the hold.
    void start(uint32_t code, uint32_t rate = 48000)
    {
        ASSERT_EQ(info(96, code, rate), 0);
        audio(code, {1});  // starts the hold
        box_clock_advance(500);
        standin_calls_clear();
        m_tap.clear();
        log.clear();
    }
    static std::vector<std::string> binds()
    {
        std::vector<std::string> out;
        for (const auto& [s, d] : standin_binds())
            if (s.enModId == MPI_ID_ADEC)
                out.push_back(std::to_string(s.s32ChnId) + "->" + std::to_string(d.s32DevId) + "/" +
                              std::to_string(d.s32ChnId));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<TappedFrame> m_tap;
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

}  // namespace

// Nothing of a new stream plays for 500 ms, on the clock seam.
TEST_F(RtspAudioTest, TheFirstHalfSecondIsHeldBack)
{
    ASSERT_EQ(info(96, 105), 0);
    const std::vector<uint8_t> adts = bytes(40, 0xF1);
    for (uint64_t at : {0u, 250u, 249u}) {
        box_clock_advance(at);
        audio(105, adts);
    }
    EXPECT_EQ(calls("HI_MPI_ADEC_SendStream"), 0);
    box_clock_advance(1);
    audio(105, adts);
    EXPECT_EQ(calls("HI_MPI_ADEC_SendStream"), 1);
    // A later stream holds again.
    ASSERT_EQ(info(96, 105), 0);
    audio(105, adts);
    box_clock_advance(499);
    audio(105, adts);
    EXPECT_EQ(calls("HI_MPI_ADEC_SendStream"), 1);
}

// Each audio code on its path: the decoder channel made for it (and the
// previous one gone), bound to both outputs, frames as they came; PCM past
// any decoder to HDMI then analogue; codes the box does not play change no
// decoder and play nothing.
TEST_F(RtspAudioTest, EachCodeOnItsPath)
{
    struct Case {
        uint32_t code;
        uint32_t pt;        // payload of decoder channel 0 afterwards; 0: none
        uint32_t frameLen;
        uint64_t sentPts;   // µs; of a frame at 7 ms
    } cases[] = {
        {105, MPI_PT_AAC, 300, 0},
        {0, MPI_PT_G711U, 160, 7000},
        {8, MPI_PT_G711A, 160, 7000},
        {105, MPI_PT_AAC, 300, 0},
        {97, MPI_PT_AAC, 100, 0},  // not played: the AAC channel stays
        {108, 0, 6144, 0},
        {97, 0, 100, 0},
        {0, MPI_PT_G711U, 160, 7000},
    };
    uint32_t previous = 108;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(previous) + " -> " + std::to_string(c.code));
        previous = c.code;
        start(c.code);
        const bool decoder = c.pt != 0;
        EXPECT_EQ(standin_adec(0).bExists, decoder);
        if (decoder) {
            EXPECT_EQ(standin_adec(0).stAttr.enType, c.pt);
        }
        EXPECT_EQ(binds(), decoder ? (std::vector<std::string>{"0->0/0", "0->1/0"}) : std::vector<std::string>{});

        // A G.711 frame begins with a sample like any other: it goes unchanged.
        const std::vector<uint8_t> frame = bytes(c.frameLen, 0x55);
        const uint32_t sent = standin_adec(0).u32Sent;
        audio(c.code, frame, 7, 11);
        if (c.code == 105 || c.code == 0 || c.code == 8) {
            ASSERT_EQ(standin_adec(0).u32Sent, sent + 1);
            EXPECT_EQ(standin_adec_pieces(0).back(), frame);
            EXPECT_EQ(calls("HI_MPI_ADEC_SendStream", "chn=0 len=" + std::to_string(c.frameLen) + " pts=" +
                                                          std::to_string(c.sentPts) + " seq=11 "),
                      1);
        } else {
            EXPECT_EQ(calls("HI_MPI_ADEC_SendStream"), 0);
        }
        EXPECT_EQ(m_tap.size(), c.code == 108 ? 2u : 0u);
    }
}

// The stream info's decoder calls: a channel made for each law, the one of
// the previous code unbound and destroyed first.
TEST_F(RtspAudioTest, ChangingTheLawReplacesTheDecoderChannel)
{
    start(105);
    ASSERT_EQ(info(96, 8), 0);
    std::vector<std::string> seq;
    for (const StandinCall& c : standin_calls())
        if (c.name.find("ADEC") != std::string::npos || c.name.rfind("HI_MPI_SYS_", 0) == 0)
            seq.push_back(c.name + "(" + c.args.substr(0, 16) + ")");
    EXPECT_EQ(seq, (std::vector<std::string>{"HI_MPI_SYS_UnBind(24/0/0 -> 22/1/0)", "HI_MPI_SYS_UnBind(24/0/0 -> 22/0/0)",
                                             "HI_MPI_ADEC_DestroyChn(chn=0)", "HI_MPI_ADEC_CreateChn(chn=0 pt=19 buf=)",
                                             "HI_MPI_SYS_Bind(24/0/0 -> 22/1/0)", "HI_MPI_SYS_Bind(24/0/0 -> 22/0/0)"}));
    EXPECT_NE(log.find("audio encode type 8\n"), std::string::npos) << log;
}

// Linear PCM: 2048 bytes from the frame's start and 2048 from 4096 bytes
// further, to HDMI and then analogue; not to analogue when HDMI refused it.
// A frame shorter than that layout is read from a zero-filled copy.
TEST_F(RtspAudioTest, PcmGoesToBothOutputsInItsLayout)
{
    start(108);
    const std::vector<uint8_t> whole = bytes(6144, 0x10);
    audio(108, whole, 20, 3);
    ASSERT_EQ(m_tap.size(), 2u);
    EXPECT_EQ(m_tap[0].dev, 1);  // HDMI first
    EXPECT_EQ(m_tap[1].dev, 0);
    for (const TappedFrame& t : m_tap) {
        EXPECT_EQ(t.left, std::vector<uint8_t>(whole.begin(), whole.begin() + 2048));
        EXPECT_EQ(t.right, std::vector<uint8_t>(whole.begin() + 4096, whole.end()));
    }
    EXPECT_EQ(calls("HI_MPI_AO_SendFrame", "dev=1 chn=0 len=2048 seq=3 "), 1);
    EXPECT_EQ(calls("HI_MPI_AO_SendFrame", "dev=0 chn=0 len=2048 seq=3 "), 1);

    // 3000 bytes (the depacketizer's frames have any length).
    m_tap.clear();
    const std::vector<uint8_t> shorter = bytes(3000, 0x20);
    audio(108, shorter);
    ASSERT_EQ(m_tap.size(), 2u);
    std::vector<uint8_t> left(shorter.begin(), shorter.begin() + 2048);
    std::vector<uint8_t> right(2048, 0);
    EXPECT_EQ(m_tap[0].left, left);
    EXPECT_EQ(m_tap[0].right, right);
    // A frame between the two sides: the right side is its tail, then zeros.
    m_tap.clear();
    const std::vector<uint8_t> longer = bytes(5000, 0x30);
    audio(108, longer);
    ASSERT_EQ(m_tap.size(), 2u);
    right.assign(longer.begin() + 4096, longer.end());
    right.resize(2048, 0);
    EXPECT_EQ(m_tap[1].right, right);

    // HDMI refuses the frame: analogue does not get it.
    m_tap.clear();
    standin_fail("HI_MPI_AO_SendFrame", MPI_ERR_AO_BUF_FULL);
    audio(108, whole);
    EXPECT_EQ(m_tap.size(), 1u);
    EXPECT_EQ(calls("HI_MPI_AO_SendFrame", "dev=0 "), 3);
}

// Failures are counted per output: every 100th prints, and every 100th
// frame prints the counts that are not zero and starts them again.
TEST_F(RtspAudioTest, OutputFailuresPrintEveryHundredth)
{
    start(108);  // its frame was held back: no PCM frame counted yet
    const std::vector<uint8_t> frame = bytes(6144, 0x40);
    // The outputs play a frame in about 21 ms: the clock keeps their queues short.
    auto play = [&](int n) {
        for (int i = 0; i < n; ++i) {
            audio(108, frame);
            box_clock_advance(25);
        }
    };
    standin_fail("HI_MPI_AO_SendFrame", MPI_ERR_AO_BUF_FULL, 1, 30);
    play(100);
    EXPECT_EQ(log, "n1 30!\n");
    log.clear();
    standin_fail("HI_MPI_AO_SendFrame", MPI_ERR_AO_BUF_FULL, 1, -1);
    play(100);
    char line[96];
    snprintf(line, sizeof line, "HI_Media_Ao_SendFrame HdmiAoDev failed with %#x!\nn1 100!\n", MPI_ERR_AO_BUF_FULL);
    EXPECT_EQ(log, line);

    // The analogue output alone fails.
    standin_fail_clear();
    {
        StdoutCapture quiet;
        HI_Media_Ao_Stop(media().s32AudioAoDev);
    }
    log.clear();
    play(100);
    snprintf(line, sizeof line, "HI_Media_Ao_SendFrame AudioAoDev failed with %#x!\nn2 100!\n",
             MPI_ERR(MPI_ID_AO, MPI_EN_NOT_READY));
    EXPECT_EQ(log, line);
}

// Frames without data are dropped unread and counted.
TEST_F(RtspAudioTest, EmptyFramesAreCounted)
{
    start(108);
    const uint32_t before = MAIN_Rtspclient_Counts().u32EmptyAudio;
    audio(108, {});
    RTSP_CLIENT_AUDIO_FRAME_S f{};
    static const uint8_t kByte = 1;
    f.pu8Data = &kByte;
    f.u32AudioCode = 108;
    MAIN_Rtspclient_onAudioStream(nullptr, &f, f.pu8Data);
    MAIN_Rtspclient_onAudioStream(nullptr, nullptr, nullptr);
    EXPECT_EQ(MAIN_Rtspclient_Counts().u32EmptyAudio - before, 3u);
    EXPECT_TRUE(m_tap.empty());
}
