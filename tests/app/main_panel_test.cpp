// The front panel's handlers on a fresh box: the key menu walked event by
// event, the source wraps within the permission, the guards, the display
// handler on the test clock, and the IR remote; the frames are read back as
// text from what went to the board link. Test thread (the handlers are
// called directly, as their threads would).
#include "support/board_link.h"
#include "support/box_fixture.h"
#include "support/lcd_frames.h"

#include "app/Config.h"
#include "app/main_media.h"
#include "app/main_net.h"
#include "app/main_panel.h"
#include "app/main_server.h"
#include "modules/hisi_IR.h"
#include "modules/key.h"
#include "modules/lcd.h"
#include "modules/led.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_dev.h"
#include "platform/box_mem.h"
#include "platform/le_codec.h"
#include "platform/media_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs each text through lcd_shown, so that an expected list has the same form as what
// board->frames() reads back and the two can be compared directly.
std::vector<std::string> shown(std::initializer_list<const char*> texts)
{
    std::vector<std::string> out;
    for (const char* t : texts) out.push_back(lcd_shown(t));
    return out;
}

// Event and value now posted for the display handler. Both start at -1, so a read that stored
// nothing would show up as {-1, -1} and match no expected pair.
std::pair<int, int> posted()
{
    int e = -1, v = -1;
    Lcd_Get_value(&e, &v);
    return {e, v};
}

// Every test starts at home: display event 1, the menu in its INIT state, default configuration,
// media started and nothing waiting to be saved. The tests call the handlers through key(), lcd()
// and sequence(), then look at sent(), posted() and saved().
class MainPanelTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_bRun = 1;
        g_bReset = 0;
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        MainServerAttr& m = g_stMainServerAttr;
        {
            // Keeps what the start-up code prints out of the test log; the capture ends with this
            // block.
            StdoutCapture quiet;
            ASSERT_EQ(MAIN_CONFIG_Init(), 0);
            ASSERT_EQ(MAIN_CONFIG_Recv(&g_stConfigAttr), 0);
            ASSERT_EQ(MAIN_Netserver_DefConifg(&m.stNetServer), 0);
            MAIN_Media_DefConifg(&m.stMediaAttr);
            ASSERT_EQ(MAIN_Media_Start(&m.stMediaAttr), 0);
        }
        // The panel's state lives in globals that outlast a test, so whatever the previous test
        // left (a menu half walked, a blanked display) has to be put back by hand.
        g_enKeyState = MAIN_KEY_SET_STATE_INIT;
        g_stKeyMenu.bBusy = 0;
        g_button_press_flag = 0;
        g_lcd_showing_flag = 0;
        g_lcd_off_flag = 0;
        g_bSet_scale = 0;
        MAIN_LcdShow_Reset();
        Lcd_Set_value(1, 0);
        // With the test clock, tests can step through 90 seconds with box_sleep_ms and compare
        // durations exactly instead of within a tolerance.
        box_clock_test(true, 7000000);
        board = std::make_unique<BoardLink>();
        ASSERT_TRUE(board->ok());
        // Writes out whatever the start-up left to save and forgets the media calls it made;
        // otherwise the first saved() or standin_count() of a test would report the set-up's work.
        MAIN_CONFIG_Flush();
        standin_calls_clear();
    }
    void TearDown() override
    {
        // The threads stop before the board link and the configuration go away, because their
        // handlers use both. The stops run after every test, including those that started no
        // thread.
        MAIN_HISI_IR_stop();
        MAIN_KeyScan_stop();
        MAIN_KeyUpDownScan_stop();
        MAIN_LcdShow_stop();
        board.reset();
        MAIN_CONFIG_deInit();
        Config_deinit();
        g_bReset = 0;
        BoxRootTest::TearDown();
    }
    // Hands one event to the key handler and returns what it printed, which is how the guard tests
    // tell one refusal from another.
    std::string key(int event)
    {
        StdoutCapture out;
        MAIN_KeyUpDownScan_Proc(event);
        return out.text();
    }
    // One call of the display handler with what is posted; an event it
    // changes is written back, as the display thread does.
    std::string lcd()
    {
        StdoutCapture out;
        // The handler's reset output is needed for the call only; no test looks at it.
        int e, v, reset = 0;
        Lcd_Get_value(&e, &v);
        const int before = e;
        MAIN_LcdShow_Proc(&e, v, &reset);
        if (e != before) Lcd_Set_value(e, v);
        return out.text();
    }
    // True if a configuration change was waiting. The flush also writes it, so each call answers
    // only for the time since the previous one, and the file is up to date afterwards.
    bool saved() { return MAIN_CONFIG_Flush() == 1; }
    // The texts sent to the display since the last call, read back.
    std::vector<std::string> sent() { return board->frames(); }
    // Runs the handler on event `e` until it goes home; each text with the
    // time it stayed on.
    std::vector<std::pair<std::string, uint64_t>> sequence(int e, int v)
    {
        Lcd_Set_value(e, v);
        std::vector<std::pair<std::string, uint64_t>> out;
        StdoutCapture quiet;
        // The bound of 20 calls ends the test with a wrong list rather than a hang if the handler
        // never goes back to event 1.
        for (int i = 0; i < 20; ++i) {
            int ev, val, reset = 0;
            Lcd_Get_value(&ev, &val);
            // Leaves before the handler runs on event 1, so the home text that follows a sequence
            // is not part of the result.
            if (ev == 1) break;
            // The handler does its waiting inside the call, so the clock's advance across one call
            // is the time its text stayed on.
            const uint64_t t0 = box_now_ms();
            MAIN_LcdShow_Proc(&ev, val, &reset);
            Lcd_Set_value(ev, val);
            for (const std::string& s : sent()) out.emplace_back(s, box_now_ms() - t0);
        }
        return out;
    }

    std::unique_ptr<BoardLink> board;
};

