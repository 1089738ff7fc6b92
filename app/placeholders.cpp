// Stand-ins for the parts of the box that are not built yet: each says so,
// logs its call and answers as a working part would (or as a test scripted).
// A line goes when its part comes. Any thread: the log is under one mutex.
#include "app/placeholders.h"

#include "app/main_server.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

template <class T>
std::string arg_text(T* p)
{
    return p ? "<ptr>" : "null";
}

template <class... T>
std::string args_text(T... a)
{
    return placeholder_args([](auto v) { return arg_text(v); }, a...);
}

bool scripted(const char* name, int* pResult) { return placeholder_scripted(name, pResult); }
void log_call(const char* name, const std::string& args, int ret) { placeholder_log_call(name, args, ret); }

}  // namespace

// R N P: the placeholder; A: its arguments for the log; E: what it returns
// unscripted; EFFECT: what it does besides, when its result is not negative.
#define PLACEHOLDER_DO(R, N, P, A, E, EFFECT)          \
    R N P                                              \
    {                                                  \
        int s32Ret = 0;                                \
        if (!scripted(#N, &s32Ret)) s32Ret = (E);      \
        if (s32Ret >= 0) { EFFECT; }                   \
        log_call(#N, args_text A, s32Ret);             \
        return s32Ret;                                 \
    }
#define PLACEHOLDER(R, N, P, A, E) PLACEHOLDER_DO(R, N, P, A, E, )

PLACEHOLDER(int, Webserver_stop, (), (), 0)
PLACEHOLDER(int, Webserver_DeInit, (), (), 0)

