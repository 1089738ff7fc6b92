// Tunnel contexts and the user RS-232 port's attributes. The setters run on
// the front ends' threads; the port's restart happens on the serial tunnel's
// thread when it sees the reset-pending flag.
#include "app/main_tunnel.h"

#include "app/Config.h"
#include "app/main_server.h"

// Zeroed, mutexes ready, before any thread starts.
Soip2ClientCtx g_stUartTcpClient;
Soip2ClientCtx g_stIrTcpClient;
Soip2ClientCtx g_stKvmTcpClient;

uint32_t MAIN_Serial_ParityFromProtocol(uint32_t u32Parity)
{
    if (u32Parity == 1) return 2;
    if (u32Parity == 2) return 1;
    return u32Parity;
}

uint32_t MAIN_Serial_ParityToProtocol(uint32_t u32Parity) { return MAIN_Serial_ParityFromProtocol(u32Parity); }

int MAIN_Serial_MergeAttr(uint32_t u32Baudrate, uint32_t u32Databits, uint32_t u32Parity, uint32_t u32Stopbits)
{
    static const uint32_t au32Baud[15] = {300,   600,   1200,  1800,   2400,   4800,   9600,  19200,
                                          38400, 57600, 115200, 230400, 460800, 576000, 921600};
    ConfigAttr& cfg = g_stConfigAttr;
    UartAttr& attr = g_stMainServerAttr.stUartB.stAttr;
    int bChanged = 0;

    uint32_t u32Code = 15;
    for (uint32_t i = 0; i < 15; ++i)
        if (au32Baud[i] == u32Baudrate) u32Code = i;
    if (u32Code == 15) {
        u32Baudrate = 115200;
        u32Code = 10;
        bChanged = 1;
    }
    cfg.u32Baudrate = u32Baudrate;
    if (attr.u32BaudRate != u32Code) bChanged = 1;
    attr.u32BaudRate = u32Code;

    if (u32Databits < 5 || u32Databits > 8) {
        u32Databits = 8;
        bChanged = 1;
    }
    cfg.u32Databits = u32Databits;
    if (attr.u32DataBits != u32Databits) bChanged = 1;
    attr.u32DataBits = u32Databits;

    cfg.u32Parity = u32Parity;
    if (attr.u32Parity != u32Parity) bChanged = 1;
    attr.u32Parity = u32Parity;

    uint32_t u32StopCode = 0;
    if (u32Stopbits == 2) {
        u32StopCode = 2;
    } else if (u32Stopbits != 1) {
        u32Stopbits = 1;
        bChanged = 1;
    }
    cfg.u32Stopbits = u32Stopbits;
    if (attr.u32StopBits != u32StopCode) bChanged = 1;
    attr.u32StopBits = u32StopCode;
    return bChanged;
}
