// Stand-ins for the parts of the box that are not built yet: each says so,
// logs its call and answers as a working part would (or as a test scripted).
// A line goes when its part comes. Any thread: the log is under one mutex.
#include "app/placeholders.h"

#include "app/main_server.h"
#include "platform/box_path.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;  // over the kept image packets
std::vector<PlaceholderImagePacket> g_packets;

// Reads the first line of a box file into `out` (at most size - 1 characters),
// or copies `def` when there is no such file.
int placeholder_read(const char* path, const char* def, char* out, size_t size)
{
    snprintf(out, size, "%s", def);
    if (FILE* fp = fopen(box_path(path).c_str(), "r")) {
        if (fgets(out, static_cast<int>(size), fp) == nullptr) out[0] = '\0';
        out[strcspn(out, "\r\n")] = '\0';
        fclose(fp);
    }
    return 0;
}

std::string arg_text(int v) { return std::to_string(v); }
std::string arg_text(unsigned v) { return std::to_string(v); }
std::string arg_text(uint8_t v) { return std::to_string(v); }
std::string arg_text(char* v) { return v ? "<out>" : "null"; }
std::string arg_text(const UpdatePacket_S* p)
{
    if (p == nullptr) return "null";
    char head[96];
    snprintf(head, sizeof head, "{magic=0x%04x flag=0x%02x index=%u length=%u data=", p->u16Magic, p->u8Flag,
             p->u16Index, p->u32Length);
    std::string s(head);
    static const char hex[] = "0123456789abcdef";
    for (uint32_t i = 0; p->pu8Data != nullptr && i < p->u32Length; ++i) {
        s += hex[p->pu8Data[i] >> 4];
        s += hex[p->pu8Data[i] & 15];
    }
    return s + "}";
}
std::string arg_text(UpdatePacket_S* p) { return arg_text(static_cast<const UpdatePacket_S*>(p)); }
template <class T>
std::string arg_text(T* p)
{
    return p ? "<ptr>" : "null";
}
std::string arg_text(ImageExitCallback p) { return p ? "<fn>" : "null"; }

template <class... T>
std::string args_text(T... a)
{
    return placeholder_args([](auto v) { return arg_text(v); }, a...);
}

bool scripted(const char* name, int* pResult) { return placeholder_scripted(name, pResult); }
void log_call(const char* name, const std::string& args, int ret) { placeholder_log_call(name, args, ret); }

void clear_packets()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_packets.clear();
}
// The kept packets go with the call log.
[[maybe_unused]] const bool g_clear_hooked = (placeholder_on_clear(clear_packets), true);

void keep_packet(const UpdatePacket_S* p, int s32Kind)
{
    if (p == nullptr) return;
    PlaceholderImagePacket k{*p, {}, s32Kind};
    k.stPacket.pu8Data = nullptr;
    if (p->pu8Data != nullptr) k.data.assign(p->pu8Data, p->pu8Data + p->u32Length);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_packets.push_back(std::move(k));
}

}  // namespace

// R N P: the placeholder; A: its arguments for the log; E: what it returns
// unscripted; EFFECT: what it does besides, when its result is not negative.
#define PLACEHOLDER_DO(R, N, P, A, E, EFFECT)          \
    R N P                                              \
    {                                                  \
        int s32Ret = 0;                                \
        if (!scripted(#N, &s32Ret)) s32Ret = (E);      \
        if (s32Ret >= 0) { EFFECT; }                   \
        log_call(#N, args_text A, s32Ret);             \
        return s32Ret;                                 \
    }
#define PLACEHOLDER(R, N, P, A, E) PLACEHOLDER_DO(R, N, P, A, E, )

PLACEHOLDER(int, ImageInit, (), (), 0)
PLACEHOLDER(int, MAIN_UpgradeThread_start, (), (), 0)
PLACEHOLDER(int, MAIN_Misc_Start, (), (), 0)
PLACEHOLDER(int, getSn, (char* out), (out), placeholder_read("/etc/sn", "", out, 32))
PLACEHOLDER(int, getMac, (char* out), (out), placeholder_read("/etc/mac", "00:00:00:00:00:00", out, 18))
PLACEHOLDER(int, Config_get_old, (uint8_t* a, uint32_t b), (a, b), 1)
PLACEHOLDER(int, Config_clear_old, (), (), 0)
PLACEHOLDER(int, MAIN_TcpServer_start, (int a), (a), 0)
PLACEHOLDER(int, MAIN_Hal_DefConifg, (MainUartDev* a, MainUartDev* b), (a, b), 0)
PLACEHOLDER(int, MAIN_Uart_Init, (MainUartDev* a), (a), 0)
PLACEHOLDER(int, MAIN_Ir_Init, (MainIrAttr* a), (a), 0)
PLACEHOLDER(int, MAIN_UartGuestTcpServer_Start, (int32_t* a), (a), 0)
PLACEHOLDER(int, MAIN_UartTcpClient_start, (int32_t* a), (a), 0)
PLACEHOLDER(int, MAIN_IrSend_Start, (), (), 0)
PLACEHOLDER(int, MAIN_IrTcpClient_start, (int32_t* a), (a), 0)
PLACEHOLDER(int, MAIN_KvmTcpClient_start, (), (), 0)
PLACEHOLDER(int, MAIN_Pipe_Start, (), (), 0)

// Every packet is kept, whatever the result, for the tests to look at.
int ImageRecv(UpdatePacket_S* a, ImageExitCallback b, int kind)
{
    int s32Ret = 0;
    scripted("ImageRecv", &s32Ret);
    keep_packet(a, kind);
    log_call("ImageRecv", args_text(a, b, kind), s32Ret);
    return s32Ret;
}

// The bytes as hexadecimal text, then their count.
static std::string data_args(const unsigned char* pu8Data, unsigned char u8Len)
{
    if (pu8Data == nullptr) return "null, " + arg_text(u8Len);
    static const char hex[] = "0123456789abcdef";
    std::string s = "\"";
    for (unsigned i = 0; i < u8Len; ++i) {
        s += hex[pu8Data[i] >> 4];
        s += hex[pu8Data[i] & 15];
    }
    return s + "\", " + arg_text(u8Len);
}

int MAIN_Ir_SendData(MainIrAttr* pstIr, const uint8_t* pu8Data, uint32_t u32Len)
{
    int s32Ret = 0;
    scripted("MAIN_Ir_SendData", &s32Ret);
    log_call("MAIN_Ir_SendData", arg_text(pstIr) + ", " + data_args(pu8Data, static_cast<unsigned char>(u32Len)), s32Ret);
    return s32Ret;
}

int Main_Protocolserver_onrecvSerialData(void*, const unsigned char* pu8Data, unsigned char u8Len)
{
    int s32Ret = 0;
    scripted("Main_Protocolserver_onrecvSerialData", &s32Ret);
    log_call("Main_Protocolserver_onrecvSerialData", data_args(pu8Data, u8Len), s32Ret);
    return s32Ret;
}

int Main_Protocolserver_onrecvIrData(void*, const unsigned char* pu8Data, unsigned char u8Len)
{
    int s32Ret = 0;
    scripted("Main_Protocolserver_onrecvIrData", &s32Ret);
    log_call("Main_Protocolserver_onrecvIrData", data_args(pu8Data, u8Len), s32Ret);
    return s32Ret;
}

std::vector<PlaceholderImagePacket> placeholder_image_packets()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_packets;
}
