// Audio wrappers against the stand-in: decoder types and the once-only AAC
// registration, output start and stop per sound mode, the output queue (full,
// state, played on the clock), bindings. Test thread only.
#include "media_fixture.h"

#include "platform/box_clock.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// The arguments of every logged call of `name`, in order.
std::vector<std::string> args_of(const std::string& name)
{
    // Stays empty when the call was never logged, so a test that takes back() of the result must
    // have made that call first.
    std::vector<std::string> out;
    for (const auto& c : standin_calls())
        if (c.name == name) out.push_back(c.args);
    return out;
}

MediaAoAttr ao_attr(uint32_t rate, uint32_t mode)
{
    return MediaAoAttr{rate, rate, MPI_AUDIO_BIT_WIDTH_16, mode, 1024};
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(MediaTest, DecoderTypesAndAacRegisteredOnce)
{
    // Type 4 is AAC and the one type with mode 1. It is listed twice so that channels 4 and 5 both
    // exist and the count below can tell one registration from one per channel.
    struct Case {
        int type;
        uint32_t payload, mode;
    } cases[] = {{0, 49, 0}, {1, 19, 0}, {2, 20, 0}, {3, 21, 0}, {4, 37, 1}, {4, 37, 1}};
    int chn = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(HI_Media_Adec_CreateChn(chn, c.type), 0) << c.type;
        StandinAdecChn a = standin_adec(chn);
        EXPECT_TRUE(a.bExists);
        EXPECT_EQ(a.stAttr.enType, c.payload);
        EXPECT_EQ(a.stAttr.enMode, c.mode);
        EXPECT_EQ(a.stAttr.u32BufSize, 50u);
        EXPECT_EQ(a.stAttr.u32AacTransType, 0u);
        ++chn;
    }
    // Two AAC channels, one registration.
    EXPECT_EQ(standin_count("HI_MPI_ADEC_AacInit"), 1);

    // Emptied so that the check after the loop proves an unknown type is refused before the
    // platform is called at all.
    standin_calls_clear();
    // 5 is the first number past the valid types. Channel 10 is unused, so the refusal cannot come
    // from a channel that already exists.
    for (int type : {5, 99, -1}) {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Adec_CreateChn(10, type), -1);
        EXPECT_TRUE(has(out.text(), "HI_Media_Adec_CreateChn: invalid aenc payload type:" + std::to_string(type)));
    }
    EXPECT_TRUE(calls().empty());

    // An existing channel gives the platform's own code.
    StdoutCapture out;
    // The code is built from its parts: the decoder module is 24, or 0x18, and "exists" is 4,
    // which gives 0xa0188004. As an int it is negative, hence the cast before comparing.
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Adec_CreateChn(0, 1)), MPI_ERR(MPI_ID_ADEC, MPI_EN_EXIST));
    EXPECT_TRUE(has(out.text(), "HI_Media_Adec_CreateChn: HI_MPI_ADEC_CreateChn(0) failed with 0xa0188004!"));
}

TEST_F(MediaTest, FailedAacRegistrationIsNeverRetried)
{
    standin_fail("HI_MPI_ADEC_AacInit", 0xA0188010u);
    {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Adec_CreateChn(0, 4), -1);
        EXPECT_TRUE(has(out.text(), "HI_MPI_ADEC_AacInit failed with 0xa0188010!"));
    }
    // A failed registration ends the call with a plain -1 before any channel is created.
    EXPECT_EQ(standin_count("HI_MPI_ADEC_CreateChn"), 0);
    // The platform would now accept the registration, but it is not tried
    // again: AAC channels stay uncreatable; the other types still work.
    StdoutCapture out;
    // This second attempt skips the registration and goes straight to the channel creation, so the
    // caller now gets the platform's code instead of -1.
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Adec_CreateChn(0, 4)), MPI_ERR(MPI_ID_ADEC, MPI_EN_NOT_SUPPORT));
    EXPECT_TRUE(has(out.text(), "HI_MPI_ADEC_CreateChn(0) failed with"));
    // The one call counted is the failed one: having tried is what is remembered, not having
    // succeeded.
    EXPECT_EQ(standin_count("HI_MPI_ADEC_AacInit"), 1);
    EXPECT_FALSE(standin_adec(0).bExists);
    EXPECT_EQ(HI_Media_Adec_CreateChn(0, 1), 0);
}

