// The OSD thread's pass on the test clock: what is drawn and when (through a
// recording title fake), the real drawing on the framebuffer model, TMDS
// on/off with the output restart against the stand-in's call log, mute and
// pause, the restart racing a rebuild, rotation, I-frames and hot plug. Test
// thread, plus one rebuild thread in the race.
#include "support/box_fixture.h"

#include "app/Config.h"
#include "app/main_media.h"
#include "app/main_osd.h"
#include "app/main_rtspclient.h"
#include "app/main_server.h"
#include "app/main_stream.h"
#include "platform/box_clock.h"
#include "platform/box_dev.h"
#include "platform/media_standin.h"
#include "support/standin_trace.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs MAIN_Osd_Pass by hand, one loop turn of the OSD thread at a time, and checks what it draws
// and which platform calls it makes. MAIN_Osd_Begin resets the pass's memory in m_mem; a pass
// compares the global settings and state with that memory and acts on differences, so the cases
// change a global, run passes and look at the result. Titles, chip calls and sink state go through
// replaceable functions that record into g_rec or answer from it. Time is the test clock, which
// moves when something sleeps.
struct Drawn {
    uint32_t x, y, w, h, font;
    uint16_t colour;
    std::vector<std::string> lines;
};

// What the fakes saw, and what they answer.
struct Recorded {
    std::vector<Drawn> titles;
    std::vector<std::string> chip;  // "open 4", "close 4"
    uint32_t u32Hpd = 1;
    std::function<void()> onSleep;  // runs after each sleep of the pass
} g_rec;

// Copies the texts out of the title, because its line pointers belong to the caller and need not
// outlive the call.
int fake_title(int32_t, const FbTitle* t)
{
    Drawn d{t->u32X, t->u32Y, t->u32Width, t->u32Height, t->u32FontHeight, t->u16Color, {}};
    // A negative count is taken as 0; cast to size_t it would become a huge length.
    for (uint32_t i = 0; i < t->u32LineCnt; ++i)
        d.lines.emplace_back(reinterpret_cast<const char*>(t->pstLines[i].au8Text),
                             static_cast<size_t>(std::max(t->pstLines[i].s32Count, 0)));
    g_rec.titles.push_back(d);
    return 0;
}
void fake_open(uint32_t port) { g_rec.chip.push_back("open " + std::to_string(port)); }
void fake_close(uint32_t port) { g_rec.chip.push_back("close " + std::to_string(port)); }
void fake_sink(uint32_t, GsvTxSinkInfo* p)
{
    *p = GsvTxSinkInfo{};
    p->u32HpdState = g_rec.u32Hpd;
}
// Sleeps first and then runs the hook, so the hook sees the clock as it stands after the wait.
void fake_sleep(uint32_t ms)
{
    box_sleep_ms(ms);
    if (g_rec.onSleep) g_rec.onSleep();
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Goes on behind each match, so overlapping occurrences count once.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class MainOsdTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_rec = Recorded{};
        g_bRun = 1;
        g_bHaveSignal = 1;
        g_bRotateReset = 0;
        g_bgetIframe = 0;
        g_bVideoMute = 0;
        g_bVideoPause = 0;
        g_pause_wait_new_I_frame = 0;
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        MainServerAttr& m = g_stMainServerAttr;
        {
            // The start-up output is dropped here, so that the cases search only the text of their
            // own passes.
            StdoutCapture quiet;
            Config_default(&g_stConfigAttr, "00:00:00:00:00:00");
            MAIN_Media_DefConifg(&m.stMediaAttr);
            ASSERT_EQ(MAIN_Media_Start(&m.stMediaAttr), 0);
            ASSERT_EQ(MAIN_Osd_Open(0), 0);
        }
        snprintf(m.stDeviceInfo.azVersion, sizeof m.stDeviceInfo.azVersion, "1.2.3");
        snprintf(m.stNetServer.stConifg.azHostIP, sizeof m.stNetServer.stConifg.azHostIP, "169.254.1.7");
        snprintf(m.azRemoteHost, sizeof m.azRemoteHost, "169.254.1.9");
        snprintf(m.stStreamInfo.stream[0].rtspmip, sizeof m.stStreamInfo.stream[0].rtspmip, "239.1.1.1");
        m.stNetServer.stProtocolClient.bStarted = 1;
        m.stStreamTarget.bValid = 1;
        snprintf(m.stStreamTarget.azId, sizeof m.stStreamTarget.azId, "12");
        // Starts from the real functions and replaces just the I-frame request, which is recorded
        // with the ID it was asked for.
        MainStreamSeams s = MAIN_Stream_RealSeams();
        s.Protocol_client_Iframe_get = [this](ProtocolClient*, const char* id) {
            m_iframes.push_back(id);
            return 0;
        };
        MAIN_Stream_SetSeams(s);
        MAIN_Osd_SetCalls(MainOsdCalls{fake_title, fake_open, fake_close, fake_sink, fake_sleep});
        // Far from 0: nothing may count from time 0.
        box_clock_test(true, 5000000000ull);
        MAIN_Osd_Begin(&m_mem);
        // Done last, so that calls made by the start-up above are not counted in a case.
        standin_calls_clear();
    }
    void TearDown() override
    {
        // The I-frame function captured this fixture, so the real ones must be back before the
        // fixture is destroyed.
        MAIN_Osd_SetCalls(MAIN_Osd_RealCalls());
        MAIN_Stream_SetSeams(MAIN_Stream_RealSeams());
        HI_FB_Stop(0);
        FbDevInfo& d = g_stFbDevInfo[0];
        // A case may already have lost the device to a failed start, so it is closed only if still
        // open.
        if (d.bOpen) box_dev_close(d.s32Fd);
        d = FbDevInfo{0, -1, 0, 0, 0, 0, 0, 0, 0, nullptr};
        box_fb_host_reset();
        g_bHaveSignal = 0;
        g_rec = Recorded{};
        BoxRootTest::TearDown();
    }
    // One pass, then the 10 ms the thread sleeps; the output is dropped.
    std::string pass(int n = 1)
    {
        StdoutCapture out;
        for (int i = 0; i < n; ++i) {
            MAIN_Osd_Pass(&m_mem);
            box_sleep_ms(10);
        }
        return out.text();
    }
    // Passes until the test clock has moved `ms` on.
    std::string run_for(uint64_t ms)
    {
        StdoutCapture out;
        // Without waits inside a pass this makes ms / 10 passes. A pass that sleeps itself moves
        // the clock further and makes for fewer.
        const uint64_t end = box_now_ms() + ms;
        while (box_now_ms() < end) {
            MAIN_Osd_Pass(&m_mem);
            box_sleep_ms(10);
        }
        return out.text();
    }
    // State 5 is where mute and pause take effect. The ID names the source, so calling this with
    // another one counts as a new source.
    void playing(uint32_t idTx = 12)
    {
        g_stMainServerAttr.MainStreamState = 5;
        g_stConfigAttr.stManual.s32ID_TX = static_cast<int32_t>(idTx);
    }
    MainOsdMemory m_mem;
    std::vector<std::string> m_iframes;
};

