// The chip stack's port model and scheduler as the board glue calls it:
// registration of the device and its ports, routing links and the scheduler
// pass. Called under the stack lock, except AvApiUpdate, which takes it
// per port (av_main.h).
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

using AvUserCmdHook = void (*)();

int AvApiInit();
int AvKapiHookUserFunctions(AvUserCmdHook pfnKey, AvUserCmdHook pfnUart, AvUserCmdHook pfnIrda);
int AvApiAddDevice(AvDevice* pstDevice, uint32_t u32Type, uint32_t u32Index, uint32_t* pu32Address,
                   AvPort* pstFirstPort, void* pvResource);
void AvApiAddPort(AvDevice* pstDevice, AvPort* pstPort, uint16_t u16Index, uint32_t u32Kind);
int AvApiInitDevice(AvDevice* pstDevice);
void AvApiPortStart();
// u8Type: 0 video, 1 audio, 2 both.
int AvApiConnectPort(AvPort* pstFrom, AvPort* pstTo, uint8_t u8Type);
int AvApiUpdate();
int AvApiCheckTxHpdStatus(AvPort* pstPort, uint8_t* pu8Level);
