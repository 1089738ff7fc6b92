// The record of core getters, read by the LED thread on every pass and the IR
// thread on every record.
#include "core_hooks.h"

#include <atomic>

static std::atomic<int (*)()> s_pfnLedMode{nullptr};
static std::atomic<int (*)()> s_pfnIrMode{nullptr};

void Module_RegisterCoreHooks(const ModuleCoreHooks& stHooks)
{
    s_pfnLedMode = stHooks.pfnLedMode;
    s_pfnIrMode = stHooks.pfnIrMode;
}

int Module_GetLedMode()
{
    int (*pfn)() = s_pfnLedMode;
    return pfn != nullptr ? pfn() : 1;
}

int Module_GetIrMode()
{
    int (*pfn)() = s_pfnIrMode;
    return pfn != nullptr ? pfn() : 0;
}
