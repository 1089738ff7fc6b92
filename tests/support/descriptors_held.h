// Every descriptor the test process may open taken, as on a box out of
// descriptors: the soft limit is lowered a little above what is open, the
// rest filled with copies of /dev/null, `spare` of them left free. Released
// (limit restored) by release() or the destructor. The test thread only;
// other threads meet the same shortage while it is held.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class DescriptorsHeld {
public:
    explicit DescriptorsHeld(int spare = 0)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) return;
        m_held.push_back(null);
        rlimit lim = m_saved;
        lim.rlim_cur = static_cast<rlim_t>(null + 64);
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return;
        m_lowered = true;
        for (int fd = dup(null); fd >= 0; fd = dup(null)) m_held.push_back(fd);
        for (int i = 0; i < spare && m_held.size() > 1; ++i) {
            close(m_held.back());
            m_held.pop_back();
        }
    }
    ~DescriptorsHeld() { release(); }
    DescriptorsHeld(const DescriptorsHeld&) = delete;
    DescriptorsHeld& operator=(const DescriptorsHeld&) = delete;

    bool ok() const { return m_lowered; }
    void release()
    {
        for (int fd : m_held) close(fd);
        m_held.clear();
        if (m_lowered) setrlimit(RLIMIT_NOFILE, &m_saved);
        m_lowered = false;
    }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
    bool m_lowered = false;
};
