// A pseudo-terminal pair standing in for one of the box's serial ports: the
// slave is linked under the test's box root (as "/dev/ttyAMA1", say) for the
// code under test, the master is the far end the test talks through. The
// slave starts raw, so bytes pass unchanged. Used from the test's thread.
#pragma once
#include <string>

class PtyPair {
public:
    // Links the slave as `boxPath` under the current box root ("" for none).
    explicit PtyPair(const std::string& boxPath = "");
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    int master() const { return m_master; }
    // The test's own descriptor of the slave (for tcgetattr).
    int slave() const { return m_slave; }
    const std::string& slavePath() const { return m_slavePath; }
    bool write(const std::string& bytes);
    // What arrives at the master until `n` bytes came or `ms` passed.
    std::string read(size_t n, int ms);
    // Hangs up the line: the far end goes away.
    void closeMaster();
    void closeSlave();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_link;
};
