// Calls of the core into parts of the box that are not built yet. Each is
// declared here until the module that really provides it takes it over.
// Every call is logged (name, arguments, result) for the tests and, on this
// machine, appended to $BOX_ROOT/placeholders.log; a test may script what a
// placeholder returns. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/image.h"

struct MainNetConfig;
struct MainDhcpAttr;
struct MainUartDev;
struct MainIrAttr;

int GetHostID(const char* pIfName, char* pazId);
int MAIN_Net_Conifg(MainNetConfig* pstConfig);
int MAIN_Set_Hostname();
int MAIN_Dhcpclient_Start(MainDhcpAttr* pstDhcp);
// Also stores `s32On` in the record's enDHCP when it succeeds.
int MAIN_Dhcpclient_Switch(MainDhcpAttr* pstDhcp, int s32On);
int Dhcpclient_Exit(void* hDhcp);
int NetSetLocalIp(const char* pName, const char* pIp);
int NetSetLocalNetMask(const char* pName, const char* pMask);
int NetSetGateWay(const char* pName, const char* pGateway);
int MAIN_SetNetWork_start();
int Gsv2002Init();
int Gsv2002Start();
int Gsv2002Stop();
// Restarts the repeater chip's output after a video-output rebuild.
void GsvSetSystemStart();
int MAIN_Osd_Start();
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
int MAIN_LcdShow_start();
int MAIN_KeyScan_start();
int MAIN_KeyUpDownScan_start();
int MAIN_HISI_IR_start();
int Main_Set_LCD_String(const char* pText, uint8_t u8Fill);
int Main_Set_LCD_String_inLcdThread(const char* pText, uint8_t u8Fill);
int MAIN_Pipe_Start();
// Tunnel data carried inside the control protocol (slots 56 and 62); the
// log shows the bytes in hexadecimal and their count.
int Main_Protocolserver_onrecvSerialData(void* pUser, const unsigned char* pu8Data, unsigned char u8Len);
int Main_Protocolserver_onrecvIrData(void* pUser, const unsigned char* pu8Data, unsigned char u8Len);

// ---- The call log and scripting, for tests.
struct PlaceholderCall {
    std::string name;
    std::string args;  // the arguments as text, ", " between them
    int ret;
};
std::vector<PlaceholderCall> placeholder_calls();
// "name(args)" per call, oldest first.
std::vector<std::string> placeholder_call_lines();
void placeholder_calls_clear();
// From now on `name` returns `result` (its side effect runs only for a
// result of 0 or more).
void placeholder_script(const std::string& name, int result);
void placeholder_script_clear();

struct PlaceholderImagePacket {
    UpdatePacket_S stPacket;  // pu8Data is not kept: the bytes are in `data`
    std::vector<uint8_t> data;
    int s32Kind;
};
std::vector<PlaceholderImagePacket> placeholder_image_packets();