TEST_F(MediaTest, DecoderSendAndDestroyNeverFailTowardsTheCaller)
{
    ASSERT_EQ(HI_Media_Adec_CreateChn(0, 4), 0);
    const uint8_t piece[] = {0xFF, 0xF1, 0x50, 0x80};
    MpiAudioStream st{piece, sizeof piece, 1000, 7};
    EXPECT_EQ(HI_Media_Adec_SendStream(0, &st), 0);
    EXPECT_EQ(standin_adec_pieces(0), (std::vector<std::vector<uint8_t>>{{0xFF, 0xF1, 0x50, 0x80}}));
    // The send must not wait for room in the decoder.
    EXPECT_TRUE(has(args_of("HI_MPI_ADEC_SendStream").back(), "block=0"));

    StdoutCapture out;
    // Channel 3 was never created. The result is still 0, so the printed code is the one sign that
    // the piece was lost.
    EXPECT_EQ(HI_Media_Adec_SendStream(3, &st), 0);
    EXPECT_TRUE(has(out.text(), "HI_MPI_ADEC_SendStream failed errno 0xa0188005 "));
    EXPECT_EQ(HI_Media_Adec_DestroyChn(0), 0);
    EXPECT_EQ(HI_Media_Adec_DestroyChn(0), 0);
    EXPECT_FALSE(standin_adec(0).bExists);
}

TEST_F(MediaTest, OutputChannelsFollowTheSoundMode)
{
    // Stereo plays both sides on channel 0, which is enabled twice; mono
    // has channels 0 and 1. Stop disables the same.
    struct Case {
        uint32_t mode;
        std::vector<std::string> chns;
    } cases[] = {{MPI_AUDIO_SOUND_STEREO, {"dev=1 chn=0", "dev=1 chn=0"}},
                 {MPI_AUDIO_SOUND_MONO, {"dev=1 chn=0", "dev=1 chn=1"}}};
    box_clock_test(true, 1000);
    for (const auto& c : cases) {
        // args_of reads the whole log, so the calls of the previous round would otherwise be
        // counted in this one.
        standin_calls_clear();
        MediaAoAttr a = ao_attr(44100, c.mode);
        ASSERT_EQ(HI_Media_Ao_start(1, &a), 0);
        // Only the sound mode differs between the rounds: the device is set to two channels for
        // mono as well. The 30 frames are the queue depth that the queue test fills.
        EXPECT_EQ(args_of("HI_MPI_AO_SetPubAttr"),
                  std::vector<std::string>{"dev=1 rate=44100 width=1 work=0 sound=" + std::to_string(c.mode) +
                                           " ex=1 frames=30 points=1024 chns=2 clk=4"});
        EXPECT_EQ(args_of("HI_MPI_AO_EnableChn"), c.chns);
        StandinAo ao = standin_ao(1);
        EXPECT_TRUE(ao.bEnabled);
        EXPECT_TRUE(ao.astChn[0].bEnabled);
        EXPECT_EQ(ao.astChn[1].bEnabled, c.mode == MPI_AUDIO_SOUND_MONO);

        // The device's disable is timed on the clock seam.
        standin_on_call([](const std::string& name) {
            if (name == "HI_MPI_AO_Disable") box_clock_advance(7);
        });
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Ao_Stop(1), 0);
        standin_on_call(nullptr);
        EXPECT_TRUE(has(out.text(), "1.3 use time 7MS\n"));
        EXPECT_EQ(args_of("HI_MPI_AO_DisableChn"), c.chns);
        EXPECT_FALSE(standin_ao(1).bEnabled);
    }
}

