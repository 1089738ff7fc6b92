// The web server bridge's switches (see webserver.h).
#include "webserver.h"

std::atomic<int> g_bWebdWebOn{1};
