// Bottom services of the chip stack: the board hooks the register access
// goes through, the stack's debug output, its fixed 1 KiB arena and the empty
// operations of the chip interface. The hooks are set once at start-up and
// then only read; the debug output is safe from any thread.
#pragma once
#include <cstdint>

struct AvDevice;
struct AvPort;

using AvI2cHook = int (*)(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count);
using AvUartTxHook = int (*)(uint8_t u8Byte);
using AvByteOutHook = int (*)(uint8_t* pu8Out);
using AvMsHook = int (*)(uint32_t* pu32Ms);

extern AvI2cHook AvHookI2cRead;
extern AvI2cHook AvHookI2cWrite;
extern AvUartTxHook AvHookUartTxByte;
extern AvByteOutHook AvHookUartRxByte;
extern AvMsHook AvHookGetMilliSecond;
extern AvByteOutHook AvHookGetKey;
extern AvByteOutHook AvHookGetIrda;

// Debug output: 0 or 10 print, 1 writes the file g_azDebugFile (a box path),
// anything else drops the message.
extern int g_bFileDebugOn;
extern char g_azDebugFile[32];

int AvUapiInit();
int AvUapiHookBspFunctions(AvI2cHook pfnRead, AvI2cHook pfnWrite, AvUartTxHook pfnUartTx, AvByteOutHook pfnUartRx,
                           AvMsHook pfnMs, AvByteOutHook pfnKey, AvByteOutHook pfnIrda);
// The stack's one output channel; a message is cut to its 132-byte line.
int AvUapiOuputDbgMsg(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
// n bytes of the arena, 4-byte aligned; -1 and *ppOut null once the arena
// would be full.
int AvUapiAllocateMemory(uint32_t u32Size, void** ppOut);

int AvUapiUartInput(AvDevice* pstDevice);
int AvUapiRxReadInfo(AvPort* pstPort);
int AvUapiRxReadStdi(AvPort* pstPort);
int AvUapiTxDetectMode(AvPort* pstPort);

// Where printed debug lines go (modes 0 and 10): the message without the
// stamp. Null puts back the default, "[time]: message" on standard output.
void AvUapiSetDbgSink(void (*pfnSink)(const char* pMsg));
// Tests: hooks null, arena empty, mode 0, default sink, file closed.
void AvUapiTestReset();
