// IR over the board link: frames from the microcontroller rebuilt from the
// board link's bytes and sent to the encoder (IR tunnel thread), and bytes
// towards the microcontroller (encoder IR, "ir data", display frames) written
// at once or queued behind its buffer-full line (the newest
// MAIN_IR_QUEUE_MAX) and drained in order by "IrSend". The queue mutex guards
// the queue, its drop count and every board-link write.
#include "app/main_tunnel.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "platform/box_clock.h"
#include "platform/box_mem.h"
#include "platform/box_thread.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kIrGpioPage = 0x12190000;
constexpr uint32_t kIrPageSize = 4096;
constexpr uint32_t kGpioData = 0x3FC;
constexpr uint32_t kGpioDir = 0x400;
constexpr uint32_t kBufFullBit = 1u << 2;
// The frame header: 0x0000, 0xFFFF, then the frame's length, little-endian.
constexpr uint32_t kHeaderSize = 6;
constexpr uint32_t kMinFrame = 10;
constexpr uint64_t kStatMs = 2000;
constexpr uint32_t kSendPassMs = 10;

std::thread s_sendThread;
std::atomic<int> s_bSendRun{0};

// Transfers and bytes since the last line, printed once 2 s have passed.
struct IrStat {
    int s32Times = 0;
    int s32Sum = 0;
    uint64_t u64Since = 0;
    void count(const char* pFmt, const char* pName, int s32Len)
    {
        s32Times++;
        s32Sum += s32Len;
        const uint64_t u64Now = box_now_ms();
        if (u64Since == 0) u64Since = u64Now;
        if (u64Now - u64Since < kStatMs) return;
        printf(pFmt, pName, static_cast<int>(kStatMs / 1000), s32Times, s32Sum, s32Len);
        *this = IrStat{0, 0, u64Now};
    }
};

IrStat s_stTcpStat;   // frames to the encoder (the IR tunnel's thread)
IrStat s_stWriteStat; // writes to the board link (under the queue mutex)

void board_write(const uint8_t* pu8Buf, uint32_t u32Len)
{
    int s32Ret = MAIN_Uart_SendData(&g_stMainServerAttr.stUartA, pu8Buf, u32Len);
    if (s32Ret != 0) printf("MAIN_Uart_SendData failed with %#x!\n", s32Ret);
    s_stWriteStat.count("[%s] %dsec %dtimes,sum %d:write ir len %d\n", "MainIrSend_Thread", static_cast<int>(u32Len));
}

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// A frame starts here: both marker words, a length the buffer can hold.
bool frame_header(const uint8_t* p)
{
    const uint32_t u32Len = le16(p + 4);
    return le16(p) == 0x0000 && le16(p + 2) == 0xFFFF && u32Len >= kMinFrame && u32Len <= MAIN_UART_BUF_SIZE;
}

void MainIrSend_Thread()
{
    MainIrAttr& ir = g_stMainServerAttr.stIrAttr;
    while (g_bRun && s_bSendRun) {
        {
            std::lock_guard<std::mutex> lock(ir.mutex);
            if (!ir.lstSend.empty() && !MAIN_Ir_isBufFull(&ir)) {
                const std::vector<uint8_t>& v = ir.lstSend.front();
                board_write(v.data(), static_cast<uint32_t>(v.size()));
                ir.lstSend.pop_front();
            }
        }
        box_sleep_ms(kSendPassMs);
    }
}

}  // namespace

int MAIN_Ir_Init(MainIrAttr* pstIr)
{
    if (pstIr == nullptr) return -1;
    if (pstIr->bInit) return 0;
    const int fd = box_mem_open();
    if (fd < 0) {
        printf("mem dev Open Failed\n");
        return -1;
    }
    BoxMemMap* pRegs = box_mem_map(fd, kIrGpioPage, kIrPageSize);
    if (pRegs == nullptr) {
        printf("Memory Map Failed For Address\n");
        box_mem_close(fd);
        return -1;
    }
    // The buffer-full line is driven by the microcontroller: an input.
    box_mem_write32(pRegs, kGpioDir, box_mem_read32(pRegs, kGpioDir) & ~kBufFullBit);
    box_mem_close(fd);
    std::lock_guard<std::mutex> lock(pstIr->mutex);
    pstIr->pRegs = pRegs;
    pstIr->lstSend.clear();
    pstIr->u32Dropped = 0;
    pstIr->bInit = 1;
    return 0;
}

