// The snapshot trigger ("SnapTrigger": one tick every 500 ms on the clock
// seam) and the encrypted snapshot server ("UDPServer", port 6888). The
// trigger drives the media layer, whose encoder notification replaces
// "/tmp/snap.jpg" under snap_mutex; the server only tries that mutex, so a
// writer never waits for a reply.
#include "app/main_snapshot.h"

#include "app/app_up.h"
#include "app/main_media.h"
#include "app/main_rtspclient.h"
#include "app/main_server.h"
#include "app/mbedtls_aes.h"
#include "modules/Media.h"
#include "platform/box_clock.h"
#include "platform/box_net.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"
#include "platform/le_codec.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kTickMs = 500;
constexpr uint32_t kTicksPerSnap = 3;  // 1.5 s
// Both threads wait in slices of this: a stop ends their waits at once.
constexpr uint32_t kSliceMs = 10;
constexpr uint32_t kStatePlaying = 5;
constexpr int32_t kSnapVdecChn = 0;    // the stream decoder
constexpr const char* kSnapFile = "/tmp/snap.jpg";
constexpr char kRequest[] = "ss get snap!";
constexpr size_t kRecvMax = 2048;

// Reply header: magic, encrypted length, datagram length.
struct SnapReplyHead {
    uint8_t au8Magic[4];
    uint32_t u32EncLen;
    uint32_t u32Total;
};
static_assert(sizeof(SnapReplyHead) == 12, "the reply header is 12 bytes");
constexpr uint8_t kMagic[4] = {0x00, 0x00, 0xFE, 0xFE};
constexpr size_t kAesBlock = 16;
// The plain bytes plus their whole pad block.
constexpr size_t kEncMax = MAIN_SNAP_PLAIN_LEN + kAesBlock;

// Each thread with the flag its stop raises.
struct SnapThread {
    std::thread th;
    std::atomic<int> bStop{0};
};
SnapThread s_trigger;
SnapThread s_server;

int thread_start(SnapThread& t, const char* name, void (*fn)())
{
    if (t.th.joinable()) return 0;
    t.bStop = 0;
    int s32Ret = box_thread_start(t.th, name, fn);
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", static_cast<unsigned>(s32Ret));
    return s32Ret;
}

int thread_stop(SnapThread& t)
{
    t.bStop = 1;
    box_thread_join(t.th);
    t.bStop = 0;
    return 0;
}

bool holds_request(const uint8_t* p, size_t len)
{
    const uint8_t* req = reinterpret_cast<const uint8_t*>(kRequest);
    return std::search(p, p + len, req, req + sizeof kRequest - 1) != p + len;
}

void send_reply(const MainSnapServer& s, const std::vector<uint8_t>& reply, const sockaddr_in& to, size_t picLen)
{
    if (sendto(s.s32Fd, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0)
        printf("snapshot of %zu bytes not sent: %s\n", picLen, strerror(errno));
}

}  // namespace

// ---- Trigger ---------------------------------------------------------------

