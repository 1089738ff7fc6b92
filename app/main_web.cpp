// The web interface's entry points: the pipe thread "Pipe_Thread" (one
// request read, one reply written, for the life of the process), the data
// procedure that it and the embedded web server's CGI call, the information
// text, the firmware hand-over and the embedded server's stop. Requests run
// on the calling thread.
#include "app/main_web.h"

#include "app/main_net.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"
#include "app/placeholders.h"
#include "modules/image.h"
#include "platform/box_clock.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

std::atomic<int> g_upgrade_start_flag{0};

namespace {

const char kRequestPipe[] = "/mnt/mtd/fifoc2s";
const char kReplyPipe[] = "/mnt/mtd/fifos2c";
const char kUpgradeDir[] = "/tmp/upgrade/";
constexpr int kWaitMs = 2000;
// The rest of a request longer than one read comes within this; the CGI
// writes its next request only after it has read the reply.
constexpr int kDrainMs = 50;

std::thread s_thread;
std::atomic<int> s_bStop{0};
int s_wakeFd = -1;  // eventfd: the stop wakes the thread's wait

void make_fifo(const char* pPath)
{
    if (mkfifo(box_path(pPath).c_str(), 0666) != 0 && errno != EEXIST) printf("[err]Fail to mkfifo: %s.\n", pPath);
}

bool write_all(int fd, const char* p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Readable within `ms`, or the stop was asked for (false).
bool wait_readable(int fd, int ms)
{
    pollfd a[2] = {{fd, POLLIN, 0}, {s_wakeFd, POLLIN, 0}};
    int n = poll(a, 2, ms);
    return n > 0 && !s_bStop && (a[0].revents & POLLIN) != 0;
}

// Reads the rest of an over-long request and throws it away: true when
// there was any.
bool drain(int fd)
{
    bool bMore = false;
    char buf[1024];
    while (wait_readable(fd, kDrainMs)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        bMore = true;
    }
    return bMore;
}

void serve(int fdIn, int fdOut)
{
    while (!s_bStop) {
        if (!wait_readable(fdIn, kWaitMs)) continue;
        char azRequest[WEB_REQUEST_SIZE];
        memset(azRequest, 0, sizeof azRequest);
        ssize_t n = read(fdIn, azRequest, sizeof azRequest - 1);
        if (n <= 0) continue;
        char azReply[WEB_REPLY_SIZE];
        memset(azReply, 0, sizeof azReply);
        if (static_cast<size_t>(n) == sizeof azRequest - 1 && drain(fdIn)) {
            // Two reads would give two replies to one request: the CGI would
            // fall out of step. An empty text is refused like any bad one.
            printf("%s: request over %zu bytes\n", __func__, sizeof azRequest - 1);
            MAIN_Web_JsonCommand("", 0, azReply, sizeof azReply);
        } else {
            MAIN_Webserver_DataProc(6, azRequest, static_cast<int>(n), azReply);
        }
        // A CGI that went away loses its reply; the next one opens afresh.
        if (!write_all(fdOut, azReply, strlen(azReply))) perror("write fifos2c");
        box_sleep_ms(10);
    }
}

}  // namespace

void Main_Pipe_Thread()
{
    // A CGI gone before its reply makes the write fail, not the process end.
    sigset_t stPipe;
    sigemptyset(&stPipe);
    sigaddset(&stPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stPipe, nullptr);
    make_fifo(kRequestPipe);
    make_fifo(kReplyPipe);
    printf("%s: start\n", __func__);
    // Read-write: the request pipe never reads as ended when a CGI closes
    // its end, so the wait below never spins on end of file.
    int fdIn = open(box_path(kRequestPipe).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fdIn < 0) {
        perror("open fifoc2s");
        return;
    }
    // Waits for the first CGI (or the stop) to open the reading end.
    int fdOut = open(box_path(kReplyPipe).c_str(), O_WRONLY | O_CLOEXEC);
    if (fdOut < 0) {
        perror("open fifos2c");
        close(fdIn);
        return;
    }
    serve(fdIn, fdOut);
    close(fdOut);
    close(fdIn);
}

int MAIN_Pipe_Start()
{
    printf("%s: start\n", __func__);
    if (s_thread.joinable()) return 0;
    s_bStop = 0;
    if (s_wakeFd < 0) s_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int s32Ret = box_thread_start(s_thread, "Pipe_Thread", [] { Main_Pipe_Thread(); });
    if (s32Ret != 0) printf("%s: pthread_create err! s32Ret=%#x\n", __func__, static_cast<unsigned>(s32Ret));
    return s32Ret;
}

int MAIN_Pipe_Stop()
{
    if (!s_thread.joinable()) return 0;
    s_bStop = 1;
    uint64_t u64One = 1;
    if (write(s_wakeFd, &u64One, sizeof u64One) < 0) perror("eventfd");
    // A thread waiting in (or still before) its open of the reply pipe gets
    // its reader.
    make_fifo(kReplyPipe);
    int fdReader = open(box_path(kReplyPipe).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    box_thread_join(s_thread);
    if (fdReader >= 0) close(fdReader);
    close(s_wakeFd);
    s_wakeFd = -1;
    return 0;
}

// ---- The data procedure ------------------------------------------------------

int MAIN_Webserver_DataProc(int s32Kind, void* pData, int s32Len, char* pOut)
{
    switch (s32Kind) {
    case 1: {
        if (pData == nullptr || s32Len < 0) return -1;
        int s32Ret = MAIN_Uart_SendData(&g_stMainServerAttr.stUartA, static_cast<const uint8_t*>(pData),
                                        static_cast<uint32_t>(s32Len));
        if (s32Ret != 0) {
            printf("MAIN_Uart_SendData failed with %#x!\n", static_cast<unsigned>(s32Ret));
            return -1;
        }
        return 0;
    }
    case 2:
    case 8: {
        if (pData == nullptr) return -1;
        int s32Ret = ImageRecv(static_cast<UpdatePacket_S*>(pData), MAIN_Exit_Pthread, s32Kind == 2 ? 0 : 1);
        if (s32Ret != 0) {
            printf("ImageRecv failed with %#x!\n", static_cast<unsigned>(s32Ret));
            return -1;
        }
        return 0;
    }
    case 3:
        if (pData == nullptr || pOut == nullptr || s32Len < 0) return -1;
        return MAIN_Web_PvtPacket(static_cast<const uint8_t*>(pData), static_cast<size_t>(s32Len),
                                  reinterpret_cast<uint8_t*>(pOut));
    case 4:
        if (pOut == nullptr) return -1;
        return MAIN_Web_PvtLastReply(reinterpret_cast<uint8_t*>(pOut));
    case 6:
        if ((pData == nullptr && s32Len != 0) || pOut == nullptr || s32Len < 0) return -1;
        return MAIN_Web_JsonCommand(static_cast<const char*>(pData), static_cast<size_t>(s32Len), pOut,
                                    WEB_REPLY_SIZE);
    case 7:
        if (pOut == nullptr) return -1;
        return MAIN_Web_Info(pOut, WEB_REPLY_SIZE);
    default:
        return 0;
    }
}

int MAIN_Web_Info(char* pOut, size_t size)
{
    char azIp[32], azMask[32], azMac[48];
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        const MainNetConfig& c = g_stMainServerAttr.stNetServer.stConifg;
        snprintf(azIp, sizeof azIp, "%s", c.azHostIP);
        snprintf(azMask, sizeof azMask, "%s", c.azMask);
        snprintf(azMac, sizeof azMac, "%s", c.azMac);
    }
    int n = snprintf(pOut, size,
                     "version = 7.21\nfirmware = 6.7.042.21\n\nproto = dhcp\nipaddr = %s\nnetmask = %s\nmacaddr = "
                     "%s\n\nuse_smart_pack = 0\nuse_proto_size = 13\n",
                     azIp, azMask, azMac);
    return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// ---- Firmware hand-over ----------------------------------------------------------

int MAIN_Web_handle_upgrade()
{
    if (g_upgradeimg_flag != 0) return 0;
    g_upgrade_start_flag = 1;
    memset(g_azUpgradeFilepath, 0, sizeof g_azUpgradeFilepath);
    DIR* pDir = opendir(box_path(kUpgradeDir).c_str());
    if (pDir == nullptr) {
        perror("Open dir error...");
        printf("firmware error\n");
        return 1;
    }
    // Box paths: the checker and the upgrade thread resolve them.
    const std::string dir(kUpgradeDir, sizeof kUpgradeDir - 2);
    int s32Ret = 1;
    while (dirent* e = readdir(pDir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string path = dir + "/" + e->d_name;
        if (path.size() >= sizeof g_azUpgradeFilepath) {
            printf("%s: path too long, skipped: %.64s...\n", __func__, path.c_str());
            continue;
        }
        // d_type may be unknown on some file systems.
        struct stat st {};
        if (stat(box_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        printf("filepath:%s\n", path.c_str());
        if (check_upgrade_file(path.c_str()) == 0) {
            snprintf(g_azUpgradeFilepath, sizeof g_azUpgradeFilepath, "%s", path.c_str());
            g_upgradeimg_flag = 1;
            s32Ret = 0;
            break;
        }
        unlink(box_path(path).c_str());
    }
    closedir(pDir);
    if (s32Ret != 0) printf("firmware error\n");
    return s32Ret;
}

// ---- Embedded web server ----------------------------------------------------------

int MAIN_Webserver_Stop(uint32_t* pbStarted)
{
    if (pbStarted == nullptr || *pbStarted == 0) return 0;
    int s32Ret = Webserver_stop();
    if (s32Ret != 0) {
        printf("Webserver_stop failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    s32Ret = Webserver_DeInit();
    if (s32Ret != 0) {
        printf("Webserver_DeInit failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    *pbStarted = 0;
    return 0;
}
