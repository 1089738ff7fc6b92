// The host media stand-in's contract (bindings, channel codes, crop limits,
// encoder descriptor, HDMI events, EDID) and its log and scripting. Test
// thread plus the stand-in's HDMI event thread.
#include "support/box_fixture.h"

#include "platform/media_standin.h"

#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

class StandinTest : public BoxRootTest {};

MpiChn vdec(int c) { return {MPI_ID_VDEC, 0, c}; }
MpiChn vpss(int g, int c = 0) { return {MPI_ID_VPSS, g, c}; }

// Valid attributes for the cases that just need a decoder channel to exist. The picture size plays
// no part in what they check.
MpiVdecChnAttr h264() { return MpiVdecChnAttr{MPI_PT_H264, 1000, 1, 640, 480, MPI_VDEC_SEND_FRAME, 2, 0}; }

// A zero time-out makes select() return at once, so this polls and does not wait. An error (-1)
// counts as not readable. FD_SET does no range check, so fd must be from 0 up to below FD_SETSIZE.
bool readable(int fd)
{
    fd_set s;
    FD_ZERO(&s);
    FD_SET(fd, &s);
    timeval tv{0, 0};
    return select(fd + 1, &s, nullptr, nullptr, &tv) == 1;
}

// A destination has at most one source, while one source may feed several destinations. Binding an
// existing edge again and removing an absent one both return 0, so a caller may repeat either
// call.
TEST_F(StandinTest, BindGraphOneSourcePerDestination)
{
    const MpiChn v0 = vdec(0), v1 = vdec(1), g0 = vpss(0), g1 = vpss(1);
    // The error codes have their top bit set, so they are negative as the int32_t that the calls
    // return. The cast lets the two compare equal.
    const int32_t kExist = static_cast<int32_t>(MPI_ERR(MPI_ID_SYS, MPI_EN_EXIST));
    EXPECT_EQ(HI_MPI_SYS_Bind(&v0, &g0), 0);
    EXPECT_EQ(HI_MPI_SYS_Bind(&v0, &g0), 0) << "the same edge again";
    EXPECT_EQ(HI_MPI_SYS_Bind(&v1, &g0), kExist) << "a second source";
    EXPECT_EQ(HI_MPI_SYS_Bind(&v0, &g1), 0) << "one source feeds two groups";
    // An edge that is not there: nothing to undo, and the destination keeps
    // its own source.
    EXPECT_EQ(HI_MPI_SYS_UnBind(&v1, &g0), 0) << "edge that is not there";
    EXPECT_EQ(HI_MPI_SYS_Bind(&v1, &g0), kExist) << "g0 still has v0";
    EXPECT_EQ(HI_MPI_SYS_UnBind(&v0, &g1), 0);
    EXPECT_EQ(HI_MPI_SYS_UnBind(&v0, &g1), 0) << "the same edge twice";
    // This works only if the unbind above really freed g1; with v0 still attached it would return
    // kExist.
    EXPECT_EQ(HI_MPI_SYS_Bind(&v1, &g1), 0) << "g1 is free now";
    EXPECT_EQ(HI_MPI_SYS_UnBind(&v1, &g1), 0);
    // g1 has no source at this point, so the refusal must come from the unknown module id and not
    // from the one-source rule.
    const MpiChn bogus{99, 0, 0};
    EXPECT_NE(HI_MPI_SYS_Bind(&bogus, &g1), 0);

    // Edges name channel numbers: re-creating the decoder keeps them.
    MpiVdecChnAttr a = h264();
    ASSERT_EQ(HI_MPI_VDEC_CreateChn(0, &a), 0);
    ASSERT_EQ(HI_MPI_VDEC_DestroyChn(0), 0);
    ASSERT_EQ(HI_MPI_VDEC_CreateChn(0, &a), 0);
    // Only v0 to g0 may be left. A destroy that dropped edges would give 0 here, and a repeated
    // bind stored twice would give 2.
    auto binds = standin_binds();
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].first.enModId, MPI_ID_VDEC);
    EXPECT_EQ(binds[0].second.enModId, MPI_ID_VPSS);
    EXPECT_EQ(binds[0].second.s32DevId, 0);
}