// ---- Redraw ----------------------------------------------------------------------

TEST_F(MainOsdTest, RedrawDrawsTheBlocksTheSettingsAsk)
{
    // The first line pads the ID to three digits, 7 becoming 007. The block stands at the top
    // left, and the two others keep their own places whether it is drawn or not.
    const Drawn id{0, 0, 200, 64, 64, 0xFFFF, {"  ID: 007", "Name: lobby"}};
    const Drawn infoLinked{1280, 900, 230, 90, 16, 0xFFFF,
                           {"Fw: V1.2.3", "Local IP: 169.254.1.7", "Remote IP: 169.254.1.9",
                            "Multicast IP: 239.1.1.1", "Name: lobby"}};
    const Drawn infoAlone{1280, 900, 230, 90, 16, 0xFFFF,
                          {"Fw: V1.2.3", "Local IP: 169.254.1.7", "Remote IP: Unknown", "Multicast IP: Unknown",
                           "Name: lobby"}};
    const Drawn statusLinked{320, 948, 280, 40, 16, 0xFFFF, {"Waiting for video source - standby"}};
    const Drawn statusAlone{320, 948, 280, 40, 16, 0xFFFF, {"Trying to find the encoder..."}};
    struct Case {
        const char* name;
        uint32_t osd, idle, info, link;
        bool shown;  // the layer is shown afterwards
        std::vector<Drawn> drawn;
    } cases[] = {
        {"osd 0 playing", 0, 0, 1, 2, false, {}},
        {"osd 0 idle, info off", 0, 1, 0, 0, false, {}},
        {"osd 0 idle, searching", 0, 1, 1, 0, true, {infoAlone, statusAlone}},
        {"osd 0 idle, linked", 0, 1, 1, 2, true, {infoLinked, statusLinked}},
        {"osd 1 playing", 1, 0, 1, 2, true, {id}},
        {"osd 1 idle, info off", 1, 1, 0, 2, true, {id}},
        {"osd 1 idle, searching", 1, 1, 1, 0, true, {id, infoAlone, statusAlone}},
        {"osd 2 idle, linked", 2, 1, 1, 2, true, {id, infoLinked, statusLinked}},
        {"osd 2 playing", 2, 0, 0, 2, true, {id}},
        {"osd 3 counts as 1", 3, 0, 0, 2, true, {id}},
    };
    // One row for each combination of interest: the ID depends on the OSD mode alone, while the
    // info and status blocks need both the idle picture and the info setting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualAttr& a = g_stConfigAttr.stManual;
        a.u32OsdMode = c.osd;
        a.u32InfoOsdMode = c.info;
        a.s32ID_RX = 7;
        snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "lobby");
        g_stMainServerAttr.u32IdleShown = c.idle;
        g_stMainServerAttr.u32LinkStatus = c.link;
        // Forgets what the previous row drew, so the next pass counts as a change even where two
        // rows share values.
        MAIN_Osd_Begin(&m_mem);
        g_rec.titles.clear();
        const std::string out = pass();
        EXPECT_TRUE(has(out, "osd change")) << out;
        EXPECT_FALSE(has(out, "failed with")) << out;  // hiding a layer never started included
        ASSERT_EQ(g_rec.titles.size(), c.drawn.size());
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            const Drawn& g = g_rec.titles[i];
            const Drawn& w = c.drawn[i];
            // Compared as one vector, so a failure prints position, size and font together.
            EXPECT_EQ(std::vector<uint32_t>({g.x, g.y, g.w, g.h, g.font}),
                      std::vector<uint32_t>({w.x, w.y, w.w, w.h, w.font}))
                << i;
            EXPECT_EQ(g.colour, w.colour) << i;
            EXPECT_EQ(g.lines, w.lines) << i;
        }
        // With nothing to draw the layer is hidden, not left on screen empty.
        EXPECT_EQ(box_fb_host_view().bShown, c.shown);
    }
}

