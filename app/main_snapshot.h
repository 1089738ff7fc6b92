// The 240x240 snapshot: the thread "SnapTrigger" takes one every 1.5 s while
// a stream plays, and the thread "UDPServer" hands the newest picture to
// whoever sends "ss get snap!" to UDP port 6888, the first 128 bytes
// encrypted. They meet the media layer's encoder thread at "/tmp/snap.jpg"
// under snap_mutex, which the server only tries.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int MAIN_SNAP_UDP_PORT = 6888;
constexpr size_t MAIN_SNAP_PLAIN_LEN = 128;    // picture bytes that travel encrypted
constexpr size_t MAIN_SNAP_FILE_MAX = 0x40000;  // bytes of the file read at most

// ---- Trigger.
// Starts "SnapTrigger". 0, or the error of the thread creation (printed).
int MAIN_Snapshot_start();
// Ends the thread (tests and the host's shut-down). Safe when not started.
int MAIN_Snapshot_stop();
// The thread's body: passes while g_bRun is set.
void pthread_snapshot_trigger();
// One 500 ms tick: every third tick (*pu32Tick counts them and restarts)
// takes a snapshot while the stream plays, neither paused nor muted.
void MAIN_Snapshot_TriggerPass(uint32_t* pu32Tick);
// Binds the stream decoder to the snapshot branch, takes one picture and
// unbinds it. 0, or -1 (printed).
int MAIN_Media_Start_SnapShot();

// ---- Server.
// Starts "UDPServer". 0, or the error of the thread creation (printed).
int MAIN_UDPServer_Start();
// Ends the thread (tests and the host's shut-down). Safe when not started.
int MAIN_UDPServer_Stop();
// The thread's body: binds port 6888 (every address on the box and in the
// namespace runner, 127.0.0.1 on a development machine) and answers until
// g_bRun clears or the stop; a port already taken ends it (printed).
void Main_UDPServer_Thread();

// The reply to a picture of n bytes: 00 00 FE FE, the encrypted length E and
// the datagram's length (little-endian), the first 128 bytes encrypted, the
// rest in clear. Empty (printed) for a picture of 128 bytes or less or a
// failed encryption.
std::vector<uint8_t> MAIN_Snapshot_Reply(const uint8_t* pu8Pic, size_t n);

// What the server keeps between datagrams: its socket, the last reply (sent
// again while the writer holds the file) and room for one picture.
struct MainSnapServer {
    int s32Fd = -1;
    std::vector<uint8_t> lastReply;
    std::vector<uint8_t> picture = std::vector<uint8_t>(MAIN_SNAP_FILE_MAX);
};
// One received datagram of len bytes from `from`: answered through the
// server's socket when any of its bytes hold "ss get snap!", else ignored.
void Main_UDPServer_OnDatagram(MainSnapServer* pstServer, const uint8_t* pu8Data, size_t len, const sockaddr_in& from);