// The codes are written out as numbers, so a wrong id inside MPI_ERR would show up here.
// 0xA0058005 answers for a channel that does not exist, before creation and after destruction
// alike; 0xA0058004 answers a second create.
TEST_F(StandinTest, DecoderChannelCodes)
{
    MpiVdecChnAttr a = h264();
    MpiVdecStatus s{};
    EXPECT_EQ(static_cast<uint32_t>(HI_MPI_VDEC_Query(3, &s)), 0xA0058005u);
    ASSERT_EQ(HI_MPI_VDEC_CreateChn(3, &a), 0);
    EXPECT_EQ(static_cast<uint32_t>(HI_MPI_VDEC_CreateChn(3, &a)), 0xA0058004u);

    const uint8_t data[] = {0, 0, 0, 1, 0x67};
    MpiVdecStream stream{data, sizeof data, 40000, 0, 0};
    EXPECT_NE(HI_MPI_VDEC_SendStream(3, &stream, 0), 0) << "not receiving yet";
    ASSERT_EQ(HI_MPI_VDEC_StartRecvStream(3), 0);
    EXPECT_EQ(HI_MPI_VDEC_SendStream(3, &stream, 0), 0);
    EXPECT_EQ(standin_calls().back().args, "chn=3 len=5 pts=40000 eof=0 eos=0 timeout=0 head=00 00 00 01 67");
    EXPECT_NE(HI_MPI_VDEC_DestroyChn(3), 0) << "still receiving";

    // The number of waiting frames is scripted, not counted: Query reports 7 although one packet
    // was sent.
    standin_vdec_set_frames_left(3, 7);
    ASSERT_EQ(HI_MPI_VDEC_Query(3, &s), 0);
    EXPECT_EQ(s.u32LeftStreamFrames, 7u);
    EXPECT_EQ(s.bReceiving, 1u);
    // Destroying is refused while the channel receives, so the stop has to come first.
    ASSERT_EQ(HI_MPI_VDEC_StopRecvStream(3), 0);
    ASSERT_EQ(HI_MPI_VDEC_DestroyChn(3), 0);
    EXPECT_EQ(static_cast<uint32_t>(HI_MPI_VDEC_Query(3, &s)), 0xA0058005u);
}

