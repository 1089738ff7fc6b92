// The core's starters of the services beneath it (the control-protocol
// client, the upload server on TCP port 5888), the misc thread "MainMiscTrd", the upgrade thread "Upgrade", the
// external web server's configuration and small helpers. The misc thread
// reads the settings without a lock, as every front end's reader does.
#include "app/main_services.h"

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"
#include "app/main_upload.h"
#include "app/main_web.h"
#include "hdmichip/av_main.h"
#include "modules/Tcpserver.h"
#include "modules/image.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"
#include "protocol/Protocolclient.h"
#include "webserver/Webserver.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

// Runs the side services of the box and keeps them in step with the settings. Two polling threads
// do the lasting work: one compares the live settings with what it last applied, held in
// MainMiscState, and acts where they differ; the other waits for a request in g_upgradeimg_flag
// and leaves the outcome in the same flag. The web server is reached in two ways, by registered
// callbacks for the embedded one and by a written configuration plus pipe messages for the
// external one. Tunnel data can be sent only between MAIN_Protocolclient_Init and
// MAIN_Protocolclient_deInit, since the sender checks the flag and uses the handle that these two
// set and clear.
std::atomic<int> g_upgradeimg_flag{0};
std::atomic<int> g_enUpgradeThreadStart{0};

namespace {

constexpr const char* kServicePipe = "/mnt/mtd/fifodeamon";
constexpr const char* kLighttpdConf = "/mnt/mtd/config/lighttpd.conf";
constexpr uint32_t kTxPortA = 4;

std::thread s_miscThread;
std::atomic<int> s_miscRun{0};
// Separate from s_miscRun, which the thread's loop tests: this one cuts short the waits inside a
// pass. It is 0 except during MAIN_Misc_Stop, so a pass run without the thread still waits its
// full time.
std::atomic<int> s_miscStopping{0};
std::thread s_upgradeThread;

// Waits in short steps, so that a stop (the box's shut-down) never waits
// out the whole time.
template <class Keep>
void sleep_while(uint32_t u32Ms, Keep keep)
{
    // keep is asked before each step, so a stop is noticed after about 10 ms. The last step is
    // shortened to fit: 25 ms becomes waits of 10, 10 and 5.
    for (uint32_t t = 0; t < u32Ms && keep(); t += 10) box_sleep_ms(std::min<uint32_t>(10, u32Ms - t));
}

// A printf format whose single conversion is the HTTP port. A literal percent sign added here must
// be doubled.
const char kLighttpdHttp[] =
    "var.log_root    = \"/tmp/log\"\n"
    "var.server_root = \"/mnt/mtd/\"\n"
    "var.state_dir   = \"/mnt/mtd/\"\n"
    "var.home_dir    = \"/mnt/mtd/\"\n"
    "var.conf_dir    = \"/mnt/mtd/config\"\n"
    "var.vhosts_dir  = \"/tmp/vhosts\"\n"
    "var.cache_dir   = \"/tmp/cache\"\n"
    "var.socket_dir  = \"/tmp/sockets\"\n"
    "include \"modules.conf\"\n"
    "server.port = %d\n"
    "server.use-ipv6 = \"disable\"\n"
    "server.document-root = server_root\n"
    "server.errorlog             = log_root + \"/error.log\"\n"
    "include \"conf.d/debug.conf\"\n"
    "server.event-handler = \"linux-sysepoll\"\n"
    "server.max-fds = 2048\n"
    "server.stat-cache-engine = \"simple\"\n"
    "server.max-connections = 1024\n"
    "index-file.names += (\n"
    "  \"index.xhtml\", \"index.html\", \"index.htm\", \"default.htm\", \"index.php\"\n"
    ")\n"
    "url.access-deny             = ( \"~\", \".inc\" )\n"
    "static-file.exclude-extensions = ( \".php\", \".pl\", \".fcgi\", \".scgi\" )\n"
    "include \"conf.d/mime.conf\"\n"
    "include \"conf.d/dirlisting.conf\"\n"
    "server.follow-symlink = \"enable\"\n"
    "server.upload-dirs = ( \"/tmp/upload\" )\n";
const char kLighttpdHttps[] =
    "server.modules += ( \"mod_openssl\" )\n"
    "$SERVER[\"socket\"] == \":443\" {\n"
    "\tssl.engine      = \"enable\"\n"
    "\tssl.privkey = \"/mnt/mtd/privkey.pem\"\n"
    "\tssl.pemfile     = \"/mnt/mtd/cacert.pem\"\n"
    "}\n"
    "server.modules += ( \"mod_redirect\" )\n"
    "$SERVER[\"socket\"] == \":%d\" {\n"
    "  $HTTP[\"host\"] =~ \"([^:/]+)\" {\n"
    "    url.redirect = (  \"^/(.*)\" => \"https://%%0:443/$1\" )\n"
    "  }\n"
    "}\n";

// Returns -1 when nobody reads the pipe. The descriptor stays non-blocking, so a full pipe makes a
// write fail instead of stalling the misc thread, and O_CLOEXEC keeps it out of programs the
// process executes.
int open_service_pipe()
{
    // Without a reader a blocking open would wait for one for ever.
    return open(box_path(kServicePipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// A message to the service daemon; without a reader it is lost, and the
// pipe is tried again at the next one.
void send_service(MainMiscState* st, const char* pText)
{
    if (st->s32Fd < 0) {
        st->s32Fd = open_service_pipe();
        if (st->s32Fd < 0) {
            printf("fifodeamon: no reader, \"%s\" not sent\n", pText);
            return;
        }
    }
    const size_t len = strlen(pText);
    ssize_t n = write(st->s32Fd, pText, len);
    if (n == static_cast<ssize_t>(len)) return;
    printf("write fifodeamon: \"%s\" %s\n", pText, n < 0 ? strerror(errno) : "cut");
    // EPIPE means the reader has gone, so the descriptor is dropped and the next message opens the
    // pipe afresh. Other errors, such as a full pipe, keep it open. The error is seen here only
    // while SIGPIPE does not end the process.
    if (n < 0 && errno == EPIPE) {
        close(st->s32Fd);
        st->s32Fd = -1;
    }
}

// Cuts the text to size - 1 characters and always terminates it; pSrc must be terminated itself.
void copy_text(char* pDst, size_t size, const char* pSrc) { snprintf(pDst, size, "%s", pSrc); }

// Common path of the serial and IR senders, which differ only in the function passed as send.
// Without a started client or a valid target it returns -1 and sends nothing; a null p is accepted
// only with a length of 0.
int send_tunnel(ProtocolServerConfig* c, const MainStreamTarget* t, const uint8_t* p, uint32_t len,
                int (*send)(ProtocolClient*, const char*, const uint8_t*, size_t))
{
    if (c == nullptr || t == nullptr || (p == nullptr && len > 0)) return -1;
    if (!c->bStarted || !t->bValid) return -1;
    // The target's id may fill its field without a terminator. The precision stops the read at the
    // field's 32 bytes, and the extra byte here holds the terminator.
    char azId[sizeof t->azId + 1];
    snprintf(azId, sizeof azId, "%.*s", static_cast<int>(sizeof t->azId), t->azId);
    return send(static_cast<ProtocolClient*>(c->hHandle), azId, p, len) == 0 ? 0 : -1;
}

}  // namespace

// Creates the client under the box's model and device id, so the device information and the
// configuration must be filled in before, as app_main does. After a failure bStarted is still 0
// and the call can be repeated.
int MAIN_Protocolclient_Init(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    // A second client would share the port and the reply hand-off.
    if (pstConfig->bStarted) return 0;
    ProtocolClient* pClient = nullptr;
    int s32Ret = Protocol_client_init(&pClient, pstConfig->azIfName, g_stMainServerAttr.stDeviceInfo.azModel,
                                      g_stConfigAttr.azDeviceId, pstConfig->azGroup,
                                      static_cast<int>(pstConfig->u32Port));
    if (s32Ret != 0) {
        printf("Protocol_client_init failed with %#x!\n", s32Ret);
        return -1;
    }
    // The handle is stored before the flag, because users of the client test bStarted first and
    // then take hHandle.
    pstConfig->hHandle = pClient;
    pstConfig->bStarted = 1;
    return 0;
}

// A client that was never started counts as success. If the library refuses to close, flag and
// handle stay as they were, so the client remains usable and the call can be repeated.
int MAIN_Protocolclient_deInit(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    if (pstConfig->bStarted) {
        int s32Ret = Protocol_client_deInit(static_cast<ProtocolClient*>(pstConfig->hHandle));
        if (s32Ret != 0) {
            printf("Protocol_client_deInit failed with %#x!\n", s32Ret);
            return -1;
        }
    }
    pstConfig->bStarted = 0;
    pstConfig->hHandle = nullptr;
    return 0;
}

int MAIN_TcpServer_start(int s32Port)
{
    // The steps run left to right and stop at the first failure. Both callbacks are registered
    // before the server starts, so the first connection already finds them.
    if (Tcpserver_init() != 0 || Tcpserver_registerCallback(MAIN_FUNC_TcpserverProc) != 0 ||
        Tcpserver_registerGoneCallback(MAIN_FUNC_TcpserverGone) != 0 || Tcpserver_start(s32Port) != 0) {
        printf("TcpServer start failed!\n");
        return -1;
    }
    return 0;
}

int MAIN_TcpServer_stop()
{
    // Stopping comes before releasing; if the stop fails, the release is not attempted.
    if (Tcpserver_stop() != 0 || Tcpserver_deInit() != 0) {
        printf("TcpServer stop failed!\n");
        return -1;
    }
    return 0;
}

int MAIN_Protocolclient_SendSerialData(ProtocolServerConfig* pstConfig, const MainStreamTarget* pstTarget,
                                       const uint8_t* pu8Data, uint32_t u32Len)
{
    // The bytes carry no terminator: exactly their count is printed.
    printf("send uart data ");
    // fwrite takes the count, so zero bytes inside the data are printed too and nothing is read
    // past the end.
    if (pu8Data != nullptr) fwrite(pu8Data, 1, u32Len, stdout);
    printf("\n");
    return send_tunnel(pstConfig, pstTarget, pu8Data, u32Len, Protocol_client_serial_sendData);
}

int MAIN_Protocolclient_SendIrData(ProtocolServerConfig* pstConfig, const MainStreamTarget* pstTarget,
                                   const uint8_t* pu8Data, uint32_t u32Len)
{
    return send_tunnel(pstConfig, pstTarget, pu8Data, u32Len, Protocol_client_ir_sendData);
}

// Fills days, hours and minutes and drops the seconds. An uptime of 100000 s gives 1 day, 27 % 24
// = 3 hours and 1666 % 60 = 46 minutes. The array must have room for three values.
int Main_get_uptime(int as32Up[3])
{
    const uint32_t u32Up = box_uptime_s();
    as32Up[0] = static_cast<int>(u32Up / 86400);
    as32Up[1] = static_cast<int>(u32Up / 3600 % 24);
    as32Up[2] = static_cast<int>(u32Up / 60 % 60);
    return 0;
}

int64_t GetMcrosecTimeSince1970()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before the multiplication, since the product does not fit a 32-bit time_t. This is
    // wall-clock time, so it jumps when the clock is set.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int MAIN_FUNC_TcpclientProc(void*, int s32Flags, const uint8_t* pu8Data, int s32Len)
{
    // Data is taken only with bit 0x20 set and bit 0x10 clear: flags of 0x20 pass it on to the IR
    // sender, 0x30 does not. Whatever happens, the callback returns 0.
    if ((s32Flags & 0x20) && !(s32Flags & 0x10) && pu8Data != nullptr && s32Len > 0) {
        int s32Ret = MAIN_Ir_SendData(&g_stMainServerAttr.stIrAttr, pu8Data, static_cast<uint32_t>(s32Len));
        if (s32Ret != 0) printf("MAIN_Ir_SendData failed with %#x!\n", s32Ret);
    }
    return 0;
}

// Rewrites the whole configuration from the two templates, the second only for HTTPS. It does not
// make a running server read the file; miscPass does that with its stop and start messages.
int MAIN_lighttpd_https_config(int bHttps, int s32HttpPort)
{
    FILE* fp = fopen(box_path(kLighttpdConf).c_str(), "w");
    if (fp == nullptr) {
        printf("%s: create config file fail!\n", __func__);
        return -1;
    }
    int ok = fprintf(fp, kLighttpdHttp, s32HttpPort) > 0;
    if (bHttps) ok = fprintf(fp, kLighttpdHttps, s32HttpPort) > 0 && ok;
    // fclose stands first so that the file is closed even after a failed print. It also reports
    // errors of the buffered text, such as a full disk, which fprintf may not have seen.
    if (fclose(fp) != 0 || !ok) {
        printf("%s: create config file fail!\n", __func__);
        return -1;
    }
    return 0;
}

namespace {

// Equal texts of at most 31 characters, in a time that does not tell where
// they differ: the whole field is walked, and what lies behind the kept
// text's terminator counts as zeros.
bool sameSecret(const char* pGiven, const char* pKept, size_t u32Size)
{
    // The bound limits the walk over a very long input. A text that does not fit the field with
    // its terminator starts with diff at 1, so it fails even if its beginning matches.
    const size_t u32Given = strnlen(pGiven, 4096);
    unsigned char diff = u32Given >= u32Size ? 1 : 0;
    unsigned char live = 0xFF;
    for (size_t i = 0; i < u32Size; ++i) {
        const unsigned char a = i < u32Given ? static_cast<unsigned char>(pGiven[i]) : 0;
        const unsigned char k = static_cast<unsigned char>(pKept[i]) & live;
        // live stays 0xFF up to the kept text's first zero byte and is 0 from then on. With "ab",
        // a terminator and old bytes kept, the given "ab" compares equal, while "abx" differs at
        // the third byte.
        live = static_cast<unsigned char>(live & -static_cast<unsigned char>(k != 0));
        diff |= static_cast<unsigned char>(a ^ k);
    }
    return diff == 0;
}

}  // namespace

// Returns 0 to let the user in and -1 to refuse. The lock covers only the copying of the stored
// pair; the comparison works on the copy.
int MAIN_Webserver_AuthCheck(const char* pUser, const char* pPasswd, int)
{
    if (pUser == nullptr || pPasswd == nullptr) return -1;
    MainWebAuthAttr stAuth;
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        stAuth = g_stMainWebAuthAttr;
    }
    // Forces a terminator into both copies, so a completely filled field loses its last character
    // and keeps the longest text that sameSecret can match.
    stAuth.azUser[sizeof stAuth.azUser - 1] = '\0';
    stAuth.azPasswd[sizeof stAuth.azPasswd - 1] = '\0';
    // No user set: nobody gets in. Both are compared whatever the first gives.
    if (stAuth.azUser[0] == '\0') return -1;
    const bool bUser = sameSecret(pUser, stAuth.azUser, sizeof stAuth.azUser);
    const bool bPasswd = sameSecret(pPasswd, stAuth.azPasswd, sizeof stAuth.azPasswd);
    return bUser && bPasswd ? 0 : -1;
}

// The request handler and the login check are registered before the start, so they are in place
// for the first request. On failure *pbStarted is left untouched; pbStarted may be null, pstConfig
// may not.
int MAIN_Webserver_Start(const MainNetConfig* pstConfig, uint32_t* pbStarted)
{
    int s32Ret = Webserver_Init();
    if (s32Ret != 0) {
        printf("Webserver_Init failed with %#x!\n", s32Ret);
        return -1;
    }
    s32Ret = Webserver_RegisterProc(MAIN_Webserver_DataProc);
    if (s32Ret != 0) {
        printf("Webserver_RegisterProc failed with %#x!\n", s32Ret);
        return -1;
    }
    HI_WEBD_RegisterAuthCheck(MAIN_Webserver_AuthCheck);
    s32Ret = Webserver_Start(pstConfig->azWebConfFile, static_cast<int>(pstConfig->u32HttpPort),
                             &g_stConfigAttr.stMisc.u32Https);
    if (s32Ret != 0) {
        printf("Webserver_Start failed with %#x!\n", s32Ret);
        return -1;
    }
    if (pbStarted) *pbStarted = 1;
    return 0;
}

int MAIN_lighttpd_Start()
{
    // The trailing & leaves the server in the shell's background, so the command does not wait for
    // it to end. The result is not examined and 0 is returned in any case.
    box_system("/mnt/mtd/lighttpd -f /mnt/mtd/config/lighttpd.conf -m /mnt/mtd/lib/ &");
    return 0;
}

int MAIN_lighttpd_Stop()
{
    box_system("killall -9 lighttpd");
    return 0;
}

// ---- Misc thread -------------------------------------------------------------

MainMiscCalls MAIN_MiscCalls()
{
    // Filled by position, so this order must follow the members of MainMiscCalls. miscPass reaches
    // these functions only through the table and can therefore run with others.
    return {GsvSetHdcpStart,       GsvSetRemoteHdcpVersion, GsvSetTxHdcpFollowMode, MAIN_8021xClient_Start,
            MAIN_8021xClient_Stop, MAIN_SshServer_Start,    MAIN_SshServer_Stop,    MAIN_TelnetServer_Stop};
}

void miscInit(MainMiscState* st)
{
    const MiscAttr& misc = g_stConfigAttr.stMisc;
    *st = MainMiscState{};
    printf("%s: bhttps %d\n", "Main_Misc_Thread", static_cast<int>(misc.u32Https));
    copy_text(st->azDot1xUser, sizeof st->azDot1xUser, misc.azDot1xUser);
    copy_text(st->azDot1xPwd, sizeof st->azDot1xPwd, misc.azDot1xPwd);
    st->u32HttpPort = g_stMainServerAttr.stNetServer.stConifg.u32HttpPort;
    printf("%s: start0\n", "Main_Misc_Thread");
    // A failure here is not final: send_service opens the pipe again when it has a message.
    st->s32Fd = open_service_pipe();
    if (st->s32Fd < 0) perror("open fifodeamon");
    printf("%s: start1\n", "Main_Misc_Thread");
}

void miscDone(MainMiscState* st)
{
    if (st->s32Fd >= 0) close(st->s32Fd);
    st->s32Fd = -1;
}

// One comparison of settings against state. A service's state changes only after the matching
// call, so an unchanged setting costs nothing more than the test.
void miscPass(MainMiscState* st, const MainMiscCalls& c)
{
    const MiscAttr& misc = g_stConfigAttr.stMisc;
    // 1. HDCP of the repeater chip, after the encoder's status or the mode.
    const uint32_t u32Mode = misc.u32HdcpMode;
    const uint32_t u32Enc = g_stMainServerAttr.u32EncoderHdcp;
    // Both values were read before the wait, and exactly these are applied and remembered. A
    // change that arrives during the wait therefore differs again at the next pass and is applied
    // then.
    if (u32Mode != st->u32HdcpMode || u32Enc != st->u32EncoderHdcp) {
        printf("%s,hdcp change,wait\n", "Main_Misc_Thread");
        sleep_while(1000, [] { return !s_miscStopping; });
        printf("%s: tx hdcp status %d rx hdcp mode %d\n", "Main_Misc_Thread", static_cast<int>(u32Enc),
               static_cast<int>(u32Mode));
        c.GsvSetHdcpStart();
        c.GsvSetRemoteHdcpVersion(static_cast<uint8_t>(u32Enc));
        c.GsvSetTxHdcpFollowMode(kTxPortA, static_cast<uint8_t>(u32Mode & 0xFF));
        st->u32HdcpMode = u32Mode;
        st->u32EncoderHdcp = u32Enc;
    }
    // 2. 802.1X.
    if (misc.u32Ports && misc.u32Dot1x) {
        // Compared with the credentials remembered at init or at the last successful start, so new
        // ones restart a running client.
        const bool bChanged = strncmp(st->azDot1xUser, misc.azDot1xUser, sizeof st->azDot1xUser) != 0 ||
                              strncmp(st->azDot1xPwd, misc.azDot1xPwd, sizeof st->azDot1xPwd) != 0;
        if (!st->bDot1x || bChanged) {
            if (st->bDot1x) c.MAIN_8021xClient_Stop();
            // A failed start leaves bDot1x at 0, so the next pass tries again, without a stop
            // because nothing is running.
            st->bDot1x = c.MAIN_8021xClient_Start(misc.azDot1xUser, misc.azDot1xPwd) == 0;
            if (st->bDot1x) {
                copy_text(st->azDot1xUser, sizeof st->azDot1xUser, misc.azDot1xUser);
                copy_text(st->azDot1xPwd, sizeof st->azDot1xPwd, misc.azDot1xPwd);
            }
        }
    } else if (st->bDot1x) {
        c.MAIN_8021xClient_Stop();
        st->bDot1x = 0;
    }
    // 3. Telnet is never offered.
    if (st->bFirst) c.MAIN_TelnetServer_Stop();
    // 4. SSH.
    if (misc.u32Ports && misc.u32Ssh) {
        // bSsh is set only when the start succeeds, so a failed start is repeated at the next
        // pass.
        if (!st->bSsh) {
            if (c.MAIN_SshServer_Start() == 0)
                st->bSsh = 1;
            else
                printf("start ssh server fail!\n");
        }
    } else if (st->bSsh) {
        c.MAIN_SshServer_Stop();
        st->bSsh = 0;
    }
    // 5. The embedded web server's switch.
    g_bWebdWebOn = static_cast<int>(misc.u32Web);
    // 6. The external web server.
    const int s32State = misc.u32Https ? 2 : 1;
    const uint32_t u32Port = g_stMainServerAttr.stNetServer.stConifg.u32HttpPort;
    if (st->bFirst) {
        MAIN_lighttpd_https_config(misc.u32Https != 0, static_cast<int>(u32Port));
        st->u32HttpPort = u32Port;
        st->s32WebState = s32State;
        send_service(st, "ss http start!");
    } else if (s32State != st->s32WebState || u32Port != st->u32HttpPort) {
        // Stop, wait, rewrite, start: the new file is in place before the server is asked to come
        // up. Going from port 80 to 8080 with HTTPS off leaves the state at 1, but the port
        // differs and brings the code here.
        send_service(st, "ss http stop!");
        sleep_while(200, [] { return !s_miscStopping; });
        MAIN_lighttpd_https_config(misc.u32Https != 0, static_cast<int>(u32Port));
        st->u32HttpPort = u32Port;
        st->s32WebState = s32State;
        send_service(st, "ss http start!");
    }
    // Cleared only at the end, because both the telnet step and the web server step need to see
    // the first pass.
    st->bFirst = 0;
}

int Main_Misc_Thread(const MainMiscCalls& c)
{
    MainMiscState st;
    miscInit(&st);
    // Either flag ends the loop: s_miscRun for this thread alone, g_bRun when MAIN_Exit_Pthread
    // winds down the process. The pipe is closed after the last pass.
    while (g_bRun && s_miscRun) {
        miscPass(&st, c);
        box_sleep_ms(10);
    }
    miscDone(&st);
    return 0;
}

int MAIN_Misc_Start()
{
    const MainMiscCalls c = MAIN_MiscCalls();
    // The table is captured by value, since the local one is gone when this function returns while
    // the thread goes on using it.
    return box_thread_start_flagged(s_miscThread, s_miscRun, "MainMiscTrd", [c] { Main_Misc_Thread(c); }) == 0 ? 0
                                                                                                              : -1;
}

int MAIN_Misc_Stop()
{
    // Raised before the stop so that a pass in its one-second HDCP wait ends early, and lowered
    // afterwards so that a restarted thread waits in full again.
    s_miscStopping = 1;
    box_thread_stop_flagged(s_miscThread, s_miscRun);
    s_miscStopping = 0;
    return 0;
}

// ---- Upgrade thread ----------------------------------------------------------

int UpgradeThreadProc()
{
    while (g_enUpgradeThreadStart) {
        const int s32Flag = g_upgradeimg_flag;
        // Any value but 0 and 2 is a request. Success leaves 2 and failure 0; neither starts
        // another run, so a retry needs a new request. MAIN_Exit_Pthread is handed over for
        // upgrade_file to call, and the flag keeps the request's value until that function
        // returns.
        if (s32Flag != 0 && s32Flag != 2) g_upgradeimg_flag = upgrade_file(MAIN_Exit_Pthread, 0) == 0 ? 2 : 0;
        sleep_while(200, [] { return g_enUpgradeThreadStart != 0; });
    }
    return 0;
}

int UpgradeThread_start()
{
    return box_thread_start_flagged(s_upgradeThread, g_enUpgradeThreadStart, "Upgrade", [] { UpgradeThreadProc(); });
}

int UpgradeThread_Stop()
{
    box_thread_stop_flagged(s_upgradeThread, g_enUpgradeThreadStart);
    return 0;
}

// Reports the starter's own error code in the log and reduces it to 0 or -1 for app_main.
int MAIN_UpgradeThread_start()
{
    int s32Ret = UpgradeThread_start();
    if (s32Ret != 0) printf("UpgradeThread_start failed with %#x!\n", s32Ret);
    return s32Ret == 0 ? 0 : -1;
}

int MAIN_UpgradeThread_Stop() { return UpgradeThread_Stop(); }
