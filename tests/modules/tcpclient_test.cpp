// The tunnel byte pump against a loopback peer playing the encoder: serial
// over a pseudo-terminal, IR through its callbacks, USB input devices as
// FIFOs under the test's box root, each exit condition, and connect_to_host.
// The loop runs on a thread of the test; the peer on its own.
#include "box_fixture.h"
#include "input_events.h"
#include "pty_pair.h"
#include "tcp_peer.h"
#include "fd_read.h"

#include "app/app_up.h"
#include "modules/Tcpclient.h"
#include "modules/kvm_server.h"
#include "modules/uart.h"
#include "platform/box_dev.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Time limits are checked only in runs without an emulator, whose speed would decide the result.
const bool kNative = std::string(BOX_EMULATOR).empty();
constexpr int kPassMs = 100;  // the loop's wait in tests

// The steady clock does not jump when the system time is set.
int ms_since(Clock::time_point t0)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// What the callbacks saw, from the loop's thread.
struct Seen {
    // Guards the fields below: the loop's thread writes them in the callbacks while the test's
    // thread reads them through seen().
    std::mutex m;
    std::string local;   // local-data callback bytes
    std::string net;     // network-data callback bytes
    int s32Resets = 0;
    // Starts true and is only ever cleared, so one callback that came too late is remembered to
    // the end of the test.
    bool bPeerHadLocalFirst = true;  // the peer had not yet got a byte when the callback ran
    int s32Sock = -1;
};
// The callbacks are plain functions without a context argument, so they reach the running test
// through these two pointers. SetUp sets them before a loop can start; TearDown clears them after
// the loop has been joined.
Seen* g_seen = nullptr;
EncoderPeer* g_peer = nullptr;

void on_reset()
{
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->s32Resets++;
}

// Only notes the bytes, unlike ir_local: for serial the loop itself sends them to the peer.
int uart_local(uint8_t* p, uint32_t n, const std::atomic<int32_t>*)
{
    const size_t before = g_peer->received().size();
    std::lock_guard<std::mutex> l(g_seen->m);
    // local still lacks this call's bytes. With 17 bytes in a first call the limit is 0 + 17: a
    // peer that already holds 17 got them before the callback ran.
    if (before >= g_seen->local.size() + n) g_seen->bPeerHadLocalFirst = false;
    g_seen->local.append(reinterpret_cast<char*>(p), n);
    return 0;
}

// For IR the callback does the sending, so the loop hands it the socket, which is kept for the
// test to compare.
int ir_local(int s32Sock, uint8_t* p, uint32_t n)
{
    {
        // The inner block releases the mutex before the send, which could block while the test's
        // thread waits in seen().
        std::lock_guard<std::mutex> l(g_seen->m);
        g_seen->local.append(reinterpret_cast<char*>(p), n);
        g_seen->s32Sock = s32Sock;
    }
    // Turns a byte count into the 0 or -1 that the callback returns.
    return Tcp_Send(s32Sock, p, static_cast<int>(n)) < 0 ? -1 : 0;
}

int ir_net(const uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->net.append(reinterpret_cast<const char*>(p), n);
    return 0;
}

// Returns a copy made under the lock, so the caller can compare it while the loop goes on writing.
// The member pointer lets one function serve every copyable field.
template <typename T>
T seen(T Seen::*field)
{
    std::lock_guard<std::mutex> l(g_seen->m);
    return g_seen->*field;
}

