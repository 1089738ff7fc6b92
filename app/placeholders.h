// Calls of the core into parts of the box that are not built yet. Each is
// declared here until the module that really provides it takes it over.
#pragma once
#include <cstdint>

struct ProtocolServerConfig;
struct MainNetConfig;
struct MainDhcpAttr;
struct MainUartDev;
struct MainIrAttr;

int MAIN_Protocolclient_Init(ProtocolServerConfig* pstConfig);
int MAIN_Stream_Start();
int GetHostID(const char* pIfName, char* pazId);
int MAIN_Net_Conifg(MainNetConfig* pstConfig);
int MAIN_Set_Hostname();
int MAIN_Dhcpclient_Start(MainDhcpAttr* pstDhcp);
int MAIN_SetNetWork_start();
int Gsv2002Init();
int Gsv2002Start();
int Gsv2002Stop();
// Restarts the repeater chip's output after a video-output rebuild.
void GsvSetSystemStart();
int MAIN_Osd_Start();
int MAIN_UDPServer_Start();
int MAIN_Snapshot_start();
int Led_Init();
int ImageInit();
int MAIN_UpgradeThread_start();
int MAIN_Misc_Start();
int getSn(char* pazSn);
int getMac(char* pazMac);
int Config_get_old(uint8_t* pu8Record, uint32_t u32Size);
int Config_clear_old();
int MAIN_TcpServer_start(int s32Port);
int Lcd_Set_value(int s32Event, int s32Value);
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
int Main_Set_LCD_String_inLcdThread(const char* pText, uint8_t u8Fill);
int MAIN_Pipe_Start();
