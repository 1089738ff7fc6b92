// The UDP sink's gather rule: after a wake-up that took packets arriving
// fast, a short pause lets the next wake-up take several at once. Its own
// header so that a bare receive loop measured beside the sink can follow
// the same rule. One instance per receiving thread; not shared.
#pragma once
#include <cstdint>

// Gathering pays only when packets come faster than one per wake-up costs:
// from about this many per second on, and never longer than a unit may
// wait for its hand-off.
constexpr double kGatherFromRate = 20000.0;
constexpr uint32_t kGatherMaxUs = 200;

// The packet rate, from the packets each wake-up took and the time since
// the one before: the gather pause it calls for (0: none).
class Gather {
public:
    uint32_t pauseUs(uint64_t nowUs, int taken, bool backlog)
    {
        if (m_lastUs && nowUs > m_lastUs) {
            const double rate = taken * 1e6 / double(nowUs - m_lastUs);
            m_rate = m_rate == 0 ? rate : 0.75 * m_rate + 0.25 * rate;
        }
        m_lastUs = nowUs;
        // Behind a backlog the next batch is there already.
        if (backlog || taken == 0 || m_rate < kGatherFromRate) return 0;
        // Packets are coming close together (an encoder sends each frame
        // in one burst): the longest pause a unit may wait takes the most
        // of them in one wake-up.
        return kGatherMaxUs;
    }

private:
    uint64_t m_lastUs = 0;
    double m_rate = 0;
};
