// Serial ports on real pseudo-terminals linked under the test's box root:
// termios read back on the slave, whole-or-nothing sends, the index checks,
// descriptor 0 and the controlling terminal. Test thread only (and one child).
#include "box_fixture.h"
#include "pty_pair.h"

#include "modules/uart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

// The pseudo-terminal driver keeps its slave at 8 bits without parity,
// whatever it is asked: character size and parity are checked on what the
// port was asked for (tcsetattr is wrapped at link time for this program),
// everything else on what the slave reads back.
static termios s_requested;
extern "C" int __real_tcsetattr(int fd, int action, const termios* t);
extern "C" int __wrap_tcsetattr(int fd, int action, const termios* t)
{
    if (t != nullptr) s_requested = *t;
    return __real_tcsetattr(fd, action, t);
}

namespace {

class UartTest : public BoxRootTest {
protected:
    void TearDown() override
    {
        for (int i = 0; i < UART_PORT_COUNT; ++i) UartClose(i);
        BoxRootTest::TearDown();
    }
};

TEST_F(UartTest, AttributesReadBackOnTheSlave)
{
    struct Row {
        const char* name;
        UartAttr attr;
        speed_t speed;
        tcflag_t csize;
        tcflag_t parity;  // PARENB, PARODD as set
        bool inpck;
        bool twoStop;
        const char* message;  // printed besides the settings line, or ""
    };
    const Row rows[] = {
        {"115200 8N1", {10, 8, 0, 0}, B115200, CS8, 0, false, false, ""},
        {"9600 7O2", {6, 7, 1, 2}, B9600, CS7, PARENB | PARODD, true, true, ""},
        {"even parity", {6, 8, 2, 0}, B9600, CS8, PARENB, true, false, ""},
        {"stop bits 1", {6, 8, 0, 1}, B9600, CS8, 0, false, false, "unsupported stop bits 1\n"},
        {"baud index 15", {15, 8, 0, 0}, B4800, CS8, 0, false, false, "unsupported baudrate 15\n"},
        {"data bits 9", {6, 9, 0, 0}, B9600, CS5, 0, false, false, "unsupported data bits 9\n"},
        {"parity 3", {6, 8, 3, 0}, B9600, CS8, 0, false, false, "unsupported parity 3\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PtyPair pty("/dev/ttyAMA1");
        ASSERT_TRUE(pty.ok());
        // A speed the port had before, which an unknown code leaves alone.
        termios before{};
        tcgetattr(pty.slave(), &before);
        before.c_lflag |= ICANON | ECHO;
        before.c_oflag |= OPOST;
        cfsetspeed(&before, B4800);
        tcsetattr(pty.slave(), TCSANOW, &before);

        StdoutCapture out;
        ASSERT_EQ(UartSetAttribute(1, &r.attr), 0);
        const std::string text = out.text();
        EXPECT_NE(text.find("UartSetAttribute: baudrate"), std::string::npos);
        if (r.message[0] != '\0') {
            EXPECT_NE(text.find(r.message), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("unsupported"), std::string::npos) << text;
        }

        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
        EXPECT_EQ(cfgetispeed(&t), r.speed);
        EXPECT_EQ(cfgetospeed(&t), r.speed);
        EXPECT_EQ(s_requested.c_cflag & CSIZE, r.csize);
        EXPECT_EQ(s_requested.c_cflag & (PARENB | PARODD), r.parity);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, r.inpck);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.twoStop);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        UartClose(1);
    }
}

TEST_F(UartTest, SendOpensTheClosedPortAndTheBytesArrive)
{
    PtyPair pty("/dev/ttyAMA2");
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(g_s32UartDevFd[2], -1);
    const uint8_t cmd[] = {0x00, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 'i', 'r', 0x0D, 0x0A};
    EXPECT_EQ(UartSend(2, cmd, sizeof cmd), 0);
    EXPECT_GE(g_s32UartDevFd[2], 0);
    EXPECT_EQ(pty.read(sizeof cmd, 2000), std::string(reinterpret_cast<const char*>(cmd), sizeof cmd));

    pty.write("abc");
    uint8_t in[8] = {};
    for (int i = 0; i < 200 && UartRecv(2, in, sizeof in) < 0; ++i) usleep(10000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in)), "abc");
}

TEST_F(UartTest, AFullLineRefusesTheSendWhole)
{
    PtyPair pty("/dev/ttyAMA1");
    ASSERT_TRUE(pty.ok());
    // Nobody reads the master: the line's buffer fills and the write comes short.
    std::vector<uint8_t> big(64 * 1024, 'x');
    EXPECT_EQ(UartSend(1, big.data(), static_cast<uint32_t>(big.size())), -1);
}

TEST_F(UartTest, IndexesOutsideThePortsAreRefusedEverywhere)
{
    EXPECT_EQ(UartClose(3), 0);  // never opened
    UartAttr attr{10, 8, 0, 0};
    uint8_t buf[4] = {};
    for (int idx : {-1, 4}) {
        SCOPED_TRACE(idx);
        StdoutCapture out;
        EXPECT_EQ(UartOpen(idx), -1);
        EXPECT_EQ(UartClose(idx), -1);
        EXPECT_EQ(UartSetAttribute(idx, &attr), -1);
        EXPECT_EQ(UartSend(idx, buf, sizeof buf), -1);
        EXPECT_EQ(UartRecv(idx, buf, sizeof buf), -1);
        const std::string line = "s32UartDev(" + std::to_string(idx) + ") failed!\n";
        std::string expected;
        for (int i = 0; i < 5; ++i) expected += line;
        EXPECT_EQ(out.text(), expected);
    }
    EXPECT_EQ(UartOpen(0), -1);  // no such node under the box root
}

TEST_F(UartTest, DescriptorZeroIsAnOpenPort)
{
    PtyPair pty("/dev/ttyAMA1");
    ASSERT_TRUE(pty.ok());
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    const int fd = UartOpen(1);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(UartClose(1), 0);
    EXPECT_EQ(g_s32UartDevFd[1], -1);
    EXPECT_EQ(fcntl(0, F_GETFD), -1);  // really closed
    dup2(saved, 0);
    close(saved);
}

TEST_F(UartTest, OpeningThePortNeverMakesItTheControllingTerminal)
{
    PtyPair pty("/dev/ttyAMA1");
    ASSERT_TRUE(pty.ok());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A session leader with no terminal, as a daemon on the box is.
        if (setsid() < 0) _exit(3);
        if (UartOpen(1) < 0) _exit(4);
        _exit(open("/dev/tty", O_RDWR | O_NOCTTY) < 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
