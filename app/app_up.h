// The few core services that the lower folders call upward.
#pragma once

// Time stamp of debug lines: "%02d %02d:%02d:%02d.%03d" (day, h, m, s, ms).
// The text belongs to the calling thread and stays valid until its next call.
const char* log_Time();
// Creates (on) or removes (off) the upgrade-in-progress marker "/root/update".
int MAIN_Save_Update_Status(int s32On);
// Keeps the idle picture across a flash rewrite.
int MAIN_Save_bootlogo();
