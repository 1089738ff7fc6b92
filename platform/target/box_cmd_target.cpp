// Box command runner: the shell of the box.
#include "box_cmd.h"

#include <cstdlib>

int box_system(const char* cmd) { return system(cmd); }
FILE* box_popen(const char* cmd, const char* mode) { return popen(cmd, mode); }
int box_pclose(FILE* fp) { return pclose(fp); }
std::vector<std::string> box_cmd_log() { return {}; }
void box_cmd_clear() {}
void box_cmd_script(const std::string&, int, const std::string&) {}