// Ratio crops are measured against 1000, not against the group's 1920 x 1080. x and y must not be
// negative, and x + w and y + h may each reach 1000 but not pass it: 500 + 500 is accepted, 501 +
// 500 = 1001 is refused.
TEST_F(StandinTest, CropStaysInsideThePicture)
{
    MpiVpssGrpAttr g{1920, 1080, MPI_PIXEL_YUV_SP420, 0, 0, 0, 0, 0};
    ASSERT_EQ(HI_MPI_VPSS_CreateGrp(0, &g), 0);
    // A width or height of zero is accepted even when the start lies on the edge, as in {0, 1000,
    // 10, 0}. x and y are signed so that the table can hold -1.
    struct Case {
        int32_t x, y;
        uint32_t w, h;
        bool ok;
    } cases[] = {
        {0, 0, 1000, 1000, true},  {500, 250, 500, 750, true}, {501, 0, 500, 1000, false},
        {0, 0, 1001, 10, false},   {-1, 0, 10, 10, false},     {0, 1000, 10, 0, true},
        {0, 999, 10, 2, false},    {1000, 0, 0, 10, true},
    };
    for (const auto& c : cases) {
        MpiVpssCrop crop{1, MPI_CROP_RATIO, {c.x, c.y, c.w, c.h}};
        int32_t r = HI_MPI_VPSS_SetGrpCrop(0, &crop);
        if (c.ok)
            EXPECT_EQ(r, 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        else
            EXPECT_EQ(static_cast<uint32_t>(r), MPI_ERR(MPI_ID_VPSS, MPI_EN_INVALID_PARAM))
                << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // The 1000 comes from the table's last row, {1000, 0, 0, 10}. An accepted row added after it
    // would change this value.
    EXPECT_EQ(standin_vpss(0).stCrop.stRect.s32X, 1000) << "the last accepted crop is kept";
}

// Follows one picture from push through poll, query and get to release. The descriptor turns
// readable at the push and stops being readable at GetStream, before the release.
TEST_F(StandinTest, EncoderDescriptorAndPackets)
{
    MpiVencChnAttr a{MPI_PT_JPEG, 240, 240, 115200, 1, 240, 240, 0};
    ASSERT_EQ(HI_MPI_VENC_CreateChn(0, &a), 0);
    int fd = HI_MPI_VENC_GetFd(0);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));

    MpiVencPack packs[4];
    // The packet count works both ways: it goes in as the room in packs, here 4, and comes back as
    // the number of packets filled in, 3 further down.
    MpiVencStream s{packs, 4, 0};
    // An empty encoder answers BUF_EMPTY straight away, even with -1 as the last argument. The 100
    // ms limit leaves some room for a slow host.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<uint32_t>(HI_MPI_VENC_GetStream(0, &s, -1)), MPI_ERR(MPI_ID_VENC, MPI_EN_BUF_EMPTY));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100)) << "never blocks";

    MpiVencRecvParam r{1};
    ASSERT_EQ(HI_MPI_VENC_StartRecvPicEx(0, &r), 0);
    EXPECT_EQ(static_cast<uint32_t>(HI_MPI_VENC_StartRecvPicEx(0, &r)), 0xA0088009u);
    EXPECT_NE(HI_MPI_VENC_ResetChn(0), 0) << "reset needs the reception stopped";

    // Each entry is a packet's bytes and the offset at which its payload starts. {9, 9, 'a', 'b'}
    // with offset 2 carries 'a' and 'b'. pu8Addr still points at the first byte, so the reader has
    // to add u32Offset itself, which is why 'a' is found at index 2.
    standin_venc_push(0, {{{9, 9, 'a', 'b'}, 2}, {{'c'}, 0}, {{7, 'd', 'e'}, 1}});
    EXPECT_TRUE(readable(fd));
    MpiVencStatus st{};
    ASSERT_EQ(HI_MPI_VENC_Query(0, &st), 0);
    EXPECT_EQ(st.u32CurPacks, 3u);
    // Room for two packets while three wait makes the call fail without consuming anything: the
    // next call, with room for four, still gets all three.
    MpiVencStream small{packs, 2, 0};
    EXPECT_NE(HI_MPI_VENC_GetStream(0, &small, -1), 0) << "room for too few packets";
    ASSERT_EQ(HI_MPI_VENC_GetStream(0, &s, -1), 0);
    EXPECT_EQ(s.u32PackCount, 3u);
    EXPECT_EQ(packs[0].u32Offset, 2u);
    EXPECT_EQ(packs[0].pu8Addr[2], 'a');
    EXPECT_FALSE(readable(fd)) << "nothing else waits";
    EXPECT_NE(HI_MPI_VENC_GetStream(0, &s, -1), 0) << "release first";
    ASSERT_EQ(HI_MPI_VENC_ReleaseStream(0, &s), 0);
    // With the reception stopped, the reset that was refused earlier goes through.
    ASSERT_EQ(HI_MPI_VENC_StopRecvPic(0), 0);
    EXPECT_EQ(HI_MPI_VENC_ResetChn(0), 0);
}

TEST_F(StandinTest, CannedEncoderDeliversTheJpegInTwoOffsetPackets)
{
    // In canned mode nothing has to be pushed: starting the reception is enough to make the
    // descriptor readable and a picture available.
    standin_venc_canned(true);
    MpiVencChnAttr a{MPI_PT_JPEG, 240, 240, 115200, 1, 240, 240, 0};
    ASSERT_EQ(HI_MPI_VENC_CreateChn(0, &a), 0);
    MpiVencRecvParam r{1};
    ASSERT_EQ(HI_MPI_VENC_StartRecvPicEx(0, &r), 0);
    EXPECT_TRUE(readable(HI_MPI_VENC_GetFd(0)));
    MpiVencPack packs[2];
    MpiVencStream s{packs, 2, 0};
    ASSERT_EQ(HI_MPI_VENC_GetStream(0, &s, -1), 0);
    ASSERT_EQ(s.u32PackCount, 2u);
    std::vector<uint8_t> jpeg;
    // Joins the payloads in packet order. u32Len counts from pu8Addr and includes the skipped
    // bytes, so a packet with offset 2 and length 10 adds 8 bytes. Both offsets must be above
    // zero, so a reader that ignores them could not rebuild the picture.
    for (const auto& p : packs) {
        EXPECT_GT(p.u32Offset, 0u);
        jpeg.insert(jpeg.end(), p.pu8Addr + p.u32Offset, p.pu8Addr + p.u32Len);
    }
    EXPECT_EQ(jpeg, standin_canned_jpeg());
    // Checked before the indexes below, because size() - 2 would wrap around on an empty vector.
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG begins with the marker FF D8 and ends with FF D9.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);
    // The frame header says 240 x 240.
    bool found = false;
    // FF C0 opens the baseline frame header. Two length bytes and one precision byte follow, then
    // the height at i + 5 and the width at i + 7, both big-endian: 00 F0 is 240. The loop bound
    // keeps i + 8 inside the data.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            EXPECT_EQ(jpeg[i + 5] << 8 | jpeg[i + 6], 240);
            EXPECT_EQ(jpeg[i + 7] << 8 | jpeg[i + 8], 240);
            found = true;
            break;
        }
    EXPECT_TRUE(found);
}

