// The shared placeholder log and scripts (see placeholder_log.h). Any thread.
#include "placeholder_log.h"

#include "box_path.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {
// Keeps calls, scripted results and clear hooks in one record under one mutex, shared by the whole
// process. A logged call goes into memory first and, when printing is asked for, also into a file;
// scripted results are looked up separately by name. Clearing the calls runs the hooks but leaves
// the scripts in force.
struct Log {
    std::mutex mutex;
    std::vector<PlaceholderCall> calls;
    std::map<std::string, int> scripts;
    std::vector<void (*)()> onClear;
};
// Made on first use: other files' static initialisers register clear hooks,
// and late callers may log while the process ends.
Log& log_state()
{
    // Never deleted, so no static destructor can take it away from a caller that is still running.
    static Log* l = new Log;
    return *l;
}
}  // namespace

void placeholder_log_call(const char* name, const std::string& args, int ret, bool print)
{
    if (print) printf("%s: not built yet\n", name);
    Log& l = log_state();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.calls.push_back({name, args, ret});
    if (!print) return;
    std::string root = box_root();
    if (root.empty()) return;
    // The mutex is still held here, so lines of concurrent callers reach the file in the order of
    // the in-memory log.
    if (FILE* fp = fopen((root + "/placeholders.log").c_str(), "a")) {
        fprintf(fp, "%s(%s) = %d\n", name, args.c_str(), ret);
        fclose(fp);
    }
}

bool placeholder_scripted(const char* name, int* pResult)
{
    Log& l = log_state();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.scripts.find(name);
    if (it == l.scripts.end()) return false;
    *pResult = it->second;
    return true;
}

std::vector<PlaceholderCall> placeholder_calls()
{
    Log& l = log_state();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.calls;
}

std::vector<std::string> placeholder_call_lines()
{
    std::vector<std::string> v;
    for (const PlaceholderCall& c : placeholder_calls()) v.push_back(c.name + "(" + c.args + ")");
    return v;
}

void placeholder_calls_clear()
{
    Log& l = log_state();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.calls.clear();
        hooks = l.onClear;
    }
    // The hooks run from a copy with the mutex released; one that logs or registers here would
    // otherwise block on a lock its own thread holds.
    for (auto fn : hooks) fn();
}

void placeholder_on_clear(void (*fn)())
{
    Log& l = log_state();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.onClear.push_back(fn);
}

void placeholder_script(const std::string& name, int result)
{
    Log& l = log_state();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.scripts[name] = result;
}

void placeholder_script_clear()
{
    Log& l = log_state();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.scripts.clear();
}
