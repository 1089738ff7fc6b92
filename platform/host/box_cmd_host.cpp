// Host command runner: records every command line in $BOX_ROOT/commands.log
// and runs nothing; results and output come from what tests scripted.
#include "box_cmd.h"
#include "box_path.h"

#include <mutex>
#include <set>

namespace {
// Replaces running shell commands with a lookup: each call is logged in memory and on disk, then
// answered from the script whose prefix fits the command best. A command without a script succeeds
// with no output. One mutex guards the log, the scripts and the set of open streams.
struct Script {
    std::string prefix;
    int result;
    std::string output;
};
std::mutex g_mutex;
std::vector<std::string> g_log;
std::vector<Script> g_scripts;
std::set<FILE*> g_pipes;

const Script* find_script(const std::string& cmd)
{
    const Script* best = nullptr;
    // With "ip" and "ip link" scripted, "ip link show" takes the second. Of two equal prefixes the
    // earlier one stays, as only a longer one replaces it.
    for (const auto& s : g_scripts)
        if (cmd.compare(0, s.prefix.size(), s.prefix) == 0 && (!best || s.prefix.size() > best->prefix.size()))
            best = &s;
    return best;
}

void record(const std::string& cmd)
{
    g_log.push_back(cmd);
    std::string path = box_root() + "/commands.log";
    if (FILE* fp = fopen(path.c_str(), "a")) {
        fputs(cmd.c_str(), fp);
        if (cmd.empty() || cmd.back() != '\n') fputc('\n', fp);
        fclose(fp);
    }
}
}  // namespace

int box_system(const char* cmd)
{
    if (cmd == nullptr) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    record(cmd);
    const Script* s = find_script(cmd);
    return s ? s->result : 0;
}

FILE* box_popen(const char* cmd, const char* mode)
{
    if (cmd == nullptr || mode == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    record(cmd);
    const Script* s = find_script(cmd);
    // A scripted non-zero result shows as a failed open, not as an exit status from box_pclose().
    if (s && s->result != 0) return nullptr;
    FILE* fp = tmpfile();
    if (fp == nullptr) return nullptr;
    if (s && mode[0] == 'r') {
        fwrite(s->output.data(), 1, s->output.size(), fp);
        // Back to the start, or the caller would read from behind the output.
        rewind(fp);
    }
    g_pipes.insert(fp);
    return fp;
}

int box_pclose(FILE* fp)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only streams from box_popen() are closed; others give -1 untouched.
    if (g_pipes.erase(fp) == 0) return -1;
    fclose(fp);
    return 0;
}

std::vector<std::string> box_cmd_log()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_log;
}

void box_cmd_clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
    g_scripts.clear();
}

void box_cmd_script(const std::string& prefix, int result, const std::string& output)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scripts.push_back({prefix, result, output});
}