TEST_F(MainOsdTest, OsdMode2ShowsTheIdFor90SecondsAfterTheChange)
{
    g_stConfigAttr.stManual.u32OsdMode = 2;
    pass();
    ASSERT_EQ(g_rec.titles.size(), 1u);
    EXPECT_EQ(g_rec.titles[0].lines[0], "  ID: 000");

    // An alias change at 30 s: redrawn with the ID still shown.
    g_rec.titles.clear();
    // Ends at +30010 ms, since the first pass already took 10 ms.
    run_for(30000);
    EXPECT_TRUE(g_rec.titles.empty());
    snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "hall");
    pass();
    ASSERT_EQ(g_rec.titles.size(), 1u);
    EXPECT_EQ(g_rec.titles[0].lines[1], "Name: hall");

    // 90 s after the mode change the layer is drawn anew without it, once.
    g_rec.titles.clear();
    // The alias pass ran at +30020 ms: passes up to +89980 keep the ID.
    EXPECT_EQ(count_of(run_for(59970), "s32W "), 0u);
    // These passes run at +89990, +90000, +90010 and +90020, so the 90 s limit falls among them
    // and must cause a single redraw. It counts from the mode change and was not restarted by the
    // alias.
    EXPECT_EQ(count_of(run_for(40), "s32W "), 1u);
    EXPECT_TRUE(g_rec.titles.empty());
    // The layer stays on although no title is left in it.
    EXPECT_TRUE(box_fb_host_view().bShown);
    EXPECT_EQ(count_of(run_for(200000), "s32W "), 0u);
}

TEST_F(MainOsdTest, LeavingOsdMode2KeepsTheIdOfTheNewMode)
{
    g_stConfigAttr.stManual.u32OsdMode = 2;
    pass();
    // Leaves mode 2 well inside its 90 s, so the limit is still pending when mode 1 takes over.
    run_for(10000);
    g_stConfigAttr.stManual.u32OsdMode = 1;
    g_rec.titles.clear();
    pass();
    ASSERT_EQ(g_rec.titles.size(), 1u);
    // 90 s after the change to 2: osdmode 1 still shows the ID.
    EXPECT_EQ(count_of(run_for(100000), "s32W "), 0u);
    // Still the one title of the mode change: the old limit neither removed the ID nor drew it
    // again.
    EXPECT_EQ(g_rec.titles.size(), 1u);
}

TEST_F(MainOsdTest, IdBlockSizeFollowsTheOutputWidth)
{
    g_stConfigAttr.stManual.u32OsdMode = 1;
    struct Case {
        uint32_t timing, w, h;
    } cases[] = {{12, 200, 64}, {17, 200, 64}, {13, 100, 34}, {16, 100, 34}};
    for (const Case& c : cases) {
        // Each row changes the output timing, and that alone must make the pass redraw; no setting
        // of the OSD is touched.
        g_stMainServerAttr.stMediaAttr.stVoAttr.enIntfSync = c.timing;
        g_rec.titles.clear();
        const std::string out = pass();
        EXPECT_TRUE(has(out, "osd intf sync change " + std::to_string(c.timing))) << out;
        ASSERT_EQ(g_rec.titles.size(), 1u) << c.timing;
        EXPECT_EQ(g_rec.titles[0].w, c.w) << c.timing;
        EXPECT_EQ(g_rec.titles[0].h, c.h) << c.timing;
    }
}

