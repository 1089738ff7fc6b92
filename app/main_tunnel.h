// The core's side of the serial, IR and USB tunnels: their contexts, the two
// serial ports (user RS-232 port and board link), the IR frames of the board
// link and their send queue, the tunnel client threads, the local RS-232
// reader and the serial guest server on port 6752. The contexts are filled by
// the starters and read by the tunnel threads; the setters of the front ends
// change their peer IDs and flags.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "modules/Tcpclient.h"
#include "protocol/Protocolclient.h"

struct MainUartDev;
struct MainIrAttr;

extern Soip2ClientCtx g_stUartTcpClient;
extern Soip2ClientCtx g_stIrTcpClient;
extern Soip2ClientCtx g_stKvmTcpClient;

// 1 while the local RS-232 reader runs; 1 while a guest of port 6752 holds
// the user RS-232 port.
extern std::atomic<int> g_bLocalUart;
extern std::atomic<int> g_bGuestMode;

// The serial guest server's record: the user port's descriptor (read on
// every pass, a restart may change it), its TCP port, the hook that sees
// the port's bytes and the port's restart.
struct MainUartServer {
    const std::atomic<int32_t>* ps32Fd;
    uint32_t u32Port;
    int (*pfnData)(uint8_t* pu8Buf, uint32_t u32Len, const std::atomic<int32_t>* ps32Fd);
    void (*pfnRestart)();
};
extern MainUartServer stUartServer;

constexpr uint32_t MAIN_UART_BUF_SIZE = 2048;
// IR writes held behind a full buffer-full line: a line stuck high keeps the
// newest, whatever the display keeps sending.
constexpr size_t MAIN_IR_QUEUE_MAX = 64;
constexpr int MAIN_UART_GUEST_PORT = 6752;

// Serial parity: the control protocol codes even and odd the other way round
// than the configuration (0 = 0, 1 <-> 2); other values pass unchanged.
uint32_t MAIN_Serial_ParityFromProtocol(uint32_t u32Parity);
uint32_t MAIN_Serial_ParityToProtocol(uint32_t u32Parity);

// Merges new serial parameters (parity in configuration coding) into
// serialattr and into the user RS-232 port's attributes: a baud rate outside
// the 15 known ones becomes 115200, data bits outside 5..8 become 8, stop
// bits other than 1 or 2 become 1 (and always count as a change). Returns 1
// when anything changed, else 0.
int MAIN_Serial_MergeAttr(uint32_t u32Baudrate, uint32_t u32Databits, uint32_t u32Parity, uint32_t u32Stopbits);

// ---- Serial ports.
// Board link (port 2, 57600 8N1) and user port (port 1, from serialattr; a
// parity other than 0..2 becomes 0 in both). 0.
int MAIN_Hal_DefConifg(MainUartDev* pstUartA, MainUartDev* pstUartB);
// Opens and configures the port if it is not open: 0, or -1. The 2048-byte
// receive buffer is the port's from the first open on; an open empties it.
// A port whose settings fail is closed again (its next restart retries).
int MAIN_Uart_Init(MainUartDev* pstUart);
int MAIN_Uart_DeInit(MainUartDev* pstUart);
// Reopens the user port with its current attributes, under the port mutex.
void MAIN_Uart_Restart();
int MAIN_Uart_SendData(MainUartDev* pstUart, const uint8_t* pu8Buf, uint32_t u32Len);
// The user port's mutex, held only around port I/O and the receive buffer:
// the restart, every read of the port (tunnel and guest), the writes of the
// guest server, the RS-232 replies and slot 56, the RS-232 line builder.
std::mutex& MAIN_Uart_Mutex();

// ---- Tunnel data carried inside the control protocol (slots 56 and 62).
int Main_Protocolserver_onrecvSerialData(void* pUser, const unsigned char* pu8Data, unsigned char u8Len);
int Main_Protocolserver_onrecvIrData(void* pUser, const unsigned char* pu8Data, unsigned char u8Len);

// ---- IR over the board link.
// Maps the board controller's GPIO page and makes its buffer-full line an
// input: 0, or -1. Once; MAIN_Ir_DeInit undoes it.
int MAIN_Ir_Init(MainIrAttr* pstIr);
int MAIN_Ir_DeInit(MainIrAttr* pstIr);
// The microcontroller cannot take more (never on a revision-2 board).
bool MAIN_Ir_isBufFull(MainIrAttr* pstIr);
// To the board link at once, or behind what waits (line full or a queue
// that is not empty yet); a full queue drops its oldest and counts it. 0.
int MAIN_Ir_SendData(MainIrAttr* pstIr, const uint8_t* pu8Buf, uint32_t u32Len);
// The IR tunnel's callbacks: board-link bytes rebuilt into whole frames and
// sent to the encoder's socket; the encoder's bytes towards the board link.
int MAIN_Ir_ProcessData(int s32Sock, uint8_t* pu8Buf, uint32_t u32Len);
int Main_IrSend_Func(const uint8_t* pu8Buf, uint32_t u32Len);
// "IrSend": drains the queue, a node every 10 ms while the line is free.
int MAIN_IrSend_Start();
void MAIN_IrSend_Stop();

// ---- Tunnel client threads "UartTcpClient", "IrTcpClient", "KvmTcpClient".
// The address look-up of the tunnel threads, replaceable by tests: by
// default "ip get" on the box's protocol client (3000 ms).
struct MainTunnelSeams {
    std::function<int(const char* pId, int s32TimeoutMs, char* pIp, size_t ipSize, int* ps32Id)> getip;
};
MainTunnelSeams MAIN_Tunnel_RealSeams();
void MAIN_Tunnel_SetSeams(const MainTunnelSeams& stSeams);

int MAIN_UartTcpClient_start(const std::atomic<int32_t>* ps32Fd);
int MAIN_IrTcpClient_start(const std::atomic<int32_t>* ps32Fd);
int MAIN_KvmTcpClient_start();
// Each ends its thread (and, for serial, the local reader); safe when not
// started.
void MAIN_UartTcpClient_stop();
void MAIN_IrTcpClient_stop();
void MAIN_KvmTcpClient_stop();
// The body of a tunnel client thread.
void do_soip2_client(Soip2ClientCtx* ctx);
// The body of "UartLocal": RS-232 commands while the serial tunnel idles.
void soip2_Uart_Local_Thread(Soip2ClientCtx* ctx);

// ---- Serial guest server "UartGuestSrv" on port 6752.
int MAIN_UartGuestTcpServer_Start(const std::atomic<int32_t>* ps32Fd);
void MAIN_UartGuestTcpServer_Stop();
void do_soip2_guest_host(MainUartServer* pstServer);

// ---- Posts to the current encoder's web server; nothing calls them.
int MAIN_HttpClinet_EdidData(const uint8_t* pu8Buf, uint32_t u32Len);
int MAIN_HttpClinet_IrData(const uint8_t* pu8Buf, uint32_t u32Len);
