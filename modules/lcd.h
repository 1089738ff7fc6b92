// The 3-digit 7-segment display: the 15-byte frames its controller takes
// (sent by the core over the board link) and the display thread
// "LcdShowProc", which calls the core's display handler every 20 ms with the
// event and value the core last posted. Lcd_Set_value is safe from any thread
// at any time, before LcdStart included.
#pragma once
#include <atomic>
#include <cstdint>

// Sent as is. Segment codes are active low: bit 0 the decimal point, bits
// 1..7 segments a..g.
struct LcdFrame {
    uint8_t au8Head[4];   // 00 00 FF FE
    uint8_t au8Digit[3];  // left to right
    uint8_t u8Mark;       // 0x08
    uint8_t au8Fill[6];   // the caller's fill byte
    uint8_t u8Sum;        // the 15 bytes sum to 0 modulo 256
};
static_assert(sizeof(LcdFrame) == 15, "the display controller takes 15 bytes");

struct NumLcdData {
    char cChar;
    uint8_t u8Code;
};
// The character map: the digits first, the space last.
extern const NumLcdData g_NumLcdDataMap[30];
// The spinner: ten frames of three digit codes, once around the display.
extern const uint8_t g_lcdcircle[10][3];

// Builds the frame of up to three characters of `pText`, each '.' lighting
// the point of the character before it; characters missing from the map
// show blank. Returns 0.
int NumLcd_FUNCTION(const char* pText, uint8_t u8Fill, LcdFrame* pstFrame);
// The next spinner frame (fill 0). Nothing calls it.
int NumLcdCircle(LcdFrame* pstFrame);

// The display handler: (event, which it may change; value; reset flag, which
// it may clear). Runs on "LcdShowProc" without the display lock held.
typedef void (*LcdShowHandler)(int* ps32Event, int s32Value, int* ps32Reset);

int LcdAttach(LcdShowHandler pfnHandler);
// Starts "LcdShowProc" ("LcdStart pthread_create err! s32Ret=%#x"); the
// thread creation's error, 0 when started.
int LcdStart();
int LcdStop();  // clears the start flag and joins
// Posts an event and value for the handler and sets the reset flag.
int Lcd_Set_value(int s32Event, int s32Value);
// The event and value as last posted or left by the handler.
int Lcd_Get_value(int* ps32Event, int* ps32Value);

// 1 from LcdStart until LcdStop.
extern std::atomic<int> g_bLcdStart;
