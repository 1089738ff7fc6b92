// The box's LEDs: the power LED through the kernel's gpio-leds blink controls
// (by manualattr:ledmode) and the status LED on GPIO 0x12150000 pin 6 (blink
// requests, network link, stream). The thread "LedThread" drives both; any
// thread may ask for blinks. Waits run on the clock seam.
#pragma once

// Maps the two GPIO groups and starts "LedThread"; -1 ("GPIO_INIT err!")
// with no thread when a group is not mapped, -1 ("create thread failed !")
// when the thread does not start or already runs.
int Led_Init();
// The status LED blinks n times (below 1: none). Safe before Led_Init: the
// count waits for the thread. May wait up to 500 ms for a blink under way.
int Led_Set_value(int s32Value);
// Status LED lit / dark, and the level blinks return to.
int Led_Set_High();
int Led_Set_Low();
// Stops the thread and unmaps both groups.
int Led_Deinit();
// Writes `s32Value` as decimal text into the box file `pPath`.
int sys_write_file(const char* pPath, int s32Value);

// Stops the thread (tests, and the host's shutdown).
int Led_Stop();
// Blinks still to come.
int Led_Get_value();
