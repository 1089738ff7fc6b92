// Serial ports: the descriptor cache, termios set-up and whole-command writes.
// Called from the core's serial threads (start-up, tunnels, guest server), one
// thread per port at a time. Paths go through box_path: on this machine the
// ports are pseudo-terminals linked under the box root.
#include "modules/uart.h"

#include "platform/box_path.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

int32_t g_s32UartDevFd[UART_PORT_COUNT] = {-1, -1, -1, -1};

namespace {

// Speed per baud-rate code.
const speed_t kBaudRates[] = {B300,   B600,   B1200,   B1800,   B2400,   B4800,   B9600,  B19200,
                              B38400, B57600, B115200, B230400, B460800, B576000, B921600};
constexpr uint32_t kBaudCount = sizeof kBaudRates / sizeof kBaudRates[0];
static_assert(kBaudCount == 15, "baud codes 0..14");

const tcflag_t kCharSizes[] = {CS5, CS6, CS7, CS8};  // data bits 5..8

// A negative index would reach before the cache: refuse both ends.
bool index_ok(int32_t s32UartDev)
{
    if (s32UartDev >= 0 && s32UartDev < UART_PORT_COUNT) return true;
    printf("s32UartDev(%d) failed!\n", s32UartDev);
    return false;
}

// The port's descriptor, opening it first when needed; negative on failure.
int open_if_needed(int32_t s32UartDev)
{
    if (g_s32UartDevFd[s32UartDev] >= 0) return g_s32UartDevFd[s32UartDev];
    int s32Ret = UartOpen(s32UartDev);
    if (s32Ret < 0) printf("UartOpen failed!\n");
    return s32Ret;
}

void set_parity(termios& t, uint32_t u32Parity)
{
    t.c_cflag &= ~(PARENB | PARODD);
    t.c_iflag &= ~INPCK;
    switch (u32Parity) {
    case 0:
        break;
    case 1:
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
        break;
    case 2:
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
        break;
    default:
        printf("unsupported parity %u\n", u32Parity);
        break;
    }
}

void set_data_bits(termios& t, uint32_t u32DataBits)
{
    t.c_cflag &= ~CSIZE;
    if (u32DataBits >= 5 && u32DataBits <= 8)
        t.c_cflag |= kCharSizes[u32DataBits - 5];
    else
        printf("unsupported data bits %u\n", u32DataBits);  // CS5 stays
}

void set_stop_bits(termios& t, uint32_t u32StopBits)
{
    t.c_cflag &= ~CSTOPB;
    if (u32StopBits == 2)
        t.c_cflag |= CSTOPB;
    else if (u32StopBits != 0)
        printf("unsupported stop bits %u\n", u32StopBits);
}

}  // namespace

int UartOpen(int32_t s32UartDev)
{
    if (!index_ok(s32UartDev)) return -1;
    char azDev[32];
    snprintf(azDev, sizeof azDev, "/dev/ttyAMA%d", s32UartDev);
    if (g_s32UartDevFd[s32UartDev] < 0) {
        // O_NOCTTY: a box without a controlling terminal must not take the
        // port as one, or a hang-up on the line would send it SIGHUP.
        int fd = open(box_path(azDev).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            perror("open com dev");
            return -1;
        }
        g_s32UartDevFd[s32UartDev] = fd;
    }
    printf("CommOpen %s Successful fd %d\n", azDev, g_s32UartDevFd[s32UartDev]);
    return g_s32UartDevFd[s32UartDev];
}

int UartClose(int32_t s32UartDev)
{
    if (!index_ok(s32UartDev)) return -1;
    if (g_s32UartDevFd[s32UartDev] >= 0) {
        close(g_s32UartDevFd[s32UartDev]);
        g_s32UartDevFd[s32UartDev] = -1;
    }
    return 0;
}

int UartSetAttribute(int32_t s32UartDev, const UartAttr* pstAttr)
{
    if (!index_ok(s32UartDev) || pstAttr == nullptr) return -1;
    int fd = open_if_needed(s32UartDev);
    if (fd < 0) return fd;

    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        perror("tcgetattr");
        return -1;
    }
    cfmakeraw(&t);
    printf("%s: baudrate %u parity %u databits %u stopbits %u\n", "UartSetAttribute", pstAttr->u32BaudRate,
           pstAttr->u32Parity, pstAttr->u32DataBits, pstAttr->u32StopBits);
    if (pstAttr->u32BaudRate < kBaudCount) {
        cfsetispeed(&t, kBaudRates[pstAttr->u32BaudRate]);
        cfsetospeed(&t, kBaudRates[pstAttr->u32BaudRate]);
    } else {
        printf("unsupported baudrate %u\n", pstAttr->u32BaudRate);
    }
    set_parity(t, pstAttr->u32Parity);
    set_data_bits(t, pstAttr->u32DataBits);
    set_stop_bits(t, pstAttr->u32StopBits);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        perror("tcsetattr");
        return -1;
    }
    return 0;
}

int UartSend(int32_t s32UartDev, const uint8_t* pu8Buf, uint32_t u32Len)
{
    if (!index_ok(s32UartDev)) return -1;
    int fd = open_if_needed(s32UartDev);
    if (fd < 0) return fd;
    ssize_t n = write(fd, pu8Buf, u32Len);
    if (n == static_cast<ssize_t>(u32Len)) return 0;
    tcflush(fd, TCOFLUSH);
    return -1;
}

int UartRecv(int32_t s32UartDev, uint8_t* pu8Buf, uint32_t u32Len)
{
    if (!index_ok(s32UartDev)) return -1;
    int fd = open_if_needed(s32UartDev);
    if (fd < 0) return fd;
    return static_cast<int>(read(fd, pu8Buf, u32Len));
}