// Polls every 5 ms. The condition is tested before the clock, so it gets a last try after the
// final sleep, and the wait can overrun its limit slightly.
bool eventually(const std::function<bool()>& cond, int ms = 3000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class TunnelTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        // With the default action, a write to a connection the peer has closed would end the whole
        // test program. The old handler is put back in TearDown.
        m_oldPipe = signal(SIGPIPE, SIG_IGN);  // as main has it
        g_seen = &m_seen;
        g_peer = &m_peer;
        g_bRun = 1;
        // The loop gets the addresses, so a test changes m_guest while the loop runs and the loop
        // sees it.
        Tcpclient_SetGuestMode(&m_guest, &m_portMutex);
        KVM_Reset();
        m_pty = std::make_unique<PtyPair>("/dev/ttyAMA1");
        ASSERT_GT(m_peer.port(), 0);
    }
    void TearDown() override
    {
        // Must come first: the loop's thread uses the socket, the context and the global pointers
        // that are released below.
        stopLoop();
        if (m_sock >= 0) close(m_sock);
        Tcpclient_SetGuestMode(nullptr, nullptr);
        KVM_Reset();
        for (int i = 0; i < UART_PORT_COUNT; ++i) UartClose(i);
        m_pty.reset();
        g_bRun = 1;
        g_seen = nullptr;
        g_peer = nullptr;
        signal(SIGPIPE, m_oldPipe);
        BoxRootTest::TearDown();
    }
    // Connects to the peer and runs the loop on a thread.
    void startLoop(uint32_t type, int waitMs = kPassMs)
    {
        m_ctx.u32Type = type;
        // The address and not the value, so the loop follows the port's descriptor when it
        // changes.
        m_ctx.ps32LocalFd = &m_localFd;
        m_ctx.bValid = 1;
        // A test may connect several times; waiting for one more than this count makes sure that
        // this connection was accepted and not an earlier one.
        const int before = m_peer.accepted();
        m_sock = connect_to_host("127.0.0.1", m_peer.port());
        ASSERT_GE(m_sock, 0);
        ASSERT_TRUE(m_peer.waitAccepted(before + 1, 3000));
        // Cleared before the thread starts; afterwards it could wipe out the true of a loop that
        // ended at once.
        m_done = false;
        m_loop = std::thread([this, waitMs] {
            soip2_client_loop(&m_ctx, m_sock, &m_ctx.bValid, &m_netChange, waitMs);
            m_done = true;
        });
    }
    bool waitDone(int ms) { return eventually([this] { return m_done.load(); }, ms); }
    void stopLoop()
    {
        m_ctx.bValid = 0;
        // The loop may never have been started, or a test may have joined it already; joining then
        // would throw.
        if (m_loop.joinable()) m_loop.join();
    }
    // Opens the user port (a pty linked as ttyAMA1) as the core would.
    void openPort()
    {
        ASSERT_TRUE(m_pty->ok());
        m_localFd = UartOpen(1);
        UartAttr a{10, 8, 0, 0};
        ASSERT_EQ(UartSetAttribute(1, &a), 0);
    }

    Seen m_seen;
    EncoderPeer m_peer;
    std::unique_ptr<PtyPair> m_pty;  // made under the test's box root
    Soip2ClientCtx m_ctx{};
    std::atomic<int32_t> m_localFd{-1};
    int m_sock = -1;
    std::atomic<int> m_guest{0};
    std::mutex m_portMutex;  // the core's port mutex
    std::atomic<uint32_t> m_netChange{0};
    // Set by the loop's thread as its last act, so waitDone() can wait with a limit, which join()
    // cannot.
    std::atomic<bool> m_done{false};
    std::thread m_loop;
    void (*m_oldPipe)(int) = SIG_DFL;
};

// ---- Serial (type 0)

TEST_F(TunnelTest, SerialBytesCrossBothWays)
{
    openPort();
    m_ctx.unOnLocalData.pfnUart = uart_local;
    startLoop(SOIP2_TUNNEL_UART);
    ASSERT_TRUE(m_pty->write("typed on the port"));
    // 17 is the length of the text typed above.
    ASSERT_TRUE(m_peer.waitReceived(17, 3000));
    EXPECT_EQ(m_peer.received(), "typed on the port");
    EXPECT_EQ(seen(&Seen::local), "typed on the port");
    EXPECT_TRUE(seen(&Seen::bPeerHadLocalFirst));

    // The explicit length keeps the zero byte in the middle and what follows it: 4 + 1 + 7 = 12. A
    // zero must cross like any other byte.
    ASSERT_TRUE(m_peer.send(std::string("from\0encoder", 12)));
    EXPECT_EQ(m_pty->read(12, 3000), std::string("from\0encoder", 12));
}

TEST_F(TunnelTest, SerialIdlesWhileAGuestHoldsThePort)
{
    openPort();
    m_ctx.unOnLocalData.pfnUart = uart_local;
    // Set before the loop starts, so it finds the port taken on its very first pass.
    m_guest = 1;
    startLoop(SOIP2_TUNNEL_UART);
    m_pty->write("guest's");
    m_peer.send("encoder's");
    // Three waits of kPassMs, enough for the loop to take the bytes if it ignored the guest.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_peer.received(), "");
    EXPECT_EQ(seen(&Seen::local), "");
    m_guest = 0;
    // What waited on both sides now moves.
    ASSERT_TRUE(m_peer.waitReceived(7, 3000));
    EXPECT_EQ(m_peer.received(), "guest's");
    EXPECT_EQ(m_pty->read(9, 3000), "encoder's");
}