// The last two arguments of standin_fail are the first call to fail, counted from 1, and how many
// fail from there on, with -1 for no end. Setting a new script starts the count again: (2, 1) over
// four calls gives ok, fail, ok, ok.
TEST_F(StandinTest, ScriptsFailTheNthCallTheNextKOrForever)
{
    const uint32_t code = MPI_ERR(MPI_ID_VO, MPI_EN_NOT_READY);
    auto results = [](int n) {
        std::vector<int32_t> out;
        MpiVoHdmiParam p{};
        for (int i = 0; i < n; ++i) out.push_back(HI_MPI_VO_GetHdmiParam(0, &p));
        return out;
    };
    const int32_t f = static_cast<int32_t>(code);
    standin_fail("HI_MPI_VO_GetHdmiParam", code, 2, 1);
    EXPECT_EQ(results(4), (std::vector<int32_t>{0, f, 0, 0}));
    standin_fail("HI_MPI_VO_GetHdmiParam", code, 1, 2);
    EXPECT_EQ(results(3), (std::vector<int32_t>{f, f, 0}));
    standin_fail("HI_MPI_VO_GetHdmiParam", code, 3, -1);
    EXPECT_EQ(results(5), (std::vector<int32_t>{0, 0, f, f, f}));
    // A script with -1 does not run out, so it has to be cleared before the function can succeed
    // again.
    standin_fail_clear();
    EXPECT_EQ(results(1), (std::vector<int32_t>{0}));
    EXPECT_EQ(standin_calls().back().ret, 0);

    // A failed call changes nothing.
    standin_fail("HI_MPI_VDEC_CreateChn", code);
    MpiVdecChnAttr a = h264();
    EXPECT_EQ(HI_MPI_VDEC_CreateChn(0, &a), f);
    EXPECT_FALSE(standin_vdec(0).bExists);
}

TEST_F(StandinTest, HookSeesTheStateAtEachCall)
{
    MpiVdecChnAttr a = h264();
    std::vector<std::string> seen;
    // The hook runs before a call takes effect: create still sees no channel and destroy still
    // sees one. Run afterwards, it would record the opposite in both cases.
    standin_on_call([&](const std::string& name) {
        seen.push_back(name + (standin_vdec(0).bExists ? ":exists" : ":none"));
    });
    HI_MPI_VDEC_CreateChn(0, &a);
    HI_MPI_VDEC_DestroyChn(0);
    // The hook holds a reference to seen, so it is removed before that vector goes away.
    standin_on_call(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"HI_MPI_VDEC_CreateChn:none", "HI_MPI_VDEC_DestroyChn:exists"}));
}

