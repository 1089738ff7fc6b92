// The one log of calls into parts of the box that are not built yet, shared
// by the placeholders of every folder (the core's and the chip's): each call
// is kept in memory for the tests and, on this machine, appended to
// $BOX_ROOT/placeholders.log; a test may script what a placeholder returns.
// Any thread: the log is under one mutex.
#pragma once
#include <string>
#include <vector>

struct PlaceholderCall {
    std::string name;
    std::string args;  // the arguments as text, ", " between them
    int ret;
};

// Prints "<name>: not built yet" and appends the file line when `print` is
// true; the in-memory log always gets the call.
void placeholder_log_call(const char* name, const std::string& args, int ret, bool print = true);
// The scripted result of `name`, if a test set one.
bool placeholder_scripted(const char* name, int* pResult);

std::vector<PlaceholderCall> placeholder_calls();
// "name(args)" per call, oldest first.
std::vector<std::string> placeholder_call_lines();
// Also clears what the hooks of placeholder_on_clear hold beside the log.
void placeholder_calls_clear();
void placeholder_on_clear(void (*fn)());
// From now on `name` returns `result` (its side effect runs only for a
// result of 0 or more).
void placeholder_script(const std::string& name, int result);
void placeholder_script_clear();

// "a, b, c": each argument as `text` writes it.
template <class F, class... T>
std::string placeholder_args([[maybe_unused]] F text, const T&... args)
{
    std::string s;
    [[maybe_unused]] const char* sep = "";
    ((s += sep + text(args), sep = ", "), ...);
    return s;
}
