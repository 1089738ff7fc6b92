// Calls of the core into parts of the box that are not built yet. Each is
// declared here until the module that really provides it takes it over.
// Every call is logged (name, arguments, result) in the shared placeholder
// log (platform/placeholder_log.h); a test may script what a placeholder
// returns. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/image.h"
#include "platform/placeholder_log.h"

struct MainUartDev;
struct MainIrAttr;

int ImageInit();
// Also keeps a copy of the packet and its bytes (placeholder_image_packets).
int ImageRecv(UpdatePacket_S* pstPacket, ImageExitCallback pfnExit, int s32Kind);
int MAIN_UpgradeThread_start();
int MAIN_Misc_Start();
int getSn(char* pazSn);
int getMac(char* pazMac);
int Config_get_old(uint8_t* pu8Record, uint32_t u32Size);
int Config_clear_old();
int MAIN_TcpServer_start(int s32Port);
int MAIN_Hal_DefConifg(MainUartDev* pstUartA, MainUartDev* pstUartB);
int MAIN_Uart_Init(MainUartDev* pstUart);
int MAIN_Ir_Init(MainIrAttr* pstIr);
int MAIN_UartGuestTcpServer_Start(int32_t* ps32Fd);
int MAIN_UartTcpClient_start(int32_t* ps32Fd);
int MAIN_IrSend_Start();
int MAIN_IrTcpClient_start(int32_t* ps32Fd);
int MAIN_KvmTcpClient_start();
int MAIN_Pipe_Start();
// The board link's IR/display sender; the log shows the bytes in hexadecimal.
int MAIN_Ir_SendData(MainIrAttr* pstIr, const uint8_t* pu8Data, uint32_t u32Len);
// Tunnel data carried inside the control protocol (slots 56 and 62); the
// log shows the bytes in hexadecimal and their count.
int Main_Protocolserver_onrecvSerialData(void* pUser, const unsigned char* pu8Data, unsigned char u8Len);
int Main_Protocolserver_onrecvIrData(void* pUser, const unsigned char* pu8Data, unsigned char u8Len);

// ---- For tests (the call log and scripting are in platform/placeholder_log.h).
// Cleared with the call log.
struct PlaceholderImagePacket {
    UpdatePacket_S stPacket;  // pu8Data is not kept: the bytes are in `data`
    std::vector<uint8_t> data;
    int s32Kind;
};
std::vector<PlaceholderImagePacket> placeholder_image_packets();
