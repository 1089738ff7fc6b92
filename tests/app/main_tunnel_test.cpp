// The core's tunnels: the serial ports' set-up and restart, IR frames rebuilt
// from the board link, the IR queue behind the buffer-full line, the tunnel
// client thread against a scripted address look-up and a loopback peer
// playing the encoder, and the tunnel data slots of the control protocol.
#include "main_tunnel_fixture.h"
#include "tcp_peer.h"
#include "fd_read.h"

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Serial ports --------------------------------------------------------------------

struct DefRow {
    const char* name;
    uint32_t baud, data, parity, stop;  // in serialattr
    // What the set-up should yield: the codes handed to the UART driver, and the plain values
    // written back to the configuration. Baud and stop bits differ between the two: 9600 has code
    // 6, one stop bit has code 0 and two have code 2.
    uint32_t wantCode, wantBaud, wantData, wantParity, wantStopCode, wantStop;
};

class HalDefConfig : public TunnelTest, public ::testing::WithParamInterface<DefRow> {};

TEST_P(HalDefConfig, UserPortFollowsSerialattr)
{
    const DefRow& r = GetParam();
    ConfigAttr& c = g_stConfigAttr;
    c.u32Baudrate = r.baud;
    c.u32Databits = r.data;
    c.u32Parity = r.parity;
    c.u32Stopbits = r.stop;
    // Local devices take the result, so the ports that SetUp opened stay as they are.
    MainUartDev a{}, b{};
    StdoutCapture out;
    ASSERT_EQ(MAIN_Hal_DefConifg(&a, &b), 0);
    // The line names the speed after correction: a configured 1000 is printed as 115200.
    EXPECT_NE(out.text().find("MAIN_Hal_DefConifg: serial baudrate " + std::to_string(r.wantBaud) + "\n"),
              std::string::npos);
    EXPECT_EQ(b.u32Port, 1u);
    EXPECT_EQ(b.stAttr.u32BaudRate, r.wantCode);
    EXPECT_EQ(b.stAttr.u32DataBits, r.wantData);
    EXPECT_EQ(b.stAttr.u32Parity, r.wantParity);
    EXPECT_EQ(b.stAttr.u32StopBits, r.wantStopCode);
    // A value that was replaced is also corrected in the configuration, so data bits 9 reads back
    // as 8 afterwards.
    EXPECT_EQ(c.u32Baudrate, r.wantBaud);
    EXPECT_EQ(c.u32Databits, r.wantData);
    EXPECT_EQ(c.u32Parity, r.wantParity);
    EXPECT_EQ(c.u32Stopbits, r.wantStop);
    // The board link is always 57600 8N1 on port 2.
    EXPECT_EQ(a.u32Port, 2u);
    EXPECT_EQ(a.stAttr.u32BaudRate, 9u);
    EXPECT_EQ(a.stAttr.u32DataBits, 8u);
    EXPECT_EQ(a.stAttr.u32Parity, 0u);
    EXPECT_EQ(a.stAttr.u32StopBits, 0u);
}

// Apart from the two accepted settings, a row spoils one value and keeps the others valid. In
// Stop3Is1 the 3 becomes one stop bit, code 0, while parity 1 passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, HalDefConfig,
    ::testing::Values(DefRow{"Baud57600", 57600, 8, 0, 1, 9, 57600, 8, 0, 0, 1},
                      DefRow{"UnknownBaudIs115200", 1000, 8, 0, 1, 10, 115200, 8, 0, 0, 1},
                      DefRow{"DataBits9Is8", 9600, 9, 0, 1, 6, 9600, 8, 0, 0, 1},
                      DefRow{"DataBits5Stays", 9600, 5, 2, 2, 6, 9600, 5, 2, 2, 2},
                      DefRow{"Parity5Is0", 9600, 8, 5, 1, 6, 9600, 8, 0, 0, 1},
                      DefRow{"Stop3Is1", 9600, 8, 1, 3, 6, 9600, 8, 1, 0, 1}),
    [](const auto& info) { return info.param.name; });