int MAIN_Ir_DeInit(MainIrAttr* pstIr)
{
    if (pstIr == nullptr) return -1;
    std::lock_guard<std::mutex> lock(pstIr->mutex);
    if (!pstIr->bInit) return 0;
    box_mem_unmap(pstIr->pRegs);
    pstIr->pRegs = nullptr;
    pstIr->lstSend.clear();
    pstIr->bInit = 0;
    return 0;
}

bool MAIN_Ir_isBufFull(MainIrAttr* pstIr)
{
    if (g_t8100a_v2 == 1 || pstIr == nullptr || pstIr->pRegs == nullptr) return false;
    return (box_mem_read32(pstIr->pRegs, kGpioData) & kBufFullBit) != 0;
}

int MAIN_Ir_SendData(MainIrAttr* pstIr, const uint8_t* pu8Buf, uint32_t u32Len)
{
    if (pstIr == nullptr || pu8Buf == nullptr || u32Len == 0) return 0;
    std::lock_guard<std::mutex> lock(pstIr->mutex);
    // Behind anything queued, so keys and display texts keep their order.
    if (!pstIr->lstSend.empty() || MAIN_Ir_isBufFull(pstIr)) {
        if (pstIr->lstSend.size() >= MAIN_IR_QUEUE_MAX) {
            pstIr->lstSend.pop_front();
            ++pstIr->u32Dropped;
            // At 1, 2, 4, ... drops: a stuck line shows without flooding the log.
            if ((pstIr->u32Dropped & (pstIr->u32Dropped - 1)) == 0)
                printf("[%s] queue full, %u dropped\n", __func__, pstIr->u32Dropped);
        }
        pstIr->lstSend.emplace_back(pu8Buf, pu8Buf + u32Len);
        return 0;
    }
    board_write(pu8Buf, u32Len);
    return 0;
}

int Main_IrSend_Func(const uint8_t* pu8Buf, uint32_t u32Len)
{
    return MAIN_Ir_SendData(&g_stMainServerAttr.stIrAttr, pu8Buf, u32Len);
}

int MAIN_Ir_ProcessData(int s32Sock, uint8_t* pu8Buf, uint32_t u32Len)
{
    if (g_stConfigAttr.stManual.u32Ir == 1 || pu8Buf == nullptr) return 0;
    MainUartDev& u = g_stMainServerAttr.stUartA;
    if (u.pu8RecvBuf == nullptr) return 0;
    uint8_t* pBuf = u.pu8RecvBuf;
    // The fill never passes the buffer: the oldest bytes go first.
    if (u32Len >= MAIN_UART_BUF_SIZE) {
        memcpy(pBuf, pu8Buf + (u32Len - MAIN_UART_BUF_SIZE), MAIN_UART_BUF_SIZE);
        u.u32RecvLen = MAIN_UART_BUF_SIZE;
    } else {
        if (u.u32RecvLen + u32Len > MAIN_UART_BUF_SIZE) {
            const uint32_t u32Drop = u.u32RecvLen + u32Len - MAIN_UART_BUF_SIZE;
            memmove(pBuf, pBuf + u32Drop, u.u32RecvLen - u32Drop);
            u.u32RecvLen -= u32Drop;
        }
        memcpy(pBuf + u.u32RecvLen, pu8Buf, u32Len);
        u.u32RecvLen += u32Len;
    }

    uint32_t u32Pos = 0;
    while (u.u32RecvLen - u32Pos >= kHeaderSize) {
        if (!frame_header(pBuf + u32Pos)) {
            u32Pos++;
            continue;
        }
        const uint32_t u32Frame = le16(pBuf + u32Pos + 4);
        if (u.u32RecvLen - u32Pos < u32Frame) break;
        if (Tcp_Send(s32Sock, pBuf + u32Pos, static_cast<int>(u32Frame)) < 0) printf("[%s]Tcp_Send IR err\n", __func__);
        s_stTcpStat.count("[%s] %dsec %dtimes,sum %d:ir send tcp %d\n", __func__, static_cast<int>(u32Frame));
        u32Pos += u32Frame;
    }
    if (u32Pos > 0) {
        memmove(pBuf, pBuf + u32Pos, u.u32RecvLen - u32Pos);
        u.u32RecvLen -= u32Pos;
    }
    return 0;
}

int MAIN_IrSend_Start()
{
    int s32Ret = box_thread_start_flagged(s_sendThread, s_bSendRun, "IrSend", MainIrSend_Thread);
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", s32Ret);
    return s32Ret;
}

void MAIN_IrSend_Stop() { box_thread_stop_flagged(s_sendThread, s_bSendRun); }
