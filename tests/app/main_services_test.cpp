// The misc thread pass by pass on the test clock (HDCP follow-up, 802.1X,
// SSH, the external web server's file and its service pipe), the upgrade
// thread on the flash and watchdog models, and the tunnel data print.
#include "box_fixture.h"
#include "firmware_image.h"

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "app/main_services.h"
#include "modules/flash.h"
#include "modules/image.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "webserver/Webserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// ---- Recording fakes of the misc thread's outward calls.
std::vector<std::string> g_calls;
// Results handed back by the two start fakes. SetUp puts both back to 0, so a value set by one
// test does not reach the next.
int g_dot1xResult = 0;
int g_sshResult = 0;

void fake_hdcp_start() { g_calls.push_back("GsvSetHdcpStart"); }
void fake_remote_hdcp(uint8_t v) { g_calls.push_back("GsvSetRemoteHdcpVersion " + std::to_string(v)); }
// The arguments go into the recorded text, so comparing the list checks values and call order in
// one step. The mode arrives as uint8_t: a setting of 0x102 can only be recorded as 2.
int fake_follow(uint32_t port, uint8_t mode)
{
    g_calls.push_back("GsvSetTxHdcpFollowMode " + std::to_string(port) + " " + std::to_string(mode));
    return 0;
}
int fake_dot1x_start(const char* u, const char* p)
{
    g_calls.push_back(std::string("8021x start ") + u + " " + p);
    return g_dot1xResult;
}
int fake_dot1x_stop()
{
    g_calls.push_back("8021x stop");
    return 0;
}
int fake_ssh_start()
{
    g_calls.push_back("ssh start");
    return g_sshResult;
}
int fake_ssh_stop()
{
    g_calls.push_back("ssh stop");
    return 0;
}
void fake_telnet_stop() { g_calls.push_back("telnet stop"); }

// Filled by position, so the order must follow the members of MainMiscCalls. Several fakes share a
// signature, for example the two SSH ones, and swapping them would still compile.
const MainMiscCalls kFakes = {fake_hdcp_start, fake_remote_hdcp, fake_follow,   fake_dot1x_start,
                              fake_dot1x_stop, fake_ssh_start,   fake_ssh_stop, fake_telnet_stop};

// The configuration file as the external web server expects it.
std::string lighttpd_conf(int port, bool https)
{
    // PORT is a placeholder replaced at the end. The text is compared byte for byte with the
    // written file, so blanks, tabs and line ends count.
    std::string s = R"conf(var.log_root    = "/tmp/log"
var.server_root = "/mnt/mtd/"
var.state_dir   = "/mnt/mtd/"
var.home_dir    = "/mnt/mtd/"
var.conf_dir    = "/mnt/mtd/config"
var.vhosts_dir  = "/tmp/vhosts"
var.cache_dir   = "/tmp/cache"
var.socket_dir  = "/tmp/sockets"
include "modules.conf"
server.port = PORT
server.use-ipv6 = "disable"
server.document-root = server_root
server.errorlog             = log_root + "/error.log"
include "conf.d/debug.conf"
server.event-handler = "linux-sysepoll"
server.max-fds = 2048
server.stat-cache-engine = "simple"
server.max-connections = 1024
index-file.names += (
  "index.xhtml", "index.html", "index.htm", "default.htm", "index.php"
)
url.access-deny             = ( "~", ".inc" )
static-file.exclude-extensions = ( ".php", ".pl", ".fcgi", ".scgi" )
include "conf.d/mime.conf"
include "conf.d/dirlisting.conf"
server.follow-symlink = "enable"
server.upload-dirs = ( "/tmp/upload" )
)conf";
    // With HTTPS on, the plain port stays open only to redirect to 443, so PORT occurs a second
    // time in this part.
    if (https)
        s += R"conf(server.modules += ( "mod_openssl" )
$SERVER["socket"] == ":443" {
	ssl.engine      = "enable"
	ssl.privkey = "/mnt/mtd/privkey.pem"
	ssl.pemfile     = "/mnt/mtd/cacert.pem"
}
server.modules += ( "mod_redirect" )
$SERVER["socket"] == ":PORT" {
  $HTTP["host"] =~ "([^:/]+)" {
    url.redirect = (  "^/(.*)" => "https://%0:443/$1" )
  }
}
)conf";
    // Replaces every PORT, once without HTTPS and twice with it. The loop ends because the digits
    // put in never contain the word, and the search is case-sensitive, so "server.port" stays.
    for (size_t at; (at = s.find("PORT")) != std::string::npos;) s.replace(at, 4, std::to_string(port));
    return s;
}

