// Chip data that the chip's maker supplies and that no tool here can make:
// the colour converter's coefficient tables, the VICs the colour block
// converts by itself and the channel-status sample-rate table. Until the
// real data is put in their place they are marked placeholders: zero
// coefficients and empty lists, so the stack runs but the colour conversion
// is not the real one. A box build refuses them. Constant data: any thread.
#pragma once
#include <cstdint>

#ifndef BOX_CHIP_PLACEHOLDER_DATA
#error "chip data missing: the CscTables coefficient tables, Gsv2k2VideoColorAutoVicTable and ChannelStatusSfTable"
#endif

namespace gsv_placeholder {
// PLACEHOLDER: 24 coefficient bytes per conversion.
constexpr uint8_t kZeroCsc[24] = {};
}  // namespace gsv_placeholder

// PLACEHOLDER: the coefficient tables behind CscTables.
constexpr const uint8_t* CscRgbFRtoYcc709FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbFRtoYcc601FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbLRtoYcc601FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbLRtoYcc709FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbToYcc709 = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbToYuv709 = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbToYcc601 = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbToYuv601 = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbLRtoRgbFR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscRgbFRtoRgbLR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709ToRgb = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601ToRgb = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709FRtoRgbFR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601FRtoRgbFR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601LRtoYcc709LR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709LRtoYcc601LR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601FRtoYcc709LR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709LRtoYcc601FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601LRtoYcc601FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601FRtoYcc601LR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601LRtoYcc709FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709LRtoYcc709FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709FRtoYcc709LR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709FRtoYcc601LR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709FRtoRgbLR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601FRtoRgbLR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc601FRtoYcc709FR = gsv_placeholder::kZeroCsc;
constexpr const uint8_t* CscYcc709FRtoYcc601FR = gsv_placeholder::kZeroCsc;

// PLACEHOLDER: the VICs the colour block converts by itself (51 bytes, a
// list ended by 0xFF).
constexpr uint8_t Gsv2k2VideoColorAutoVicTable[] = {0xFF};

// PLACEHOLDER: the receiver's channel-status sample-rate code by the
// sample-rate code, pairs ended by 0xFF.
constexpr uint8_t ChannelStatusSfTable[] = {0xFF, 0xFF};
