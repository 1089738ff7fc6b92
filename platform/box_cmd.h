// Shell commands the box runs (ifconfig, route, reboot, killall, ...).
// On the box they run; on this machine they are only recorded in
// $BOX_ROOT/commands.log and answered with what a test scripted.
// Safe from any thread.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

int box_system(const char* cmd);
FILE* box_popen(const char* cmd, const char* mode);
int box_pclose(FILE* fp);

// Host side, for tests: every command line seen, in order.
std::vector<std::string> box_cmd_log();
void box_cmd_clear();
// Commands beginning with `prefix` return `result` (and `output` on popen).
void box_cmd_script(const std::string& prefix, int result, const std::string& output = "");
