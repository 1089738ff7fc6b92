// Stand-ins for the chip functions that are not built yet: each says so once
// (the service thread calls some every 100 ms) and logs every call in the
// shared placeholder log; a test may script its result. Any thread.
#include "hdmichip/placeholders.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/kapi.h"
#include "platform/placeholder_log.h"

#include <mutex>
#include <set>
#include <string>

namespace {
std::mutex g_mutex;
std::set<std::string> g_said;

std::string arg_text(uint32_t v) { return std::to_string(v); }
std::string arg_text(AvPort* p) { return p ? "Port" + std::to_string(p->u32Index) : "null"; }
std::string arg_text(AvDevice* p) { return p ? "Device" + std::to_string(p->u32Index) : "null"; }
template <class T>
std::string arg_text(T* p)
{
    return p ? "<ptr>" : "null";
}

std::string args_text() { return ""; }
template <class T, class... R>
std::string args_text(T first, R... rest)
{
    std::string s = arg_text(first);
    if (sizeof...(rest) > 0) s += ", " + args_text(rest...);
    return s;
}

int call(const char* name, const std::string& args)
{
    int s32Ret = 0;
    placeholder_scripted(name, &s32Ret);
    bool bFirst;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        bFirst = g_said.insert(name).second;
    }
    placeholder_log_call(name, args, s32Ret, bFirst);
    return s32Ret;
}
}  // namespace

#define CHIP_PLACEHOLDER(R, N, P, A) \
    R N P { return static_cast<R>(call(#N, args_text A)); }
#define CHIP_PLACEHOLDER_VOID(N, P, A) \
    void N P { call(#N, args_text A); }

CHIP_PLACEHOLDER(int, AvApiInit, (), ())
CHIP_PLACEHOLDER(int, AvKapiHookUserFunctions, (AvUserCmdHook a, AvUserCmdHook b, AvUserCmdHook c), (a, b, c))
CHIP_PLACEHOLDER(int, AvApiAddDevice, (AvDevice* a, uint32_t b, uint32_t c, uint32_t* d, AvPort* e, void* f),
                 (a, b, c, d, e, f))
CHIP_PLACEHOLDER_VOID(AvApiAddPort, (AvDevice* a, AvPort* b, uint16_t c, uint32_t d), (a, b, uint32_t{c}, d))
CHIP_PLACEHOLDER(int, AvApiInitDevice, (AvDevice* a), (a))
CHIP_PLACEHOLDER_VOID(AvApiPortStart, (), ())
CHIP_PLACEHOLDER(int, AvApiConnectPort, (AvPort* a, AvPort* b, uint8_t c), (a, b, uint32_t{c}))
CHIP_PLACEHOLDER(int, AvApiUpdate, (), ())
CHIP_PLACEHOLDER(int, AvApiCheckTxHpdStatus, (AvPort* a, uint8_t* b), (a, b))
CHIP_PLACEHOLDER(int, AvPortConnectUpdate, (AvDevice* a), (a))
CHIP_PLACEHOLDER(int, AvHandleEvent, (AvPort* a, uint32_t b, uint32_t c, uint32_t d), (a, b, c, d))
CHIP_PLACEHOLDER(int, AvUapiTxMuteTmds, (AvPort* a, uint8_t b), (a, uint32_t{b}))

void hdmichip_placeholders_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_said.clear();
}
