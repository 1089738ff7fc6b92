// The tunnel context shared by the core's tunnel threads and the tunnel loop:
// one per tunnel (serial, IR, USB). The core's setters write the peer ID under
// the context's mutex and raise the flags; the tunnel thread reads the flags
// once per pass without a lock, so they are atomic. Also the bounded write
// that every TCP sender of the box uses (any thread; it keeps no state).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

enum Soip2TunnelType : uint32_t {
    SOIP2_TUNNEL_UART = 0,
    SOIP2_TUNNEL_IR = 1,
    SOIP2_TUNNEL_KVM = 2,
};

// What the local side produced, per tunnel type:
// serial (buffer, count, local descriptor), the loop then sends the buffer;
// IR (socket, buffer, count), the callback frames and sends the bytes itself;
// USB (device index 0..7, the 16-byte input event, 2048-byte output buffer,
// output length that enters as 16 and leaves as the bytes to send).
union Soip2LocalDataFn {
    int (*pfnUart)(uint8_t* pu8Buf, uint32_t u32Len, const std::atomic<int32_t>* ps32Fd);
    int (*pfnIr)(int s32Sock, uint8_t* pu8Buf, uint32_t u32Len);
    int (*pfnKvm)(int s32Index, const uint8_t* pu8Event, uint8_t* pu8Out, uint32_t* pu32OutLen);
};

// What the network delivered, per tunnel type: IR (buffer, count); USB (the
// keyboard LED byte); serial has none (the loop writes the port itself).
union Soip2NetDataFn {
    int (*pfnIr)(const uint8_t* pu8Buf, uint32_t u32Len);
    int (*pfnKvm)(uint8_t u8Led);
};

struct Soip2ClientCtx {
    uint32_t u32Type;             // Soip2TunnelType
    // The local device's descriptor (not used by USB); a restart of the
    // serial port changes it under the port's mutex.
    const std::atomic<int32_t>* ps32LocalFd;
    char azId[32];                // peer's matrix ID; "000000000000": follow the video source
    uint32_t u32Port;             // 7888 serial, 7889 IR, 7890 USB
    std::atomic<uint32_t> bValid;         // the loop runs while non-zero
    std::atomic<uint32_t> bResetPending;  // the local device must be reopened
    void (*pfnOnReset)();
    Soip2LocalDataFn unOnLocalData;
    Soip2NetDataFn unOnNetData;
    std::mutex mutex;             // guards azId
};

// Writes all `s32Len` bytes or fails: each wait for room lasts at most
// 1000 ms, interrupted or refused writes are retried up to five times.
// Returns s32Len (at once when it is 0 or less), or -1. Sockets are written
// with MSG_NOSIGNAL, so a peer that has gone never raises SIGPIPE; other
// descriptors (serial ports) with write().
int safe_write(int s32Fd, const void* pBuf, int s32Len);
// The same function under the names its callers know.
inline constexpr auto& block_write = safe_write;
inline constexpr auto& Tcp_Send = safe_write;

// Connects to the encoder at dotted IPv4 text `pazHost`, waiting at most 2 s:
// the connected socket, left non-blocking; -2 on time-out; another negative
// result on failure (the negated error of a refused connection). Text that is
// not a dotted IPv4 address gives -1 without any connect.
int connect_to_host(const char* pazHost, int s32Port);

// The serial port has one reader at a time: the tunnel (its loop or the
// local read step) or a guest of the serial guest server. The tunnel reads
// the port only under `pPortMutex` and only while `*pbGuestMode` is 0, and
// idles while it is set; the guest server raises the flag under the same
// mutex, so from then on no tunnel read is under way and none starts. The
// core hands both over once (tests their own); none means no guest, no lock.
void Tcpclient_SetGuestMode(const std::atomic<int>* pbGuestMode, std::mutex* pPortMutex);

constexpr int SOIP2_SELECT_MS = 2000;
constexpr int SOIP2_LOCAL_WAIT_MS = 1000;

// Moves bytes between the connected socket and the tunnel's local side until
// `*pbValid` or g_bRun is cleared, `*pbNetChange` is set (and then cleared),
// or a read or write fails; the caller closes the socket. Each pass waits at
// most `s32WaitMs` for input. 0, or -1 for a context it cannot run.
int soip2_client_loop(Soip2ClientCtx* ctx, int s32Sock, std::atomic<uint32_t>* pbValid,
                      std::atomic<uint32_t>* pbNetChange, int s32WaitMs = SOIP2_SELECT_MS);
// One read step of the serial port while no tunnel runs: waits at most
// `s32WaitMs`, hands what came to the local-data callback. The callback's
// result, 0 when nothing was read, or the read's error number.
int soip2_Uart_Local_Process(Soip2ClientCtx* ctx, int s32WaitMs = SOIP2_LOCAL_WAIT_MS);
