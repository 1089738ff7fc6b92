// The front panel's side of the core: the reset key, the up/down key menu
// (source selection, own ID, output format, signal time-out), the 3-digit
// display's content and timers, and the IR remote's source selection. The
// handlers run on the key threads "KeyScan" and "KeyUpDownScan", the display
// thread "LcdShowProc" and the IR thread "HisiIR"; the factory reset also on
// "protocolServer" and the web pipe. The menu is used one event at a time.
#pragma once
#include <atomic>
#include <cstdint>

// Set by every key event, IR source change and show-me request; the display
// thread clears it.
extern std::atomic<int> g_button_press_flag;
// 1 while the IP or own-ID sequence runs on the display.
extern std::atomic<int> g_lcd_showing_flag;
// 1 while the display is blanked (display mode 1); the LED module reads it.
extern std::atomic<int> g_lcd_off_flag;

// ---- The menu: its state and working values.
enum MainKeyState {
    MAIN_KEY_SET_STATE_INIT = 1,  // home: source selection
    MAIN_KEY_ID_VIEW,
    MAIN_KEY_ID_EDIT,
    MAIN_KEY_SCALE_VIEW,
    MAIN_KEY_SCALE_EDIT,
    MAIN_KEY_TIMEOUT_VIEW,
    MAIN_KEY_TIMEOUT_EDIT,
};
extern std::atomic<int> g_enKeyState;
struct MainKeyMenu {
    int32_t s32Id;         // own ID being edited
    int32_t s32Scale;      // output-format code being edited
    int32_t s32Timeout;    // signal time-out being edited (minutes)
    std::atomic<int> bBusy;  // an event is being handled
};
extern MainKeyMenu g_stKeyMenu;

// Display events (Lcd_Set_value).
enum MainLcdEvent {
    LCD_EVENT_HOLD = 0,
    LCD_EVENT_SHOWTXID = 1,
    LCD_EVENT_SHOWIP = 2,
    LCD_EVENT_SHOWID = 3,
    LCD_EVENT_ID_SAVED = 4,
    LCD_EVENT_ID_EDIT = 5,
    LCD_EVENT_SCALE_SAVED = 6,
    LCD_EVENT_SCALE_EDIT = 7,
    LCD_EVENT_SHOWME = 9,
    LCD_EVENT_TIMEOUT_VIEW = 10,
    LCD_EVENT_TIMEOUT_EDIT = 11,
};

// Blinks the status LED 3 times, shows "888", stops pending saves, writes the
// factory settings, shows " . . ." and reboots. Returns 0 if the reboot does
// not happen at once.
int MAIN_FACTORY_RESET();

// ---- Handlers of the key, display and IR modules.
void MAIN_KeyScan_Proc(int s32Event);
void MAIN_KeyUpDownScan_Proc(int s32Event);
void MAIN_LcdShow_Proc(int* ps32Event, int s32Value, int* ps32Reset);
// Key number 1..80 of the remote.
void MAIN_IR_ProcTXID(int s32Key);

// ---- Menu steps.
// Next (1) or previous (0) source within the permission, routed with the
// tunnels that follow it. 0, or -1 with a fixed video source.
int MAIN_Key_ProcTXID(int s32Next);
int MAIN_Key_ProcLocalMode();
int MAIN_Key_SaveID(int32_t s32Id);
int MAIN_Key_SaveScale(int32_t s32Code);
int MAIN_Key_SaveSignalTimeout(int32_t s32Minutes);
// Nothing in the box calls these.
int MAIN_Key_ProcPermission(int s32Next);
int MAIN_Key_SavePermission(int32_t s32Permission);
int MAIN_Key_ShowIP();
int MAIN_Key_ShowID();
int MAIN_IR_set(int s32Val);

// ---- The display: a text of up to three characters and dots as a frame on
// the board link. The first posts event 0 (hold the text) as well.
int Main_Set_LCD_String(const char* pText, uint8_t u8Fill);
int Main_Set_LCD_String_inLcdThread(const char* pText, uint8_t u8Fill);

// ---- Starters, each with a stop (tests and the host's shut-down) that ends
// its thread and, for the keys, releases their GPIO mapping. Safe when not
// started.
int MAIN_KeyScan_start();
int MAIN_KeyScan_stop();
int MAIN_KeyUpDownScan_start();
int MAIN_KeyUpDownScan_stop();
int MAIN_LcdShow_start();
int MAIN_LcdShow_stop();
int MAIN_HISI_IR_start();
int MAIN_HISI_IR_stop();

// The display handler's memory: its step counter, the source last shown,
// the home and display-off timers. Tests put it back to start.
struct MainLcdShow {
    int s32Event = -1;      // the event of the last call
    int s32Step = 0;
    int s32LastShown = -1;  // source on the display, -1 to show it anew
    bool bHomeOn = false;
    uint64_t u64HomeMs = 0;
    bool bOffOn = false;
    uint64_t u64OffMs = 0;
    uint32_t u32LcdMode = 0;
};
void MAIN_LcdShow_Reset();