// ---- Menu ------------------------------------------------------------------------

TEST_F(MainPanelTest, BothKeysLongWalkTheMenuAndSaveOnTheWayOut)
{
    // Starting values for the walk. The receiver ID of 0 is shown as 000 in the view, but the edit
    // begins at 1; the 6 and the 5 are what S06 and H05 show.
    ManualAttr& a = g_stConfigAttr.stManual;
    a.s32ID_RX = 0;
    g_stConfigAttr.stOutAttr.u32Videoformat = 6;
    g_stConfigAttr.stMisc.u32SignalTimeout = 5;
    // The rows are one continuous walk, not separate cases: each starts from the state and value
    // the row before it left. A view and its edit post different events: 4 and 5 for the ID, 6 and
    // 7 for the scale, 10 and 11 for the time-out.
    struct Step {
        const char* name;
        int event;
        int state;                         // afterwards
        std::vector<std::string> texts;   // sent to the display
        std::pair<int, int> post;          // event and value posted
        bool save;
        bool rebuild;
    } steps[] = {
        {"home -> ID view", KEY_BOTH_HELD, 2, shown({"CFN"}), {0, 0}, false, false},
        {"ID view shows", KEY_A_SHORT, 2, shown({"000"}), {4, 0}, false, false},
        {"-> ID edit from 1", KEY_BOTH_HELD, 3, shown({"001"}), {5, 1}, false, false},
        {"down wraps to 762", KEY_B_SHORT, 3, shown({"762"}), {5, 762}, false, false},
        {"up wraps to 1", KEY_A_SHORT, 3, shown({"001"}), {5, 1}, false, false},
        {"up to 2", KEY_A_SHORT, 3, shown({"002"}), {5, 2}, false, false},
        {"save ID -> scale view", KEY_BOTH_HELD, 4, shown({"002"}), {4, 2}, true, false},
        {"scale view shows", KEY_B_SHORT, 4, shown({"S06"}), {6, 6}, false, false},
        {"-> scale edit", KEY_BOTH_HELD, 5, shown({"S06"}), {7, 6}, false, false},
        {"scale down", KEY_B_SHORT, 5, shown({"S05"}), {7, 5}, false, false},
        {"save scale -> time-out view", KEY_BOTH_HELD, 6, shown({"S05"}), {6, 5}, true, true},
        {"time-out view shows", KEY_A_SHORT, 6, shown({"H05"}), {10, 5}, false, false},
        {"-> time-out edit", KEY_BOTH_HELD, 7, shown({"H05"}), {11, 5}, false, false},
        {"time-out up", KEY_A_SHORT, 7, shown({"H06"}), {11, 6}, false, false},
        {"save time-out -> home", KEY_BOTH_HELD, 1, shown({"H06"}), {1, 0}, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Cleared per step, so that a rebuild is charged to the key that caused it.
        standin_calls_clear();
        key(s.event);
        EXPECT_EQ(g_enKeyState, s.state);
        EXPECT_EQ(sent(), s.texts);
        EXPECT_EQ(posted(), s.post);
        // Stepping a value in an edit leaves nothing to save; only the long press that leaves the
        // edit does.
        EXPECT_EQ(saved(), s.save);
        // Clearing the video output's channel buffer is taken as the sign that the output was
        // rebuilt. In this walk only saving the scale does it.
        EXPECT_EQ(standin_count("HI_MPI_VO_ClearChnBuffer") > 0, s.rebuild);
    }
    // What the three edits left: the ID went 1, 762, 1, 2, the format 6 to 5, and the time-out 5
    // to 6.
    EXPECT_EQ(a.s32ID_RX, 2);
    EXPECT_EQ(g_stConfigAttr.stOutAttr.u32Videoformat, 5u);
    EXPECT_EQ(g_stConfigAttr.stMisc.u32SignalTimeout, 6u);
}

// Format code 0 means following the source, so there the outcome depends on whether a source is
// synchronised; a fixed code rebuilds even without one.
TEST_F(MainPanelTest, SaveScaleRebuildsEvenWhenTheFormatIsTheSame)
{
    struct Case {
        const char* name;
        int32_t code;
        uint32_t async;
        int setScale;
        bool rebuild;
    } cases[] = {{"same format, no source", 1, 0, 1, true},
                 {"follow the source, synchronised", 0, 1, 0, true},
                 {"follow the source, none", 0, 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-zero means synchronised here, despite the field's name.
        g_stMainServerAttr.stSyncInfo.u32Async = c.async;
        g_stMainServerAttr.stSyncInfo.u32InputFormat = 12;
        // The first case leaves this flag at 1 and the second expects 0, so it has to be cleared
        // each time.
        g_bSet_scale = 0;
        standin_calls_clear();
        {
            StdoutCapture quiet;
            MAIN_Key_SaveScale(c.code);
        }
        EXPECT_EQ(g_bSet_scale, c.setScale);
        EXPECT_EQ(standin_count("HI_MPI_VO_ClearChnBuffer") > 0, c.rebuild);
        // The code is stored as chosen: following the source stays 0 and is not replaced by the
        // source's format 12.
        EXPECT_EQ(g_stConfigAttr.stOutAttr.u32Videoformat, static_cast<uint32_t>(c.code));
        EXPECT_TRUE(saved());
    }
}

// The permission is the highest source the keys may select, and 0 lifts the limit so that the
// range is 1 to 762. A source left above a lowered limit, such as 37 with a limit of 5, comes back
// into range on the next key: down gives 5, up gives 1.
TEST_F(MainPanelTest, SourceSelectionWrapsWithinThePermission)
{
    struct Case {
        const char* name;
        uint32_t permission;
        int32_t from;
        int event;
        int32_t to;
    } cases[] = {{"up at the limit wraps to 1", 5, 5, KEY_A_SHORT, 1},
                 {"down from 1 wraps to the limit", 5, 1, KEY_B_SHORT, 5},
                 {"no permission: 762 up gives 1", 0, 762, KEY_A_SHORT, 1},
                 {"no permission: 1 down gives 762", 0, 1, KEY_B_SHORT, 762},
                 {"above a lowered limit: down gives the limit", 5, 37, KEY_B_SHORT, 5},
                 {"above a lowered limit: up gives 1", 5, 37, KEY_A_SHORT, 1},
                 {"plain step", 0, 12, KEY_A_SHORT, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_stConfigAttr.stManual.u32Permission = c.permission;
        g_stConfigAttr.stManual.s32ID_TX = c.from;
        // In the INIT state a short key steps the source itself; inside the menu the same key
        // would show or edit a menu value.
        key(c.event);
        EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, c.to);
        // The new source is posted as the value of event 1, so the display stays at home.
        EXPECT_EQ(posted(), std::make_pair(1, static_cast<int>(c.to)));
        EXPECT_TRUE(saved());
    }
}

TEST_F(MainPanelTest, TunnelsFollowTheKeysWhereNotFixedAndIrMovesOnlyTheVideo)
{
    // All three tunnels start on the same source as the video, so any that follows the step from 3
    // to 4 stands out from the fixed one.
    snprintf(g_stConfigAttr.azSerialMatrixId, sizeof g_stConfigAttr.azSerialMatrixId, "3");
    snprintf(g_stConfigAttr.azIrMatrixId, sizeof g_stConfigAttr.azIrMatrixId, "3");
    snprintf(g_stConfigAttr.azUsbMatrixId, sizeof g_stConfigAttr.azUsbMatrixId, "3");
    g_stConfigAttr.stMisc.u32IrFixSource = 1;
    g_stConfigAttr.stManual.s32ID_TX = 3;
    key(KEY_A_SHORT);
    EXPECT_STREQ(g_stConfigAttr.azVideoMatrixId, "4");
    EXPECT_STREQ(g_stConfigAttr.azSerialMatrixId, "4");
    EXPECT_STREQ(g_stConfigAttr.azIrMatrixId, "3");
    EXPECT_STREQ(g_stConfigAttr.azUsbMatrixId, "4");

    {
        StdoutCapture quiet;
        // The remote sets the source directly instead of stepping it, and leaves the tunnels where
        // the key put them: the serial one stays at 4 while the video goes to 9.
        MAIN_IR_ProcTXID(9);
    }
    EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, 9);
    EXPECT_STREQ(g_stConfigAttr.azVideoMatrixId, "9");
    EXPECT_STREQ(g_stConfigAttr.azSerialMatrixId, "4");
    // The single text also shows that the earlier source key sent nothing itself; it only posted
    // its value, while the remote's handler writes to the display at once.
    EXPECT_EQ(sent(), shown({"009"}));
    EXPECT_EQ(g_button_press_flag, 1);
    EXPECT_TRUE(saved());
}

// A refused key leaves source and menu state alone but still counts as a press. Button mode stops
// the short keys only: a long press of both still opens the menu.
TEST_F(MainPanelTest, GuardsDropKeysThatMustNotAct)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        int event;
        // Part of the handler's output, naming the guard that acted; without it a key dropped for
        // another reason would pass as well.
        const char* printed;
        bool changes;  // the source or the state moves
    } cases[] = {
        {"busy", [] { g_stKeyMenu.bBusy = 1; }, KEY_A_SHORT, "calling KeyUpDownScan_Proc", false},
        {"IP showing", [] { g_lcd_showing_flag = 1; }, KEY_A_SHORT, "lcd showing", false},
        {"ID showing, long", [] { g_lcd_showing_flag = 1; }, KEY_BOTH_HELD, "lcd showing", false},
        {"display off", [] { g_lcd_off_flag = 1; }, KEY_B_SHORT, "lcd off,wakeup lcd", false},
        {"button mode", [] { g_stConfigAttr.stManual.u32Button = 1; }, KEY_A_SHORT, "button mode not ctrl", false},
        {"button mode, long", [] { g_stConfigAttr.stManual.u32Button = 1; }, KEY_BOTH_HELD, "enKeyState=1", true},
        {"fixed video", [] { g_stConfigAttr.stMisc.u32VideoFixSource = 1; }, KEY_A_SHORT, "video fix, return", false},
        {"unknown event", [] {}, 9, "unsupported event 9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults come first and the case's setup after them, so each case has exactly one
        // guard raised.
        g_stConfigAttr.stManual.s32ID_TX = 7;
        g_stConfigAttr.stManual.u32Button = 0;
        g_stConfigAttr.stMisc.u32VideoFixSource = 0;
        g_enKeyState = MAIN_KEY_SET_STATE_INIT;
        g_stKeyMenu.bBusy = 0;
        g_lcd_showing_flag = 0;
        g_lcd_off_flag = 0;
        c.setup();
        // Cleared just before the key, so the 1 checked below comes from this key and not from the
        // previous case.
        g_button_press_flag = 0;
        const std::string out = key(c.event);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        // A short key would move the source and a long one the menu state, so one check covers
        // both kinds of event.
        const bool moved = g_stConfigAttr.stManual.s32ID_TX != 7 || g_enKeyState != MAIN_KEY_SET_STATE_INIT;
        EXPECT_EQ(moved, c.changes);
        EXPECT_EQ(g_button_press_flag, 1);  // every key counts as a press
        // Drains the texts of this case. The long press in button mode enters the menu and sends
        // one, which would otherwise turn up in the remote's check at the end.
        sent();
    }
    // The IR remote with a fixed video source.
    g_stConfigAttr.stMisc.u32VideoFixSource = 1;
    g_stConfigAttr.stManual.s32ID_TX = 7;
    StdoutCapture quiet;
    MAIN_IR_ProcTXID(5);
    EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, 7);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MainPanelTest, PermissionAndIrLevelFunctionsNothingCalls)
{
    StdoutCapture quiet;
    g_stConfigAttr.stManual.s32ID_TX = 9;
    EXPECT_EQ(MAIN_Key_SavePermission(20), 0);
    EXPECT_EQ(g_stConfigAttr.stManual.u32Permission, 20u);
    // Dashes confirm the new permission, then the current source is shown again; 9 lies within the
    // limit of 20 and is kept.
    EXPECT_EQ(sent(), shown({"---", "009"}));
    EXPECT_EQ(posted(), std::make_pair(1, 9));
    EXPECT_TRUE(saved());
    g_stKeyMenu.s32Id = 762;
    MAIN_Key_ProcPermission(1);
    // Unlike a source, a permission steps from 762 to 0, since 0 is a valid setting here: no
    // limit.
    EXPECT_EQ(g_stKeyMenu.s32Id, 0);
    EXPECT_EQ(posted(), std::make_pair(8, 0));
    // The IR level lines through the register seam: outputs at the level.
    for (int level : {1, 0}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(MAIN_IR_set(level), 0);
        // The line is bit 1 in the block at 0x12160000 and bit 2 in the one at 0x12170000. The
        // word at +0x400 must have the bit set for both levels, while the one at +0x3FC follows
        // the level. Masking a single bit keeps the blocks' other lines out of the check.
        EXPECT_EQ((box_mem_host_peek(0x12160400) >> 1) & 1, 1u);
        EXPECT_EQ((box_mem_host_peek(0x121603FC) >> 1) & 1, static_cast<uint32_t>(level));
        EXPECT_EQ((box_mem_host_peek(0x12170400) >> 2) & 1, 1u);
        EXPECT_EQ((box_mem_host_peek(0x121703FC) >> 2) & 1, static_cast<uint32_t>(level));
    }
}

