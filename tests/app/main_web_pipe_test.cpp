// The pipe thread through real FIFOs under the test's box root, with
// tools/web-cgi as the external web server's CGI in a child process: every
// request answered once and in step, whatever it holds.
#include "main_protocol_fixture.h"
#include "run_command.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_web.h"

namespace {

class MainWebPipe : public MainProtocolTest {
protected:
    void SetUp() override
    {
        MainProtocolTest::SetUp();
        MainNetConfig& c = g_stMainServerAttr.stNetServer.stConifg;
        snprintf(c.azHostIP, sizeof c.azHostIP, "192.168.1.10");
        snprintf(c.azMask, sizeof c.azMask, "255.255.255.0");
        std::filesystem::create_directories(real("/mnt/mtd"));
        ASSERT_EQ(MAIN_Pipe_Start(), 0);
    }
    void TearDown() override
    {
        // The pipe thread is stopped first, because it reads the state that the base class takes
        // down.
        MAIN_Pipe_Stop();
        MainProtocolTest::TearDown();
    }
    // tools/web-cgi with `args`; its output.
    std::string cgi(const std::string& args, int* pStatus = nullptr)
    {
        // BOX_ROOT points the child at this test's root and so at the same pipes. The line goes
        // through a shell, which is why quoted() wraps requests in single quotes; a request
        // holding one itself would break the command.
        return run_command("BOX_ROOT='" + m_root + "' python3 " BOX_SOURCE_DIR "/tools/web-cgi " + args, pStatus);
    }
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }
    // One CGI run per request over a file of requests, one a line.
    std::string keep(const std::vector<std::string>& requests)
    {
        const std::string path = m_root + "/requests.txt";
        std::ofstream f(path);
        for (const std::string& r : requests) f << r << "\n";
        // Closing writes out the buffered lines; otherwise the child could read a file that is
        // still incomplete.
        f.close();
        return cgi("--keep < " + path);
    }
    StdoutCapture m_quiet;  // the thread's lines
};

std::string set_id(int id) { return R"({"comhead":"set local id","localid":)" + std::to_string(id) + "}"; }
// The text fixes sourceid at 0, so it matches only while s32ID_TX is 0, as both tests that use it
// set.
std::string local_id(int id) { return R"({"comhead":"get local id","sourceid":0,"maxid":0,"localid":)" + std::to_string(id) + "}"; }
const char kGetId[] = R"({"comhead":"get local id"})";

}  // namespace

TEST_F(MainWebPipe, EachCgiRunAndEachKeptRequestGetsItsReply)
{
    g_stConfigAttr.stManual.s32ID_TX = 0;
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        int s32Status = -1;
        // Odd runs set an ID and even runs read it back: run 4 must report the 3 that run 3 set. A
        // reply left over from an earlier run would show up at once.
        if (i % 2 == 1) {
            EXPECT_EQ(cgi(quoted(set_id(i)), &s32Status), R"({"comhead":"set local id","result":1})" "\n");
        } else {
            EXPECT_EQ(cgi(quoted(kGetId), &s32Status), local_id(i - 1) + "\n");
        }
        EXPECT_EQ(s32Status, 0);
    }
    std::vector<std::string> requests;
    std::string want;
    for (int i = 1; i <= 10; ++i) {
        requests.push_back(set_id(100 + i));
        requests.push_back(kGetId);
        want += R"({"comhead":"set local id","result":1})" "\n" + local_id(100 + i) + "\n";
    }
    EXPECT_EQ(keep(requests), want);
}

TEST_F(MainWebPipe, BadRequestsAreRefusedOnceAndTheNextIsAnswered)
{
    g_stConfigAttr.stManual.s32ID_TX = 0;
    g_stConfigAttr.stManual.s32ID_RX = 5;
    std::string big = R"({"comhead":"get video","pad":")";
    // The x characters fill the request to exactly 5000 bytes, counting the two that close it. It
    // is well-formed JSON, so only its length is the reason for the refusal.
    big += std::string(5000 - big.size() - 2, 'x') + "\"}";
    const std::string out = keep({R"({"comhead":"get video"})", R"({"comhead":"no such command"})", "not json", "{}",
                                  R"({"comhead":5})", big, kGetId});
    std::vector<std::string> lines;
    // Empty lines are kept as entries, so an extra blank reply would also change the count of 7.
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0].rfind(R"({"comhead":"get video","power":1,)", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], R"({"comhead":"no such command","result":0})");
    for (int i : {2, 3, 4, 5}) EXPECT_EQ(lines[i], R"({"comhead":"","result":0})") << i;
    EXPECT_EQ(lines[6], local_id(5));
}

TEST_F(MainWebPipe, GetinfoAnswersTheInformationText)
{
    // The text itself ends in one line break; web-cgi adds the second, as it does after each JSON
    // reply.
    EXPECT_EQ(cgi(quoted(R"({"comhead":"getinfo"})")),
              "version = 7.21\nfirmware = 6.7.042.21\n\nproto = dhcp\nipaddr = 192.168.1.10\nnetmask = 255.255.255.0\n"
              "macaddr = 00:11:22:33:44:55\n\nuse_smart_pack = 0\nuse_proto_size = 13\n\n");
}

using MainWebPipeStop = BoxRootTest;

TEST_F(MainWebPipeStop, EndsAThreadThatWaitsForItsFirstCgi)
{
    std::filesystem::create_directories(real("/mnt/mtd"));
    StdoutCapture quiet;
    // Twice: the second start finds the pipes there.
    for (int i = 0; i < 2; ++i) {
        // No CGI ever opens the pipes here, so stopping must work while the thread still waits.
        ASSERT_EQ(MAIN_Pipe_Start(), 0);
        EXPECT_EQ(MAIN_Pipe_Stop(), 0);
    }
    EXPECT_EQ(MAIN_Pipe_Stop(), 0) << "not started";
}
