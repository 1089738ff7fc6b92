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

int MAIN_Osd_Start();
int ImageInit();
// Also keeps a copy of the packet and its bytes (placeholder_image_packets).
int ImageRecv(UpdatePacket_S* pstPacket, ImageExitCallback pfnExit, int s32Kind);
int MAIN_UpgradeThread_start();
int MAIN_Misc_Start();
int getSn(char* pazSn);
int getMac(char* pazMac);
// Store the text in "/etc/sn" and "/etc/mac": 0, or -1 when the file cannot be
// written.
int setSn(const char* pazSn);
int setMac(const char* pazMac);
int Config_get_old(uint8_t* pu8Record, uint32_t u32Size);
int Config_clear_old();
int MAIN_TcpServer_start(int s32Port);
int MAIN_LcdShow_start();
int MAIN_KeyScan_start();
int MAIN_KeyUpDownScan_start();
int MAIN_HISI_IR_start();
int Main_Set_LCD_String(const char* pText, uint8_t u8Fill);
int Main_Set_LCD_String_inLcdThread(const char* pText, uint8_t u8Fill);
int MAIN_Pipe_Start();

// ---- For tests (the call log and scripting are in platform/placeholder_log.h).
// Cleared with the call log.
struct PlaceholderImagePacket {
    UpdatePacket_S stPacket;  // pu8Data is not kept: the bytes are in `data`
    std::vector<uint8_t> data;
    int s32Kind;
};
std::vector<PlaceholderImagePacket> placeholder_image_packets();