// ---- Display ----------------------------------------------------------------------

TEST_F(MainPanelTest, DisplayModeOneBlanksAfter90SecondsAndAKeyWakesIt)
{
    g_stConfigAttr.stManual.s32ID_TX = 12;
    g_stConfigAttr.stManual.u32LcdMode = 1;
    lcd();
    EXPECT_EQ(sent(), shown({"012"}));
    for (int i = 0; i < 4000; ++i) {  // 80 s of 20 ms steps
        lcd();
        box_sleep_ms(20);
    }
    // The 4000 calls sent nothing: an unchanged text is not repeated, and 80 s is still short of
    // the limit.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_lcd_off_flag, 0);
    std::string out;
    // At most 600 steps of 20 ms, or 12 s more. That carries the idle time to 92 s, past the 90 s
    // limit with a little to spare.
    for (int i = 0; i < 600 && !g_lcd_off_flag; ++i) {
        out += lcd();
        box_sleep_ms(20);
    }
    EXPECT_EQ(g_lcd_off_flag, 1);
    EXPECT_NE(out.find("off LCD"), std::string::npos);
    EXPECT_EQ(sent(), shown({"   "}));
    // The first key wakes the display only; the source is shown again.
    key(KEY_A_SHORT);
    EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, 12);
    lcd();
    EXPECT_EQ(g_lcd_off_flag, 0);
    EXPECT_EQ(sent(), shown({"012"}));
    key(KEY_A_SHORT);
    EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, 13);
}