TEST_F(MediaTest, OutputStartAndStopFailures)
{
    // Rates the outputs refuse (a stream description may carry anything).
    for (uint32_t rate : {0u, 7u, 1000000u}) {
        StdoutCapture out;
        MediaAoAttr a = ao_attr(rate, MPI_AUDIO_SOUND_STEREO);
        EXPECT_EQ(HI_Media_Ao_start(0, &a), -1) << rate;
        EXPECT_TRUE(has(out.text(), "HI_MPI_AO_SetPubAttr failed with 0xa0168003!")) << rate;
        EXPECT_FALSE(standin_ao(0).bEnabled);
    }
    struct Case {
        const char* call;
        const char* text;
    } starts[] = {{"HI_MPI_AO_Enable", "HI_MPI_AO_Enable failed with 0xa0168010!"},
                  {"HI_MPI_AO_EnableChn", "HI_MPI_AO_EnableChn failed with 0xa0168010!"}};
    // An accepted rate, so that the start gets past the attributes and reaches the call that is
    // made to fail.
    MediaAoAttr a = ao_attr(48000, MPI_AUDIO_SOUND_STEREO);
    for (const auto& c : starts) {
        standin_fail(c.call, 0xA0168010u);
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Ao_start(0, &a), -1) << c.call;
        EXPECT_TRUE(has(out.text(), c.text)) << c.call;
        standin_fail_clear();
        // Stop has to work after a start that broke off halfway, at the device in the first row
        // and at its channel in the second. The device was configured in both, unlike device 2
        // below.
        EXPECT_EQ(HI_Media_Ao_Stop(0), 0);
    }
    // A device never configured cannot be stopped.
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Ao_Stop(2), -1);
    EXPECT_TRUE(has(out.text(), "failed with 0xa0168007!"));
    EXPECT_EQ(HI_Media_Ao_start(0, nullptr), -1);
}

TEST_F(MediaTest, OutputQueueFillsAndPlaysOnTheClock)
{
    box_clock_test(true, 5000);
    MediaAoAttr a = ao_attr(48000, MPI_AUDIO_SOUND_STEREO);
    ASSERT_EQ(HI_Media_Ao_start(1, &a), 0);
    std::vector<uint8_t> pcm(8192, 0x11);
    // Each side gets its own half of the buffer. The length of 2048 bytes counts one side: 1024
    // points of 16 bits.
    MpiAudioFrame f{MPI_AUDIO_BIT_WIDTH_16, MPI_AUDIO_SOUND_STEREO, {pcm.data(), pcm.data() + 4096}, 0, 0, 2048};
    int32_t err = 0;
    // Thirty frames fill the queue exactly. The test clock stands still meanwhile, so none is
    // played between the sends.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(HI_Media_Ao_SendFrame(1, 0, &f, &err), 0) << i;
    EXPECT_TRUE(has(args_of("HI_MPI_AO_SendFrame").back(), "timeout=0"));

    StdoutCapture out;
    // The 31st frame is refused at once, since the timeout is 0. The result is a bare -1 and the
    // platform's code comes back through err, which lets a caller tell a full queue from other
    // failures.
    EXPECT_EQ(HI_Media_Ao_SendFrame(1, 0, &f, &err), -1);
    EXPECT_EQ(static_cast<uint32_t>(err), MPI_ERR_AO_BUF_FULL);
    // Filled with a value that no count below has, so a field the query left untouched would show.
    MediaAoChnState s{9, 9, 9};
    EXPECT_EQ(HI_Media_AO_QueryChnStat(1, 0, &s), 0);
    EXPECT_EQ(s.u32ChnTotalNum, 30u);
    EXPECT_EQ(s.u32ChnFreeNum, 0u);
    EXPECT_EQ(s.u32ChnBusyNum, 30u);

    // 1024 points at 48 kHz last 21.3 ms: 64 ms play three frames.
    box_clock_advance(64);
    EXPECT_EQ(HI_Media_AO_QueryChnStat(1, 0, &s), 0);
    EXPECT_EQ(s.u32ChnBusyNum, 27u);
    EXPECT_EQ(s.u32ChnFreeNum, 3u);
    EXPECT_EQ(HI_Media_Ao_SendFrame(1, 0, &f, &err), 0);
    standin_ao_drain(1, 0);
    EXPECT_EQ(standin_ao(1).astChn[0].u32Queued, 0u);
    // 30 frames from the loop and one sent after the clock moved make 31. Three were played by the
    // clock and 28 by the drain; the refused frame is not counted.
    EXPECT_EQ(standin_ao(1).astChn[0].u32Played, 31u);
    // Sending frames prints nothing, even when they are refused.
    EXPECT_EQ(out.text(), "");
}

