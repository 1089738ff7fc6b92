// The RS-232 command language under arbitrary input: the first byte picks
// the box's own ID, the next four the delivery sizes (as fuzz_split.h cuts),
// the rest goes through MAIN_PARSE_RS232 in those pieces. Replies go to a
// pseudo-terminal whose master is drained; remote requests to a recording
// send seam. Single-threaded.
#include "fuzz_split.h"

#include "app/Config.h"
#include "app/main_rs232.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"
#include "modules/uart.h"
#include "platform/box_path.h"
#include "protocol/Protocolclient.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Box {
    int master = -1;
    ProtocolClient client;
    size_t sent = 0;
    Box()
    {
        char root[] = "/tmp/rs232_fuzz_XXXXXX";
        if (mkdtemp(root) == nullptr) abort();
        setenv("BOX_ROOT", root, 1);
        std::filesystem::create_directories(std::string(root) + "/dev");
        std::filesystem::create_directories(std::string(root) + "/etc");
        int slave = -1;
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) abort();
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        std::filesystem::create_symlink(name, std::string(root) + "/dev/ttyAMA1");
        MainServerAttr& m = g_stMainServerAttr;
        MAIN_ServerAttr_Zero(&m);
        // The replies stay quiet: the fuzzer reads nothing printed.
        if (freopen("/dev/null", "w", stdout) == nullptr) abort();
        MAIN_Hal_DefConifg(&m.stUartA, &m.stUartB);
        if (MAIN_Uart_Init(&m.stUartB) != 0) abort();
        client.state = PROTOCOL_CLIENT_READY;
        client.pfnSend = [this](const char*, size_t len) {
            sent += len;
            return 0;
        };
        m.stNetServer.stProtocolClient.hHandle = &client;
        m.stNetServer.stProtocolClient.bStarted = 1;
    }
    void drain()
    {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }
};

Box& box()
{
    static Box b;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Box& b = box();
    if (size < 5) return 0;
    // Own ID 1..762 (never the 0 of a reboot, which would end the process).
    g_stConfigAttr.stManual.s32ID_RX = 1 + data[0] * 3 % RS232_MAX_ID;
    // The rest of the first five bytes cut the input into deliveries.
    std::vector<uint8_t> in(data + 5, data + size);
    size_t at = 0;
    for (size_t n : fuzzPieces(data + 1, 4, in.size())) {
        MAIN_PARSE_RS232(in.data() + at, static_cast<uint32_t>(n), &g_stMainServerAttr.stUartB.s32Fd);
        at += n;
        b.drain();
    }
    return 0;
}
