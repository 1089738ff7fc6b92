// The 7-segment display's 15-byte frames read back as text through the
// display module's character map, for tests that watch what the box shows.
// Codes that several characters share read as the first of them in the map
// ("S" reads as "5"): compare with lcd_shown() of the expected text. Test
// thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/lcd.h"

// The text of one frame; "?" for a frame with a wrong head, mark or sum.
inline std::string lcd_frame_text(const uint8_t* p, size_t n)
{
    if (n != sizeof(LcdFrame) || p[0] != 0 || p[1] != 0 || p[2] != 0xFF || p[3] != 0xFE || p[7] != 0x08) return "?";
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    if ((sum & 0xFF) != 0) return "?";
    std::string text;
    for (int d = 0; d < 3; ++d) {
        const uint8_t code = p[4 + d];
        char c = '?';
        for (const NumLcdData& m : g_NumLcdDataMap)
            if (m.u8Code == (code | 1)) {
                c = m.cChar;
                break;
            }
        text += c;
        if ((code & 1) == 0) text += '.';
    }
    return text;
}

// How `text` reads back once shown.
inline std::string lcd_shown(const char* text)
{
    LcdFrame f{};
    NumLcd_FUNCTION(text, 0, &f);
    std::vector<uint8_t> b(f.au8Head, f.au8Head + 4);
    b.insert(b.end(), f.au8Digit, f.au8Digit + 3);
    b.push_back(f.u8Mark);
    b.insert(b.end(), f.au8Fill, f.au8Fill + 6);
    b.push_back(f.u8Sum);
    return lcd_frame_text(b.data(), b.size());
}

// The texts in a byte stream of whole frames (what the board link carried).
inline std::vector<std::string> lcd_frames_in(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + sizeof(LcdFrame) <= bytes.size(); at += sizeof(LcdFrame))
        out.push_back(lcd_frame_text(bytes.data() + at, sizeof(LcdFrame)));
    return out;
}
