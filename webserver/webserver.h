// The web server bridge's switches that the core sets. Written by the misc
// thread every pass, read by the web server's request dispatcher.
#pragma once
#include <atomic>

// The web setting: 0 turns the web interface off (1 at start).
extern std::atomic<int> g_bWebdWebOn;
