// The core's tunnels on a fresh box: the user RS-232 port and the board link
// are pseudo-terminals linked as ttyAMA1 and ttyAMA2 (the test holds their
// masters), both ports open as start-up opens them, the IR block mapped, the
// address look-up of the tunnel threads scripted. Every thread a test starts
// is stopped at its end. The test thread; the look-up runs on tunnel threads.
#pragma once
#include "main_protocol_fixture.h"
#include "pty_pair.h"

#include "app/main_matrix.h"
#include "app/main_stream.h"
#include "app/main_tunnel.h"
#include "modules/uart.h"
#include "platform/box_mem.h"

#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the scripted look-up answers for one ID: the result, the address (an
// empty one writes nothing, as a "failure" answer does), the ID, and the
// port the tunnel then connects to (its peer's, 0 to leave it).
struct TunnelAnswer {
    int s32Ret;
    std::string ip;
    int s32Id;
    int s32Port;
};

// The speed a port's other end was set to.
inline speed_t slaveSpeed(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    return cfgetospeed(&t);
}

// Serial parameters as the control protocol sets them: 8N1 at `baud`.
inline ProtocolSerialParams params(int baud)
{
    ProtocolSerialParams p{};
    p.baudrate = baud;
    p.databits = 8;
    p.parity = 0;
    p.stopbits = 1;
    return p;
}

class TunnelTest : public MainProtocolTest {
protected:
    void SetUp() override
    {
        MainProtocolTest::SetUp();
        box_mem_host_reset();
        m_savedRev = g_t8100a_v2;
        g_t8100a_v2 = 0;
        for (auto& e : g_bEnIPLive) e = 1;
        g_bGuestMode = 0;
        rs232 = std::make_unique<PtyPair>("/dev/ttyAMA1");
        board = std::make_unique<PtyPair>("/dev/ttyAMA2");
        ASSERT_TRUE(rs232->ok() && board->ok());
        MainServerAttr& m = g_stMainServerAttr;
        {
            StdoutCapture quiet;
            ASSERT_EQ(MAIN_Hal_DefConifg(&m.stUartA, &m.stUartB), 0);
            ASSERT_EQ(MAIN_Uart_Init(&m.stUartA), 0);
            ASSERT_EQ(MAIN_Uart_Init(&m.stUartB), 0);
            ASSERT_EQ(MAIN_Ir_Init(&m.stIrAttr), 0);
        }
        MainTunnelSeams s;
        s.getip = [this](const char* pId, int, char* pIp, size_t ipSize, int* ps32Id) {
            return lookup(pId, pIp, ipSize, ps32Id);
        };
        MAIN_Tunnel_SetSeams(s);
    }
    void TearDown() override
    {
        MAIN_UartTcpClient_stop();
        MAIN_IrTcpClient_stop();
        MAIN_KvmTcpClient_stop();
        MAIN_UartGuestTcpServer_Stop();
        MAIN_IrSend_Stop();
        MAIN_Tunnel_SetSeams(MAIN_Tunnel_RealSeams());
        MainServerAttr& m = g_stMainServerAttr;
        MAIN_Ir_DeInit(&m.stIrAttr);
        MAIN_Uart_DeInit(&m.stUartA);
        MAIN_Uart_DeInit(&m.stUartB);
        for (int i = 0; i < UART_PORT_COUNT; ++i) UartClose(i);
        g_t8100a_v2 = m_savedRev;
        g_bGuestMode = 0;
        for (auto& e : g_bEnIPLive) e = 1;
        MainProtocolTest::TearDown();
    }

    void answer(const std::string& id, const TunnelAnswer& a)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[id] = a;
    }
    int asked(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const std::string& s : m_asked) n += s == id;
        return n;
    }
    // The serial context's peer ID as start-up takes it from the configuration.
    void serialId(const char* pId) { snprintf(g_stConfigAttr.azSerialMatrixId, 32, "%s", pId); }

    // Reads on the user port's master until a reply's CR LF CR LF (or `ms`
    // passed).
    std::string nextReply(int ms = 3000)
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
            out += rs232->read(1, 50);
        return out;
    }
    // A command typed on the port is answered there.
    bool answered()
    {
        rs232->write("\rGET MAC\r");
        return nextReply().find("[SUCCESS]MAC is ") != std::string::npos;
    }

    static bool waitFor(const std::function<bool()>& pred, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }

    std::unique_ptr<PtyPair> rs232, board;

private:
    int lookup(const char* pId, char* pIp, size_t ipSize, int* ps32Id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.emplace_back(pId);
        auto it = m_answers.find(pId);
        if (it == m_answers.end()) return -1;
        const TunnelAnswer& a = it->second;
        if (a.s32Ret != 0 || a.ip.empty()) return a.s32Ret;
        snprintf(pIp, ipSize, "%s", a.ip.c_str());
        *ps32Id = a.s32Id;
        // The look-up runs on the tunnel's thread just before it connects.
        if (a.s32Port != 0) g_stUartTcpClient.u32Port = static_cast<uint32_t>(a.s32Port);
        return 0;
    }

    int m_savedRev = 0;
    std::mutex m_mutex;
    std::map<std::string, TunnelAnswer> m_answers;
    std::vector<std::string> m_asked;
};
