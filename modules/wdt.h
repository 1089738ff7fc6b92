// Hardware watchdog: armed at start-up, fed by the main loop, re-timed by the
// flashing thread, and the way the box reboots. Start and the feed run on the
// main thread; WdtSetTiemout and WdtReboot on the threads that flash or
// reboot. One lock keeps a feed from reaching a descriptor being closed.
#pragma once

int WdtStart();
// A keep-alive; the request's result, -1 when the watchdog is not open.
int WdtKeepLive();
// New time-out in seconds; the request's result ("WDIOC_SETTIMEOUT err!"),
// -1 when the watchdog is not open.
int WdtSetTiemout(int s32Seconds);
// Reboots the box: with the watchdog open, a 1 s time-out and a close without
// the magic character, so the hardware resets the box about 1 s later;
// without it, "reboot -d 1 &". 0, or -1 when the time-out is refused. Later
// feeds do nothing.
int WdtReboot();
