// Fuzz target: the web interface's data procedure under arbitrary requests.
// The first byte picks the kind (even: a JSON command, kind 6; odd: a PVT
// packet, kind 3), the rest is the request. Every JSON request must get one
// terminated reply inside the 2048-byte buffer. Reboots, factory resets and
// network changes end in the watchdog model, the command recorder and the
// configuration of a private box root; nothing is started. Single-threaded
// (the save timer writes on its own thread).
#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "app/main_web.h"
#include "platform/box_cmd.h"
#include "platform/box_path.h"
#include "platform/placeholder_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

// Saves run after every setter; their disk flushes would slow the run.
extern "C" int fsync(int) { return 0; }

namespace {

struct Box {
    Box()
    {
        const char* tmp = getenv("TMPDIR");
        std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/web_commands_fuzz.XXXXXX";
        if (mkdtemp(&root[0]) == nullptr) abort();
        for (const char* d : {"/etc", "/mnt/mtd", "/tmp/upgrade", "/root"})
            std::filesystem::create_directories(root + d);
        box_root_set(root);
        // The replies and the handlers' lines stay quiet.
        if (freopen("/dev/null", "w", stdout) == nullptr) abort();
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        snprintf(g_stMainServerAttr.stDeviceInfo.azMac, sizeof g_stMainServerAttr.stDeviceInfo.azMac,
                 "00:11:22:33:44:55");
        if (MAIN_CONFIG_Init() != 0 || MAIN_CONFIG_Recv(&g_stConfigAttr) != 0) abort();
        MAIN_Netserver_DefConifg(&g_stMainServerAttr.stNetServer);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Box box;
    if (size < 1) return 0;
    // Not terminated, as the web server hands a body over; never null.
    const size_t len = size - 1;
    std::unique_ptr<char[]> request(new char[len > 0 ? len : 1]);
    memcpy(request.get(), data + 1, len);
    char azOut[WEB_REPLY_SIZE + 1];
    memset(azOut, 0x5A, sizeof azOut);
    const int s32Kind = (data[0] & 1) != 0 ? 3 : 6;
    MAIN_Webserver_DataProc(s32Kind, request.get(), static_cast<int>(len), azOut);
    if (azOut[WEB_REPLY_SIZE] != 0x5A) abort();
    if (s32Kind == 6 && memchr(azOut, '\0', WEB_REPLY_SIZE) == nullptr) abort();
    if (s32Kind == 6 && azOut[0] == '\0') abort();
    // The recorders would grow for the whole run.
    box_cmd_clear();
    placeholder_calls_clear();
    return 0;
}