TEST_F(MainOsdTest, APassWithoutChangeDrawsNothing)
{
    g_stConfigAttr.stManual.u32OsdMode = 1;
    g_stConfigAttr.stManual.u32InfoOsdMode = 1;
    g_stMainServerAttr.u32IdleShown = 1;
    pass();
    g_rec.titles.clear();
    // 100 passes are one second on the test clock.
    const std::string out = pass(100);
    EXPECT_TRUE(g_rec.titles.empty());
    // The layer is neither restarted nor hidden.
    EXPECT_FALSE(has(out, "s32W ")) << out;
    EXPECT_FALSE(has(out, "osd change")) << out;

    // Each watched value redraws once.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"link", [] { g_stMainServerAttr.u32LinkStatus = 2; }},
        {"local", [] { snprintf(g_stMainServerAttr.stNetServer.stConifg.azMask, 32, "255.255.0.0"); }},
        {"remote", [] { snprintf(g_stMainServerAttr.azRemoteHost, 32, "169.254.1.10"); }},
        {"colour", [] { g_stConfigAttr.stManual.u32OsdFgColor = 3; }},
        {"id", [] { g_stConfigAttr.stManual.s32ID_RX = 9; }},
    };
    // The first pass after a change must redraw and the next ten must not, which shows that the
    // new value was remembered.
    for (const auto& [name, change] : changes) {
        change();
        EXPECT_TRUE(has(pass(), "osd change")) << name;
        EXPECT_FALSE(has(pass(10), "osd change")) << name;
    }
    // Without the idle picture, the network block's values do not count.
    g_stMainServerAttr.u32IdleShown = 0;
    // Takes up the redraw caused by switching the idle picture off, so that the next pass is
    // judged on the network values alone.
    pass();
    g_stMainServerAttr.u32LinkStatus = 0;
    snprintf(g_stMainServerAttr.stNetServer.stConifg.azHostIP, 32, "10.0.0.1");
    EXPECT_FALSE(has(pass(), "osd change"));
}

TEST_F(MainOsdTest, AFailedLayerStartIsOpenedAgainAtTheNextShow)
{
    g_stConfigAttr.stManual.u32OsdMode = 1;
    // The ioctl goes on failing until it is switched back below, so the layer cannot be started in
    // this pass.
    box_fb_host_fail(FBIOPUT_VSCREENINFO, true);
    std::string out = pass();
    EXPECT_TRUE(has(out, "HI_FB_Start failed with")) << out;
    EXPECT_TRUE(g_rec.titles.empty());
    EXPECT_EQ(g_stFbDevInfo[0].bOpen, 0);  // the failed start closed the device
    // One passing failure does not end the OSD: the next redraw shows it.
    box_fb_host_fail(FBIOPUT_VSCREENINFO, false);
    // A pass without a change draws nothing, so the ID is changed to bring about the next show.
    g_stConfigAttr.stManual.s32ID_RX = 9;
    out = pass();
    EXPECT_FALSE(has(out, "failed")) << out;
    ASSERT_EQ(g_rec.titles.size(), 1u);
    EXPECT_EQ(g_rec.titles[0].lines[0], "  ID: 009");
    EXPECT_TRUE(box_fb_host_view().bShown);
}

// ---- Pixels, with the real fb module -----------------------------------------------

class MainOsdPixelTest : public MainOsdTest {
protected:
    void SetUp() override
    {
        // Read before the directory is changed, for TearDown to return to.
        ASSERT_NE(getcwd(m_cwd, sizeof m_cwd), nullptr);
        // The box opens its font from the working directory.
        ASSERT_EQ(chdir(BOX_BINARY_DIR), 0);
        MainOsdTest::SetUp();
        // Set after the base set-up, which installs the recording title function; here the titles
        // are really drawn.
        MAIN_Osd_SetCalls(MainOsdCalls{HI_FB_SetTitle, fake_open, fake_close, fake_sink, fake_sleep});
    }
    void TearDown() override
    {
        // The base class cleans up first and the directory goes back last, the reverse of SetUp.
        MainOsdTest::TearDown();
        EXPECT_EQ(chdir(m_cwd), 0);
    }
    char m_cwd[PATH_MAX];
};

TEST_F(MainOsdPixelTest, ALongAliasIsCutAtTheLineAndStaysInsideTheLayer)
{
    // 640x480 over memory of exactly its size: AddressSanitizer sees any
    // write outside.
    g_stMainServerAttr.stMediaAttr.stVoAttr.enIntfSync = 15;
    // One screen takes 640 x 480 x 2 = 614400 bytes with 16-bit pixels, and the memory is twice
    // that.
    box_fb_host_memory(640 * 480 * 2 * 2);
    // 127 letters and the terminator fill 128 bytes. memset writes no terminator, so it is set by
    // hand.
    memset(g_stConfigAttr.azAlias, 'W', 127);
    g_stConfigAttr.azAlias[127] = '\0';
    g_stConfigAttr.stManual.u32OsdMode = 1;
    g_stConfigAttr.stManual.u32InfoOsdMode = 1;
    g_stMainServerAttr.u32IdleShown = 1;

    // The title as drawn: "Name: " and the alias cut at 128 codes.
    MainOsdCalls c{[](int32_t dev, const FbTitle* t) {
                       // Records the title and then passes it on, so that both the text and the
                       // pixels can be checked.
                       fake_title(dev, t);
                       return HI_FB_SetTitle(dev, t);
                   },
                   fake_open, fake_close, fake_sink, fake_sleep};
    MAIN_Osd_SetCalls(c);
    pass();
    ASSERT_EQ(g_rec.titles.size(), 3u);
    // 6 characters of label and 122 of alias make 128.
    const std::string cut = "Name: " + std::string(122, 'W');
    EXPECT_EQ(g_rec.titles[0].lines[1], cut);
    EXPECT_EQ(g_rec.titles[1].lines[4], cut);
    std::vector<uint16_t> px;
    const BoxFbHostView v = box_fb_host_view(&px);
    EXPECT_TRUE(v.bShown);
    ASSERT_EQ(px.size(), 640u * 480u);
    // The name line's glyphs run to the right edge of the layer.
    size_t lit = 0;
    // The block itself is at most 200 wide, so white pixels in the last 40 columns show that the
    // text is not clipped to the block but runs on to the layer's edge.
    for (uint32_t x = 600; x < 640; ++x)
        for (uint32_t y = 64 * 2; y < 64 * 3; ++y) lit += px[y * 640 + x] == 0xFFFF;
    EXPECT_GT(lit, 0u);
}

