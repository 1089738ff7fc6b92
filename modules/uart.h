// Serial port attributes handed from the core to the serial module.
#pragma once
#include <cstdint>

struct UartAttr {
    uint32_t u32BaudRate;  // code 0..14 for 300..921600 baud
    uint32_t u32DataBits;
    uint32_t u32Parity;    // 0 none, 1 odd, 2 even
    uint32_t u32StopBits;  // code: 0 one stop bit, 2 two
};
static_assert(sizeof(UartAttr) == 16, "UartAttr is four words");
