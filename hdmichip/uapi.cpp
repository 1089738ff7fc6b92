// Hooks, debug output and arena of the chip stack. The hooks are written by
// start-up only; the arena by the port model under the stack lock; the debug
// output by any thread (file mode under its own mutex).
#include "hdmichip/uapi.h"

#include "app/app_up.h"
#include "platform/box_path.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Keeps the function pointers, the message path and the memory pool that the chip stack shares.
// AvUapiInit nulls the hooks and AvUapiHookBspFunctions fills them, so the two must run in that
// order. A message is formatted into a local line, and g_bFileDebugOn then sends it to the sink or
// standard output, to the file, or nowhere. The arena hands out blocks from the front and cannot
// take one back; only AvUapiTestReset empties it.
AvI2cHook AvHookI2cRead;
AvI2cHook AvHookI2cWrite;
AvUartTxHook AvHookUartTxByte;
AvByteOutHook AvHookUartRxByte;
AvMsHook AvHookGetMilliSecond;
AvByteOutHook AvHookGetKey;
AvByteOutHook AvHookGetIrda;

int g_bFileDebugOn;
char g_azDebugFile[32];

namespace {
constexpr uint32_t kArenaSize = 1024;
constexpr size_t kLineSize = 132;
constexpr long kDebugFileMax = 0x100000;  // 1 MiB, then the oldest 8 KiB go
constexpr long kDebugCut = 8192;
// Equals 1 MiB plus 8 KiB. A file cut soon after it passes 1 MiB leaves about 1 MiB less 8 KiB to
// keep, which fits.
constexpr size_t kRewriteSize = 0x102000;

alignas(4) uint8_t AvGlobalStaticBuffer[kArenaSize];
uint32_t g_u32ArenaUsed;

void (*g_pfnSink)(const char*);

FILE* g_debug_fp;
char* g_debug_az;
std::mutex debugmutex;
std::once_flag g_debugmutex_flag;

void print_line(const char* pMsg)
{
    if (g_pfnSink != nullptr) {
        g_pfnSink(pMsg);
        return;
    }
    printf("[%s]: %s\n", log_Time(), pMsg);
}

FILE* open_debug_file(const std::string& path)
{
    // Mode "w+" empties an existing file and also allows the reading that shorten_debug_file
    // needs.
    FILE* fp = fopen(path.c_str(), "w+");
    // Readable by the box's tools, writable only by us.
    if (fp != nullptr) fchmod(fileno(fp), 0644);
    return fp;
}

// Keeps the file under 1 MiB by dropping its first 8 KiB. Called with
// debugmutex held.
void shorten_debug_file(const std::string& path)
{
    const long len = ftell(g_debug_fp);
    if (len <= kDebugFileMax) return;
    if (g_debug_az == nullptr) {
        printf("malloc debug az fail\n");
        return;
    }
    printf("rewrite,len %ld\n", len);
    // Standard I/O needs a seek between writing and reading the same stream. The cut is by bytes,
    // so the kept text may begin in the middle of a line.
    fseek(g_debug_fp, kDebugCut, SEEK_SET);
    const size_t want = static_cast<size_t>(len - kDebugCut) < kRewriteSize ? static_cast<size_t>(len - kDebugCut)
                                                                            : kRewriteSize;
    const size_t lenr = fread(g_debug_az, 1, want, g_debug_fp);
    if (lenr != static_cast<size_t>(len - kDebugCut))
        printf("rewrite fail,lenr %d,(len-DEFBUGDELLEN) %ld\n", static_cast<int>(lenr), len - kDebugCut);
    fclose(g_debug_fp);
    // Reopening empties the file, so the kept bytes go back at its start and the position ends up
    // behind them, ready for the next line.
    g_debug_fp = open_debug_file(path);
    if (g_debug_fp == nullptr) {
        printf("2,create debug txt fail\n");
        return;
    }
    const size_t lenw = fwrite(g_debug_az, 1, lenr, g_debug_fp);
    if (lenw != lenr) printf("rewrite fail,lenr %d,lenw %d\n", static_cast<int>(lenr), static_cast<int>(lenw));
}

void write_debug_file(const char* pMsg)
{
    // The buffer is allocated once and stays for the life of the process; AvUapiTestReset must not
    // free it, as call_once would not allocate it again.
    std::call_once(g_debugmutex_flag, [] {
        g_debug_az = static_cast<char*>(malloc(kRewriteSize));
        if (g_debug_az == nullptr) printf("malloc debug az fail\n");
    });
    std::lock_guard<std::mutex> lock(debugmutex);
    if (g_azDebugFile[0] == '\0') snprintf(g_azDebugFile, sizeof g_azDebugFile, "%s", "/tmp/debug_main.txt");
    // The path matters only when the file is opened, so a new g_azDebugFile takes effect at the
    // next open or shortening.
    const std::string path = box_path(g_azDebugFile);
    if (g_debug_fp == nullptr) {
        g_debug_fp = open_debug_file(path);
        if (g_debug_fp != nullptr) printf("g_debug_fp open\n");
    }
    if (g_debug_fp == nullptr) {
        printf("create debug txt fail\n");
        return;
    }
    shorten_debug_file(path);
    // Shortening closes the file and may fail to reopen it; this message is then dropped and the
    // next one tries to open it again.
    if (g_debug_fp == nullptr) return;
    fprintf(g_debug_fp, "[%s]: %s\n", log_Time(), pMsg);
    fflush(g_debug_fp);
}
}  // namespace