TEST_F(MainOsdPixelTest, TextColourComesFromTheTableAndOutOfRangeIsTheFirst)
{
    g_stConfigAttr.stManual.u32OsdMode = 1;
    g_stMainServerAttr.stMediaAttr.stVoAttr.enIntfSync = 15;
    struct Case {
        int32_t setting;
        uint16_t colour;
    } cases[] = {{-3, 0xFFFF}, {0, 0xFFFF}, {14, 0xC010}, {15, 0xFFFF}, {20, 0xFFFF}, {3, 0xFC00}};
    // Neighbouring rows have different settings, so each pass sees a change and redraws.
    for (const Case& c : cases) {
        // The setting is unsigned: -3 is stored as 4294967293 and must still end at the first
        // colour instead of reading outside the table.
        g_stConfigAttr.stManual.u32OsdFgColor = static_cast<uint32_t>(c.setting);
        pass();
        std::vector<uint16_t> px;
        box_fb_host_view(&px);
        // Counts every colour in the top left 200 x 64 pixels, where the ID is drawn.
        std::map<uint16_t, size_t> seen;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 200; ++x) ++seen[px[y * 640 + x]];
        EXPECT_GT(seen[c.colour], 100u) << c.setting;
        // Compared before seen[0] is read, because operator[] adds a missing key and would change
        // the size.
        EXPECT_EQ(seen.size(), 2u) << c.setting;  // the text and the background
        EXPECT_GT(seen[0], 0u) << c.setting;
    }
}

// ---- Output on/off -------------------------------------------------------------------

TEST_F(MainOsdTest, NoSignalClosesTheOutputAfterTheTimeOut)
{
    // The time-out is in minutes: 5 gives 300000 ms.
    g_stConfigAttr.stMisc.u32SignalTimeout = 5;
    g_bHaveSignal = 0;
    // The clock is far from 0: nothing at the start.
    pass();
    EXPECT_TRUE(g_rec.chip.empty());
    // The first pass took 10 ms, so this ends at exactly +299000, one second short of the limit.
    run_for(299000 - 10);
    EXPECT_TRUE(g_rec.chip.empty());
    // Passes from +299000 to +300090, across the limit at +300000.
    const std::string out = run_for(1100);
    EXPECT_EQ(g_rec.chip, std::vector<std::string>{"close 4"});
    EXPECT_TRUE(has(out, "3. signalopen 1 videooutput 1")) << out;
    run_for(60000);
    // Another minute without signal must not close the output again.
    EXPECT_EQ(g_rec.chip.size(), 1u);
    EXPECT_EQ(m_mem.bOutputOpen, 0u);

    // The signal returns: reopened through the video-output branch with the
    // full restart.
    g_bHaveSignal = 1;
    standin_calls_clear();
    const std::string back = pass();
    EXPECT_EQ(g_rec.chip, (std::vector<std::string>{"close 4", "open 4"}));
    EXPECT_TRUE(has(back, "1. signalopen 0 videooutput 1")) << back;
    // Output off, cleared, on, off and on again, then the HDMI parameters, two group resets and
    // one decoder reset. The letters check this order, not just the counts.
    EXPECT_EQ(standin_trace({{"HI_MPI_VO_Disable", 'S'},
                     {"HI_MPI_VO_ClearChnBuffer", 'C'},
                     {"HI_MPI_VO_Enable", 'E'},
                     {"HI_MPI_VO_SetHdmiParam", 'P'},
                     {"HI_MPI_VPSS_ResetGrp", 'R'},
                     {"HI_MPI_VDEC_ResetChn", 'D'}}),
              "SCESEPRRD");
    EXPECT_EQ(m_mem.bOutputOpen, 1u);
}

TEST_F(MainOsdTest, AHugeTimeOutDoesNotWrapToAShortOne)
{
    // 71583 x 60000 is 4294980000, which is 12704 more than 2^32. In 32 bits the limit would be
    // under 13 s, and the 61 s below would close the output.
    g_stConfigAttr.stMisc.u32SignalTimeout = 71583;  // x 60000 passes 2^32
    g_bHaveSignal = 0;
    run_for(61000);
    EXPECT_TRUE(g_rec.chip.empty());
}

