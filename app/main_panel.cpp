// Front panel: the factory reset, the key menu, the display handler and the
// IR remote. The menu runs on "KeyUpDownScan" one event at a time (its busy
// flag drops events that overlap); the display handler on "LcdShowProc";
// the flags between them are single words. Matrix fields are read under the
// matrix mutex, which is released before any setter runs.
#include "app/main_panel.h"

#include "app/Config.h"
#include "app/main_matrix.h"
#include "app/main_media.h"
#include "app/main_protocol.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"
#include "modules/gpio.h"
#include "modules/hisi_IR.h"
#include "modules/key.h"
#include "modules/lcd.h"
#include "modules/led.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

// Turns key and remote presses into changed settings and into what the three-digit display shows.
// The menu walks a ring of view and edit states; a step draws its text at once and then posts a
// display event, and the display handler carries that event on with blinking, timed sequences or
// the way back home. Drawing through Main_Set_LCD_String posts LCD_EVENT_HOLD, so a caller's own
// event has to be posted after the text. Key handlers raise g_button_press_flag and the display
// handler consumes it; in return its off and showing flags make the menu swallow presses. The
// start functions attach a handler before they start its thread.
std::atomic<int> g_button_press_flag{0};
// Raised by the display handler once it has blanked the digits in display mode 1, and cleared by a
// key press or a change of mode. While it is up the handler skips its drawing.
std::atomic<int> g_lcd_off_flag{0};
// Raised while the IP or own-ID sequence runs and cleared by go_home. The up/down menu ignores its
// keys meanwhile.
std::atomic<int> g_lcd_showing_flag{0};
// Written from two sides: the menu advances it, and go_home on the display side puts it back to
// the initial state.
std::atomic<int> g_enKeyState{MAIN_KEY_SET_STATE_INIT};
// Working copies of the values being edited. The settings change when a both-keys hold leaves an
// edit state, so an edit abandoned by the home timer is lost. The permission setter shares the ID
// field.
MainKeyMenu g_stKeyMenu{1, 0, 0, {0}};

