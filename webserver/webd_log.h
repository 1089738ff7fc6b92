// The web server's one log call. On the box it goes to the system log; on
// this machine to standard error, one line with the priority's name. Tests
// install a sink that captures the lines instead. Called from the web server
// thread (and its tests); the sink switch is not meant for a running server.
#pragma once
#include <syslog.h>

#include <functional>
#include <string>

// `format` is printf's, plus "%m" for the current errno's text.
void webd_syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A sink sees every line (without its newline); an empty one restores the default.
using WebdLogSink = std::function<void(int priority, const std::string& line)>;
void webd_log_set_sink(WebdLogSink sink);