TEST_F(MainPanelTest, AnyEventButHomeReturnsHome90SecondsAfterTheLastKey)
{
    // The menu state and the posted event are set as a matching pair, as the key handler would
    // leave them; the return home has to reset both.
    g_enKeyState = MAIN_KEY_SCALE_VIEW;
    Lcd_Set_value(6, 6);
    lcd();
    box_sleep_ms(60000);
    g_button_press_flag = 1;  // a key at 60 s restarts the timer
    // The handler sees the press in this call and starts its 90 s again from here.
    EXPECT_NE(lcd().find("home start,2"), std::string::npos);
    // 149 s after the start but only 89 s after the key, so the scale view must still be there.
    box_sleep_ms(89000);
    lcd();
    EXPECT_EQ(posted().first, 6);
    // Exactly 90 s after the key; the limit itself already counts as expired.
    box_sleep_ms(1000);
    EXPECT_NE(lcd().find("return home,LCD_EVENT_SHOWTXID,MAIN_KEY_SET_STATE_INIT"), std::string::npos);
    EXPECT_EQ(posted().first, 1);
    EXPECT_EQ(g_enKeyState, MAIN_KEY_SET_STATE_INIT);
}

TEST_F(MainPanelTest, IpAndOwnIdSequences)
{
    snprintf(g_stMainServerAttr.stNetServer.stConifg.azHostIP, 32, "169.254.1.7");
    using Seq = std::vector<std::pair<std::string, uint64_t>>;
    const std::string blank = lcd_shown("   ");
    const std::string ip = lcd_shown("IP .");
    // The label blinks twice, stays for 1.5 s, and then each byte of the address has 1.5 s. Bytes
    // are padded to three digits and all but the last carry the dot, so 1 becomes "001." and 7
    // becomes "007".
    EXPECT_EQ(sequence(2, 0), (Seq{{ip, 500}, {blank, 500}, {ip, 500}, {blank, 500}, {ip, 1500},
                                   {lcd_shown("169."), 1500}, {lcd_shown("254."), 1500}, {lcd_shown("001."), 1500},
                                   {lcd_shown("007"), 1500}}));
    // While this flag is set the key handler refuses keys, so it must be down again once the
    // sequence ends.
    EXPECT_EQ(g_lcd_showing_flag, 0);

    // No lease yet: every byte reads 0.
    memset(g_stMainServerAttr.stNetServer.stConifg.azHostIP, 0, 32);
    Seq none = sequence(2, 0);
    // Five label texts and four bytes, as with an address. This is an ASSERT because the indexes
    // below depend on it: 5 is the first byte and 8 the last, the one without a dot.
    ASSERT_EQ(none.size(), 9u);
    EXPECT_EQ(none[5].first, lcd_shown("000."));
    EXPECT_EQ(none[8].first, lcd_shown("000"));

    g_stConfigAttr.stManual.s32ID_RX = 42;
    const std::string id = lcd_shown("Id .");
    // The own ID uses the same label rhythm, but its number stays on for 5 s.
    EXPECT_EQ(sequence(3, 42),
              (Seq{{id, 500}, {blank, 500}, {id, 500}, {blank, 500}, {id, 1500}, {lcd_shown("042"), 5000}}));
}