namespace {

// Highest ID the keys and the remote accept. It also stands in as the limit when the stored
// permission is 0 or larger than this.
constexpr int32_t kIdMax = 762;
constexpr int32_t kScaleMax = 19;
constexpr int32_t kTimeoutMax = 60;
constexpr uint64_t kHomeMs = 90000;     // back home after the last key
constexpr uint64_t kOffMs = 90000;      // display mode 1 blanks after the last key
constexpr uint32_t kBlinkMs = 500;
constexpr uint32_t kShowMeMs = 1000;
constexpr uint32_t kSeqShortMs = 500;
constexpr uint32_t kSeqLongMs = 1500;
constexpr uint32_t kOwnIdMs = 5000;
constexpr const char* kBlank = "   ";

// The display handler's memory between calls. An s32LastShown of -1 means nothing valid is on the
// digits, which makes the home screen draw again.
MainLcdShow s_lcd;

// The frame's 15 bytes in their order on the board link.
int send_frame(const char* pText, uint8_t u8Fill)
{
    LcdFrame f{};
    NumLcd_FUNCTION(pText, u8Fill, &f);
    uint8_t au8Bytes[sizeof(LcdFrame)];
    size_t n = 0;
    // Copied member by member, so padding in the struct could not reach the link, and n counts
    // just the bytes written.
    for (uint8_t b : f.au8Head) au8Bytes[n++] = b;
    for (uint8_t b : f.au8Digit) au8Bytes[n++] = b;
    au8Bytes[n++] = f.u8Mark;
    for (uint8_t b : f.au8Fill) au8Bytes[n++] = b;
    au8Bytes[n++] = f.u8Sum;
    return MAIN_Ir_SendData(&g_stMainServerAttr.stIrAttr, au8Bytes, static_cast<uint32_t>(n));
}

// Formats a value and draws it from outside the display thread. This leaves LCD_EVENT_HOLD posted,
// so callers post the event they want afterwards.
void show_number(const char* pFormat, int s32Value)
{
    char az[16];
    snprintf(az, sizeof az, pFormat, s32Value);
    Main_Set_LCD_String(az, 0);
}

// Steps past one end land on the other: with 1 to 762, 763 gives 1 and 0 gives 762. The overshoot
// is not carried over, which suits steps of one.
int32_t wrap(int32_t v, int32_t lo, int32_t hi)
{
    if (v > hi) return lo;
    if (v < lo) return hi;
    return v;
}

// Takes mtxStream itself, a plain mutex, so it must not be called with that lock held.
int32_t id_tx()
{
    std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
    return g_stConfigAttr.stManual.s32ID_TX;
}

bool video_fixed()
{
    std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
    return g_stConfigAttr.stMisc.u32VideoFixSource != 0;
}

// ---- Menu by state ------------------------------------------------------------

void menu_both_long()
{
    // Each hold of both keys moves one state on. Leaving an edit state saves its value, and the
    // saved number stays on the digits although the state is already the next view; up or down
    // then shows that view's setting.
    MainKeyMenu& w = g_stKeyMenu;
    const ConfigAttr& c = g_stConfigAttr;
    switch (g_enKeyState.load()) {
    case MAIN_KEY_SET_STATE_INIT:
        g_enKeyState = MAIN_KEY_ID_VIEW;
        MAIN_Key_ProcLocalMode();
        break;
    case MAIN_KEY_ID_VIEW:
        g_enKeyState = MAIN_KEY_ID_EDIT;
        // An ID of 0 is outside the editable range, so editing starts at 1 in that case.
        w.s32Id = c.stManual.s32ID_RX != 0 ? c.stManual.s32ID_RX : 1;
        show_number("%03d", w.s32Id);
        Lcd_Set_value(LCD_EVENT_ID_EDIT, w.s32Id);
        break;
    case MAIN_KEY_ID_EDIT:
        g_enKeyState = MAIN_KEY_SCALE_VIEW;
        MAIN_Key_SaveID(w.s32Id);
        // MAIN_Key_SaveID ignores a value out of range, so the working copy is read back from the
        // settings.
        w.s32Id = c.stManual.s32ID_RX;
        break;
    case MAIN_KEY_SCALE_VIEW:
        g_enKeyState = MAIN_KEY_SCALE_EDIT;
        w.s32Scale = static_cast<int32_t>(c.stOutAttr.u32Videoformat);
        show_number("S%02u", w.s32Scale);
        Lcd_Set_value(LCD_EVENT_SCALE_EDIT, w.s32Scale);
        break;
    case MAIN_KEY_SCALE_EDIT:
        g_enKeyState = MAIN_KEY_TIMEOUT_VIEW;
        MAIN_Key_SaveScale(w.s32Scale);
        w.s32Scale = static_cast<int32_t>(c.stOutAttr.u32Videoformat);
        break;
    case MAIN_KEY_TIMEOUT_VIEW:
        g_enKeyState = MAIN_KEY_TIMEOUT_EDIT;
        w.s32Timeout = static_cast<int32_t>(c.stMisc.u32SignalTimeout);
        show_number("H%02u", w.s32Timeout);
        Lcd_Set_value(LCD_EVENT_TIMEOUT_EDIT, w.s32Timeout);
        break;
    case MAIN_KEY_TIMEOUT_EDIT:
        g_enKeyState = MAIN_KEY_SET_STATE_INIT;
        MAIN_Key_SaveSignalTimeout(w.s32Timeout);
        w.s32Timeout = static_cast<int32_t>(c.stMisc.u32SignalTimeout);
        break;
    default: break;
    }
}

void menu_up_down(int s32Step)
{
    // Up and down switch the source in the initial state, redraw the stored value in a view state,
    // and change just the working copy in an edit state.
    MainKeyMenu& w = g_stKeyMenu;
    const ConfigAttr& c = g_stConfigAttr;
    switch (g_enKeyState.load()) {
    case MAIN_KEY_SET_STATE_INIT: MAIN_Key_ProcTXID(s32Step > 0 ? 1 : 0); break;
    case MAIN_KEY_ID_VIEW:
        show_number("%03d", c.stManual.s32ID_RX);
        Lcd_Set_value(LCD_EVENT_ID_SAVED, c.stManual.s32ID_RX);
        break;
    case MAIN_KEY_ID_EDIT:
        w.s32Id = wrap(w.s32Id + s32Step, 1, kIdMax);
        show_number("%03d", w.s32Id);
        Lcd_Set_value(LCD_EVENT_ID_EDIT, w.s32Id);
        break;
    case MAIN_KEY_SCALE_VIEW:
        show_number("S%02u", static_cast<int>(c.stOutAttr.u32Videoformat));
        Lcd_Set_value(LCD_EVENT_SCALE_SAVED, static_cast<int>(c.stOutAttr.u32Videoformat));
        break;
    case MAIN_KEY_SCALE_EDIT:
        // Code 0 is valid here, unlike ID 0: one step up from 19 gives 0, and one step down from 0
        // gives 19.
        w.s32Scale = wrap(w.s32Scale + s32Step, 0, kScaleMax);
        show_number("S%02d", w.s32Scale);
        Lcd_Set_value(LCD_EVENT_SCALE_EDIT, w.s32Scale);
        break;
    case MAIN_KEY_TIMEOUT_VIEW:
        show_number("H%02u", static_cast<int>(c.stMisc.u32SignalTimeout));
        Lcd_Set_value(LCD_EVENT_TIMEOUT_VIEW, static_cast<int>(c.stMisc.u32SignalTimeout));
        break;
    case MAIN_KEY_TIMEOUT_EDIT:
        w.s32Timeout = wrap(w.s32Timeout + s32Step, 0, kTimeoutMax);
        show_number("H%02d", w.s32Timeout);
        Lcd_Set_value(LCD_EVENT_TIMEOUT_EDIT, w.s32Timeout);
        break;
    default: break;
    }
}

const char* key_event_name(int s32Event)
{
    static const char* const kNames[] = {"KEY_UP_EVENT_UP",     "KEY_UP_EVENT_DOWN",   "KEY_UP_EVENT_LONG",
                                         "KEY_DOWN_EVENT_UP",   "KEY_DOWN_EVENT_DOWN", "KEY_DOWN_EVENT_LONG",
                                         "KEY_UPDOWN_EVENT_DOWN", "KEY_UPDOWN_EVENT_DOWN_LONG"};
    // Events count from 1, so event 1 is entry 0. The null result for other numbers is how the
    // dispatcher detects an unsupported event.
    return s32Event >= 1 && s32Event <= 8 ? kNames[s32Event - 1] : nullptr;
}

// ---- Display -------------------------------------------------------------------

void go_home(int* ps32Event)
{
    *ps32Event = LCD_EVENT_SHOWTXID;
    // The menu falls back together with the display. Otherwise the next up or down press would
    // still edit a value that is no longer shown.
    g_enKeyState = MAIN_KEY_SET_STATE_INIT;
    g_lcd_showing_flag = 0;
    // Forces the home branch to draw, even if the source is the same as before the sequence or
    // menu.
    s_lcd.s32LastShown = -1;
    s_lcd.s32Step = 0;
}

// The source the home screen shows: the stream's own encoder number while
// following "any encoder" (s32ID_TX 0) with a synchronised source.
int home_source()
{
    const MainServerAttr& m = g_stMainServerAttr;
    const int32_t s32Tx = id_tx();
    // With s32ID_TX 0 and a synchronised stream from encoder 12 this gives 12; without
    // synchronisation it gives 0, shown as "000".
    if (s32Tx == 0 && m.stStreamInfo.id > 0 && m.stSyncInfo.u32Async != 0) return m.stStreamInfo.id;
    return s32Tx;
}

// The four bytes of the box's address; 0 for each when it does not parse.
void address_bytes(uint8_t au8[4])
{
    // Copied under the lock and parsed after its release, so the lock is held just for the copy.
    char azIp[sizeof g_stMainServerAttr.stNetServer.stConifg.azHostIP];
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        memcpy(azIp, g_stMainServerAttr.stNetServer.stConifg.azHostIP, sizeof azIp);
    }
    // Guarantees an end for inet_pton even when the text fills the whole field.
    azIp[sizeof azIp - 1] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, azIp, &a) != 1) a.s_addr = 0;
    memcpy(au8, &a.s_addr, 4);  // network order: first byte first
}