TEST_F(MainOsdTest, VideoOutputOffClosesOnce)
{
    g_stConfigAttr.stManual.u32VideoOutput = 0;
    // The setting stays at 0 for 50 passes, but only the change to it may close the output.
    const std::string out = pass(50);
    EXPECT_EQ(g_rec.chip, std::vector<std::string>{"close 4"});
    EXPECT_TRUE(has(out, "2. signalopen 1 videooutput 0")) << out;
    g_stConfigAttr.stManual.u32VideoOutput = 1;
    pass(5);
    EXPECT_EQ(g_rec.chip, (std::vector<std::string>{"close 4", "open 4"}));
}

// ---- Mute and pause ----------------------------------------------------------------

TEST_F(MainOsdTest, MuteAndPauseApplyInState5)
{
    // Calls that are not listed here leave no letter in the trace.
    const std::map<std::string, char> letters = {{"HI_MPI_VDEC_StopRecvStream", 's'},
                                                 {"HI_MPI_VDEC_StartRecvStream", 'r'},
                                                 {"HI_MPI_VPSS_ResetGrp", 'g'},
                                                 {"HI_MPI_VDEC_ResetChn", 'd'},
                                                 {"HI_MPI_VO_ClearChnBuffer", 'c'},
                                                 {"HI_MPI_VO_PauseChn", 'P'},
                                                 {"HI_MPI_VO_ResumeChn", 'R'}};
    playing();
    pass();  // the new source, nothing configured

    // Mute on: reception stopped, groups and decoder reset, 200 ms, output cleared.
    g_stConfigAttr.stManual.bVideoMute = 1;
    standin_calls_clear();
    uint64_t t0 = box_now_ms();
    {
        StdoutCapture out;
        // Called without the helper, whose 10 ms sleep would be added to the time measured below.
        MAIN_Osd_Pass(&m_mem);
    }
    // Reception stops (s), two groups are reset (gg), the decoder reset brings its own stop, reset
    // and start (sdr), and clearing the output (c) comes last so that no earlier picture remains.
    EXPECT_EQ(standin_trace(letters), "sggsdrc");
    EXPECT_EQ(box_now_ms() - t0, 200u);
    EXPECT_EQ(g_bVideoMute, 1);

    // Mute off: reception again, waiting for a parameter set.
    g_stConfigAttr.stManual.bVideoMute = 0;
    // Put to 0 so that the 1 found below can come only from this pass.
    g_stMainServerAttr.u32WaitParamSet = 0;
    standin_calls_clear();
    pass();
    EXPECT_EQ(standin_trace(letters), "r");
    EXPECT_EQ(g_bVideoMute, 0);
    EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 1u);
    EXPECT_FALSE(has(pass(20), "bVideoMute="));

    // Pause on, the video running for a while: paused at once.
    g_stConfigAttr.stManual.bVideoPause = 1;
    standin_calls_clear();
    pass();
    EXPECT_EQ(standin_trace(letters), "P");
    EXPECT_EQ(g_bVideoPause, 1);
    // The video had been running, so the pause never went through the wait for an I-frame.
    EXPECT_EQ(g_pause_wait_new_I_frame, 0);

    // Pause off: resume, I-frame request, parameter set awaited.
    g_stConfigAttr.stManual.bVideoPause = 0;
    g_stMainServerAttr.u32WaitParamSet = 0;
    m_iframes.clear();
    standin_calls_clear();
    // After a pause the decoder cannot simply go on in mid-stream, hence the I-frame request along
    // with the resume.
    pass();
    EXPECT_EQ(standin_trace(letters), "R");
    EXPECT_EQ(m_iframes, std::vector<std::string>{"12"});
    EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 1u);
    EXPECT_EQ(g_bVideoPause, 0);
}

TEST_F(MainOsdTest, APauseOnFreshVideoWaitsForAnIFrameAtMost3Seconds)
{
    struct Case {
        const char* name;
        int64_t iframeAfterMs;  // -1: never
        uint64_t pausedAfterMs;
    } cases[] = {{"I-frame after 500 ms", 500, 500 + 110}, {"no I-frame", -1, 3000 + 110}};
    // In both rows the output is paused 110 ms after the wait is over: at 610 ms when the I-frame
    // comes at 500 ms, at 3110 ms when the 3000 ms limit ends it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the source, so that the second row starts on fresh video again.
        MAIN_Osd_Begin(&m_mem);
        g_stConfigAttr.stManual.bVideoPause = 1;
        playing();  // the first pass in state 5 is a new source
        const uint64_t t0 = box_now_ms();
        // The video callback takes the I-frame.
        g_rec.onSleep = [&] {
            // Moves the wait from 1 to 2 only once the pass has set 1, as a frame arriving before
            // the request would not count.
            if (c.iframeAfterMs >= 0 && g_pause_wait_new_I_frame == 1 &&
                box_now_ms() - t0 >= static_cast<uint64_t>(c.iframeAfterMs))
                g_pause_wait_new_I_frame = 2;
        };
        uint64_t pausedAt = 0;
        standin_on_call([&](const std::string& name) {
            // Taken at the call itself, since pass() returns another 10 ms later.
            if (name == "HI_MPI_VO_PauseChn") pausedAt = box_now_ms();
        });
        m_iframes.clear();
        const std::string out = pass();
        // Both hooks refer to variables of this loop turn and must be gone before it ends.
        standin_on_call(nullptr);
        g_rec.onSleep = nullptr;
        // If the output was never paused, pausedAt is 0 and the unsigned difference becomes a huge
        // number, which fails here.
        EXPECT_EQ(pausedAt - t0, c.pausedAfterMs) << out;
        EXPECT_EQ(m_iframes, std::vector<std::string>{"12"});
        EXPECT_EQ(has(out, "know get I frame"), c.iframeAfterMs >= 0) << out;
        EXPECT_EQ(g_bVideoPause, 1);
        EXPECT_EQ(g_pause_wait_new_I_frame, 0);
    }
}

