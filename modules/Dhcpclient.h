// DHCP link to the service daemon: the thread "DhcpThread" watches the
// Ethernet link, asks the daemon (which runs the DHCP client) for a lease over
// two named pipes when the link comes up, reads the lease file and hands a new
// lease to the core through one callback. The core's threads switch it,
// record the addresses they applied and end a running lease.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

// IPv4 addresses in network byte order: the first dotted number in the
// lowest-addressed byte.
struct DhcpLease {
    uint32_t ip;
    uint32_t mask;
    uint32_t gw;
    uint32_t dns0;
    uint32_t dns1;
};

// Event 1 (a new or changed lease), the lease, the user argument.
typedef int (*DhcpCallback)(int s32Event, DhcpLease* pstLease, void* pUser);

struct DhcpClientCtx {
    // 1 initialised or DHCP off, 2 waiting for the link, 3 lease wanted, 4 leased.
    std::atomic<int> state{1};
    char azIfName[32] = {};
    std::atomic<int> enabled{0};
    std::atomic<int> running{0};
    std::thread thread;
    int s32LastResult = 0;  // the daemon's number for the last start request
    time_t tLeaseTime = 0;  // when that request succeeded
    DhcpLease stLease{};    // under `mutex`
    void* pUser = nullptr;
    DhcpCallback pfnCallback = nullptr;
    // Guards the lease and the request pipe; taken after the core's
    // g_mutex_lock when both are held, never while the callback runs.
    std::mutex mutex;
    int s32ReqFd = -1;  // "/mnt/mtd/fifodeamon", under `mutex`
    int s32AnsFd = -1;  // "/mnt/mtd/fifodeamonwr", the thread's own
    std::atomic<int> bRelink{0};  // the daemon went away: reopen both pipes
    int s32LinkErr = 0;           // the last reason a pipe did not open (printed once)
};

// 1 while the link is up (read by the LED thread).
extern std::atomic<int> g_net_connect;

// A zeroed context in state 1 for the interface (31 characters at most), or
// nullptr.
DhcpClientCtx* Dhcpclient_Init(const char* pIfName);
// Stops a running thread, then frees the context. 0, or -1 for none.
int Dhcpclient_Deinit(DhcpClientCtx* pCtx);
int Dhcpclient_Attach(DhcpClientCtx* pCtx, DhcpCallback pfnCallback, void* pUser);
// On: state 2; off: state 1. Either forgets the stored lease. 0, or -1.
int Dhcpclient_Switch(DhcpClientCtx* pCtx, int s32Enable);
// Starts "DhcpThread". 0 (also when running), or the thread error.
int Dhcpclient_Start(DhcpClientCtx* pCtx);
// Ends the thread and waits for it (within about a second). 0.
int Dhcpclient_Stop(DhcpClientCtx* pCtx);
// The address the core applied itself, so that the same lease is not
// reported again. 0.
int Dhcpclient_setip(DhcpClientCtx* pCtx, uint32_t u32Addr);
int Dhcpclient_setmask(DhcpClientCtx* pCtx, uint32_t u32Addr);
int Dhcpclient_setgw(DhcpClientCtx* pCtx, uint32_t u32Addr);
// Asks the daemon to stop its DHCP client. 0 (a line is printed when the
// pipe is not open or the daemon is gone).
int Dhcpclient_Exit(DhcpClientCtx* pCtx);
// One start request and its answer (at most 30 s, ended early by Stop); an
// answer still in the pipe from an earlier request is dropped first, and no
// request goes out while DHCP is off. 0 with the daemon's number stored, or -1.
int Dhcpclient_Run(DhcpClientCtx* pCtx);
// Reads "/etc/network.conf". 0 with the lease, or -1 (nothing filled).
int Dhcpclient_GetDhcpIp(DhcpLease* pstLease);
// The thread's body.
void DhcpThreadProc(DhcpClientCtx* pCtx);