// One step of the IP (2) or own-ID (3) sequence.
void sequence_step(int* ps32Event, const char* pHead)
{
    MainLcdShow& s = s_lcd;
    g_lcd_showing_flag = 1;
    // One step per call, with the position kept in s32Step. Steps 0 to 3 flash the heading, step 4
    // holds it, and the numbers start at step 5, after 4 x 500 + 1500 = 3500 ms.
    const int k = s.s32Step++;
    if (k == 0 || k == 2) {
        Main_Set_LCD_String_inLcdThread(pHead, 0);
        box_sleep_ms(kSeqShortMs);
    } else if (k == 1 || k == 3) {
        Main_Set_LCD_String_inLcdThread(kBlank, 0);
        box_sleep_ms(kSeqShortMs);
    } else if (k == 4) {
        Main_Set_LCD_String_inLcdThread(pHead, 0);
        box_sleep_ms(kSeqLongMs);
    } else if (*ps32Event == LCD_EVENT_SHOWIP) {
        uint8_t au8[4];
        address_bytes(au8);
        char az[8];
        // Steps 5 to 8 show bytes 0 to 3, the first three with a dot: a third byte of 7 appears as
        // "007." and a last byte of 20 as "020".
        snprintf(az, sizeof az, k < 8 ? "%03d." : "%03d", au8[k - 5]);
        Main_Set_LCD_String_inLcdThread(az, 0);
        box_sleep_ms(kSeqLongMs);
        // Going home after the last byte resets the step and lowers the showing flag, which lets
        // the menu take keys again.
        if (k >= 8) go_home(ps32Event);
    } else {
        char az[8];
        snprintf(az, sizeof az, "%03d", g_stConfigAttr.stManual.s32ID_RX);
        Main_Set_LCD_String_inLcdThread(az, 0);
        box_sleep_ms(kOwnIdMs);
        go_home(ps32Event);
    }
}