int MAIN_Media_Start_SnapShot()
{
    int s32Ret = HI_Media_Vdec_BindVpss(kSnapVdecChn, MAIN_SNAP_VPSS_GRP);
    if (s32Ret != 0) {
        printf("HI_Media_Vdec_BindVpss failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    const int s32Snap = HI_Media_VENC_SnapProcess(MAIN_SNAP_VENC_CHN);
    if (s32Snap != 0) printf("HI_Media_SnapShot failed with %#x!\n", static_cast<unsigned>(s32Snap));
    s32Ret = HI_Media_Vdec_UnBindVpss(kSnapVdecChn, MAIN_SNAP_VPSS_GRP);
    if (s32Ret != 0) {
        printf("HI_Media_Vdec_BindVpss failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return s32Snap == 0 ? 0 : -1;
}

namespace {
bool trigger_stopping() { return !g_bRun || s_trigger.bStop; }
}  // namespace

void MAIN_Snapshot_TriggerPass(uint32_t* pu32Tick)
{
    for (uint32_t t = 0; t < kTickMs && !trigger_stopping(); t += kSliceMs) box_sleep_ms(kSliceMs);
    if (trigger_stopping()) return;
    if (++*pu32Tick < kTicksPerSnap) return;
    *pu32Tick = 0;
    if (g_stMainServerAttr.MainStreamState == kStatePlaying && !g_bVideoPause && !g_bVideoMute)
        MAIN_Media_Start_SnapShot();
}

void pthread_snapshot_trigger()
{
    // The snapshot's wait for the encoder ends on the stop too.
    HI_Media_VENC_SetSnapCancel(trigger_stopping);
    uint32_t u32Tick = 0;
    while (!trigger_stopping()) MAIN_Snapshot_TriggerPass(&u32Tick);
}

int MAIN_Snapshot_start() { return thread_start(s_trigger, "SnapTrigger", pthread_snapshot_trigger); }

int MAIN_Snapshot_stop() { return thread_stop(s_trigger); }

// ---- Server ----------------------------------------------------------------

std::vector<uint8_t> MAIN_Snapshot_Reply(const uint8_t* pu8Pic, size_t n)
{
    std::vector<uint8_t> reply;
    if (pu8Pic == nullptr || n <= MAIN_SNAP_PLAIN_LEN) {
        printf("fread ret %d too small!!!\n", static_cast<int>(n));
        return reply;
    }
    // The cipher pads its input in place: a copy with room for the pad.
    uint8_t au8Plain[kEncMax];
    uint8_t au8Enc[kEncMax];
    memcpy(au8Plain, pu8Pic, MAIN_SNAP_PLAIN_LEN);
    const int s32EncLen =
        aes_128_cbc_enc(au8Enc, sizeof au8Enc, au8Plain, sizeof au8Plain, static_cast<int>(MAIN_SNAP_PLAIN_LEN));
    if (s32EncLen < 0) {
        printf("[%s]aes_enc_len %d,enc fail!\n", __FUNCTION__, s32EncLen);
        return reply;
    }
    const size_t encLen = static_cast<size_t>(s32EncLen);
    const size_t total = sizeof(SnapReplyHead) + encLen + (n - MAIN_SNAP_PLAIN_LEN);
    reply.resize(total);
    LeWriter w(reply.data(), reply.size());
    w.bytes(kMagic, sizeof kMagic);
    w.u32(static_cast<uint32_t>(encLen));
    w.u32(static_cast<uint32_t>(total));
    w.bytes(au8Enc, encLen);
    w.bytes(pu8Pic + MAIN_SNAP_PLAIN_LEN, n - MAIN_SNAP_PLAIN_LEN);
    if (!w.ok()) reply.clear();
    return reply;
}

void Main_UDPServer_OnDatagram(MainSnapServer* pstServer, const uint8_t* pu8Data, size_t len, const sockaddr_in& from)
{
    if (pstServer == nullptr || pu8Data == nullptr || !holds_request(pu8Data, len)) return;
    MainSnapServer& s = *pstServer;
    std::unique_lock<std::mutex> lock(snap_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The writer is replacing the file: the last reply if a new picture
        // is on its way, else nothing until there is one.
        if (g_snap_file == 1 && !s.lastReply.empty()) {
            send_reply(s, s.lastReply, from, s.lastReply.size());
        } else {
            s.lastReply.clear();
        }
        return;
    }
    const std::string path = box_path(kSnapFile);
    FILE* fp = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (fp == nullptr) return;
    const size_t n = fread(s.picture.data(), 1, s.picture.size(), fp);
    fclose(fp);
    lock.unlock();
    std::vector<uint8_t> reply = MAIN_Snapshot_Reply(s.picture.data(), n);
    if (reply.empty()) return;
    send_reply(s, reply, from, n);
    s.lastReply = std::move(reply);
}

void Main_UDPServer_Thread()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("[%s,%d]err socket: %s\n", __FUNCTION__, __LINE__, strerror(errno));
        return;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        printf("[%s,%d]err setsockopt SO_REUSEADDR\n", __FUNCTION__, __LINE__);
        close(fd);
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(MAIN_SNAP_UDP_PORT);
    // It answers any sender: on a development machine only this machine may ask.
    addr.sin_addr.s_addr = htonl(box_net_real() ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        printf("bind,%s\n", strerror(errno));
        close(fd);
        return;
    }
    printf("UDPServer port:%d\n", MAIN_SNAP_UDP_PORT);
    MainSnapServer server;
    server.s32Fd = fd;
    uint8_t au8Recv[kRecvMax + 1];
    while (g_bRun && !s_server.bStop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kSliceMs)) <= 0) continue;
        memset(au8Recv, 0, sizeof au8Recv);
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, au8Recv, kRecvMax, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;
        Main_UDPServer_OnDatagram(&server, au8Recv, static_cast<size_t>(n), from);
    }
    close(fd);
}

int MAIN_UDPServer_Start() { return thread_start(s_server, "UDPServer", Main_UDPServer_Thread); }

int MAIN_UDPServer_Stop() { return thread_stop(s_server); }
