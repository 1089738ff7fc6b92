// Network defaults of the run-time context, taken from the configuration.
// Start-up only.
#include "main_net.h"

#include "app/Config.h"
#include "app/main_server.h"

#include <cstdio>
#include <cstring>

MainWebAuthAttr g_stMainWebAuthAttr;

static void set_endpoint(ProtocolServerConfig* p)
{
    memset(p, 0, sizeof *p);
    p->hHandle = nullptr;
    p->u32Port = 8002;
    snprintf(p->azIfName, sizeof p->azIfName, "eth0");
    snprintf(p->azGroup, sizeof p->azGroup, "239.255.255.250");
}

int MAIN_Netserver_DefConifg(MainNetServer* pstNetServer)
{
    if (pstNetServer == nullptr) return -1;
    if (g_stConfigAttr.stManual.s32ID_RX > 762) g_stConfigAttr.stManual.s32ID_RX = 0;
    printf("g_stConfigAttr.stManual.s32ID_RX=%d\n", g_stConfigAttr.stManual.s32ID_RX);
    printf("g_stConfigAttr.stNetAttr.enDHCP=%d\n", g_stConfigAttr.stNetAttr.enDHCP);

    MainNetConfig* c = &pstNetServer->stConifg;
    memset(c, 0, sizeof *c);
    snprintf(c->azIfName, sizeof c->azIfName, "eth0");
    snprintf(c->azMac, sizeof c->azMac, "%.47s", g_stMainServerAttr.stDeviceInfo.azMac);
    snprintf(c->azHostIP, sizeof c->azHostIP, "%.31s", g_stConfigAttr.stNetAttr.azIP);
    snprintf(c->azMask, sizeof c->azMask, "%.31s", g_stConfigAttr.stNetAttr.azSubmask);
    snprintf(c->azGateway, sizeof c->azGateway, "%.31s", g_stConfigAttr.stNetAttr.azGateway);
    for (auto& a : c->azAddr) snprintf(a, sizeof a, "%.31s", g_stConfigAttr.stNetAttr.azGateway);
    c->u32Reserved = 0;
    c->u32HttpPort = g_stConfigAttr.stNetAttr.u32HttpPort;
    snprintf(c->azWebConfFile, sizeof c->azWebConfFile, "webd.conf");
    printf("pstNetServer->stConifg.azHostIP=%s\n", c->azHostIP);

    memset(&pstNetServer->stRtspSession, 0, sizeof pstNetServer->stRtspSession);
    MainDhcpAttr* d = &pstNetServer->stDhcpAttr;
    memset(d, 0, sizeof *d);
    d->enDHCP = g_stConfigAttr.stNetAttr.enDHCP;
    snprintf(d->azIfName, sizeof d->azIfName, "eth0");
    set_endpoint(&pstNetServer->stProtocolClient);
    set_endpoint(&pstNetServer->stProtocolServer);

    memset(&g_stMainWebAuthAttr, 0, sizeof g_stMainWebAuthAttr);
    snprintf(g_stMainWebAuthAttr.azUser, sizeof g_stMainWebAuthAttr.azUser, "%.31s", g_stConfigAttr.stMisc.azWebUser);
    snprintf(g_stMainWebAuthAttr.azPasswd, sizeof g_stMainWebAuthAttr.azPasswd, "%.31s",
             g_stConfigAttr.stMisc.azWebPsw);
    return 0;
}