// Even steps show the value and odd steps blank it. The sleep holds up the display thread, so a
// new event is handled after the current phase ends.
void blink(const char* pFormat, int s32Value, uint32_t u32Ms)
{
    char az[16];
    snprintf(az, sizeof az, pFormat, s32Value);
    Main_Set_LCD_String_inLcdThread(s_lcd.s32Step++ % 2 == 0 ? az : kBlank, 0);
    box_sleep_ms(u32Ms);
}

}  // namespace

int MAIN_FACTORY_RESET()
{
    Led_Set_value(3);
    // Drawing this way also posts LCD_EVENT_HOLD, which keeps the display handler from putting the
    // home number over the reset texts.
    Main_Set_LCD_String("888", 0);
    // A save armed before now must not write the old settings back.
    g_bReset = 1;
    MAIN_CONFIG_Reset();
    Main_Set_LCD_String(" . . .", 0);
    WdtReboot();
    return 0;
}

// For callers outside the display thread. The hold is posted before the frame goes out, so the
// handler stops drawing its own content and leaves this text standing. The result is that of the
// sending alone.
int Main_Set_LCD_String(const char* pText, uint8_t u8Fill)
{
    Lcd_Set_value(LCD_EVENT_HOLD, 0);
    return send_frame(pText, u8Fill);
}

// For the display handler itself: it posts no hold, so the event being worked on stays in force.
int Main_Set_LCD_String_inLcdThread(const char* pText, uint8_t u8Fill) { return send_frame(pText, u8Fill); }

// ---- Keys ------------------------------------------------------------------------

void MAIN_KeyScan_Proc(int s32Event)
{
    // Any event counts as activity: the display handler restarts its timers on this flag and wakes
    // a blanked display.
    g_button_press_flag = 1;
    switch (s32Event) {
    case KEY_SCAN_HELD:
        puts("KEY_EVENT_LONG");
        MAIN_FACTORY_RESET();
        break;
    case KEY_SCAN_RELEASE_LONG:
    case KEY_SCAN_RELEASE_SHORT: break;
    default: printf("unsupported event %d\n", s32Event); break;
    }
}

