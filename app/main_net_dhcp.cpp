// The core's side of the DHCP client: start, stop and switch of the block's
// client (start-up, the front ends and the network-apply thread) and the
// lease handler, which runs on "DhcpThread" and changes the interface and
// the network block under g_mutex_lock.
#include "app/main_net.h"

#include "app/main_server.h"
#include "app/main_stream.h"
#include "modules/Dhcpclient.h"
#include "platform/box_clock.h"

#include <cstdio>
#include <cstring>
#include <mutex>

int MAIN_Dhcpclient_Start(MainDhcpAttr* pstDhcp)
{
    if (pstDhcp == nullptr) return -1;
    if (pstDhcp->bStarted) return 0;
    DhcpClientCtx* c = Dhcpclient_Init(pstDhcp->azIfName);
    if (c == nullptr) {
        printf("Dhcpclient_Init failed!\n");
        return -1;
    }
    int s32Ret = Dhcpclient_Switch(c, static_cast<int>(pstDhcp->enDHCP));
    if (s32Ret != 0) {
        printf("Dhcpclient_Switch failed with %#x!\n", s32Ret);
    } else if ((s32Ret = Dhcpclient_Attach(c, MAIN_Dhcpclient_Proc, pstDhcp)) != 0) {
        printf("Dhcpclient_Attach failed with %#x!\n", s32Ret);
    } else if ((s32Ret = Dhcpclient_Start(c)) != 0) {
        printf("Dhcpclient_Start failed with %#x!\n", s32Ret);
    }
    if (s32Ret != 0) {
        Dhcpclient_Deinit(c);
        return -1;
    }
    pstDhcp->hDhcp = c;
    pstDhcp->bStarted = 1;
    return 0;
}

int MAIN_Dhcpclient_Stop(MainDhcpAttr* pstDhcp)
{
    if (pstDhcp == nullptr) return -1;
    if (!pstDhcp->bStarted) return 0;
    int s32Ret = Dhcpclient_Stop(pstDhcp->hDhcp);
    if (s32Ret != 0) printf("Dhcpclient_Stop failed with %#x!\n", s32Ret);
    s32Ret = Dhcpclient_Deinit(pstDhcp->hDhcp);
    if (s32Ret != 0) printf("Dhcpclient_Deinit failed with %#x!\n", s32Ret);
    pstDhcp->hDhcp = nullptr;
    pstDhcp->bStarted = 0;
    return 0;
}

int MAIN_Dhcpclient_Switch(MainDhcpAttr* pstDhcp, int s32On)
{
    if (pstDhcp == nullptr) return -1;
    // The lease handler and the apply thread read enDHCP under the lock.
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    if (!pstDhcp->bStarted) return -1;
    int s32Ret = Dhcpclient_Switch(pstDhcp->hDhcp, s32On);
    if (s32Ret != 0) {
        printf("Dhcpclient_Switch failed with %#x!\n", s32Ret);
        return -1;
    }
    pstDhcp->enDHCP = s32On ? 1 : 0;
    return 0;
}

uint32_t MAIN_Dhcpclient_IsOn(const MainDhcpAttr* pstDhcp)
{
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    return pstDhcp->enDHCP;
}

int MAIN_Dhcpclient_Proc(int s32Event, DhcpLease* pstLease, void* pUser)
{
    if (s32Event != 1 || pstLease == nullptr) return 0;
    char azIp[16], azMask[16], azGw[16];
    MAIN_Net_TranCharAddress(pstLease->ip, azIp, sizeof azIp);
    MAIN_Net_TranCharAddress(pstLease->mask, azMask, sizeof azMask);
    MAIN_Net_TranCharAddress(pstLease->gw, azGw, sizeof azGw);
    MainServerAttr& m = g_stMainServerAttr;
    MainNetConfig& c = m.stNetServer.stConifg;
    const MainDhcpAttr* d = static_cast<const MainDhcpAttr*>(pUser);
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        if (strcmp(azIp, c.azHostIP) == 0 && strcmp(azMask, c.azMask) == 0 && strcmp(azGw, c.azGateway) == 0)
            return 0;
        // Switched to a static address before the lease came: it is not
        // wanted, and the streams need not let go of anything.
        if (d != nullptr && d->enDHCP != 1) return 0;
    }
    // Streams and tunnels let go of the old address and reconnect on the new.
    for (auto& e : g_bEnIPLive) e = 0;
    for (auto& f : m.au32NetChange) f = 1;
    box_sleep_ms(500);
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        // Switched to a static address meanwhile: that one stays.
        if (d == nullptr || d->enDHCP == 1) MAIN_Net_ApplyLocked(&c, azIp, azMask, azGw);
    }
    for (auto& e : g_bEnIPLive) e = 1;
    return 0;
}
