// The web interface's side of the core: the thread "Pipe_Thread" that serves
// the external web server's CGI through the named pipes "/mnt/mtd/fifoc2s"
// (requests) and "/mnt/mtd/fifos2c" (replies), and the data procedure that
// the pipes and the embedded web server's internal CGI both call. Requests
// run one at a time on the caller's thread; settings change as the other
// front ends change them (the network block under g_mutex_lock, routing
// through the matrix setters).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Room the callers give for a kind 6 or 7 reply; a request read from the
// pipe is at most WEB_REQUEST_SIZE - 1 bytes.
constexpr size_t WEB_REPLY_SIZE = 2048;
constexpr size_t WEB_REQUEST_SIZE = 1024;
constexpr size_t WEB_PVT_SIZE = 18;

// Set when the web interface starts a firmware hand-over.
extern std::atomic<int> g_upgrade_start_flag;

// Starts "Pipe_Thread" (once). 0, or the thread creation's error (printed).
int MAIN_Pipe_Start();
// Ends the thread, also while it waits for the CGI to open a pipe. The box
// never stops it; tests and the host's shut-down do. Safe when not started.
int MAIN_Pipe_Stop();
// The thread's body.
void Main_Pipe_Thread();

// One request of the web interface. kind 1 board-link bytes, 2 firmware
// chunk and 8 picture chunk (an UpdatePacket_S), 3 a PVT packet (`pOut`
// gets the 18-byte reply), 4 the last PVT reply, 6 a JSON command (not
// terminated; `pOut` gets the reply text, WEB_REPLY_SIZE bytes), 7 the
// information text (WEB_REPLY_SIZE bytes). 0, or -1 for a failed board-link
// write, chunk or PVT apply, a PVT packet shorter than 18 bytes or without
// "PVT", or a missing buffer. Other kinds: 0, nothing done.
int MAIN_Webserver_DataProc(int s32Kind, void* pData, int s32Len, char* pOut);

// Looks for an uploaded firmware in "/tmp/upgrade/": the first file that
// checks stays in g_azUpgradeFilepath for the upgrade thread (0), the others
// are deleted; 1 when none passed. 0 at once while one is already accepted.
int MAIN_Web_handle_upgrade();

// Stops the embedded web server when *pbStarted is set, then clears it.
// 0, or -1 when a step fails (printed). Nothing calls it.
int MAIN_Webserver_Stop(uint32_t* pbStarted);

// ---- Pieces of the data procedure.
// A kind 6 request of `len` bytes: exactly one reply text in `pOut` (`size`
// bytes), {"comhead": name or "", "result": 0} for anything it refuses. 0.
int MAIN_Web_JsonCommand(const char* pData, size_t len, char* pOut, size_t size);
// A kind 3 packet: 0 with the 18-byte reply in `pu8Out` (none for a wrong
// checksum or type), or -1.
int MAIN_Web_PvtPacket(const uint8_t* pu8Data, size_t len, uint8_t* pu8Out);
// Kind 4: the last kind 3 reply (zeros before the first). 0.
int MAIN_Web_PvtLastReply(uint8_t* pu8Out);
// The information text into `pOut` (`size` bytes). 0, or -1 when it does not
// fit.
int MAIN_Web_Info(char* pOut, size_t size);
// 1 once "login", "logout" or "modify password" matched the web
// credentials; it never clears (the process's life).
int MAIN_Web_LoginFlag();