void MAIN_KeyUpDownScan_Proc(int s32Event)
{
    // Set before the checks below, because a press they swallow must still wake the display.
    g_button_press_flag = 1;
    MainKeyMenu& w = g_stKeyMenu;
    // Test and set in one atomic step. The early return leaves the flag alone, since it belongs to
    // the call still running; the other paths all reach the clearing at the end.
    if (w.bBusy.exchange(1) != 0) {
        puts("calling KeyUpDownScan_Proc");
        return;
    }
    const bool bUpDown = s32Event == KEY_A_SHORT || s32Event == KEY_B_SHORT;
    if (g_enKeyState < MAIN_KEY_SET_STATE_INIT || g_enKeyState > MAIN_KEY_TIMEOUT_EDIT)
        g_enKeyState = MAIN_KEY_SET_STATE_INIT;
    if (g_lcd_showing_flag) {
        puts("lcd showing");
    } else if (g_lcd_off_flag && bUpDown) {
        // The first short press on a blank display just wakes it and does not switch the source.
        puts("lcd off,wakeup lcd");
    } else if (g_enKeyState == MAIN_KEY_SET_STATE_INIT && g_stConfigAttr.stManual.u32Button == 1 && bUpDown) {
        // Button mode 1 locks short presses in the initial state. Holding both keys still opens
        // the menu, where up and down work again.
        puts("button mode not ctrl");
    } else if (const char* pName = key_event_name(s32Event)) {
        puts(pName);
        printf("enKeyState=%d\n", g_enKeyState.load());
        if (s32Event == KEY_BOTH_HELD) {
            menu_both_long();
        } else if (bUpDown) {
            menu_up_down(s32Event == KEY_A_SHORT ? 1 : -1);
        } else if (g_enKeyState == MAIN_KEY_SET_STATE_INIT && s32Event == KEY_A_HELD) {
            MAIN_Key_ShowIP();
        } else if (g_enKeyState == MAIN_KEY_SET_STATE_INIT && s32Event == KEY_B_HELD) {
            MAIN_Key_ShowID();
        }
    } else {
        printf("unsupported event %d\n", s32Event);
    }
    w.bBusy = 0;
}

int MAIN_Key_ProcTXID(int s32Next)
{
    // Computed under the lock and used after its release, because the routing below must run
    // without mtxStream held.
    int32_t s32Id;
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        if (g_stConfigAttr.stMisc.u32VideoFixSource != 0) {
            printf("%s: video fix, return\n", __func__);
            return -1;
        }
        const uint32_t u32Perm = g_stConfigAttr.stManual.u32Permission;
        // A permission of 0 means no restriction, so the full range up to 762 applies.
        const int32_t s32Limit = u32Perm == 0 || u32Perm > kIdMax ? kIdMax : static_cast<int32_t>(u32Perm);
        const int32_t s32Now = g_stConfigAttr.stManual.s32ID_TX;
        if (s32Next) {
            // With a limit of 100, next goes from 100 to 1. From 300, above the limit, next also
            // gives 1.
            s32Id = s32Now + 1 > s32Limit ? 1 : s32Now + 1;
        } else if (s32Now > s32Limit) {
            // Above a lowered permission: the highest one allowed, not one below.
            s32Id = s32Limit;
        } else {
            // With a limit of 100, previous goes from 1 to 100. A current ID of 0 also leads to
            // the limit.
            s32Id = s32Now - 1 < 1 ? s32Limit : s32Now - 1;
        }
    }
    Main_Matrix_RouteAll(s32Id, true);
    // The home branch works out the number itself through home_source, so the posted value does
    // not decide what is drawn.
    Lcd_Set_value(LCD_EVENT_SHOWTXID, s32Id);
    MAIN_CONFIG_Update();
    return 0;
}

int MAIN_Key_ProcLocalMode() { return Main_Set_LCD_String("CFN", 0); }

// An ID outside 1 to 762 is not stored, but the call still shows the stored one and returns 0.
int MAIN_Key_SaveID(int32_t s32Id)
{
    if (s32Id >= 1 && s32Id <= kIdMax) {
        g_stConfigAttr.stManual.s32ID_RX = s32Id;
        MAIN_CONFIG_Update();
    }
    show_number("%03d", g_stConfigAttr.stManual.s32ID_RX);
    Lcd_Set_value(LCD_EVENT_ID_SAVED, g_stConfigAttr.stManual.s32ID_RX);
    return 0;
}

