// Input devices for the USB tunnel tests: "/dev/input/event<N>" as a FIFO
// under the test's box root, into which the test writes the 16-byte event
// records of the 32-bit box (u32 seconds, u32 microseconds, u16 type, u16
// code, s32 value, little-endian). The test holds the FIFO open, so records
// written before the box opens it wait there. Test thread only.
#pragma once
#include <cstdint>
#include <string>

// One event record.
std::string input_event(uint16_t type, uint16_t code, int32_t value);

class EventFifo {
public:
    explicit EventFifo(int n);
    ~EventFifo();
    EventFifo(const EventFifo&) = delete;
    EventFifo& operator=(const EventFifo&) = delete;

    bool ok() const { return m_fd >= 0; }
    bool write(uint16_t type, uint16_t code, int32_t value);
    bool writeRaw(const std::string& bytes);

private:
    int m_fd = -1;
    std::string m_path;
};
