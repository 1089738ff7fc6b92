// Input event FIFOs for the USB tunnel tests (see input_events.h).
#include "input_events.h"

#include "platform/box_path.h"
#include "platform/le_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

std::string input_event(uint16_t type, uint16_t code, int32_t value)
{
    uint8_t rec[16];
    LeWriter w(rec, sizeof rec);
    w.u32(1700000000);
    w.u32(123456);
    w.u16(type);
    w.u16(code);
    w.u32(static_cast<uint32_t>(value));
    return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
}

EventFifo::EventFifo(int n)
{
    m_path = box_path("/dev/input/event" + std::to_string(n));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    std::filesystem::remove(m_path, ec);
    if (mkfifo(m_path.c_str(), 0600) != 0) return;
    // Read-write: the open never waits for a reader, and the FIFO keeps what
    // is written until the box reads it.
    m_fd = open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

EventFifo::~EventFifo()
{
    if (m_fd >= 0) close(m_fd);
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
}

bool EventFifo::write(uint16_t type, uint16_t code, int32_t value) { return writeRaw(input_event(type, code, value)); }

bool EventFifo::writeRaw(const std::string& bytes)
{
    return m_fd >= 0 && ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}