TEST_F(MainOsdTest, ANewSourceReArmsMuteAndPause)
{
    playing(12);
    g_stConfigAttr.stManual.bVideoMute = 1;
    // A mute stops reception, and again inside the decoder reset.
    pass();
    EXPECT_EQ(standin_count("HI_MPI_VDEC_StopRecvStream"), 2);
    pass(5);
    EXPECT_EQ(standin_count("HI_MPI_VDEC_StopRecvStream"), 2);
    // Another source: the mute is applied again on it.
    g_stConfigAttr.stManual.s32ID_TX = 13;
    const std::string out = pass();
    EXPECT_TRUE(has(out, "TX ID Change and MAIN_STATE_LOOP")) << out;
    EXPECT_TRUE(has(out, "deal mute,2")) << out;
    // The calls are not cleared in between, so this is two from the first mute and two from the
    // second.
    EXPECT_EQ(standin_count("HI_MPI_VDEC_StopRecvStream"), 4);

    // Lifted while another source was chosen: "deal mute,3" lifts it.
    g_stMainServerAttr.MainStreamState = 2;
    g_stConfigAttr.stManual.bVideoMute = 0;
    standin_calls_clear();
    EXPECT_FALSE(has(pass(5), "bVideoMute="));
    EXPECT_EQ(standin_count("HI_MPI_VDEC_StartRecvStream"), 0);  // nothing outside state 5
    g_stMainServerAttr.MainStreamState = 5;
    EXPECT_TRUE(has(pass(), "deal mute,3"));
    EXPECT_EQ(standin_count("HI_MPI_VDEC_StartRecvStream"), 1);
    EXPECT_EQ(g_bVideoMute, 0);

    // A pause re-armed: g_bVideoPause cleared, then paused again.
    g_stConfigAttr.stManual.bVideoPause = 1;
    pass();
    // Counted from the clearing above, so this is the first pause and the one after the new ID
    // makes two.
    EXPECT_EQ(standin_count("HI_MPI_VO_PauseChn"), 1);
    g_stConfigAttr.stManual.s32ID_TX = 14;
    const std::string again = pass();
    EXPECT_TRUE(has(again, "deal pause,2")) << again;
    EXPECT_EQ(standin_count("HI_MPI_VO_PauseChn"), 2);
}

// ---- Concurrency --------------------------------------------------------------------

TEST_F(MainOsdTest, OutputRestartAndRebuildNeverInterleave)
{
    // Real sleeps, so the two threads really overlap.
    box_clock_test(false);
    MAIN_Osd_SetCalls(MainOsdCalls{fake_title, fake_open, fake_close, fake_sink, box_sleep_ms});
    std::atomic<bool> done{false};
    StdoutCapture quiet;
    std::thread rebuild([&] {
        // Alternates between two timings, so that each rebuild asks for another one than the last.
        for (int i = 0; i < 20; ++i) MAIN_Media_VO_Rebuild(&g_stMainServerAttr.stMediaAttr, i % 2 ? 12 : 8);
        done = true;
    });
    while (!done) {
        // Off and on again in two passes: the reopening is what runs the full restart, over and
        // over until the other thread is finished.
        g_stConfigAttr.stManual.u32VideoOutput = 0;
        MAIN_Osd_Pass(&m_mem);
        g_stConfigAttr.stManual.u32VideoOutput = 1;
        MAIN_Osd_Pass(&m_mem);
    }
    rebuild.join();
    // The rebuild: destroy the idle decoder, stop, clear, start, stop, start,
    // CSC, decoder clear. The restart: stop, clear, start, stop, start, CSC,
    // two group resets, decoder clear. Each whole.
    const std::string t = standin_trace({{"HI_MPI_VDEC_DestroyChn", 'X'},
                                 {"HI_MPI_VO_Disable", 'S'},
                                 {"HI_MPI_VO_ClearChnBuffer", 'C'},
                                 {"HI_MPI_VO_Enable", 'E'},
                                 {"HI_MPI_VO_SetHdmiParam", 'P'},
                                 {"HI_MPI_VPSS_ResetGrp", 'R'},
                                 {"HI_MPI_VDEC_ResetChn", 'D'}});
    size_t rebuilds = 0, restarts = 0;
    // Reads the trace as a chain of whole blocks. A rebuild begins with X and a restart with S, so
    // the two cannot be mistaken for each other, and a block broken up by the other thread matches
    // neither.
    for (size_t at = 0; at < t.size();) {
        if (t.compare(at, 8, "XSCESEPD") == 0) {
            ++rebuilds;
            at += 8;
        } else if (t.compare(at, 9, "SCESEPRRD") == 0) {
            ++restarts;
            at += 9;
        } else {
            ADD_FAILURE() << "interleaved at " << at << ": " << t;
            // No block matched, so the position would not move on and the loop would never end.
            break;
        }
    }
    EXPECT_EQ(rebuilds, 20u);
    // Without a single restart in the trace the case would pass without having tested anything.
    EXPECT_GT(restarts, 0u);
}

