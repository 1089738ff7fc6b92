// A controller talks to the real ipdecoder process with tools/ctl, inside
// tools/netns-run: a setter brings no datagram, a query answers the sender,
// "config get device" answers on the group at 8003, and the change reaches
// the box root's "/etc/app.ini" with the timed save; routing, firmware
// chunks and a reboot, which ends the process as the watchdog resets the box.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "identity_block.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/box_net.h"

using e2e::spawn;
using e2e::wait_exit;

namespace {

struct Ack {
    std::string where;  // "own port ..." or "group 8003 ..."
    std::string json;
};

// Runs tools/ctl with `args` and splits what it prints into acknowledgements.
std::vector<Ack> ctl(const std::string& args)
{
    std::string cmd = std::string(BOX_SOURCE_DIR) + "/tools/ctl --timeout 1 " + args + " 2>&1";
    std::vector<Ack> acks;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return acks;
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        if (s.rfind("== ", 0) == 0)
            acks.push_back({s.substr(3, s.size() - 4), ""});
        else if (!acks.empty())
            acks.back().json += s;
        else
            ADD_FAILURE() << "tools/ctl: " << s;
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return acks;
}

int member(const std::string& json, const char* object, const char* key)
{
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, object), key);
    int r = cJSON_IsNumber(v) ? v->valueint : -99999;
    cJSON_Delete(root);
    return r;
}

std::string text_member(const std::string& json, const char* object, const char* key)
{
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, object), key);
    std::string r = cJSON_IsString(v) ? v->valuestring : "<none>";
    cJSON_Delete(root);
    return r;
}

class IpdecoderCtlTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
    // Starts ipdecoder and waits until start-up ran to its end.
    pid_t start()
    {
        pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
        bool started = false;
        for (int i = 0; pid > 0 && i < 200 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            started = readFile("/commands.log").find("avahi-daemon") != std::string::npos;
        }
        EXPECT_TRUE(started) << readFile("/ipdecoder.log");
        return started ? pid : -1;
    }
    bool waitFor(const char* path, const std::string& text)
    {
        for (int i = 0; i < 60; ++i) {
            if (readFile(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

}  // namespace

TEST_F(IpdecoderCtlTest, SetAndGetOsdOverTheControlProtocol)
{
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = readFile("/commands.log").find("avahi-daemon") != std::string::npos;
    }
    ASSERT_TRUE(started) << readFile("/ipdecoder.log");
    EXPECT_NE(readFile("/etc/app.ini").find("\nosdmode = 0\n"), std::string::npos);

    EXPECT_TRUE(ctl("'config set osd' --body '{\"osd\": 1}'").empty());

    std::vector<Ack> acks = ctl("--seq 7 'config get osd'");
    ASSERT_EQ(acks.size(), 1u) << readFile("/ipdecoder.log");
    EXPECT_EQ(acks[0].where.rfind("own port ", 0), 0u) << acks[0].where;
    EXPECT_NE(acks[0].where.find(" from 127.0.0.1:8002"), std::string::npos) << acks[0].where;
    EXPECT_EQ(member(acks[0].json, "info", "osd"), 1) << acks[0].json;
    EXPECT_EQ(member(acks[0].json, "ack", "seq"), 7);

    acks = ctl("'config get device' All_RX");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].where.rfind("group 8003 ", 0), 0u) << acks[0].where;
    EXPECT_EQ(member(acks[0].json, "device", "osd"), 1) << acks[0].json;

    // The timed save writes the change 2 s after it.
    bool saved = false;
    for (int i = 0; i < 60 && !saved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        saved = readFile("/etc/app.ini").find("\nosdmode = 1\n") != std::string::npos;
    }
    EXPECT_TRUE(saved) << readFile("/etc/app.ini");
    kill(pid, SIGTERM);
    EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
    // Nothing of the host was touched: the box's commands and interface
    // changes are only recorded.
    bool bMisc = false;
    EXPECT_EQ(e2e::kStartupCommandsOnLo, e2e::without_misc_commands(readFile("/commands.log"), &bMisc));
    EXPECT_TRUE(bMisc);
}

TEST_F(IpdecoderCtlTest, RoutingFirmwareChunksAndReboot)
{
    // A box always has its flash table; an upload is measured against it.
    write_box_partitions(m_root);
    pid_t pid = start();
    ASSERT_GT(pid, 0);

    // Encoder 12 to this decoder: no answer, read back, saved.
    EXPECT_TRUE(ctl(R"('matrix set' --body '{"rxsource": {"txid": "12"}}')").empty());
    std::vector<Ack> acks = ctl("--seq 8 --count 1 'matrix get'");
    ASSERT_EQ(acks.size(), 1u) << readFile("/ipdecoder.log");
    EXPECT_EQ(acks[0].where.rfind("own port ", 0), 0u) << acks[0].where;
    EXPECT_EQ(text_member(acks[0].json, "rxsource", "txid"), "12") << acks[0].json;
    EXPECT_EQ(member(acks[0].json, "ack", "seq"), 8);
    EXPECT_TRUE(waitFor("/etc/app.ini", "\nvideomatrixid = 12\n")) << readFile("/etc/app.ini");

    // Firmware chunks: first, middle, last; each acknowledged with its seq.
    // Six bytes are no image: the last chunk is refused and the file goes.
    struct Chunk {
        const char* count;
        const char* data;  // Base64
        int length;
        const char* status;
        const char* file;  // "/tmp/upgrade/webupdate.bin" afterwards; nullptr: gone
    };
    const Chunk chunks[] = {
        {"1", "AQID", 3, "success", "\x01\x02\x03"},
        {"2", "RA==", 1, "success", "\x01\x02\x03\x44"},
        {"32768", "/v8=", 2, "failure", nullptr},
    };
    int seq = 20;
    for (const Chunk& c : chunks) {
        SCOPED_TRACE(c.count);
        const std::string body = std::string(R"({"count": ")") + c.count + R"(", "length": ")" +
                                 std::to_string(c.length) + R"(", "data": ")" + c.data + R"("})";
        acks = ctl("--timeout 3 --count 1 --seq " + std::to_string(seq) + " 'update rx' --body '" + body + "'");
        ASSERT_EQ(acks.size(), 1u) << readFile("/ipdecoder.log");
        EXPECT_EQ(text_member(acks[0].json, "ack", "status"), c.status) << acks[0].json;
        EXPECT_EQ(text_member(acks[0].json, "ack", "cmd"), "update rx");
        EXPECT_EQ(member(acks[0].json, "ack", "seq"), seq);
        if (c.file != nullptr)
            EXPECT_EQ(readFile("/tmp/upgrade/webupdate.bin"), c.file);
        else
            EXPECT_FALSE(exists("/tmp/upgrade/webupdate.bin"));
        ++seq;
    }
    EXPECT_NE(readFile("/ipdecoder.log").find("too small"), std::string::npos) << readFile("/ipdecoder.log");

    // Reboot: nothing is sent, and the process ends as the watchdog, left
    // armed with a 1 s time-out and nobody to feed it, resets the box.
    EXPECT_TRUE(ctl("'device reboot'").empty());
    EXPECT_EQ(2, wait_exit(pid, 5)) << readFile("/ipdecoder.log");
    EXPECT_NE(readFile("/ipdecoder.log").find("watchdog: no kick for 1 s, the box resets now"), std::string::npos)
        << readFile("/ipdecoder.log");
    EXPECT_EQ(readFile("/commands.log").find("reboot"), std::string::npos) << readFile("/commands.log");
}
