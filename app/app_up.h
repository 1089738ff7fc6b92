// The few core services that the lower folders call upward.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <cjson/cJSON.h>

// Time stamp of debug lines: "%02d %02d:%02d:%02d.%03d" (day, h, m, s, ms).
// The text belongs to the calling thread and stays valid until its next call.
const char* log_Time();
// Creates (on) or removes (off) the upgrade-in-progress marker "/root/update".
int MAIN_Save_Update_Status(int s32On);
// Keeps the idle picture across a flash rewrite.
int MAIN_Save_bootlogo();

// The process-wide run flag: the long-lived loops end when it is cleared.
extern std::atomic<int> g_bRun;
// 1 while the stream decoder is bound to the output (the stream thread's).
extern std::atomic<int> g_data_status;
// 1 while the front panel's display is blanked (the front panel's).
extern std::atomic<int> g_lcd_off_flag;
// Set: the idle picture is read again (the picture store sets it).
extern std::atomic<int> g_renew_pic;
// Set: the main loop stops feeding the watchdog, so the box resets.
extern std::atomic<int> g_wdtkeepalive_flag;
// 0 idle, 2 the last upgrade succeeded; anything else asks the upgrade
// thread to flash g_azUpgradeFilepath. 0 also makes a finished flash reboot
// at once.
extern std::atomic<int> g_upgradeimg_flag;

// JSON helpers on top of cJSON. Getters clear their output first and give
// 1 when the member exists with the right type, else 0. They never touch
// cJSON's global error pointer, so any thread may use them on its own tree.

// Number, true or false; the integer value (saturated to the int range).
int cJSON_GetIntVal(const cJSON* pObj, const char* pKey, int32_t* ps32Val);
// String; copies at most size - 1 characters, always terminated.
int cJSON_GetString(const cJSON* pObj, const char* pKey, char* pOut, size_t size);
template <size_t N>
int cJSON_GetString(const cJSON* pObj, const char* pKey, char (&azOut)[N])
{
    return cJSON_GetString(pObj, pKey, azOut, N);
}
// String holding a decimal number, read as atoi reads it (leading blanks, a
// sign, digits up to the first other character; none is 0), saturated to the
// int range.
int cJSON_GetDecimalVal(const cJSON* pObj, const char* pKey, int32_t* ps32Val);
// Number only; the integer value cut to the width.
int cJSON_GetByteVal(const cJSON* pObj, const char* pKey, uint8_t* pu8Val);
int cJSON_GetWordVal(const cJSON* pObj, const char* pKey, uint16_t* pu16Val);
int cJSON_GetUintVal(const cJSON* pObj, const char* pKey, uint32_t* pu32Val);
// Array of numbers; the whole output (u32Max elements) is zeroed first, then
// at most u32Max elements are taken in order. 0 when the member is not an
// array or an element is not a number (the elements before it stay stored).
int cJSON_GetByteArray(const cJSON* pObj, const char* pKey, uint8_t* pu8Out, uint32_t u32Max);
int cJSON_GetUintArray(const cJSON* pObj, const char* pKey, uint32_t* pu32Out, uint32_t u32Max);
// Replaces the text of a string item; 0 for no item, no text or not a string.
int cJSON_SetString(cJSON* pItem, const char* pText);
// Whole-file parse and print of a box file ("/..." through box_path).
cJSON* cJSON_ParseFile(const char* pPath);
// 0 written, 1 no item or path, 2 the file does not open for writing.
int cJSON_PrintToFile(const cJSON* pItem, const char* pPath, int bFormatted);