// ---- Small steps -------------------------------------------------------------------

TEST_F(MainOsdTest, RotationIsSetOncePerChangeAndAgainAfterAReset)
{
    g_stConfigAttr.stManual.u32RotateMode = 2;
    pass(5);
    // Rotation is set channel by channel, so one change makes this many calls, however many passes
    // follow.
    const int chns = g_stMainServerAttr.stMediaAttr.s32VpssChnCnt;
    EXPECT_EQ(standin_count("HI_MPI_VDEC_SetRotate"), chns);
    // Tells the pass that the rotation was lost. It has to be set again although the setting is
    // unchanged, and the flag is cleared once that is done.
    g_bRotateReset = 1;
    const std::string out = pass(5);
    EXPECT_TRUE(has(out, "Rotate is Reseted,need to set back")) << out;
    EXPECT_EQ(standin_count("HI_MPI_VDEC_SetRotate"), 2 * chns);
    EXPECT_EQ(g_bRotateReset, 0);
    // A value the platform refuses is not retried every pass.
    g_stConfigAttr.stManual.u32RotateMode = 9;
    pass(5);
    EXPECT_EQ(standin_count("HI_MPI_VDEC_SetRotate"), 3 * chns);
    // The refused 9 is remembered like an accepted value, which is what keeps the following passes
    // quiet.
    EXPECT_EQ(m_mem.s32Rotate, 9);
}

TEST_F(MainOsdTest, IFrameRequestsAndHotPlug)
{
    // One raised flag gives one request: the pass clears it, and the four passes after it ask for
    // nothing.
    g_bgetIframe = 1;
    pass(5);
    EXPECT_EQ(m_iframes, std::vector<std::string>{"12"});
    EXPECT_EQ(g_bgetIframe, 0);

    // Starts out wrong on purpose, as the sink reports a plugged display; one pass has to correct
    // it.
    g_bConnected = 0;
    pass();
    EXPECT_EQ(g_bConnected, 1);
    g_rec.u32Hpd = 0;
    pass();
    EXPECT_EQ(g_bConnected, 0);
    EXPECT_EQ(MAIN_GetHdmiStatus(), 0);
    g_rec.u32Hpd = 1;
    pass();
    EXPECT_EQ(MAIN_GetHdmiStatus(), 1);
}

TEST_F(MainOsdTest, HdcpRequestAndAnswerParse)
{
    uint8_t req[18];
    MAIN_Osd_HdcpRequest(req);
    // The letters P, V and T are 0x50, 0x56 and 0x54, the same values that begin an accepted
    // answer.
    const uint8_t want[18] = {'P', 'V', 'T', 0xD5, 0xF2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC1};
    EXPECT_EQ(0, memcmp(req, want, 18));

    uint8_t got[18];
    // The text before the bracket is skipped, and values of one digit are taken as well as those
    // of two.
    EXPECT_EQ(MAIN_Osd_ParseHex18("HTTP/1.1 200 OK\r\n\r\nhex(50,56,54,d5,f2,1,3,0,0,0,0,0,0,0,0,0,0,0)", got), 0);
    EXPECT_EQ(got[5], 1);
    EXPECT_EQ(got[6], 3);
    // In order: 17 values, one too large for a byte, 19 values, a list that breaks off, no text,
    // and a minus sign, which library parsers such as strtoul accept and so has to be refused
    // separately.
    for (const char* bad : {"hex(50,56,54,d5,f2,1,3,0,0,0,0,0,0,0,0,0,0)", "hex(50,56,54,d5,f2,1ff,3,0,0,0,0,0,0,0,0,0,0,0)",
                            "hex(50,56,54,d5,f2,1,3,0,0,0,0,0,0,0,0,0,0,0,0)", "hex(50,56", "", "hex(-1,56,54,d5,f2,1,3,0,0,0,0,0,0,0,0,0,0,0)"})
        EXPECT_EQ(MAIN_Osd_ParseHex18(bad, got), -1) << bad;
}

}  // namespace