TEST_F(StandinTest, LogIsABoundedRingMirroredToARotatedFile)
{
    standin_mirror(true);
    // Running 30000 calls past the ring's limit makes it drop its oldest entries and writes enough
    // text for the mirror to rotate. Device 9 is refused, so this also shows that failed calls are
    // logged.
    const int n = static_cast<int>(STANDIN_LOG_MAX) + 30000;
    for (int i = 0; i < n; ++i) HI_MPI_VO_Enable(9);
    EXPECT_EQ(standin_calls().size(), STANDIN_LOG_MAX);
    EXPECT_EQ(standin_calls().back().name, "HI_MPI_VO_Enable");
    standin_mirror(false);
    std::ifstream cur(m_root + "/standin/calls.log");
    // The current file starts with a complete record, so the rotation must not cut a line in two.
    std::string line;
    ASSERT_TRUE(std::getline(cur, line));
    // The time stamp is the monotonic clock's, in microseconds.
    const std::string head = "HI_MPI_VO_Enable(dev=9) = 0xa00f8001 t_us=";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    timespec now{};
    // Read after the logged calls, so it is an upper bound for their stamps. Seconds times 1000000
    // plus nanoseconds / 1000 gives microseconds: 5 s and 2000 ns make 5000002.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long us = std::stoull(line.substr(head.size()));
    EXPECT_GT(us, 0u);
    EXPECT_LE(us, static_cast<unsigned long long>(now.tv_sec) * 1000000ull + now.tv_nsec / 1000);
    EXPECT_TRUE(exists("/standin/calls.log.1")) << "rotated";
    EXPECT_LE(std::filesystem::file_size(m_root + "/standin/calls.log"), static_cast<uintmax_t>(STANDIN_MIRROR_MAX));
    standin_calls_clear();
    EXPECT_TRUE(standin_calls().empty());
}

// Bringing the output up goes device, layer, channel, with the attributes set before each enable.
// Taking it down goes the other way. Enabling a device that has no attributes yet gives
// NOT_CONFIG.
TEST_F(StandinTest, OutputOrderRules)
{
    MpiVoPubAttr pub{};
    pub.enIntfType = MPI_VO_INTF_HDMI;
    pub.enIntfSync = 12;
    EXPECT_EQ(static_cast<uint32_t>(HI_MPI_VO_Enable(0)), MPI_ERR(MPI_ID_VO, MPI_EN_NOT_CONFIG));
    ASSERT_EQ(HI_MPI_VO_SetPubAttr(0, &pub), 0);
    ASSERT_EQ(HI_MPI_VO_Enable(0), 0);
    MpiVoLayerAttr layer{{0, 0, 1920, 1080}, {1920, 1080}, 60, MPI_PIXEL_YUV_SP420, 0, 0};
    ASSERT_EQ(HI_MPI_VO_SetVideoLayerAttr(0, &layer), 0);
    ASSERT_EQ(HI_MPI_VO_EnableVideoLayer(0), 0);
    // Only the width is too large, 1922 against the layer's 1920, so the width alone must cause
    // the refusal.
    MpiVoChnAttr big{0, {0, 0, 1922, 1080}, 0};
    EXPECT_NE(HI_MPI_VO_SetChnAttr(0, 0, &big), 0) << "larger than the layer";
    MpiVoChnAttr chn{0, {0, 0, 1920, 1080}, 0};
    ASSERT_EQ(HI_MPI_VO_SetChnAttr(0, 0, &chn), 0);
    ASSERT_EQ(HI_MPI_VO_EnableChn(0, 0), 0);
    EXPECT_NE(HI_MPI_VO_DisableVideoLayer(0), 0) << "a channel is on";
    EXPECT_NE(HI_MPI_VO_SetPubAttr(0, &pub), 0) << "device is on";
    ASSERT_EQ(HI_MPI_VO_DisableChn(0, 0), 0);
    ASSERT_EQ(HI_MPI_VO_DisableVideoLayer(0), 0);
    ASSERT_EQ(HI_MPI_VO_Disable(0), 0);
}

// ---- HDMI events.
std::atomic<int> g_events{0};
// The event number times ten plus the sink's connected flag: event 16 while connected gives 161,
// event 17 while unplugged gives 170.
std::atomic<int> g_lastEvent{0};
std::atomic<bool> g_onTestThread{false};
std::atomic<bool> g_handlerStarted{false};
// Not atomic: the sink event case sets it before it registers the handler, which is its only
// reader.
std::thread::id g_testThread;
// How long the handler sleeps. The globals outlive a case, so the slow case sets this back to 0
// when it ends.
std::atomic<int> g_slowMs{0};