// A guest that takes the port while the loop waits on it gets every byte
// typed from then on: the loop's wait ends without a read.
TEST_F(TunnelTest, AGuestTakingThePortMidWaitGetsEveryByte)
{
    openPort();
    m_ctx.unOnLocalData.pfnUart = uart_local;
    // The long wait makes sure the guest arrives during it; the 50 ms below give the loop time to
    // get there.
    startLoop(SOIP2_TUNNEL_UART, SOIP2_SELECT_MS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        // As the guest server takes it.
        std::lock_guard<std::mutex> lock(m_portMutex);
        // Changed under the mutex that SetUp handed to Tcpclient_SetGuestMode, so the guest cannot
        // appear in the middle of a step the loop does under it.
        m_guest = 1;
    }
    ASSERT_TRUE(m_pty->write("guest's"));
    // The guest reads when it comes to it; the bytes wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Reads the port's own descriptor, as a guest would. A byte the loop had taken would be
    // missing from the seven.
    EXPECT_EQ(read_within(m_localFd, 7, 3000), "guest's");
    EXPECT_EQ(m_peer.received(), "");
    EXPECT_EQ(seen(&Seen::local), "");
}

TEST_F(TunnelTest, APendingResetReopensOnce)
{
    openPort();
    m_ctx.pfnOnReset = on_reset;
    m_ctx.bResetPending = 1;
    startLoop(SOIP2_TUNNEL_UART);
    ASSERT_TRUE(eventually([&] { return m_ctx.bResetPending == 0u; }));
    // Three more passes in which a reset that was not marked as done would be called again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPassMs));
    EXPECT_EQ(seen(&Seen::s32Resets), 1);
}

