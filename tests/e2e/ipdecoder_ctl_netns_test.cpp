// A controller talks to the real ipdecoder process with tools/ctl, inside
// tools/netns-run: a setter brings no datagram, a query answers the sender,
// "config get device" answers on the group at 8003, and the change reaches
// the box root's "/etc/app.ini" with the timed save.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"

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

class IpdecoderCtlTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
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
    // Nothing of the host was touched: the box's commands are only recorded.
    EXPECT_EQ("killall -9 WebUpdate\n/mnt/mtd/avahi-daemon -D --file=/etc/avahi/avahi-daemon.conf\n",
              readFile("/commands.log"));
}
