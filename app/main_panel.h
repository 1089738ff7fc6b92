// The front panel's side of the core: keys, the 7-segment menu and the IR
// remote. For now the factory reset and the key-press flag that the display
// thread watches; both are reached from the key, IR and protocol threads.
#pragma once
#include <atomic>

// Set by every key event, IR source change and show-me request; the display
// thread clears it.
extern std::atomic<int> g_button_press_flag;

// Blinks the status LED 3 times, shows "888", stops pending saves, writes the
// factory settings, shows " . . ." and reboots. Returns 0 if the reboot does
// not happen at once.
int MAIN_FACTORY_RESET();