// Runs on the event thread and reports through atomics. g_events goes up last, so a test that sees
// the new count also sees the matching g_lastEvent.
void on_event(uint32_t e, void*)
{
    g_handlerStarted = true;
    g_onTestThread = std::this_thread::get_id() == g_testThread;
    if (g_slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(g_slowMs.load()));
    MpiHdmiSinkCap cap{};
    HI_MPI_HDMI_GetSinkCapability(0, &cap);  // calls back in: no lock held
    g_lastEvent = static_cast<int>(e) * 10 + static_cast<int>(cap.bConnected);
    ++g_events;
}

// Registers on_event, which may bring an event at once if a sink is already plugged in. A failed
// ASSERT_EQ leaves only this function, and the calling test runs on, marked as failed.
void hdmi_open()
{
    ASSERT_EQ(HI_MPI_HDMI_Init(), 0);
    ASSERT_EQ(HI_MPI_HDMI_Open(0), 0);
    MpiHdmiCallback cb{on_event, nullptr};
    ASSERT_EQ(HI_MPI_HDMI_RegCallbackFunc(0, &cb), 0);
}

TEST_F(StandinTest, SinkEventsRunOnTheStandinThread)
{
    g_events = 0;
    g_slowMs = 0;
    g_testThread = std::this_thread::get_id();
    standin_sink_plug(true);  // nothing registered: no event
    hdmi_open();              // registering while connected fires 16
    // The handler runs on another thread, so the counters may be read only after the queue is
    // idle.
    standin_hdmi_wait_idle();
    EXPECT_EQ(g_events, 1);
    EXPECT_EQ(g_lastEvent, 161);
    EXPECT_FALSE(g_onTestThread);
    standin_sink_unplug();
    standin_hdmi_wait_idle();
    EXPECT_EQ(g_events, 2);
    EXPECT_EQ(g_lastEvent, 170);
    ASSERT_EQ(HI_MPI_HDMI_DeInit(), 0);
    standin_sink_plug(false);
    standin_hdmi_wait_idle();
    EXPECT_EQ(g_events, 2) << "no handler after DeInit";
}

TEST_F(StandinTest, DeInitWaitsForARunningHandler)
{
    g_events = 0;
    // The handler sleeps 200 ms and counts the event only at its end. A count of 1 right after
    // DeInit therefore means that DeInit waited for it.
    g_slowMs = 200;
    g_handlerStarted = false;
    hdmi_open();
    standin_sink_plug(true);
    // Let the handler start, then de-initialise from this thread.
    for (int i = 0; i < 2000 && !g_handlerStarted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The extra 20 ms puts the DeInit call inside the handler's 200 ms sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(HI_MPI_HDMI_DeInit(), 0);
    EXPECT_EQ(g_events, 1) << "DeInit returned while the handler ran";
    g_slowMs = 0;
}

TEST_F(StandinTest, EdidFromTheVirtualSink)
{
    auto e = standin_edid_1080p();
    ASSERT_EQ(e.size(), 256u);
    // The last byte of each 128-byte EDID block is a checksum that makes the block sum to 0 modulo
    // 256. The cast keeps the sum in eight bits: 250 + 10 = 260 becomes 4.
    for (int block = 0; block < 2; ++block) {
        uint8_t sum = 0;
        for (int i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + e[block * 128 + i]);
        EXPECT_EQ(sum, 0) << "block " << block;
    }
    EXPECT_EQ(e[0], 0x00);
    EXPECT_EQ(e[1], 0xFF);
    // Byte 126 is the number of extension blocks. One extension after the base block makes the 256
    // bytes checked above, and byte 128 is that extension's tag.
    EXPECT_EQ(e[126], 1);
    EXPECT_EQ(e[128], 0x02);

    ASSERT_EQ(HI_MPI_HDMI_Init(), 0);
    MpiHdmiEdid out{};
    EXPECT_NE(HI_MPI_HDMI_Force_GetEDID(0, &out), 0) << "no display";
    // Data, validity and length are scripted separately: 600 bytes go in, 700 is reported, and
    // byte 511 still comes from the data.
    standin_sink_set_edid(std::vector<uint8_t>(600, 0x11), false, 700);
    standin_sink_plug(true);
    ASSERT_EQ(HI_MPI_HDMI_Force_GetEDID(0, &out), 0);
    EXPECT_EQ(out.bValid, 0u);
    EXPECT_EQ(out.u32Len, 700u) << "reported as scripted";
    EXPECT_EQ(out.au8Edid[511], 0x11);
}

}  // namespace
