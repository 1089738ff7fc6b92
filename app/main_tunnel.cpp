// Tunnel contexts and the two serial ports of the core: the user RS-232 port
// (serial tunnel, guest server, RS-232 commands) and the board link (IR
// frames, display frames). Start-up opens the ports; the serial tunnel's
// thread restarts the user port under its mutex; the front ends' threads
// write to it.
#include "app/main_tunnel.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "modules/HttpClient.h"
#include "modules/uart.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Zeroed, mutexes ready, before any thread starts.
Soip2ClientCtx g_stUartTcpClient;
Soip2ClientCtx g_stIrTcpClient;
Soip2ClientCtx g_stKvmTcpClient;

namespace {

constexpr uint32_t kBoardPort = 2;
constexpr uint32_t kUserPort = 1;
constexpr uint32_t kBaud57600 = 9;

// One receive buffer per port index, the port's from its first open on: a
// restart never frees the buffer a reader of the old descriptor still fills.
uint8_t s_au8RecvBuf[UART_PORT_COUNT][MAIN_UART_BUF_SIZE];

}  // namespace

std::mutex& MAIN_Uart_Mutex()
{
    static std::mutex m;
    return m;
}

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
    // The serial tunnel's thread reopens the port with these: never half written.
    std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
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

// ---- Serial ports ------------------------------------------------------------------

int MAIN_Hal_DefConifg(MainUartDev* pstUartA, MainUartDev* pstUartB)
{
    if (pstUartA == nullptr || pstUartB == nullptr) return -1;
    pstUartA->u32Port = kBoardPort;
    pstUartA->stAttr = UartAttr{kBaud57600, 8, 0, 0};
    pstUartB->u32Port = kUserPort;
    ConfigAttr& cfg = g_stConfigAttr;
    // The protocol setter passes any parity through; the port knows three.
    const uint32_t u32Parity = cfg.u32Parity <= 2 ? cfg.u32Parity : 0;
    MAIN_Serial_MergeAttr(cfg.u32Baudrate, cfg.u32Databits, u32Parity, cfg.u32Stopbits);
    if (pstUartB != &g_stMainServerAttr.stUartB) pstUartB->stAttr = g_stMainServerAttr.stUartB.stAttr;
    printf("%s: serial baudrate %d\n", __func__, static_cast<int>(cfg.u32Baudrate));
    return 0;
}

int MAIN_Uart_Init(MainUartDev* pstUart)
{
    if (pstUart == nullptr || pstUart->u32Port >= UART_PORT_COUNT) return -1;
    if (pstUart->bOpened) return 0;
    const int32_t s32Port = static_cast<int32_t>(pstUart->u32Port);
    const int fd = UartOpen(s32Port);
    if (fd == -1) {
        printf("UartOpen failed!\n");
        return -1;
    }
    printf("%s: s32uartFd %d\n", __func__, fd);
    if (UartSetAttribute(s32Port, &pstUart->stAttr) != 0) {
        // A port left open unset would be read with nobody to answer it:
        // closed, it waits for the next restart to set it again.
        printf("UartSetAttribute failed!\n");
        UartClose(s32Port);
        return -1;
    }
    pstUart->pu8RecvBuf = s_au8RecvBuf[pstUart->u32Port];
    memset(pstUart->pu8RecvBuf, 0, MAIN_UART_BUF_SIZE);
    pstUart->u32RecvLen = 0;
    // Published once the port is usable: readers wait on the descriptor.
    pstUart->s32Fd = fd;
    pstUart->bOpened = 1;
    return 0;
}

int MAIN_Uart_DeInit(MainUartDev* pstUart)
{
    if (pstUart == nullptr || !pstUart->bOpened) return 0;
    if (UartClose(static_cast<int32_t>(pstUart->u32Port)) != 0) {
        printf("UartClose failed!\n");
        return -1;
    }
    pstUart->bOpened = 0;
    pstUart->s32Fd = -1;
    return 0;
}

void MAIN_Uart_Restart()
{
    MainUartDev& u = g_stMainServerAttr.stUartB;
    std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
    int s32Ret = MAIN_Uart_DeInit(&u);
    if (s32Ret == 0) s32Ret = MAIN_Uart_Init(&u);
    if (s32Ret != 0) printf("%s: MAIN_Uart_Init failed with %#x!\n", __func__, s32Ret);
}

int MAIN_Uart_SendData(MainUartDev* pstUart, const uint8_t* pu8Buf, uint32_t u32Len)
{
    if (pstUart == nullptr || !pstUart->bOpened) {
        printf("Uart not open\n");
        return -1;
    }
    if (UartSend(static_cast<int32_t>(pstUart->u32Port), pu8Buf, u32Len) != 0) {
        printf("UartSend failed!\n");
        return -1;
    }
    return 0;
}

// ---- Tunnel data inside the control protocol ------------------------------------------

int Main_Protocolserver_onrecvSerialData(void*, const unsigned char* pu8Data, unsigned char u8Len)
{
    int s32Ret;
    {
        // Not while a restart swaps the port.
        std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
        s32Ret = MAIN_Uart_SendData(&g_stMainServerAttr.stUartB, pu8Data, u8Len);
    }
    if (s32Ret != 0) printf("MAIN_Uart_RecvStart failed with %#x!\n", s32Ret);
    return 0;
}

int Main_Protocolserver_onrecvIrData(void*, const unsigned char* pu8Data, unsigned char u8Len)
{
    return MAIN_Ir_SendData(&g_stMainServerAttr.stIrAttr, pu8Data, u8Len);
}

// ---- Web posts to the current encoder ------------------------------------------------

int MAIN_HttpClinet_EdidData(const uint8_t* pu8Buf, uint32_t u32Len)
{
    MainServerAttr& m = g_stMainServerAttr;
    if (pu8Buf == nullptr || m.MainStreamState < 3 || !m.u32Connected) return -1;
    printf("MAIN_HttpClinet_EdidData,1\n");
    char azHost[sizeof m.azRemoteHost];
    snprintf(azHost, sizeof azHost, "%.*s", static_cast<int>(sizeof azHost - 1), m.azRemoteHost);
    const int s32Sock = Http_Connect(azHost, 80);
    if (s32Sock < 0) return -1;
    printf("MAIN_HttpClinet_EdidData,2\n");
    std::vector<char> req(4096);
    const int s32Len = Http_Post(req.data(), req.size(), "/cgi-bin/edid_data?cmd=55", pu8Buf,
                                 static_cast<int>(u32Len));
    int s32Ret = -1;
    if (s32Len > 0) {
        printf("MAIN_HttpClinet_EdidData,3\n");
        s32Ret = Http_Send(s32Sock, req.data(), s32Len, 1);
        if (s32Ret == 0) printf("MAIN_HttpClinet_EdidData,4\n");
    }
    close(s32Sock);
    return s32Ret;
}

int MAIN_HttpClinet_IrData(const uint8_t*, uint32_t) { return 0; }
