// The web server bridge: starts and stops the server thread "webdmain" and
// turns every "cgi-bin/" command into one call of the application's web
// data callback. Start and stop run in the caller's thread; the callback is
// called from the server thread. The switches below are written by the misc
// thread every pass and read by the server's request gate.
#pragma once
#include <atomic>
#include <cstdint>

#include "webd.h"

// The web setting: 0 turns the web interface off (1 at start).
extern std::atomic<int> g_bWebdWebOn;

// The application's web data callback: kind, data, length, reply buffer
// (or none); 0 success.
typedef int (*WebServerDataProc)(int s32Type, void* pData, int s32Len, char* pOut);

// Run flag of the server thread: 1 while running.
extern std::atomic<int> g_bWebServerStart;

int Webserver_Init();
int Webserver_DeInit();
int Webserver_RegisterProc(WebServerDataProc proc);
// Starts the server with the profile of `configPath` (never read) on `port`,
// HTTPS following *pHttpsOn (read afresh per request). 0 once it serves
// (or while it already runs), -1 when set-up failed.
int Webserver_Start(const char* configPath, int port, const uint32_t* pHttpsOn);
// The same with the server's own settings (tests, webd_harness).
int Webserver_StartWith(const char* configPath, int port, const WebdOptions& options);
int Webserver_stop();

int WebServerICGICommandProc(httpd_conn* hc, IcgiWriter writer, IcgiResult* result, int httpsOn);

// The command upload buffer of "update_soc": 0x80400 bytes.
constexpr size_t kWebUploadBufSize = 0x80400;
