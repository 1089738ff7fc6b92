// Hardware watchdog: armed at start-up, fed by the main loop, and the way the
// box reboots. Start and the feed run on the main thread; WdtReboot on the
// thread of the command that reboots.
#pragma once

int WdtStart();
int WdtKeepLive();
// Reboots the box: with the watchdog open, a 1 s time-out and a close without
// the magic character, so the hardware resets the box about 1 s later;
// without it, "reboot -d 1 &". 0, or -1 when the time-out is refused.
int WdtReboot();
