// Stand-ins for the chip functions that are not built yet: each says so once
// (the service thread calls some every 100 ms) and logs every call in the
// shared placeholder log; a test may script its result. Any thread.
#include "hdmichip/placeholders.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/kapi_debug_info.h"
#include "hdmichip/kernel_fsm.h"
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
template <class... T>
std::string args_text(T... a)
{
    return placeholder_args([](auto v) { return arg_text(v); }, a...);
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

// Port state machines and their state-change lines.
CHIP_PLACEHOLDER_VOID(AvFsmEnterFunPlugRxFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(AvFsmEnterFunReceiverFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(AvFsmEnterFunPlugTxFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(AvFsmFunPlugRxFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(AvFsmFunReceiverFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(AvFsmFunPlugTxFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(PrintPlugRxFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(PrintReceiverFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(PrintPlugTxFsm, (AvPort* a), (a))
CHIP_PLACEHOLDER_VOID(PrintHdcpFsm, (AvPort* a), (a))
// Event policy, routing update and HDCP follow.
CHIP_PLACEHOLDER(int, AvHandleEvent, (AvPort* a, uint32_t b, uint32_t c, uint32_t d), (a, b, c, d))
CHIP_PLACEHOLDER(int, AvPortConnectUpdate, (AvDevice* a), (a))
CHIP_PLACEHOLDER_VOID(KfunSimpleHdcpManage, (AvPort* a), (a))
void hdmichip_placeholders_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_said.clear();
}