// Does not check the code; the menu's wrap keeps it within 0 to 19.
int MAIN_Key_SaveScale(int32_t s32Code)
{
    g_stConfigAttr.stOutAttr.u32Videoformat = static_cast<uint32_t>(s32Code);
    MAIN_Media_ChooseOutput(static_cast<uint32_t>(s32Code), true);
    // Raised just when the source is not synchronised at this moment.
    if (g_stMainServerAttr.stSyncInfo.u32Async == 0) g_bSet_scale = 1;
    MAIN_CONFIG_Update();
    show_number("S%02d", s32Code);
    Lcd_Set_value(LCD_EVENT_SCALE_SAVED, s32Code);
    return 0;
}

int MAIN_Key_SaveSignalTimeout(int32_t s32Minutes)
{
    g_stConfigAttr.stMisc.u32SignalTimeout = static_cast<uint32_t>(s32Minutes);
    MAIN_CONFIG_Update();
    show_number("H%02d", s32Minutes);
    // Leaves the saved value readable for half a second before the home event replaces it. Up and
    // down events arriving in this time are dropped by the busy flag.
    box_sleep_ms(500);
    Lcd_Set_value(LCD_EVENT_SHOWTXID, id_tx());
    return 0;
}

int MAIN_Key_ProcPermission(int s32Next)
{
    int32_t& v = g_stKeyMenu.s32Id;
    // Starts at 0 rather than 1, because a permission of 0 is a valid choice and lifts the limit.
    v = wrap(v + (s32Next ? 1 : -1), 0, kIdMax);
    show_number("%03d", v);
    Lcd_Set_value(8, v);
    return 0;
}

int MAIN_Key_SavePermission(int32_t s32Permission)
{
    Main_Set_LCD_String("---", 0);
    box_sleep_ms(500);
    g_stConfigAttr.stManual.u32Permission = static_cast<uint32_t>(s32Permission);
    // The digits return to the current source, not the permission. A source above the new limit
    // stays selected until a key changes it.
    const int32_t s32Tx = id_tx();
    printf("permission %d id_tx %d\n", s32Permission, s32Tx);
    show_number("%03d", s32Tx);
    Lcd_Set_value(LCD_EVENT_SHOWTXID, s32Tx);
    MAIN_CONFIG_Update();
    return 0;
}

// Just posts the event; the display handler then plays the sequence one step per call.
int MAIN_Key_ShowIP() { return Lcd_Set_value(LCD_EVENT_SHOWIP, 0); }
int MAIN_Key_ShowID() { return Lcd_Set_value(LCD_EVENT_SHOWID, g_stConfigAttr.stManual.s32ID_RX); }

int MAIN_IR_set(int s32Val)
{
    printf("IR_set,s32Val=%d\n", s32Val);
    // The IR level shifter's two lines: group 0x12160000 pin 1 and group
    // 0x12170000 pin 2, outputs at the value.
    static const struct {
        uint32_t u32Base;
        int s32Pin;
    } kLines[] = {{0x12160000, 1}, {0x12170000, 2}};
    int s32Ret = 0;
    // A group that cannot be mapped does not stop the other one from being set, yet the result is
    // -1 if either failed.
    for (const auto& l : kLines) {
        BoxMemMap* pMap = GPIO_INIT(l.u32Base);
        if (pMap == nullptr) {
            s32Ret = -1;
            continue;
        }
        GPIO_OUTPUT(pMap, l.s32Pin);
        GPIO_SET(pMap, l.s32Pin, s32Val ? 1 : 0);
        GPIO_DEINIT(pMap);
    }
    return s32Ret;
}

void MAIN_IR_ProcTXID(int s32Key)
{
    // Checked before the activity flag, so with a fixed video source the remote neither wakes the
    // display nor restarts its timers.
    if (video_fixed()) {
        printf("%s: video fix, return\n", __func__);
        return;
    }
    g_button_press_flag = 1;
    printf("MAIN_IR_ProcTXID,tx_id=%d\n", s32Key);
    if (s32Key < 1 || s32Key > kIdMax) return;
    {
        // The block ends the lock before the matrix call below, which must run without it.
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        g_stConfigAttr.stManual.s32ID_TX = s32Key;
    }
    ProtocolMatrixSource stSrc{};
    stSrc.valid = 1;
    // The ID travels as unpadded decimal text: 25 becomes "25", while the digits show "025".
    snprintf(stSrc.txid, sizeof stSrc.txid, "%d", s32Key);
    Main_Protocolserver_onsetMatrix(nullptr, &stSrc);
    // Leaves the hold event posted, so the number stands until the home timer or another event
    // ends it.
    show_number("%03d", s32Key);
    MAIN_CONFIG_Update();
}