// A parameter change reopens the port on the serial tunnel's thread, idle
// or connected, while the local side keeps working; typing all along.
TEST_F(TunnelTest, SerialParameterChangeReopensThePort)
{
    EncoderPeer peer;
    answer("7", {0, "127.0.0.1", 7, peer.port()});
    serialId("0");
    ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
    ASSERT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));

    // Keeps input arriving on the port while the tunnel's thread closes and reopens it.
    std::atomic<bool> typing{true};
    std::thread typist([&] {
        while (typing) {
            rs232->write("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Neighbouring speeds differ, so the wait for one step cannot be met by the speed the step
    // before it left behind. 9600 comes twice to cover going back to an earlier setting.
    const int aBaud[] = {9600, 19200, 9600, 38400};
    const speed_t aSpeed[] = {B9600, B19200, B9600, B38400};
    for (int i = 0; i < 4; ++i) {
        ProtocolSerialParams p = params(aBaud[i]);
        ASSERT_EQ(t.onsetSerialparams(nullptr, &p), 0);
        // The setter returns before the port is reopened, so the new speed is polled for on the
        // terminal itself.
        EXPECT_TRUE(waitFor([&] { return slaveSpeed(this->rs232->slave()) == aSpeed[i]; }, 5000)) << aBaud[i];
    }
    // The typist has to be gone before a command is typed, or its x's would land in the middle of
    // the command.
    typing = false;
    typist.join();
    // The speed can change before the restart is finished; a command typed before the flag clears
    // could meet a port still being reopened. The carriage return that answered() sends first ends
    // the line of x's left over.
    EXPECT_TRUE(waitFor([&] { return g_stUartTcpClient.bResetPending == 0u; }, 3000));
    // Idle: the local reader came back after the restarts.
    EXPECT_TRUE(answered());

    // Connected: the tunnel loop applies the change; bytes still flow.
    ASSERT_EQ(Main_SetSerialMatrix("7"), 0);
    ASSERT_TRUE(peer.waitAccepted(1, 5000));
    ProtocolSerialParams p = params(57600);
    ASSERT_EQ(t.onsetSerialparams(nullptr, &p), 0);
    EXPECT_TRUE(waitFor([&] { return slaveSpeed(this->rs232->slave()) == B57600; }, 5000));
    peer.clearReceived();
    rs232->write("after");
    EXPECT_TRUE(peer.waitReceived(5, 5000));
    // The tail alone is compared, since bytes typed earlier may still arrive ahead of it.
    EXPECT_EQ(peer.received().substr(peer.received().size() - 5), "after");
    // Still the first connection: the port was reopened underneath it without a reconnect.
    EXPECT_EQ(peer.accepted(), 1);
}

// Settings the first open could not apply leave the port closed, so no
// reader takes bytes nobody can answer; the next restart opens it again.
TEST_F(TunnelTest, APortWhoseSettingsFailedIsOpenedAgainAtTheRestart)
{
    MainServerAttr& m = g_stMainServerAttr;
    // SetUp has already opened this port, so it is closed first to make the next init a real open.
    ASSERT_EQ(MAIN_Uart_DeInit(&m.stUartB), 0);
    // Not a terminal: the open works, the settings do not.
    const std::string link = real("/dev/ttyAMA1");
    // The pseudo-terminal's link is moved aside and a plain file takes its path. Such a file can
    // be opened, but terminal calls on it fail.
    ASSERT_EQ(rename(link.c_str(), (link + ".pty").c_str()), 0);
    writeFile("/dev/ttyAMA1", "");
    {
        StdoutCapture out;
        EXPECT_EQ(MAIN_Uart_Init(&m.stUartB), -1);
        EXPECT_NE(out.text().find("UartSetAttribute failed!"), std::string::npos);
    }
    // Both records of the descriptor must be cleared, the device's own and the driver's table,
    // where port 1 is index 1.
    EXPECT_EQ(static_cast<int>(m.stUartB.s32Fd), -1);
    EXPECT_EQ(g_s32UartDevFd[1], -1);

    // The rename replaces the plain file, so the path leads to the pseudo-terminal again.
    ASSERT_EQ(rename((link + ".pty").c_str(), link.c_str()), 0);
    {
        StdoutCapture quiet;
        // Called directly, as no tunnel thread is running yet to do the restart.
        MAIN_Uart_Restart();
    }
    serialId("0");
    ASSERT_EQ(MAIN_UartTcpClient_start(&m.stUartB.s32Fd), 0);
    ASSERT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
    EXPECT_TRUE(answered());
}

// ---- IR frames from the board link ------------------------------------------------------

std::string irFrame(uint16_t len, char fill = 'i')
{
    // The length goes low byte first and counts the six header bytes: 12 gives 0c 00 and six fill
    // bytes, 2048 gives 00 08. A length of 6 or less yields the bare header.
    std::string f = {0, 0, '\xff', '\xff', static_cast<char>(len & 0xff), static_cast<char>(len >> 8)};
    if (len > 6) f += std::string(len - 6u, fill);
    return f;
}

struct IrRow {
    const char* name;
    uint32_t ir;  // manualattr:ir
    // Each chunk is one delivery, so a frame cut across two chunks has to be kept between calls.
    std::vector<std::string> chunks;
    std::string sent;
};

class IrReassembly : public TunnelTest, public ::testing::WithParamInterface<IrRow> {};

TEST_P(IrReassembly, OnlyWholeFramesGoOut)
{
    const IrRow& r = GetParam();
    g_stConfigAttr.stManual.u32Ir = r.ir;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (const std::string& c : r.chunks) {
        std::vector<uint8_t> bytes(c.begin(), c.end());
        EXPECT_EQ(MAIN_Ir_ProcessData(sv[0], bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_LE(g_stMainServerAttr.stUartA.u32RecvLen, MAIN_UART_BUF_SIZE);
    }
    // Closing the writing end gives the reader an end of file once the sent bytes are used up.
    close(sv[0]);
    // One byte more than expected is asked for, so a surplus byte would show up as a mismatch.
    EXPECT_EQ(read_within(sv[1], r.sent.size() + 1, 1000), r.sent);
    close(sv[1]);
}

const std::string kA = irFrame(12, 'a'), kB = irFrame(16, 'b'), kTen = irFrame(10, 't');

// SplitFrameGoesOnce cuts between the two length bytes, so the first delivery does not yet tell
// the frame's size. In LengthAboveTheBufferIsSkipped the bytes 60 ea announce 60000; the string is
// built with an explicit size because it starts with zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, IrReassembly,
    ::testing::Values(IrRow{"SplitFrameGoesOnce", 0, {kA.substr(0, 5), kA.substr(5)}, kA},
                      IrRow{"JunkBeforeAHeaderIsSkipped", 0, {"\x01\xff\x00\x02" + kA}, kA},
                      IrRow{"TwoFramesInOneDelivery", 0, {kA + kB}, kA + kB},
                      IrRow{"ALoneTenByteFrameGoes", 0, {kTen}, kTen},
                      IrRow{"IrOffDrops", 1, {kA, kB}, ""},
                      // An open frame, then more junk than the buffer holds.
                      IrRow{"JunkStaysBoundedAndTheNextFramePasses", 0,
                            {irFrame(2048).substr(0, 1000), std::string(3000, '\x55'), kB}, kB},
                      IrRow{"LengthAboveTheBufferIsSkipped", 0,
                            {std::string("\x00\x00\xff\xff\x60\xea", 6) + "junk", kA}, kA}),
    [](const auto& info) { return info.param.name; });

// ---- IR towards the board link -------------------------------------------------------------

class IrQueue : public TunnelTest {
protected:
    // Sets the level the core reads on the buffer-full line: 1 is full, 0 is free.
    void line(int full) { box_mem_host_gpio_input(0x12190000, 2, full); }
    // Counts under the queue's own mutex, because the send thread may be draining it at the same
    // time.
    size_t queued()
    {
        MainIrAttr& ir = g_stMainServerAttr.stIrAttr;
        std::lock_guard<std::mutex> lock(ir.mutex);
        return ir.lstSend.size();
    }
    int send(const std::string& s)
    {
        return MAIN_Ir_SendData(&g_stMainServerAttr.stIrAttr, reinterpret_cast<const uint8_t*>(s.data()),
                                static_cast<uint32_t>(s.size()));
    }
};

TEST_F(IrQueue, AFullLineQueuesUntilItClears)
{
    ASSERT_EQ(MAIN_IrSend_Start(), 0);
    line(1);
    EXPECT_EQ(send("first"), 0);
    EXPECT_EQ(queued(), 1u);
    // Nothing may reach the board while the line is full, even with the send thread running.
    EXPECT_EQ(board->read(1, 100), "");
    line(0);
    EXPECT_EQ(board->read(5, 3000), "first");
    EXPECT_TRUE(waitFor([&] { return queued() == 0; }, 1000));
    // A free line and an empty queue: at once.
    EXPECT_EQ(send("now"), 0);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(board->read(3, 1000), "now");
}

TEST_F(IrQueue, NewBytesWaitBehindQueuedOnes)
{
    // The send thread is deliberately not started yet, so key1 is sure to be still queued when the
    // line clears and key2 arrives.
    line(1);
    send("key1");
    line(0);
    // The send thread has not drained yet: the next frame keeps its place.
    send("key2");
    EXPECT_EQ(queued(), 2u);
    EXPECT_EQ(board->read(1, 100), "");
    ASSERT_EQ(MAIN_IrSend_Start(), 0);
    EXPECT_EQ(board->read(8, 3000), "key1key2");
}

// A line stuck full keeps the newest frames only, counting what it dropped.
TEST_F(IrQueue, AStuckLineKeepsTheNewestFrames)
{
    line(1);
    // Five more than the queue holds: f1000 to f1004 are dropped, and the first frame to come out
    // is f1005.
    const int s32Sent = static_cast<int>(MAIN_IR_QUEUE_MAX) + 5;
    {
        StdoutCapture quiet;
        for (int i = 0; i < s32Sent; ++i) send("f" + std::to_string(1000 + i));
    }
    EXPECT_EQ(queued(), MAIN_IR_QUEUE_MAX);
    EXPECT_EQ(g_stMainServerAttr.stIrAttr.u32Dropped, 5u);
    line(0);
    ASSERT_EQ(MAIN_IrSend_Start(), 0);
    std::string want;
    for (int i = 5; i < s32Sent; ++i) want += "f" + std::to_string(1000 + i);
    EXPECT_EQ(board->read(want.size(), 10000), want);
}

TEST_F(IrQueue, RevisionTwoBoardsNeverQueue)
{
    // TearDown puts the saved revision back, so this does not carry over to other tests.
    g_t8100a_v2 = 1;
    line(1);
    send("v2");
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(board->read(2, 1000), "v2");
}

// ---- Tunnel client thread ------------------------------------------------------------------

TEST_F(TunnelTest, NoPeerIdlesAndTypedCommandsAreAnswered)
{
    // Both IDs stand for no peer: the local reader runs and the look-up is not asked. The second
    // pass also shows that the tunnel can be started again after a stop.
    for (const char* id : {"000000000000", "0"}) {
        SCOPED_TRACE(id);
        serialId(id);
        ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
        ASSERT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
        EXPECT_TRUE(answered());
        EXPECT_EQ(asked(id), 0);
        MAIN_UartTcpClient_stop();
        EXPECT_EQ(g_bLocalUart.load(), 0);
    }
}

TEST_F(TunnelTest, APeerIsConnectedAndRePointed)
{
    // Both peers listen on the loopback address, so it is the port in each scripted answer that
    // decides which one the tunnel reaches.
    EncoderPeer seven, eight;
    answer("7", {0, "127.0.0.1", 7, seven.port()});
    answer("8", {0, "127.0.0.1", 8, eight.port()});
    serialId("7");
    ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
    ASSERT_TRUE(seven.waitAccepted(1, 5000));
    rs232->write("to encoder");
    EXPECT_TRUE(seven.waitReceived(10, 3000));
    EXPECT_EQ(seven.received(), "to encoder");
    EXPECT_TRUE(seven.send("to port"));
    EXPECT_EQ(rs232->read(7, 3000), "to port");

    // The running thread is re-pointed without a restart: it has to leave the first peer and look
    // up the new ID.
    ASSERT_EQ(Main_SetSerialMatrix("8"), 0);
    ASSERT_TRUE(eight.waitAccepted(1, 5000));
    rs232->write("next");
    EXPECT_TRUE(eight.waitReceived(4, 3000));
    EXPECT_EQ(eight.received(), "next");
    // Unchanged text here shows that "next" did not also go to the old peer.
    EXPECT_EQ(seven.received(), "to encoder");
}

struct RefusedRow {
    const char* name;
    TunnelAnswer a;
};

class TunnelRefused : public TunnelTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(TunnelRefused, NoConnectAndAskedAgain)
{
    EncoderPeer peer;
    TunnelAnswer a = GetParam().a;
    // The peer's port is known only at run time, so it replaces the 0 in the row. A tunnel that
    // wrongly accepted the answer would then find a listener and be counted.
    a.s32Port = peer.port();
    answer("7", a);
    serialId("7");
    ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
    // Three look-ups show that a refused answer is retried rather than ending the thread.
    EXPECT_TRUE(waitFor([&] { return asked("7") >= 3; }, 6000));
    EXPECT_EQ(peer.accepted(), 0);
}

// The first row answers for ID 8 when 7 was asked. The second reports success but leaves the
// address and ID unwritten, so the return value alone must not be believed.
INSTANTIATE_TEST_SUITE_P(Rows, TunnelRefused,
                         ::testing::Values(RefusedRow{"AnotherIdAnswers", {0, "127.0.0.1", 8, 0}},
                                           RefusedRow{"FailureAnswerWritesNothing", {0, "", 0, 0}},
                                           RefusedRow{"NoAnswer", {-1, "", 0, 0}},
                                           RefusedRow{"NotDottedIpv4", {0, "localhost", 7, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TunnelTest, EnableAndNetworkChange)
{
    EncoderPeer peer;
    answer("7", {0, "127.0.0.1", 7, peer.port()});
    serialId("7");
    g_bEnIPLive[0] = 0;
    ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
    // A look-up that should not happen cannot be waited for, so the test gives it a fixed time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(asked("7"), 0);
    g_bEnIPLive[0] = 1;
    ASSERT_TRUE(peer.waitAccepted(1, 5000));
    // Raising the flag on a live connection makes the thread drop it, look the peer up again and
    // reconnect.
    g_stMainServerAttr.au32NetChange[0] = 1;
    ASSERT_TRUE(peer.waitAccepted(2, 5000));
    // One look-up for each connection, and none from the time the tunnel was disabled.
    EXPECT_EQ(asked("7"), 2);
}

}  // namespace