int AvUapiInit()
{
    AvHookI2cRead = AvHookI2cWrite = nullptr;
    AvHookUartTxByte = nullptr;
    AvHookUartRxByte = AvHookGetKey = AvHookGetIrda = nullptr;
    AvHookGetMilliSecond = nullptr;
    return 0;
}

int AvUapiHookBspFunctions(AvI2cHook pfnRead, AvI2cHook pfnWrite, AvUartTxHook pfnUartTx, AvByteOutHook pfnUartRx,
                           AvMsHook pfnMs, AvByteOutHook pfnKey, AvByteOutHook pfnIrda)
{
    AvHookI2cRead = pfnRead;
    AvHookI2cWrite = pfnWrite;
    AvHookUartTxByte = pfnUartTx;
    AvHookUartRxByte = pfnUartRx;
    AvHookGetMilliSecond = pfnMs;
    AvHookGetKey = pfnKey;
    AvHookGetIrda = pfnIrda;
    static const char kRule[] = "-------------------------------------------------------------------";
    AvUapiOuputDbgMsg(" ");
    AvUapiOuputDbgMsg("%s", kRule);
    AvUapiOuputDbgMsg("    |> Audio/Video Software %s", "20200813");
    AvUapiOuputDbgMsg("%s", kRule);
    return 0;
}

int AvUapiOuputDbgMsg(const char* pFormat, ...)
{
    char azLine[kLineSize];
    va_list ap;
    va_start(ap, pFormat);
    vsnprintf(azLine, sizeof azLine, pFormat, ap);  // a longer message is cut
    va_end(ap);
    switch (g_bFileDebugOn) {
    case 0:
    case 10:
        print_line(azLine);
        break;
    case 1:
        write_debug_file(azLine);
        break;
    default:
        break;
    }
    return 0;
}

int AvUapiAllocateMemory(uint32_t u32Size, void** ppOut)
{
    if (ppOut == nullptr) return -1;
    // Written so that no sum wraps: a request this large never fits.
    if (u32Size >= kArenaSize - g_u32ArenaUsed) {
        AvUapiOuputDbgMsg("ERROR: global static buffer exhausted.");
        *ppOut = nullptr;
        return -1;
    }
    *ppOut = AvGlobalStaticBuffer + g_u32ArenaUsed;
    // Rounds up to a multiple of 4 to keep the next block aligned: 5 bytes take 8. With an empty
    // arena 1023 bytes are granted and use all 1024, while a request for 1024 is refused.
    g_u32ArenaUsed += (u32Size + 3u) & ~3u;
    return 0;
}

int AvUapiUartInput(AvDevice*) { return 0; }
int AvUapiRxReadInfo(AvPort*) { return 0; }
int AvUapiRxReadStdi(AvPort*) { return 0; }
int AvUapiTxDetectMode(AvPort*) { return 0; }

void AvUapiSetDbgSink(void (*pfnSink)(const char*)) { g_pfnSink = pfnSink; }

void AvUapiTestReset()
{
    AvUapiInit();
    memset(AvGlobalStaticBuffer, 0, sizeof AvGlobalStaticBuffer);
    g_u32ArenaUsed = 0;
    g_bFileDebugOn = 0;
    g_pfnSink = nullptr;
    // Another thread may be writing the file, so it is closed under the writers' mutex.
    std::lock_guard<std::mutex> lock(debugmutex);
    if (g_debug_fp != nullptr) fclose(g_debug_fp);
    g_debug_fp = nullptr;
}
