// Calls of the core into parts of the box that are not built yet. Each is
// declared here until the module that really provides it takes it over.
// Every call is logged (name, arguments, result) in the shared placeholder
// log (platform/placeholder_log.h); a test may script what a placeholder
// returns. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/placeholder_log.h"

// The embedded web server's bridge.
int Webserver_stop();
int Webserver_DeInit();

