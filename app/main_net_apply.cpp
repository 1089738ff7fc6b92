// The network-apply thread "SetNetWork": every 20 ms it carries out what the
// front ends requested through g_WebSetNetwork (DHCP on, or a static address
// with DHCP off) and copies the result into the configuration. It changes
// the interface and the network block under g_mutex_lock, as the lease
// handler does.
#include "app/main_net.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "modules/Dhcpclient.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_thread.h"

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>
#include <thread>

std::atomic<int> g_WebSetNetwork{0};
std::atomic<int> g_WebSet_enDHCP{0};
std::atomic<int> g_WebSetIP{0};
std::atomic<int> g_enSetNetWorkStart{0};

namespace {

std::thread s_thread;

// A dotted address as the DHCP module keeps it (first number in the lowest
// byte); 0 for bad text.
uint32_t lease_word(const char* pText)
{
    in_addr a{};
    if (inet_pton(AF_INET, pText, &a) != 1) return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// DHCP wanted: from a static address the link-local default comes first,
// until a lease replaces it.
void apply_dhcp(MainNetServer& n, bool bWasStatic)
{
    if (bWasStatic) {
        box_sleep_ms(200);
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        MainNetConfig& c = n.stConifg;
        char azDef[32];
        getDefaultIp(azDef, g_stMainServerAttr.stDeviceInfo.azMac);
        MAIN_Net_ApplyLocked(&c, azDef, "255.255.0.0", "169.254.100.1");
        NetAttr& a = g_stConfigAttr.stNetAttr;
        snprintf(a.azIP, sizeof a.azIP, "%s", c.azHostIP);
        snprintf(a.azSubmask, sizeof a.azSubmask, "%s", c.azMask);
        snprintf(a.azGateway, sizeof a.azGateway, "%s", c.azGateway);
    }
    int s32Ret = MAIN_Dhcpclient_Switch(&n.stDhcpAttr, 1);
    if (s32Ret != 0) printf("MAIN_Dhcpclient_Switch failed with %#x!\n", s32Ret);
}

// Static wanted: the client off first, so that the DHCP thread sends no new
// start after the stop; then the new address (if any) on the interface, and
// the DHCP module told what is applied.
void apply_static(MainNetServer& n)
{
    MainNetConfig& c = n.stConifg;
    MainDhcpAttr& d = n.stDhcpAttr;
    int s32Ret = MAIN_Dhcpclient_Switch(&d, 0);
    if (s32Ret != 0) printf("MAIN_Dhcpclient_Switch failed with %#x!\n", s32Ret);
    Dhcpclient_Exit(d.hDhcp);
    const bool bNewIp = g_WebSetIP.load(std::memory_order_acquire) == 1;
    if (bNewIp) {
        box_sleep_ms(200);
        g_WebSetIP.store(0, std::memory_order_release);
    }
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    if (bNewIp) {
        MAIN_Net_ApplyLocked(&c, c.azHostIP, c.azMask, c.azGateway);
    } else {
        char azCmd[96];
        snprintf(azCmd, sizeof azCmd, "route add -net 224.0.0.0 netmask 224.0.0.0 %.31s", c.azIfName);
        box_system(azCmd);
    }
    Dhcpclient_setip(d.hDhcp, lease_word(c.azHostIP));
    Dhcpclient_setmask(d.hDhcp, lease_word(c.azMask));
    Dhcpclient_setgw(d.hDhcp, lease_word(c.azGateway));
}

}  // namespace

void SetNetWorkPass()
{
    if (g_WebSetNetwork.load(std::memory_order_acquire) == 0) return;
    g_WebSetNetwork.store(0, std::memory_order_release);
    MainNetServer& n = g_stMainServerAttr.stNetServer;
    if (g_WebSet_enDHCP.load(std::memory_order_acquire) == 1) {
        bool bWasStatic;
        {
            std::lock_guard<std::mutex> lock(g_mutex_lock);
            bWasStatic = g_stConfigAttr.stNetAttr.enDHCP == 0;
        }
        apply_dhcp(n, bWasStatic);
    } else {
        apply_static(n);
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        NetAttr& a = g_stConfigAttr.stNetAttr;
        a.u32HttpPort = n.stConifg.u32HttpPort & 0xFFFF;
        a.enDHCP = n.stDhcpAttr.enDHCP;
        snprintf(a.azIP, sizeof a.azIP, "%s", n.stConifg.azHostIP);
        snprintf(a.azSubmask, sizeof a.azSubmask, "%s", n.stConifg.azMask);
        snprintf(a.azGateway, sizeof a.azGateway, "%s", n.stConifg.azGateway);
    }
    if (MAIN_CONFIG_Update() != 0) printf("MAIN_CONFIG_Update failed!\n");
}

int SetNetWorkProc()
{
    printf("[%s]: start,1\n", __func__);
    while (g_enSetNetWorkStart.load(std::memory_order_acquire) && g_bRun) {
        SetNetWorkPass();
        box_sleep_ms(20);
    }
    return 0;
}

int SetNetWorkStart() { return box_thread_start(s_thread, "SetNetWork", [] { SetNetWorkProc(); }); }

int SetNetWorkStop()
{
    box_thread_join(s_thread);
    return 0;
}

int MAIN_SetNetWork_start()
{
    g_enSetNetWorkStart.store(1, std::memory_order_release);
    int s32Ret = SetNetWorkStart();
    if (s32Ret != 0) {
        printf("LinkLedStart failed with %#x!\n", s32Ret);
        g_enSetNetWorkStart.store(0, std::memory_order_release);
        return -1;
    }
    return 0;
}

int MAIN_SetNetWork_Stop()
{
    g_enSetNetWorkStart.store(0, std::memory_order_release);
    return SetNetWorkStop();
}
