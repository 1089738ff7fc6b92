// The 18-byte "PVT" packets of the web interface (kinds 3 and 4): network
// items (DHCP, MAC, address, mask, gateway, HTTP port) read and set, one
// device item, each reply the request with its data and checksum filled in.
// Runs on the caller's thread; the network block changes under
// g_mutex_lock, the stored reply under its own mutex.
#include "app/main_web.h"

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr uint8_t kTypeNet = 0xD0;
constexpr uint8_t kTypeDevice = 0xD5;
constexpr uint8_t kDeviceValue = 3;
constexpr size_t kData = 5;       // D0 is byte 5
constexpr size_t kChecksum = 17;  // sum of bytes 0..16
constexpr uint8_t kDhcpOn = 0x0F;
constexpr uint8_t kDhcpOff = 0xF0;

std::mutex s_mutex;
uint8_t s_au8Reply[WEB_PVT_SIZE];

uint8_t checksum(const uint8_t* p)
{
    unsigned sum = 0;
    for (size_t i = 0; i < kChecksum; ++i) sum += p[i];
    return static_cast<uint8_t>(sum);
}

MainNetServer& net() { return g_stMainServerAttr.stNetServer; }

// An address text of the block as four bytes, first octet first; zeros for
// a text that is no address.
void put_address(uint8_t* d, char (MainNetConfig::*pField)[32])
{
    in_addr a{};
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        if (inet_pton(AF_INET, net().stConifg.*pField, &a) != 1) a.s_addr = 0;
    }
    memcpy(d, &a.s_addr, 4);  // network order is first octet first
}

void dotted(const uint8_t* d, char (&azOut)[32]) { snprintf(azOut, sizeof azOut, "%d.%d.%d.%d", d[0], d[1], d[2], d[3]); }

void store_address(const uint8_t* d, char (MainNetConfig::*pField)[32])
{
    char az[32];
    dotted(d, az);
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    snprintf(net().stConifg.*pField, sizeof az, "%s", az);
}

// The network settings of the block into the configuration, then the save.
int save_network()
{
    NetAttr& a = g_stConfigAttr.stNetAttr;
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        const MainNetConfig& c = net().stConifg;
        a.u32HttpPort = c.u32HttpPort & 0xFFFF;
        snprintf(a.azIP, sizeof a.azIP, "%s", c.azHostIP);
        snprintf(a.azSubmask, sizeof a.azSubmask, "%s", c.azMask);
        snprintf(a.azGateway, sizeof a.azGateway, "%s", c.azGateway);
        a.enDHCP = net().stDhcpAttr.enDHCP;
    }
    if (MAIN_CONFIG_Update() != 0) {
        printf("MAIN_CONFIG_Update failed!\n");
        return -1;
    }
    return 0;
}

int dhcp_state(uint8_t* d)
{
    d[0] = MAIN_Dhcpclient_IsOn(&net().stDhcpAttr) != 0 ? kDhcpOn : kDhcpOff;
    return 0;
}

int dhcp_set(uint8_t* d)
{
    int s32Ret = MAIN_Dhcpclient_Switch(&net().stDhcpAttr, d[0] == kDhcpOn ? 1 : 0);
    if (s32Ret != 0) {
        printf("MAIN_Dhcpclient_Switch failed with %#x!\n", static_cast<unsigned>(s32Ret));
        return -1;
    }
    return save_network();
}

int mac(uint8_t* d)
{
    unsigned a[6] = {0, 0, 0, 0, 0, 0};
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        sscanf(net().stConifg.azMac, "%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    }
    for (int i = 0; i < 6; ++i) d[i] = static_cast<uint8_t>(a[i]);
    return 0;
}

int echo(uint8_t*) { return 0; }
int address(uint8_t* d) { return put_address(d, &MainNetConfig::azHostIP), 0; }
int mask(uint8_t* d) { return put_address(d, &MainNetConfig::azMask), 0; }
int gateway(uint8_t* d) { return put_address(d, &MainNetConfig::azGateway), 0; }
int mask_set(uint8_t* d) { return store_address(d, &MainNetConfig::azMask), 0; }
int gateway_set(uint8_t* d) { return store_address(d, &MainNetConfig::azGateway), 0; }

// The new address with the block's mask and gateway goes to the interface
// only as a sound set: 0.0.0.0 or a broadcast address would cut the box off.
int address_set(uint8_t* d)
{
    char azIp[32], azMask[32], azGw[32];
    dotted(d, azIp);
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        snprintf(azMask, sizeof azMask, "%s", net().stConifg.azMask);
        snprintf(azGw, sizeof azGw, "%s", net().stConifg.azGateway);
    }
    if (checkIPMASKGW(azIp, azMask, azGw) != 0) {
        printf("%s: %s/%s via %s refused\n", __func__, azIp, azMask, azGw);
        return 0;
    }
    MAIN_Net_SetStatic(azIp, azMask, azGw);
    return save_network();
}

int port(uint8_t* d)
{
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    const uint32_t u32Port = net().stConifg.u32HttpPort;
    d[0] = static_cast<uint8_t>(u32Port >> 8);
    d[1] = static_cast<uint8_t>(u32Port);
    return 0;
}

int port_set(uint8_t* d)
{
    const uint32_t u32Port = d[0] * 256u + d[1];
    if (u32Port == 0) {
        printf("Http port(%d) err!\n", static_cast<int>(u32Port));
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        net().stConifg.u32HttpPort = u32Port;
    }
    return save_network();
}

struct PvtItem {
    uint8_t u8Item;
    int (*pfnServe)(uint8_t* pu8Data);
};

const PvtItem kNetItems[] = {
    {1, dhcp_state}, {2, dhcp_set},   {3, mac},          {4, echo},  {5, address}, {6, address_set},
    {7, mask},       {8, mask_set},   {9, gateway},      {16, gateway_set},          {19, port},
    {20, port_set},
};

int serve(uint8_t u8Type, uint8_t u8Item, uint8_t* d)
{
    if (u8Type == kTypeDevice && u8Item == kDeviceValue) {
        // The device information record carries no such value: 0.
        d[0] = 0;
        d[1] = 0;
        return 0;
    }
    if (u8Type == kTypeNet) {
        for (const PvtItem& i : kNetItems)
            if (i.u8Item == u8Item) return i.pfnServe(d);
    }
    printf("Unsupported data 0x%x !\n", u8Item);
    return 0;
}

}  // namespace

int MAIN_Web_PvtPacket(const uint8_t* pu8Data, size_t len, uint8_t* pu8Out)
{
    if (pu8Data == nullptr || pu8Out == nullptr || len < WEB_PVT_SIZE || memcmp(pu8Data, "PVT", 3) != 0) return -1;
    const uint8_t u8Type = pu8Data[3];
    if ((u8Type != kTypeNet && u8Type != kTypeDevice) || checksum(pu8Data) != pu8Data[kChecksum]) return 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    memcpy(s_au8Reply, pu8Data, WEB_PVT_SIZE);
    if (serve(u8Type, pu8Data[4], s_au8Reply + kData) != 0) return -1;
    s_au8Reply[kChecksum] = checksum(s_au8Reply);
    memcpy(pu8Out, s_au8Reply, WEB_PVT_SIZE);
    return 0;
}

int MAIN_Web_PvtLastReply(uint8_t* pu8Out)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    memcpy(pu8Out, s_au8Reply, WEB_PVT_SIZE);
    return 0;
}
