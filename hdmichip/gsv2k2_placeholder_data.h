// Chip data that the chip's maker supplies and that no tool here can make:
// the colour converter's coefficient tables, the VICs the colour block
// converts by itself and the channel-status sample-rate table. Until the
// real data is put in their place they are marked placeholders: made-up
// coefficients and empty lists, so the stack runs but the colour conversion
// is not the real one. A box build refuses them. Constant data: any thread.
#pragma once
#include <cstdint>

#ifndef BOX_CHIP_PLACEHOLDER_DATA
#error "chip data missing: the CscTables coefficient tables, Gsv2k2VideoColorAutoVicTable and ChannelStatusSfTable"
#endif

namespace gsv_placeholder {
// PLACEHOLDER: 24 coefficient bytes per conversion. Table n is 24 bytes of
// n (1, 2, ...), no real conversion: only so that the choice of table shows.
constexpr unsigned kCscTables = 28;
struct CscFill {
    uint8_t au8[kCscTables][24];
};
constexpr CscFill csc_fill()
{
    CscFill f{};
    for (unsigned t = 0; t < kCscTables; ++t)
        for (uint8_t& b : f.au8[t]) b = static_cast<uint8_t>(t + 1);
    return f;
}
inline constexpr CscFill kCsc = csc_fill();
}  // namespace gsv_placeholder

// PLACEHOLDER: the coefficient tables behind CscTables.
constexpr const uint8_t* CscRgbFRtoYcc709FR = gsv_placeholder::kCsc.au8[0];
constexpr const uint8_t* CscRgbFRtoYcc601FR = gsv_placeholder::kCsc.au8[1];
constexpr const uint8_t* CscRgbLRtoYcc601FR = gsv_placeholder::kCsc.au8[2];
constexpr const uint8_t* CscRgbLRtoYcc709FR = gsv_placeholder::kCsc.au8[3];
constexpr const uint8_t* CscRgbToYcc709 = gsv_placeholder::kCsc.au8[4];
constexpr const uint8_t* CscRgbToYuv709 = gsv_placeholder::kCsc.au8[5];
constexpr const uint8_t* CscRgbToYcc601 = gsv_placeholder::kCsc.au8[6];
constexpr const uint8_t* CscRgbToYuv601 = gsv_placeholder::kCsc.au8[7];
constexpr const uint8_t* CscRgbLRtoRgbFR = gsv_placeholder::kCsc.au8[8];
constexpr const uint8_t* CscRgbFRtoRgbLR = gsv_placeholder::kCsc.au8[9];
constexpr const uint8_t* CscYcc709ToRgb = gsv_placeholder::kCsc.au8[10];
constexpr const uint8_t* CscYcc601ToRgb = gsv_placeholder::kCsc.au8[11];
constexpr const uint8_t* CscYcc709FRtoRgbFR = gsv_placeholder::kCsc.au8[12];
constexpr const uint8_t* CscYcc601FRtoRgbFR = gsv_placeholder::kCsc.au8[13];
constexpr const uint8_t* CscYcc601LRtoYcc709LR = gsv_placeholder::kCsc.au8[14];
constexpr const uint8_t* CscYcc709LRtoYcc601LR = gsv_placeholder::kCsc.au8[15];
constexpr const uint8_t* CscYcc601FRtoYcc709LR = gsv_placeholder::kCsc.au8[16];
constexpr const uint8_t* CscYcc709LRtoYcc601FR = gsv_placeholder::kCsc.au8[17];
constexpr const uint8_t* CscYcc601LRtoYcc601FR = gsv_placeholder::kCsc.au8[18];
constexpr const uint8_t* CscYcc601FRtoYcc601LR = gsv_placeholder::kCsc.au8[19];
constexpr const uint8_t* CscYcc601LRtoYcc709FR = gsv_placeholder::kCsc.au8[20];
constexpr const uint8_t* CscYcc709LRtoYcc709FR = gsv_placeholder::kCsc.au8[21];
constexpr const uint8_t* CscYcc709FRtoYcc709LR = gsv_placeholder::kCsc.au8[22];
constexpr const uint8_t* CscYcc709FRtoYcc601LR = gsv_placeholder::kCsc.au8[23];
constexpr const uint8_t* CscYcc709FRtoRgbLR = gsv_placeholder::kCsc.au8[24];
constexpr const uint8_t* CscYcc601FRtoRgbLR = gsv_placeholder::kCsc.au8[25];
constexpr const uint8_t* CscYcc601FRtoYcc709FR = gsv_placeholder::kCsc.au8[26];
constexpr const uint8_t* CscYcc709FRtoYcc601FR = gsv_placeholder::kCsc.au8[27];

// PLACEHOLDER: the VICs the colour block converts by itself (51 bytes, a
// list ended by 0xFF).
constexpr uint8_t Gsv2k2VideoColorAutoVicTable[] = {0xFF};

// PLACEHOLDER: the receiver's channel-status sample-rate code by the
// sample-rate code, pairs ended by 0xFF.
constexpr uint8_t ChannelStatusSfTable[] = {0xFF, 0xFF};
