// The record of core getters, read by the LED thread on every pass.
#include "core_hooks.h"

#include <atomic>

static std::atomic<int (*)()> s_pfnLedMode{nullptr};

void Module_RegisterCoreHooks(const ModuleCoreHooks& stHooks) { s_pfnLedMode = stHooks.pfnLedMode; }

int Module_GetLedMode()
{
    int (*pfn)() = s_pfnLedMode;
    return pfn != nullptr ? pfn() : 1;
}
