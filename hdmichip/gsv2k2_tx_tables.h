// Tables of the transmitters' content side: where each packet kind's buffer
// starts, the audio sample-rate codes of the channel status, the colorimetry
// classes and the colour converter's table index. Constant data: any thread.
#pragma once
#include <cstdint>

#include "hdmichip/gsv2k2_packet.h"
#include "hdmichip/gsv2k2_placeholder_data.h"

// First register of each packet kind's buffer (kNoPacketRegister: none);
// kinds 14 and 15 on the digital page, the others on the packet page.
constexpr unsigned kTxPacketKinds = 16;
constexpr uint8_t TxPktPtr[kTxPacketKinds] = {0x22, 0x5D, 0x7F, 0x3E, 0x9E, 0xBD, 0xDC, 0x52,
                                              0x6E, 0x00, 0x15, 0xFF, 0xFF, 0xFF, 0x59, 0x78};

// (sample-rate code, channel-status value) pairs, ended by 0xFF.
constexpr uint8_t AudioSfTable[] = {0, 3, 1, 0, 2, 2, 3, 8, 4, 10, 5, 12, 6, 14, 7, 9, 8, 0, 0xFF, 0xFF};

// Colorimetry code -> class (128 RGB full, 64 RGB limited, 3 / 7 YCbCr
// BT.601 / BT.709 limited, 67 / 71 full); other codes are their own class.
constexpr uint8_t Gsv2k2ColorCsMapping[] = {66, 71, 65, 67, 2, 7, 1, 3, 0, 128};
constexpr uint8_t Gsv2k2ColorClass(uint32_t u32Code)
{
    for (unsigned i = 0; i + 1 < sizeof Gsv2k2ColorCsMapping; i += 2)
        if (Gsv2k2ColorCsMapping[i] == u32Code) return Gsv2k2ColorCsMapping[i + 1];
    return static_cast<uint8_t>(u32Code);
}

struct CscRow {
    uint8_t u8In, u8Out;
    const uint8_t* pu8Table;  // 24 bytes; the first's bits 6..5 are the mode
};
constexpr unsigned kCscBytes = 24;
constexpr CscRow CscTables[] = {
    {128, 71, CscRgbFRtoYcc709FR},    {128, 67, CscRgbFRtoYcc601FR},    {64, 67, CscRgbLRtoYcc601FR},
    {64, 71, CscRgbLRtoYcc709FR},     {64, 7, CscRgbToYcc709},          {128, 7, CscRgbToYuv709},
    {64, 3, CscRgbToYcc601},          {128, 3, CscRgbToYuv601},         {64, 128, CscRgbLRtoRgbFR},
    {128, 64, CscRgbFRtoRgbLR},       {7, 64, CscYcc709ToRgb},          {3, 64, CscYcc601ToRgb},
    {7, 128, CscYcc709ToRgb},         {3, 128, CscYcc601ToRgb},         {71, 128, CscYcc709FRtoRgbFR},
    {67, 128, CscYcc601FRtoRgbFR},    {3, 7, CscYcc601LRtoYcc709LR},    {7, 3, CscYcc709LRtoYcc601LR},
    {67, 7, CscYcc601FRtoYcc709LR},   {7, 67, CscYcc709LRtoYcc601FR},   {3, 67, CscYcc601LRtoYcc601FR},
    {67, 3, CscYcc601FRtoYcc601LR},   {3, 71, CscYcc601LRtoYcc709FR},   {7, 71, CscYcc709LRtoYcc709FR},
    {71, 7, CscYcc709FRtoYcc709LR},   {71, 3, CscYcc709FRtoYcc601LR},   {71, 64, CscYcc709FRtoRgbLR},
    {67, 64, CscYcc601FRtoRgbLR},     {67, 71, CscYcc601FRtoYcc709FR},  {71, 67, CscYcc709FRtoYcc601FR},
    {255, 255, nullptr},
};
// The coefficients for a pair of classes, or null.
inline const uint8_t* Gsv2k2CscFind(uint8_t u8In, uint8_t u8Out)
{
    for (const CscRow& r : CscTables)
        if (r.pu8Table != nullptr && r.u8In == u8In && r.u8Out == u8Out) return r.pu8Table;
    return nullptr;
}
