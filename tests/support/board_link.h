// The board link (port 2, "/dev/ttyAMA2") on a pseudo-terminal under the
// test's box root, opened as start-up opens it with the IR block mapped, so
// what the box sends to the microcontroller (the display's frames above all)
// arrives at the master the test reads. Needs the box root of BoxRootTest;
// the test thread.
#pragma once
#include <string>
#include <vector>

#include "pty_pair.h"

class BoardLink {
public:
    BoardLink();
    ~BoardLink();
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    bool ok() const { return m_ok; }
    PtyPair& pty() { return m_pty; }
    // The bytes the box sent since the last read: a mark the test writes on
    // the slave behind them arrives after the last of them.
    std::string sent();
    // The display texts among those bytes (see lcd_frames.h).
    std::vector<std::string> frames();
    // Waits up to `ms` for `n` frames sent from another thread; the texts.
    std::vector<std::string> frames(size_t n, int ms);

private:
    PtyPair m_pty;
    bool m_ok = false;
};
