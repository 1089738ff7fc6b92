// Calls of the core into parts of the box that are not built yet. Each is
// declared here until the module that really provides it takes it over.
// Every call is logged (name, arguments, result) in the shared placeholder
// log (platform/placeholder_log.h); a test may script what a placeholder
// returns. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/placeholder_log.h"


int MAIN_LcdShow_start();
int MAIN_KeyScan_start();
int MAIN_KeyUpDownScan_start();
int MAIN_HISI_IR_start();
int Main_Set_LCD_String(const char* pText, uint8_t u8Fill);
int Main_Set_LCD_String_inLcdThread(const char* pText, uint8_t u8Fill);
int MAIN_Pipe_Start();
int MAIN_Webserver_DataProc(int s32Type, void* pData, int s32Len, char* pOut);

