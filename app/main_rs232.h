// The RS-232 command language of the user port: lines built from the port's
// bytes (ended by CR), interpreted, and answered on the port with
// "[SUCCESS]..." or "[ERROR]..." texts. A command for this decoder acts
// locally; one for another box goes out as the matching control-protocol
// request. Three threads read the port (local reader, serial tunnel loop,
// guest server), one at a time: deliveries are taken in turn, the port's
// mutex held only around the buffer and each write to the port.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int RS232_MAX_ID = 762;
constexpr size_t RS232_LINE_SIZE = 256;
constexpr size_t RS232_REPLY_SIZE = 512;

// The data callback of the user port: MAIN_PARSE_RS232. 0, or -1 for a
// delivery of more than 2048 bytes.
int MAIN_Uart_Cb(uint8_t* pu8Buf, uint32_t u32Len, const std::atomic<int32_t>* ps32Fd);
// Appends the bytes to the port's 2048-byte buffer and interprets every whole
// line (up to its CR); replies go to *ps32Fd. A line above 255 bytes is
// dropped whole; more than 64 bytes without any CR are discarded.
int MAIN_PARSE_RS232(uint8_t* pu8Buf, uint32_t u32Len, const std::atomic<int32_t>* ps32Fd);
// One line (NUL-terminated): the help text straight to the port, any other
// reply into pReply (RS232_REPLY_SIZE bytes, empty for none). 0.
int Main_Proc_UartCmd(char* pLine, char* pReply, const std::atomic<int32_t>* ps32Fd);

// ---- Tokeniser: each moves the cursor.
// Skips every byte that is not printable ASCII, up to the NUL.
void BlankStrip(char** ppCursor);
void NumberStrip(char** ppCursor);
// After blanks, the keyword (any case, no separator needed after it): 0 with
// the cursor past it, or -1 with the cursor after the blanks.
int parse_parameters(char** ppCursor, const char* pKeyword);
// Case-insensitive search; the first match, or nullptr.
char* my_strcasestr(const char* pText, const char* pWord);
// After blanks, a decimal number (no sign), saturated at INT_MAX: 0, or -1
// when no digit follows.
int parse_num(char** ppCursor, int* ps32Out);
// After blanks, exactly 17 printable characters forming a MAC (pOut holds
// 18 bytes): 0, or -1.
int parse_mac(char** ppCursor, char* pOut);
// Six hexadecimal pairs separated by '-', ',' or ':': 1, else 0.
int is_valid_mac_addr(const char* pText);
// The whole text to the port. 0 or -1.
int Main_block_write(int s32Fd, const char* pText);

// ---- Operations: local when `dec` is this decoder's own ID, else the
// control-protocol request to that box (encoders are never local). Each
// checks its ranges (-1, nothing done).
int MAIN_RS232_SET_PAIR(int s32Dec, int s32Enc);
int MAIN_RS232_SET_anyRX_ID(int s32Dec, int s32Id);
int MAIN_RS232_SET_anyRXScale(int s32Dec, int s32Res);
int MAIN_RS232_SET_anyRXPermission(int s32Dec, int s32Permission);
// 0 = every decoder, this one included.
int MAIN_RS232_SET_anyRXReboot(int s32Dec);
int MAIN_RS232_SET_anyTX_ID(int s32Enc, int s32Id);
int MAIN_RS232_SET_anyTX_EDID(int s32Enc, int s32Edid);
int MAIN_RS232_Copy_anyTX_EDID_to_anyRX(int s32Enc, int s32Dec);
int MAIN_RS232_SET_anyTXReboot(int s32Enc);
// Lower case, every separator ':', then stored: the result of setMac; pMac
// holds the stored text.
int MAIN_RS232_Set_MAC(char* pMac);

// ---- Nothing calls these. Each formats its line into pOut (size bytes).
int MAIN_RS232_Get_MAC(char* pOut, size_t size);
int MAIN_RS232_Set_SN(const char* pSn, char* pOut, size_t size);
int MAIN_RS232_Get_SN(char* pOut, size_t size);
// The address 169.254.(ID/256+6).(ID%256) of the own ID, mask 255.255.0.0,
// gateway 169.254.100.1, handed to the network-apply thread.
int MAIN_update_IP_by_ID();

extern const char g_edid_str[9][64];
extern const char g_res_str[20][32];