// ---- Display handler ---------------------------------------------------------------

void MAIN_LcdShow_Reset() { s_lcd = MainLcdShow{}; }

// Runs one step of the current event per call and may sleep in it. The event is passed in and out:
// go_home writes the home event back through the pointer. Both timers are settled before the
// drawing, so the drawing sees the display's new on or off state.
void MAIN_LcdShow_Proc(int* ps32Event, int s32Value, int* ps32Reset)
{
    MainLcdShow& s = s_lcd;
    const uint64_t u64Now = box_now_ms();
    // 1. A new event or a post starts its sequence again.
    if (*ps32Event != s.s32Event) {
        s.s32Event = *ps32Event;
        s.s32Step = 0;
        s.s32LastShown = -1;
    }
    if (*ps32Reset) {
        *ps32Reset = 0;
        // A repost of the same event with a new value shows no change of event, so this restarts
        // the blink at its visible phase. s32LastShown is kept, so an unchanged home number is not
        // sent again.
        s.s32Step = 0;
    }
    // Read and cleared in one step, so a press arriving in between is kept for the next call.
    const bool bKey = g_button_press_flag.exchange(0) != 0;
    // 2. Home timer.
    if (*ps32Event != LCD_EVENT_SHOWTXID) {
        // The timer starts on the first call away from home, and later key presses push it back.
        if (!s.bHomeOn) {
            puts("home start,1");
            s.bHomeOn = true;
            s.u64HomeMs = u64Now;
        } else if (bKey) {
            puts("home start,2");
            s.u64HomeMs = u64Now;
        }
        if (u64Now - s.u64HomeMs >= kHomeMs) {
            puts("return home,LCD_EVENT_SHOWTXID,MAIN_KEY_SET_STATE_INIT");
            go_home(ps32Event);
            // Recorded here so the next call does not take the home event for a new one. The
            // switch below already draws the home number in this call.
            s.s32Event = *ps32Event;
            s.bHomeOn = false;
        }
    } else {
        s.bHomeOn = false;
    }
    // 3. Display-off timer, display mode 1 only.
    const uint32_t u32Mode = g_stConfigAttr.stManual.u32LcdMode;
    if (u32Mode != s.u32LcdMode) {
        printf("s32LcdMode=%d,s32LcdDisplayMode=%d\n", static_cast<int>(s.u32LcdMode), static_cast<int>(u32Mode));
        s.u32LcdMode = u32Mode;
        // Entering mode 1 starts a full 90 seconds; any other mode disarms the timer, and a
        // blanked display comes back in either case.
        s.bOffOn = u32Mode == 1;
        s.u64OffMs = u64Now;
        g_lcd_off_flag = 0;
        s.s32LastShown = -1;
    }
    if (bKey) {
        if (u32Mode == 1) {
            printf("txid_tmp=%d,g_stConfigAttr.stManual.s32ID_TX=%d\n", s.s32LastShown, id_tx());
            // Blanking disarms the timer, so a key has to arm it again as well as restart it.
            s.bOffOn = true;
            s.u64OffMs = u64Now;
        }
        if (g_lcd_off_flag) {
            g_lcd_off_flag = 0;
            // The digits hold blanks now, so the home number must be sent again even though the
            // source did not change.
            s.s32LastShown = -1;
        }
    }
    // Counts from the last key or mode change: a key at 10 s blanks the display on the first call
    // from 100 s on.
    if (u32Mode == 1 && s.bOffOn && !g_lcd_off_flag && u64Now - s.u64OffMs >= kOffMs) {
        puts("off LCD");
        Main_Set_LCD_String_inLcdThread(kBlank, 0);
        g_lcd_off_flag = 1;
        s.bOffOn = false;
    }
    // 4. The event.
    const bool bOff = g_lcd_off_flag != 0;
    switch (*ps32Event) {
    case LCD_EVENT_HOLD:
        // Nothing is drawn, so text from other threads stays. Clearing the memory makes the return
        // home redraw over it.
        s.s32Step = 0;
        s.s32LastShown = -1;
        break;
    case LCD_EVENT_SHOWTXID:
        if (!bOff) {
            const int s32Src = home_source();
            // The handler is called over and over, so a frame goes out just when the number
            // differs from the last one.
            if (s32Src != s.s32LastShown) {
                puts("show tx id");
                char az[16];
                snprintf(az, sizeof az, "%03d", s32Src);
                Main_Set_LCD_String_inLcdThread(az, 0);
                s.s32LastShown = s32Src;
            }
        }
        break;
    case LCD_EVENT_SHOWIP:
        // A sequence is dropped while the display is off. Going home also lowers the showing flag,
        // which would otherwise keep blocking the menu.
        if (bOff) go_home(ps32Event);
        else sequence_step(ps32Event, "IP .");
        break;
    case LCD_EVENT_SHOWID:
        if (bOff) go_home(ps32Event);
        else sequence_step(ps32Event, "Id .");
        break;
    case LCD_EVENT_ID_EDIT:
        if (!bOff) blink("%03d", s32Value, kBlinkMs);
        break;
    case LCD_EVENT_SCALE_EDIT:
        if (!bOff) blink("S%02d", s32Value, kBlinkMs);
        break;
    case LCD_EVENT_TIMEOUT_EDIT:
        if (!bOff) blink("H%02d", s32Value, kBlinkMs);
        break;
    case LCD_EVENT_SHOWME:
        if (!bOff) blink("%03d", home_source(), kShowMeMs);
        break;
    // The key side has already sent the text for these events, so it stays until the home timer
    // runs out.
    case LCD_EVENT_ID_SAVED:
    case LCD_EVENT_SCALE_SAVED:
    case LCD_EVENT_TIMEOUT_VIEW: break;
    default:
        printf("unsupported event %d\n", *ps32Event);
        go_home(ps32Event);
        break;
    }
    // The switch may have gone home, and taking over that event now spares the next call a
    // needless restart.
    if (*ps32Event != s.s32Event) s.s32Event = *ps32Event;
}