TEST_F(MediaTest, FailedChannelQueryGivesZeroCounts)
{
    {
        StdoutCapture out;
        // Device 1 was not started here, so the query fails. The old counts of 30 must be
        // overwritten with zeros, because the result of 0 does not tell the caller about the
        // failure.
        MediaAoChnState s{30, 30, 30};
        EXPECT_EQ(HI_Media_AO_QueryChnStat(1, 0, &s), 0);
        EXPECT_EQ(s.u32ChnTotalNum + s.u32ChnFreeNum + s.u32ChnBusyNum, 0u);
        EXPECT_TRUE(has(out.text(), "HI_Media_AO_QueryChnStat: HI_MPI_AO_QueryChnStat AoDevId 1 AoChn 0 failed with "
                                    "0xa0168010\n"));
    }
    MediaAoAttr a = ao_attr(48000, MPI_AUDIO_SOUND_STEREO);
    ASSERT_EQ(HI_Media_Ao_start(0, &a), 0);
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Ao_ClearChnBuf(0, 0), 0);
    // A device just started has all 30 places free and none busy.
    EXPECT_EQ(out.text(), "30 30 0\n");
}

TEST_F(MediaTest, AudioBindingsReturnThePlatformResult)
{
    using Edge = std::pair<std::string, std::string>;
    auto text = [](const MpiChn& c) {
        return std::to_string(c.enModId) + "/" + std::to_string(c.s32DevId) + "/" + std::to_string(c.s32ChnId);
    };
    auto edges = [&] {
        std::vector<Edge> out;
        for (const auto& [s, d] : standin_binds()) out.push_back({text(s), text(d)});
        return out;
    };
    EXPECT_EQ(HI_Media_Ao_BindAdec(0, 1, 0), 0);
    EXPECT_EQ(HI_Media_Ao_BindAdec(0, 0, 0), 0);
    // The first two arguments are the input's device and channel, the last two the output's.
    EXPECT_EQ(HI_Media_Ao_BindAi(2, 1, 0, 1), 0);
    // The edges come back ordered by destination, not by creation: the first one bound, to 22/1/0,
    // is last. One decoder may feed two outputs.
    EXPECT_EQ(edges(), (std::vector<Edge>{{"24/0/0", "22/0/0"}, {"21/2/1", "22/0/1"}, {"24/0/0", "22/1/0"}}));
    EXPECT_EQ(HI_Media_Ao_UnbindAdec(0, 1, 0), 0);
    EXPECT_EQ(HI_Media_Ao_UnbindAi(2, 1, 0, 1), 0);
    EXPECT_EQ(edges(), (std::vector<Edge>{{"24/0/0", "22/0/0"}}));
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Ao_UnbindAdec(0, 1, 0), 0) << "an edge already gone";
    standin_fail("HI_MPI_SYS_UnBind", MPI_ERR(MPI_ID_SYS, MPI_EN_BUSY));
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Ao_UnbindAdec(0, 0, 0)), MPI_ERR(MPI_ID_SYS, MPI_EN_BUSY));
    // The failed unbind left the decoder on output 0/0, and a destination takes one source at a
    // time, so this bind is refused.
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Ao_BindAi(0, 0, 0, 0)), MPI_ERR(MPI_ID_SYS, MPI_EN_EXIST));
    // The binding wrappers print nothing on failure, so their result is all a caller has.
    EXPECT_EQ(out.text(), "");
}

}  // namespace
