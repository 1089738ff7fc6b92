// Pseudo-terminal pairs for the serial tests (see pty_pair.h).
#include "pty_pair.h"

#include "platform/box_path.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

PtyPair::PtyPair(const std::string& boxPath)
{
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = name;
    termios t{};
    tcgetattr(m_slave, &t);
    cfmakeraw(&t);
    tcsetattr(m_slave, TCSANOW, &t);
    if (boxPath.empty()) return;
    m_link = box_path(boxPath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_link).parent_path(), ec);
    std::filesystem::remove(m_link, ec);
    std::filesystem::create_symlink(m_slavePath, m_link, ec);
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
    while (m_master >= 0 && done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return m_master >= 0;
}

std::string PtyPair::read(size_t n, int ms)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_master >= 0 && out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t r = ::read(m_master, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

void PtyPair::closeSlave()
{
    if (m_slave >= 0) close(m_slave);
    m_slave = -1;
}
