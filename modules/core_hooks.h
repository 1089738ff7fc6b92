// Settings of the core that the board modules read: getters the core
// registers once at start-up, so the lower folders never include its
// configuration. An entry not filled reads its default. Any thread.
#pragma once

struct ModuleCoreHooks {
    int (*pfnLedMode)();  // manualattr:ledmode; unfilled 1
    int (*pfnIrMode)();   // manualattr:ir; unfilled 0
};

// Replaces the whole record; a default record empties it.
void Module_RegisterCoreHooks(const ModuleCoreHooks& stHooks);

int Module_GetLedMode();
int Module_GetIrMode();