TEST_F(TunnelTest, EachExitConditionEndsTheLoopWithItsLine)
{
    struct Row {
        const char* name;
        int waitMs;
        std::function<void()> cause;
        std::vector<std::string> lines;
    };
    // The first row uses the long wait, to show that clearing the flag ends the loop within that
    // wait. "box stops" expects "*pbValid 1" because the line prints the flag, which is still 1
    // when g_bRun ends the loop.
    const std::vector<Row> rows = {
        {"valid cleared", SOIP2_SELECT_MS, [this] { m_ctx.bValid = 0; }, {"*pbValid 0\n"}},
        {"network changed", kPassMs, [this] { m_netChange = 1; },
         {"soip2_client_loop: net change,type 0\n"}},
        {"box stops", kPassMs, [] { g_bRun = 0; }, {"*pbValid 1\n"}},
        {"peer closes", kPassMs, [this] { m_peer.closeConnection(); },
         {"socketfd type 0 read sc 0\n", "err socket read failed! (end of stream)\n"}},
        {"port hangs up", kPassMs, [this] { m_pty->closeMaster(); }, {"err uart read failed!"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The old pair goes first: a plain assignment would build the new one while the old still
        // held the same device path.
        m_pty.reset();  // a fresh line per row
        m_pty = std::make_unique<PtyPair>("/dev/ttyAMA1");
        openPort();
        std::string text;
        {
            StdoutCapture out;
            startLoop(SOIP2_TUNNEL_UART, r.waitMs);
            // Lets the loop reach its wait, so that the cause hits a running loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto t0 = Clock::now();
            r.cause();
            EXPECT_TRUE(waitDone(4000));
            if (kNative) {
                EXPECT_LT(ms_since(t0), r.waitMs + 500);
            }
            // Joined before the output is read, so all its lines are there. It also frees m_loop:
            // starting the next row's thread in a joinable one would end the program.
            m_loop.join();
            text = out.text();
        }
        for (const std::string& line : r.lines) EXPECT_NE(text.find(line), std::string::npos) << text;
        // For the row that set it to 1, this shows that the loop takes the request back, so the
        // next loop does not end at once.
        EXPECT_EQ(m_netChange.load(), 0u);
        // The loop left SIGPIPE alone: a plain write to the dead connection
        // from another thread only fails.
        m_peer.closeConnection();
        // The first write after a close can still succeed, and only the peer's answer makes later
        // ones fail; hence three tries with pauses. Another thread is used because a signal mask
        // set by the loop would hold for its own thread only.
        std::thread([this] {
            for (int i = 0; i < 3; ++i) {
                ::write(m_sock, "late", 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).join();
        struct sigaction sa {};
        // With a null new action the call only reports the handler in force.
        sigaction(SIGPIPE, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_IGN);
        close(m_sock);
        // Keeps TearDown from closing the same number again, which could by then belong to another
        // descriptor.
        m_sock = -1;
        UartClose(1);
        // The "box stops" row cleared it, and the next row's loop would end at once.
        g_bRun = 1;
        m_peer.clearReceived();
    }
}

TEST_F(TunnelTest, TheLocalReadStepHandsOverAFullRead)
{
    openPort();
    m_ctx.unOnLocalData.pfnUart = uart_local;
    // No loop runs in this test; the step is called directly and finds the port through this
    // pointer.
    m_ctx.ps32LocalFd = &m_localFd;
    EXPECT_EQ(soip2_Uart_Local_Process(&m_ctx, kPassMs), 0);  // nothing came
    const std::string full(2048, 'r');  // no room for a terminator
    ASSERT_TRUE(m_pty->write(full));
    std::string got;
    // The terminal may hand over the bytes in pieces, so the step is repeated until all have come.
    // The limit of 20 ends the test if some never do.
    for (int i = 0; i < 20 && got.size() < full.size(); ++i) {
        EXPECT_EQ(soip2_Uart_Local_Process(&m_ctx, kPassMs), 0);
        got = seen(&Seen::local);
    }
    EXPECT_EQ(got, full);
}

// ---- IR (type 1)

TEST_F(TunnelTest, IrBytesGoThroughTheCallbacks)
{
    openPort();  // the board link, here on the same kind of line
    m_ctx.unOnLocalData.pfnIr = ir_local;
    m_ctx.unOnNetData.pfnIr = ir_net;
    startLoop(SOIP2_TUNNEL_IR);
    // The length is given because the text holds zero bytes: six bytes before "irdata" and six in
    // it.
    const std::string frame("\x00\x00\xff\xff\x0c\x00irdata", 12);
    ASSERT_TRUE(m_pty->write(frame));
    ASSERT_TRUE(m_peer.waitReceived(frame.size(), 3000));
    EXPECT_EQ(m_peer.received(), frame);  // sent by the callback
    EXPECT_EQ(seen(&Seen::local), frame);
    EXPECT_EQ(seen(&Seen::s32Sock), m_sock);

    const std::string back(300, '\xA5');
    ASSERT_TRUE(m_peer.send(back));
    // The 300 bytes can arrive in several callbacks, so the test waits for the total and compares
    // afterwards.
    ASSERT_TRUE(eventually([&] { return seen(&Seen::net).size() >= back.size(); }));
    EXPECT_EQ(seen(&Seen::net), back);
    EXPECT_EQ(m_pty->read(1, 100), "");  // the loop never writes the board link itself
}

// ---- USB (type 2)

class UsbTunnelTest : public TunnelTest {
protected:
    void startUsb()
    {
        // Both callbacks are in the context before startLoop(), because the loop's thread reads it
        // from then on.
        m_ctx.unOnLocalData.pfnKvm = Kvm_Process_UsbData;
        m_ctx.unOnNetData.pfnKvm = Kvm_SetKeyBoard_Led;
        startLoop(SOIP2_TUNNEL_KVM);
    }
};

constexpr uint16_t EV_KEY_ = 1, EV_REL_ = 2;

TEST_F(UsbTunnelTest, TwoDevicesReadyInOnePassGiveTwoRecords)
{
    // Both devices hold an event before the loop starts, so the same pass finds both ready.
    EventFifo kbd(0), mouse(1);
    ASSERT_TRUE(kbd.ok() && mouse.ok());
    ASSERT_TRUE(kbd.write(EV_KEY_, 30, 1));    // A down
    ASSERT_TRUE(mouse.write(EV_REL_, 0, -3));  // X -3
    startUsb();
    // Two records of ten bytes each.
    ASSERT_TRUE(m_peer.waitReceived(20, 3000));
    const std::string got = m_peer.received();
    // Linux key code 30 comes out as 4, the HID usage of A, and the record is marked "K".
    EXPECT_EQ(got.substr(0, 10), std::string("\x00\x00\x04\x00\x00\x00\x00\x00K\x00", 10));
    // -3 as a signed byte is 0xfd, and the record is marked "M". It comes second, in the order of
    // the device numbers.
    EXPECT_EQ(got.substr(10, 10), std::string("\x00\xfd\x00\x00\x00\x00\x00\x00M\x00", 10));
}

TEST_F(UsbTunnelTest, ADeviceAppearingLaterIsOpened)
{
    startUsb();
    // At least one full pass goes by with no device at all, so the one made next has to be found
    // by a later look.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPassMs));
    EventFifo kbd(3);
    ASSERT_TRUE(kbd.write(EV_KEY_, 48, 1));  // B down
    ASSERT_TRUE(m_peer.waitReceived(10, 3000));
    EXPECT_EQ(m_peer.received(), std::string("\x00\x00\x05\x00\x00\x00\x00\x00K\x00", 10));
    // The slot in g_usb_dev is the number in the device's name.
    EXPECT_EQ(g_usb_dev[3].s32Event, 3);
}

TEST_F(UsbTunnelTest, AFailedDeviceIsClosedAndOpenedAgainWhenItsNodeReturns)
{
    // A pty stands in for the device because closing its master end makes reads fail, as when a
    // device is unplugged.
    auto dev = std::make_unique<PtyPair>("/dev/input/event2");
    ASSERT_TRUE(dev->ok());
    startUsb();
    ASSERT_TRUE(eventually([] { return g_usb_dev[2].s32Fd >= 0; }));
    dev->closeMaster();  // unplugged: reads fail, the link dangles
    // A negative descriptor marks the slot as closed, which is also what lets it be opened again.
    ASSERT_TRUE(eventually([] { return g_usb_dev[2].s32Fd < 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPassMs));
    EXPECT_LT(g_usb_dev[2].s32Fd, 0);  // no node, no open
    // Clears away the old pair before a new one is made under the same name.
    dev.reset();
    PtyPair again("/dev/input/event2");  // plugged in again
    ASSERT_TRUE(eventually([] { return g_usb_dev[2].s32Fd >= 0; }));
    ASSERT_TRUE(again.write(input_event(EV_KEY_, 30, 1)));
    ASSERT_TRUE(m_peer.waitReceived(10, 3000));
    EXPECT_EQ(m_peer.received().substr(2, 1), "\x04");
}

TEST_F(UsbTunnelTest, TheEncodersLedByteLightsTheKeyboard)
{
    startUsb();
    ASSERT_TRUE(m_peer.send("\x07"));
    ASSERT_TRUE(eventually([] { return !box_kbd_host_state().leds.empty(); }));
    // Exactly one LED request, carrying the byte as it was sent.
    EXPECT_EQ(box_kbd_host_state().leds, std::vector<unsigned long>{7});
    EXPECT_TRUE(g_bTxKeyValSet);
    // The keyboard opened for the LED request is closed again, so repeated LED bytes do not use up
    // descriptors.
    EXPECT_EQ(box_kbd_host_state().s32OpenNow, 0);
}

// ---- connect_to_host

TEST(ConnectToHost, RefusedAtOnce)
{
    // A port nobody listens on: take one, then free it.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0, so the system picks a free one, and getsockname() then tells which.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    const auto t0 = Clock::now();
    EXPECT_LT(connect_to_host("127.0.0.1", ntohs(a.sin_port)), 0);
    if (kNative) {
        // Far below the two seconds of the timeout: a refusal must be reported at once and not
        // waited out.
        EXPECT_LT(ms_since(t0), 500);
    }
}

TEST(ConnectToHost, AFullAcceptQueueTimesOutAfterTwoSeconds)
{
    const int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Even with a backlog of 0 the kernel lets a connection or more complete, so the queue has to
    // be filled below.
    ASSERT_EQ(listen(lst, 0), 0);
    getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    // Connections nobody accepts, until one no longer completes.
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, so that connect() returns at once and poll() can watch whether the
        // connection completes.
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        waiting.push_back(c);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{c, POLLOUT, 0};
        // A result of 0 means nothing happened in 300 ms: the queue is full, and the next
        // connection will hang as well. The sockets stay open until the end to keep it full.
        if (poll(&p, 1, 300) == 0) break;
    }
    const auto t0 = Clock::now();
    // A timeout has its own value, -2, apart from the -1 for a text that is no address.
    EXPECT_EQ(connect_to_host("127.0.0.1", ntohs(a.sin_port)), -2);
    if (kNative) {
        // The lower limit shows that the call really waited; 100 ms are allowed for rounding.
        EXPECT_GE(ms_since(t0), 1900);
        EXPECT_LT(ms_since(t0), 3000);
    }
    for (int c : waiting) close(c);
    close(lst);
}

TEST(ConnectToHost, OnlyDottedIpv4TextIsConnected)
{
    // A host name is refused and not looked up; a missing part, a part above 255, an empty text
    // and a trailing blank are refused too.
    for (const char* text : {"encoder.local", "10.0.0", "300.1.2.3", "", "127.0.0.1 "}) {
        SCOPED_TRACE(text);
        StdoutCapture out;
        EXPECT_EQ(connect_to_host(text, 7888), -1);
        EXPECT_NE(out.text().find("err not an IPv4 address"), std::string::npos);
    }
    EXPECT_EQ(connect_to_host(nullptr, 7888), -1);
}

}  // namespace
