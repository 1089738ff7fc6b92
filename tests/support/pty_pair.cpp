// Pseudo-terminal pairs for the serial tests (see pty_pair.h).
#include "pty_pair.h"

#include "fd_read.h"

#include "platform/box_path.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

PtyPair::PtyPair(const std::string& boxPath)
{
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // Marks both ends as absent, so the destructor and write() leave them alone.
        m_master = m_slave = -1;
        return;
    }
    // Keeps the pair out of programs the test process starts, where an inherited copy would hold
    // an end open.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = name;
    termios t{};
    tcgetattr(m_slave, &t);
    // Raw mode turns off echo and newline translation, so bytes cross the pair unchanged.
    cfmakeraw(&t);
    tcsetattr(m_slave, TCSANOW, &t);
    if (boxPath.empty()) return;
    m_link = box_path(boxPath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_link).parent_path(), ec);
    // A link left at this path would make create_symlink() fail.
    std::filesystem::remove(m_link, ec);
    std::filesystem::create_symlink(m_slavePath, m_link, ec);
    // Without the link the box cannot reach the pair; with the master closed, write() returns
    // false.
    if (ec) closeMaster();
}

PtyPair::~PtyPair()
{
    closeMaster();
    closeSlave();
    if (!m_link.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_link, ec);
    }
}

bool PtyPair::write(const std::string& bytes)
{
    size_t done = 0;
    // The terminal may accept only part of the bytes, so the rest is offered again.
    while (m_master >= 0 && done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return m_master >= 0;
}

std::string PtyPair::read(size_t n, int ms) { return read_within(m_master, n, ms); }

void PtyPair::closeMaster()
{
    if (m_master >= 0) close(m_master);
    // Makes a second close, such as the destructor's, do nothing.
    m_master = -1;
}

void PtyPair::closeSlave()
{
    if (m_slave >= 0) close(m_slave);
    m_slave = -1;
}