// Runs miscInit and miscPass on the test's own thread, with the test holding the read end of the
// service pipe. Only ThreadStartsAndStops uses the real thread.
class MiscThreadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        // Writing to a pipe whose reader has gone raises SIGPIPE, which ends the process by
        // default. ServicePipeWithoutReader creates just that situation, so the write has to fail
        // with an error instead.
        signal(SIGPIPE, SIG_IGN);
        box_clock_test(true, 1000);
        g_calls.clear();
        g_dot1xResult = 0;
        g_sshResult = 0;
        // Everything not set below is 0, so HTTPS, SSH and 802.1X start switched off; the first
        // row of PassByPass relies on it.
        memset(&g_stConfigAttr, 0, sizeof g_stConfigAttr);
        MiscAttr& m = g_stConfigAttr.stMisc;
        m.u32Web = 1;
        m.u32Ports = 1;
        m.u32HdcpMode = 1;
        snprintf(m.azDot1xUser, sizeof m.azDot1xUser, "user");
        snprintf(m.azDot1xPwd, sizeof m.azDot1xPwd, "secret");
        g_stMainServerAttr.u32EncoderHdcp = 2;
        g_stMainServerAttr.stNetServer.stConifg.u32HttpPort = 80;
        // The pipe must exist before openReader, because open without O_CREAT does not make one.
        ASSERT_EQ(mkfifo(real("/mnt/mtd/fifodeamon").c_str(), 0600), 0);
        openReader();
    }
    void TearDown() override
    {
        miscDone(&m_state);
        if (m_reader >= 0) close(m_reader);
        // The last row of PassByPass leaves this global at 0.
        g_bWebdWebOn = 1;
        BoxRootTest::TearDown();
    }
    // With O_NONBLOCK the open returns at once even if no writer exists yet, and a read from an
    // empty pipe returns instead of hanging the test.
    void openReader() { m_reader = open(real("/mnt/mtd/fifodeamon").c_str(), O_RDONLY | O_NONBLOCK); }
    // Drains the pipe, so each call gives only what came since the last one. The loop ends on 0
    // (no writer) and on -1 (nothing waiting); without a reader the result is empty.
    std::string readPipe()
    {
        std::string s;
        char buf[256];
        ssize_t n;
        while (m_reader >= 0 && (n = read(m_reader, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    MainMiscState m_state;
    int m_reader = -1;
};

// The rows build on each other: each changes one setting and runs one pass on the state left by
// the rows before. Moving or removing a row alters what the later ones must expect.
TEST_F(MiscThreadTest, PassByPass)
{
    const std::string kStart = "ss http start!", kStop = "ss http stop!";
    struct Row {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> calls;
        std::string pipe;
        // Time on the test clock that the pass must take, in milliseconds.
        uint64_t sleptMs;
        std::string conf;  // "" unchanged
    };
    MiscAttr& m = g_stConfigAttr.stMisc;
    uint32_t& port = g_stMainServerAttr.stNetServer.stConifg.u32HttpPort;
    // A running service whose settings change is stopped first: the new 802.1X password gives a
    // stop, then a start with "other". Ports 0 stops 802.1X and SSH though both stay enabled, and
    // ports 1 starts both again. Rows with HDCP calls take 1000 ms, a web restart 200 ms. Mode
    // 0x102 reaches the fake as its low byte, 2.
    const Row rows[] = {
        {"first pass", [] {},
         {"GsvSetHdcpStart", "GsvSetRemoteHdcpVersion 2", "GsvSetTxHdcpFollowMode 4 1", "telnet stop", "ssh stop"},
         kStart, 1000, lighttpd_conf(80, false)},
        {"nothing changed", [] {}, {}, "", 0, ""},
        {"http port", [&] { port = 8080; }, {}, kStop + kStart, 200, lighttpd_conf(8080, false)},
        {"https on", [&] { m.u32Https = 1; }, {}, kStop + kStart, 200, lighttpd_conf(8080, true)},
        {"https off", [&] { m.u32Https = 0; }, {}, kStop + kStart, 200, lighttpd_conf(8080, false)},
        {"ssh on", [&] { m.u32Ssh = 1; }, {"ssh start"}, "", 0, ""},
        {"dot1x on", [&] { m.u32Dot1x = 1; }, {"8021x start user secret"}, "", 0, ""},
        {"dot1x password", [&] { snprintf(m.azDot1xPwd, sizeof m.azDot1xPwd, "other"); },
         {"8021x stop", "8021x start user other"}, "", 0, ""},
        {"ports 0", [&] { m.u32Ports = 0; }, {"8021x stop", "ssh stop"}, "", 0, ""},
        {"ports 1 again", [&] { m.u32Ports = 1; }, {"8021x start user other", "ssh start"}, "", 0, ""},
        {"encoder hdcp", [] { g_stMainServerAttr.u32EncoderHdcp = 3; },
         {"GsvSetHdcpStart", "GsvSetRemoteHdcpVersion 3", "GsvSetTxHdcpFollowMode 4 1"}, "", 1000, ""},
        {"hdcp mode", [&] { m.u32HdcpMode = 0x102; },
         {"GsvSetHdcpStart", "GsvSetRemoteHdcpVersion 3", "GsvSetTxHdcpFollowMode 4 2"}, "", 1000, ""},
        {"web off", [&] { m.u32Web = 0; }, {}, "", 0, ""},
    };
    {
        StdoutCapture quiet;
        miscInit(&m_state);
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared per row, so the list compared below holds this pass alone.
        g_calls.clear();
        r.change();
        // Read before the pass, as the expected text for rows whose conf is empty, meaning the
        // file must stay as it was.
        const std::string before = readFile("/mnt/mtd/config/lighttpd.conf");
        const uint64_t t0 = box_now_ms();
        {
            StdoutCapture quiet;
            miscPass(&m_state, kFakes);
        }
        EXPECT_EQ(g_calls, r.calls);
        // Reading also empties the pipe for the next row. Stop and start arrive joined, since a
        // pipe keeps no message borders.
        EXPECT_EQ(readPipe(), r.pipe);
        // An exact comparison is possible only because SetUp switched to the test clock.
        EXPECT_EQ(box_now_ms() - t0, r.sleptMs);
        EXPECT_EQ(readFile("/mnt/mtd/config/lighttpd.conf"), r.conf.empty() ? before : r.conf);
        EXPECT_EQ(g_bWebdWebOn, static_cast<int>(m.u32Web));
    }
    EXPECT_TRUE(box_cmd_log().empty()) << "the fakes run nothing";
}

TEST_F(MiscThreadTest, ServicePipeWithoutReader)
{
    // Nobody reads when the thread starts: it starts all the same.
    close(m_reader);
    // With -1, readPipe and TearDown leave the closed descriptor alone; its number may since
    // belong to another file.
    m_reader = -1;
    {
        StdoutCapture out;
        miscInit(&m_state);
        miscPass(&m_state, kFakes);
        EXPECT_NE(out.text().find("fifodeamon: no reader, \"ss http start!\" not sent"), std::string::npos);
    }
    EXPECT_EQ(readFile("/mnt/mtd/config/lighttpd.conf"), lighttpd_conf(80, false));
    // A reader comes: the next message reaches it.
    openReader();
    // The port has to change to give the pass something to send: an unchanged configuration sends
    // nothing, as PassByPass shows.
    g_stMainServerAttr.stNetServer.stConifg.u32HttpPort = 81;
    {
        StdoutCapture quiet;
        miscPass(&m_state, kFakes);
    }
    // Only the messages for port 81 arrive. The start that found no reader is not sent later, or a
    // second "ss http start!" would stand in front.
    EXPECT_EQ(readPipe(), "ss http stop!ss http start!");
    // The reader goes again: the pass returns, and the pipe is opened anew
    // for a later reader.
    close(m_reader);
    m_reader = -1;
    g_stMainServerAttr.stNetServer.stConifg.u32HttpPort = 82;
    {
        StdoutCapture out;
        // The messages for port 82 have nobody to read them. The pass must report that and return,
        // not block or end the process.
        miscPass(&m_state, kFakes);
        EXPECT_NE(out.text().find("fifodeamon"), std::string::npos);
    }
    openReader();
    g_stMainServerAttr.stNetServer.stConifg.u32HttpPort = 83;
    {
        StdoutCapture quiet;
        miscPass(&m_state, kFakes);
    }
    // One stop and one start, both from the change to 83; nothing from the pass for port 82 is
    // left over.
    EXPECT_EQ(readPipe(), "ss http stop!ss http start!");
    EXPECT_EQ(readFile("/mnt/mtd/config/lighttpd.conf"), lighttpd_conf(83, false));
}

TEST_F(MiscThreadTest, ThreadStartsAndStops)
{
    // The thread now runs by itself, and the loop below waits for it in real time.
    box_clock_test(false);
    ASSERT_EQ(MAIN_Misc_Start(), 0);
    bool sent = false;
    // Waits at most 300 times 20 ms, about 6 s, and leaves as soon as the message is seen.
    for (int i = 0; i < 300 && !sent; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sent = readPipe().find("ss http start!") != std::string::npos;
    }
    // Stopped before the result is checked, so a message that never came does not leave the thread
    // running into the next test.
    EXPECT_EQ(MAIN_Misc_Stop(), 0);
    EXPECT_TRUE(sent);
    // The real calls: telnet and (ssh off) SSH stopped, recorded only.
    EXPECT_EQ(box_cmd_log(), (std::vector<std::string>{"killall -9 telnetd\n", "killall -9 dropbear\n"}));
}

using LighttpdConfigTest = BoxRootTest;

TEST_F(LighttpdConfigTest, NeedsItsFolder)
{
    // Without the folder the configuration file cannot be created, which is the failure wanted
    // here; the function must not create the folder itself.
    std::filesystem::remove_all(real("/mnt/mtd/config"));
    StdoutCapture out;
    EXPECT_EQ(MAIN_lighttpd_https_config(0, 80), -1);
    EXPECT_NE(out.text().find("MAIN_lighttpd_https_config: create config file fail!"), std::string::npos);
}

// Gives the upgrade thread a flash made of plain files under the test root, a started watchdog and
// a firmware image built for the test.
class UpgradeThreadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        writeFile("/proc/mtd", kTestMtd);
        // The partition table and one empty file per partition have to be there before ImageInit
        // is called.
        for (const TestMtdPart& p : kTestMtdParts) writeFile("/dev/mtd" + std::to_string(p.s32Mtd), "");
        StdoutCapture quiet;
        ASSERT_EQ(ImageInit(), 0);
        ASSERT_EQ(WdtStart(), 0);
        std::filesystem::create_directories(real("/build"));
        m_img = build_three(real("/build"));
        // An empty image means the build failed. Stopping here keeps the test from reading entries
        // that do not exist.
        ASSERT_FALSE(m_img.bytes.empty());
    }
    void TearDown() override
    {
        // The thread is stopped before the image module it works with is taken down.
        UpgradeThread_Stop();
        ImageDeinit();
        box_mtd_host_reset();
        g_upgradeimg_flag = 0;
        g_wdtkeepalive_flag = 0;
        g_bRun = 1;  // the hook before flashing clears it
        BoxRootTest::TearDown();
    }
    // What the web hand-over does with a file in "/tmp/upgrade/".
    void handOver()
    {
        writeFile("/tmp/upgrade/fw.bin", std::string(m_img.bytes.begin(), m_img.bytes.end()));
        StdoutCapture quiet;
        ASSERT_EQ(check_upgrade_file("/tmp/upgrade/fw.bin"), 0);
        snprintf(g_azUpgradeFilepath, sizeof g_azUpgradeFilepath, "/tmp/upgrade/fw.bin");
        // The flag is set last because it is what starts the thread's work. Set earlier, the
        // thread could pick up an old or half-written path.
        g_upgradeimg_flag = 1;
    }
    // 1 means the hand-over is still being worked on; the thread turns it to 2 after flashing or
    // to 0 on failure. The wait lasts at most 1500 times 20 ms, 30 s, and a return of 1 means it
    // ran out.
    int waitFlag()
    {
        for (int i = 0; i < 1500 && g_upgradeimg_flag == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return g_upgradeimg_flag;
    }
    FirmwareImage m_img;
};

TEST_F(UpgradeThreadTest, FlashesWhatTheHandOverAcceptedOrGivesUp)
{
    StdoutCapture quiet;
    ASSERT_EQ(MAIN_UpgradeThread_start(), 0);
    handOver();
    EXPECT_EQ(waitFlag(), 2);
    // Image entry 1 belongs in partition 1. The rest of the partition must read 0xFF, the value of
    // erased flash, so the expected data is filled up to the full partition size.
    std::vector<uint8_t> want = m_img.entries[1].data;
    want.resize(kTestMtdParts[1].u32Size, 0xFF);
    EXPECT_EQ(partition_bytes(m_root, 1, kTestMtdParts[1].u32Size), want);
    EXPECT_EQ(box_wdt_host_state().s32Timeout, 3) << "the flag kept: reset through the watchdog";
    EXPECT_EQ(g_wdtkeepalive_flag, 1);
    EXPECT_FALSE(exists("/tmp/upgrade/fw.bin"));
    EXPECT_EQ(g_bRun, 0) << "the box's threads were stopped before flashing";

    // The thread outlives g_bRun: a failing flash turns the flag back to 0.
    box_mtd_host_fail(0, 0, true);
    // The same thread takes a second hand-over without a new start. The file has to be written
    // again, because the first run removed it.
    handOver();
    EXPECT_EQ(waitFlag(), 0);
    EXPECT_TRUE(exists("/root/update"));
    EXPECT_EQ(MAIN_UpgradeThread_Stop(), 0);
}

TEST(MainServices, SerialDataPrintedByItsLength)
{
    // Five bytes and no terminator behind them.
    std::unique_ptr<uint8_t[]> data(new uint8_t[5]);
    // The block is exactly five bytes long, so printing it as an ordinary C string would read past
    // its end.
    memcpy(data.get(), "ABCDE", 5);
    ProtocolServerConfig client{};
    MainStreamTarget target{1, "12"};
    StdoutCapture out;
    // The data line is printed although the call returns -1, so the print must not depend on a
    // started client.
    EXPECT_EQ(MAIN_Protocolclient_SendSerialData(&client, &target, data.get(), 5), -1) << "the client is not started";
    EXPECT_EQ(out.text(), "send uart data ABCDE\n");
}

}  // namespace

TEST(MainServices, WebCredentialCheckMatchesBothWholeAtAnyLevel)
{
    // The credentials are global; the copy is put back at the end for the tests that follow.
    const MainWebAuthAttr saved = g_stMainWebAuthAttr;
    snprintf(g_stMainWebAuthAttr.azUser, sizeof g_stMainWebAuthAttr.azUser, "admin");
    // 31 characters and the terminator fill the 32-byte field, the longest password it can hold.
    // The row with one more "p" makes sure that a longer input is not cut down to a match.
    snprintf(g_stMainWebAuthAttr.azPasswd, sizeof g_stMainWebAuthAttr.azPasswd, "%s", std::string(31, 'p').c_str());
    const std::string pw(31, 'p');
    // Near misses on both sides: a name too short, too long or in the wrong case, a password with
    // its first letter gone, and empty strings. Levels 0 and 3 give the same answer.
    const struct {
        const char* user;
        std::string password;
        int level, expected;
    } rows[] = {
        {"admin", pw, 3, 0},         {"admin", pw, 0, 0},          {"admi", pw, 3, -1},
        {"admin2", pw, 3, -1},       {"Admin", pw, 3, -1},         {"admin", pw + "p", 3, -1},
        {"admin", pw.substr(1), 3, -1}, {"", "", 3, -1},           {"admin", "", 3, -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(MAIN_Webserver_AuthCheck(r.user, r.password.c_str(), r.level), r.expected) << r.user << " " << r.password;
    EXPECT_EQ(MAIN_Webserver_AuthCheck(nullptr, "x", 3), -1);
    g_stMainWebAuthAttr = saved;
}

TEST(MainServices, WebCredentialCheckEndsAtTheKeptTerminator)
{
    const MainWebAuthAttr saved = g_stMainWebAuthAttr;
    // A shorter name, then a shorter password, written over longer ones with
    // the old bytes left behind the terminator.
    auto overwrite = [](char (&field)[32], const char* longer, const char* shorter) {
        // Taking the field as a reference to char[32] keeps sizeof at 32; a pointer would give the
        // size of a pointer. "bob" over "administrator" leaves "bob", the terminator and then
        // "nistrator".
        memset(field, 0, sizeof field);
        snprintf(field, sizeof field, "%s", longer);
        snprintf(field, sizeof field, "%s", shorter);
    };
    const struct {
        const char* name;
        const char *oldUser, *newUser, *oldPasswd, *newPasswd;
    } rows[] = {
        {"shorter name", "administrator", "bob", "secret", "secret"},
        {"shorter password", "admin", "admin", "secret-longer", "pw"},
    };
    for (const auto& r : rows) {
        overwrite(g_stMainWebAuthAttr.azUser, r.oldUser, r.newUser);
        overwrite(g_stMainWebAuthAttr.azPasswd, r.oldPasswd, r.newPasswd);
        // A comparison of all 32 bytes would fail here because of the remains behind the
        // terminator.
        EXPECT_EQ(MAIN_Webserver_AuthCheck(r.newUser, r.newPasswd, 3), 0) << r.name;
        // The old ones are refused (a name or password that did not change is no old one).
        EXPECT_EQ(MAIN_Webserver_AuthCheck(r.oldUser, r.oldPasswd, 3), -1) << r.name;
    }
    g_stMainWebAuthAttr = saved;
}