TEST_F(MainPanelTest, EditValuesBlinkAndShowMeBlinksSlower)
{
    g_stConfigAttr.stManual.s32ID_TX = 12;
    // Event 9 shows the configured source and not its posted value, hence 012 for a value of 0.
    struct Case {
        int event, value;
        const char* text;
        uint64_t ms;
    } cases[] = {{5, 17, "017", 500}, {7, 3, "S03", 500}, {11, 9, "H09", 500}, {9, 0, "012", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Lcd_Set_value(c.event, c.value);
        StdoutCapture quiet;
        std::vector<std::string> texts;
        // Four calls make two full blinks, since each call shows either the text or the blank for
        // one half period.
        for (int i = 0; i < 4; ++i) {
            int ev, val, reset = 0;
            Lcd_Get_value(&ev, &val);
            const uint64_t t0 = box_now_ms();
            MAIN_LcdShow_Proc(&ev, val, &reset);
            EXPECT_EQ(box_now_ms() - t0, c.ms);
            for (const std::string& s : sent()) texts.push_back(s);
        }
        EXPECT_EQ(texts, shown({c.text, "   ", c.text, "   "}));
    }
}

TEST_F(MainPanelTest, HomeShowsTheStreamsEncoderWhenFollowingAnyAndSendsOnlyChanges)
{
    // Source 0 follows any encoder, so the display takes the number from the stream, here 31, for
    // as long as it is synchronised.
    g_stConfigAttr.stManual.s32ID_TX = 0;
    g_stMainServerAttr.stStreamInfo.id = 31;
    g_stMainServerAttr.stSyncInfo.u32Async = 1;
    lcd();
    EXPECT_EQ(sent(), shown({"031"}));
    lcd();
    lcd();
    EXPECT_TRUE(sent().empty());
    g_stMainServerAttr.stSyncInfo.u32Async = 0;  // not synchronised: the configured 0
    lcd();
    EXPECT_EQ(sent(), shown({"000"}));
    // A chosen source takes precedence: 004 is shown although the stream still reports 31 and is
    // synchronised again.
    g_stConfigAttr.stManual.s32ID_TX = 4;
    g_stMainServerAttr.stSyncInfo.u32Async = 1;
    lcd();
    EXPECT_EQ(sent(), shown({"004"}));
}

TEST_F(MainPanelTest, UnknownDisplayEventGoesHome)
{
    // The value MAIN_Key_ProcPermission posts; the display handler has no text for it, reports it
    // and posts home instead.
    Lcd_Set_value(8, 0);
    EXPECT_NE(lcd().find("unsupported event 8"), std::string::npos);
    EXPECT_EQ(posted().first, 1);
}

// ---- Through the key and IR threads ----------------------------------------------------

TEST_F(MainPanelTest, IrKeyFiveThroughTheReceiverRoutesTheVideoAndShowsIt)
{
    // Differs from the key's 5, so the check at the end can tell that the remote left the serial
    // tunnel alone.
    snprintf(g_stConfigAttr.azSerialMatrixId, sizeof g_stConfigAttr.azSerialMatrixId, "3");
    g_stConfigAttr.stManual.s32ID_TX = 3;
    // A FIFO under the test root takes the place of the receiver's device, so the thread reads the
    // record as it would from the driver.
    ASSERT_EQ(mkfifo(real("/dev/Hi_IR").c_str(), 0600), 0);
    // Read-write, as the thread opens it: neither end waits for the other.
    const int fd = open(real("/dev/Hi_IR").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t rec[HISI_IR_RECORD_SIZE] = {};
    LeWriter w(rec, sizeof rec);
    w.u32(0);
    w.u32(g_irkey_adapt_array[4].u32Code);  // key 5, pressed
    w.u32(0);
    StdoutCapture out;
    ASSERT_EQ(MAIN_HISI_IR_start(), 0);
    ASSERT_EQ(write(fd, rec, sizeof rec), static_cast<ssize_t>(sizeof rec));
    // Waits for the text before stopping the thread; a stop straight after the write could come
    // before the record was handled.
    EXPECT_EQ(board->frames(1, 20000), shown({"005"}));
    EXPECT_EQ(MAIN_HISI_IR_stop(), 0);
    close(fd);
    EXPECT_NE(out.text().find("MAIN_IR_ProcTXID,tx_id=5"), std::string::npos);
    EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, 5);
    EXPECT_STREQ(g_stConfigAttr.azSerialMatrixId, "3");
    // Has to come before the file is read: this call is what writes the changed source to app.ini.
    EXPECT_TRUE(saved());
    EXPECT_NE(readFile("/etc/app.ini").find("videomatrixid = 5\n"), std::string::npos);
}

TEST_F(MainPanelTest, ResetKeyHeldThroughTheKeyThreadResetsAndReboots)
{
    snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "Changed alias");
    ASSERT_EQ(MAIN_CONFIG_Update(), 0);
    // The alias must be in the file first; only then does its absence at the end prove that the
    // reset replaced the stored settings.
    ASSERT_TRUE(saved());
    // The reboot is observed as a watchdog reset, so the watchdog is running before the key is
    // pressed.
    ASSERT_EQ(WdtStart(), 0);
    StdoutCapture out;
    box_mem_host_gpio_input(0x12170000, 3, 0);  // pressed, low
    ASSERT_EQ(MAIN_KeyScan_start(), 0);
    // The key stays down until both texts have arrived; released earlier, it could count as a
    // short press, which resets nothing.
    EXPECT_EQ(board->frames(2, 20000), shown({"888", " . . ."}));
    box_mem_host_gpio_input(0x12170000, 3, 1);
    EXPECT_EQ(MAIN_KeyScan_stop(), 0);
    EXPECT_NE(out.text().find("KEY_EVENT_LONG"), std::string::npos);
    EXPECT_EQ(Led_Get_value(), 3);
    EXPECT_EQ(g_bReset, 1);
    EXPECT_EQ(box_wdt_host_state().s32Resets, 1);
    EXPECT_EQ(readFile("/etc/app.ini").find("Changed alias"), std::string::npos);
}

TEST_F(MainPanelTest, ResetKeyLongPressResetsToTheFactorySettings)
{
    StdoutCapture quiet;
    // A short press does nothing visible. The reset acts while the key is still held, without
    // waiting for its release.
    MAIN_KeyScan_Proc(KEY_SCAN_RELEASE_SHORT);
    EXPECT_TRUE(sent().empty());
    MAIN_KeyScan_Proc(KEY_SCAN_HELD);
    EXPECT_EQ(sent(), shown({"888", " . . ."}));
    EXPECT_EQ(g_bReset, 1);
}

}  // namespace
