// The board link on a pseudo-terminal (see board_link.h).
#include "board_link.h"

#include "lcd_frames.h"

#include "app/main_server.h"
#include "app/main_tunnel.h"

#include <unistd.h>

namespace {
// Never a prefix of a display frame (those start 00 00 ff fe).
const std::string kMark = "\x7e<mark>\x7e";
}  // namespace

// Opens the link in steps that stop at the first failure: the port is set up only once the
// pseudo-terminal is there, and the IR block is initialised last. m_ok stays false if any step
// fails, so a test checks ok() first.
BoardLink::BoardLink() : m_pty("/dev/ttyAMA2")
{
    MainServerAttr& m = g_stMainServerAttr;
    m_ok = m_pty.ok() && MAIN_Hal_DefConifg(&m.stUartA, &m.stUartB) == 0 && MAIN_Uart_Init(&m.stUartA) == 0 &&
           MAIN_Ir_Init(&m.stIrAttr) == 0;
}

// Runs the constructor's steps backwards, before m_pty is destroyed as a member.
BoardLink::~BoardLink()
{
    MainServerAttr& m = g_stMainServerAttr;
    MAIN_Ir_DeInit(&m.stIrAttr);
    MAIN_Uart_DeInit(&m.stUartA);
}

std::string BoardLink::sent()
{
    if (::write(m_pty.slave(), kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) return "";
    std::string out;
    // The mark can arrive split over two reads, so the tail of all the bytes so far is compared,
    // not the latest part.
    while (out.size() < kMark.size() || out.compare(out.size() - kMark.size(), kMark.size(), kMark) != 0) {
        const std::string part = m_pty.read(1, 5000);
        // On a time-out the bytes so far are returned.
        if (part.empty()) return out;
        out += part;
    }
    out.resize(out.size() - kMark.size());
    return out;
}

std::vector<std::string> BoardLink::frames()
{
    const std::string s = sent();
    return lcd_frames_in(std::vector<uint8_t>(s.begin(), s.end()));
}

std::vector<std::string> BoardLink::frames(size_t n, int ms)
{
    // No mark is written here, because another thread may still be sending; the wait is by byte
    // count instead.
    const std::string s = m_pty.read(n * sizeof(LcdFrame), ms);
    return lcd_frames_in(std::vector<uint8_t>(s.begin(), s.end()));
}
