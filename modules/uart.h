// Serial ports of the SoC, "/dev/ttyAMA0" to "/dev/ttyAMA3": open, configure,
// send whole commands, close. On this machine the ports are pseudo-terminals
// linked under the box root, so the real termios calls run. No locks: each
// port is used by one core thread at a time.
#pragma once
#include <cstdint>

struct UartAttr {
    uint32_t u32BaudRate;  // code 0..14 for 300..921600 baud
    uint32_t u32DataBits;
    uint32_t u32Parity;    // 0 none, 1 odd, 2 even
    uint32_t u32StopBits;  // code: 0 one stop bit, 2 two
};
static_assert(sizeof(UartAttr) == 16, "UartAttr is four words");

constexpr int UART_PORT_COUNT = 4;

// The cached descriptor of each port, -1 while closed.
extern int32_t g_s32UartDevFd[UART_PORT_COUNT];

// Every call refuses an index outside 0..3 with "s32UartDev(%d) failed!" and -1.

// Opens the port once (read-write, non-blocking, never as the controlling
// terminal); the descriptor, or -1.
int UartOpen(int32_t s32UartDev);
// Closes the port if it is open; 0.
int UartClose(int32_t s32UartDev);
// Raw mode with the given speed and character format; settings out of range
// are printed and replaced by defaults, only device errors give -1.
int UartSetAttribute(int32_t s32UartDev, const UartAttr* pstAttr);
// One write of the whole buffer (the port is opened if needed): 0, or -1 with
// the output queue discarded, so a command never goes out in part twice.
int UartSend(int32_t s32UartDev, const uint8_t* pu8Buf, uint32_t u32Len);
// One read (the port is opened if needed); the read's result.
int UartRecv(int32_t s32UartDev, uint8_t* pu8Buf, uint32_t u32Len);