// ---- Starters -------------------------------------------------------------------

int MAIN_KeyScan_start()
{
    // Set up, attach, then start, so no key event can come before its handler is in place. The
    // first failure ends the start with -1.
    int s32Ret = KeyInit();
    if (s32Ret != 0) {
        printf("KeyInit failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if ((s32Ret = KeyAttach(MAIN_KeyScan_Proc)) != 0) {
        printf("KeyAttach failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if ((s32Ret = KeyStart()) != 0) {
        printf("KeyStart failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

int MAIN_KeyScan_stop() { return KeydeInit(); }

int MAIN_KeyUpDownScan_start()
{
    KeyUpDownInit();
    int s32Ret = KeyUpDownAttach(MAIN_KeyUpDownScan_Proc);
    if (s32Ret != 0) {
        printf("KeyUpDownAttach failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if ((s32Ret = KeyUpDownStart()) != 0) {
        printf("KeyStart failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

int MAIN_KeyUpDownScan_stop() { return KeyUpDowndeInit(); }

int MAIN_LcdShow_start()
{
    // Attached before the start, so the display thread has its handler from its first pass.
    int s32Ret = LcdAttach(MAIN_LcdShow_Proc);
    if (s32Ret != 0) {
        printf("LcdAttach failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if ((s32Ret = LcdStart()) != 0) {
        printf("LcdStart failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

int MAIN_LcdShow_stop() { return LcdStop(); }

int MAIN_HISI_IR_start()
{
    // The remote's handler receives the ID itself as its argument, so no menu state is involved.
    int s32Ret = HISI_IR_Attach(MAIN_IR_ProcTXID);
    if (s32Ret != 0) {
        printf("LcdAttach failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    if ((s32Ret = HISI_IR_Start()) != 0) {
        printf("HISI_IR_Start failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return 0;
}

int MAIN_HISI_IR_stop() { return HISI_IR_Stop(); }
