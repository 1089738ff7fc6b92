// The client on a real link (tools/netns-run --veth) against tools/sim-encoder
// in the peer namespace: answered requests, time-outs, concurrent callers,
// de-initialisation, and the box's own server ignoring the box's requests.
#include "protocol/Protocolclient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/box_net.h"
#include "protocol/Protocolserver.h"
#include "support/box_fixture.h"
#include "support/quiet_output.h"
#include "support/net_peer.h"
#include "support/protocol_fake.h"

namespace {

using Clock = std::chrono::steady_clock;
using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// kGroup and port 8002 are used by the client, the box's own server and the raw peer alike, so
// they all meet on one channel. kHost is the client's host id, and one test gives it to the server
// too.
const char* const kGroup = "239.255.255.250";
const char* const kHost = "a0b1c2d3e4f5";

// Matches the comm file of each thread of this process against the name. Linux cuts a thread name
// to 15 characters, so a longer name would find nothing; "MulticastRecv" has 13.
int count_threads(const std::string& name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    // A failed opendir gives a null d, which ends the loop at once with a count of 0. A thread
    // that ends between readdir and the open leaves the line empty, which matches no real name.
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    if (d) closedir(d);
    return n;
}

// The descriptor that opendir itself holds is counted too. That does no harm as long as two
// results of this function are compared with each other, never one with a fixed number.
int count_fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') ++n;
    if (d) closedir(d);
    return n;
}

// One stream entry as the encoder answers it, and the JSON of it.
struct Entry {
    int id;
    bool status;
    int width, height, vsync, async;
    std::string url;
    int hdcp;
    std::string rtspmip;
    // The value types are mixed on purpose of the format used here: id and hdcp are bare numbers,
    // while status, sizes, vsync and async are quoted text. Strings are not escaped, so url and
    // rtspmip must hold no quotes or backslashes.
    std::string json() const
    {
        std::ostringstream s;
        s << "{\"id\": " << id << ", \"status\": \"" << (status ? "true" : "false") << "\", \"width\": \"" << width
          << "\", \"height\": \"" << height << "\", \"vsync\": \"" << vsync << "\", \"async\": \"" << async
          << "\", \"url\": \"" << url << "\", \"hdcp\": " << hdcp << ", \"rtspmip\": \"" << rtspmip << "\"}";
        return s.str();
    }
};

// Varies the fields with the index so that swapped or shifted entries show. For id 12 and i = 2:
// status true, 1918 x 1078, vsync 58, async 0, a url ending in /12/s2, hdcp 2 and rtspmip
// 239.1.1.2.
std::vector<Entry> entries(int id, int n)
{
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i)
        v.push_back({id, i % 2 == 0, 1920 - i, 1080 - i, 60 - i, i % 2, "rtsp://169.254.100.2/" + std::to_string(id) + "/s" + std::to_string(i),
                     i % 3, "239.1.1." + std::to_string(i)});
    return v;
}

// The comma goes before each entry but the first, so an empty vector gives a valid "[]".
std::string stream_json(const std::vector<Entry>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].json();
    return s + "]";
}

// Holds one client and one simulator process per test. Tests start the simulator first, then the
// client, and may release either early; TearDown releases what is left.
class ClientVeth : public BoxRootTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, but gtest still calls TearDown. The initial values of
        // m_client and m_sim make the first two steps there do nothing.
        if (!box_net_real() || peer_netns() == nullptr) GTEST_SKIP() << "runs inside tools/netns-run --veth";
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        // A test that de-initialises the client itself must set m_client to nullptr, or it would
        // be released a second time here.
        if (m_client) Protocol_client_deInit(m_client);
        stopSim();
        BoxRootTest::TearDown();
    }
    // Starts tools/sim-encoder in the peer namespace with `targets` (the
    // members of its "targets" object).
    void startSim(const std::string& targets)
    {
        // The members are pasted between the braces, so an empty argument still gives valid JSON
        // with no targets.
        writeFile("/sim.json", "{\"targets\": {" + targets + "}}");
        std::string ready = real("/sim.ready");
        // A ready file left by an earlier start in the same test would end the wait below before
        // the new simulator is up.
        unlink(ready.c_str());
        m_simLog = real("/sim.log");
        std::string ns = std::string("--net=") + peer_netns();
        std::string tool = std::string(BOX_SOURCE_DIR) + "/tools/sim-encoder";
        std::string script = real("/sim.json");
        // The strings are all built before the fork, so the child has nothing to do but exec.
        m_sim = fork();
        if (m_sim == 0) {
            // With just --net, nsenter runs the program in its own process instead of forking, so
            // m_sim is the pid of the simulator itself and signals reach it.
            execlp("nsenter", "nsenter", ns.c_str(), "python3", tool.c_str(), "--script", script.c_str(), "--log",
                   m_simLog.c_str(), "--ready", ready.c_str(), static_cast<char*>(nullptr));
            // Reached only if the exec failed. _exit ends the child without running the test
            // program's exit handlers or flushing its copied output buffers.
            _exit(127);
        }
        ASSERT_GT(m_sim, 0);
        // Waits up to 30 s (3000 x 10 ms) and goes on as soon as the file appears.
        for (int i = 0; i < 3000 && access(ready.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "tools/sim-encoder did not come up";
    }
    void stopSim()
    {
        // The guard matters beyond a second call: kill with -1 would signal all processes it may
        // reach, and with 0 the whole process group.
        if (m_sim <= 0) return;
        kill(m_sim, SIGTERM);
        // Reaping waits until the old process is really gone, so a following startSim does not
        // overlap with it.
        waitpid(m_sim, nullptr, 0);
        m_sim = -1;
    }
    // The requests the encoder logged, once there are at least `n`.
    std::vector<JsonPtr> simLog(size_t n)
    {
        // Reads the whole log anew each round, up to about 3 s. On time-out it returns what there
        // is, so callers must check the size themselves.
        std::vector<JsonPtr> out;
        for (int i = 0; i < 300; ++i) {
            out.clear();
            std::ifstream in(m_simLog);
            std::string line;
            while (std::getline(in, line)) out.emplace_back(cJSON_Parse(line.c_str()), cJSON_Delete);
            if (out.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    void initClient()
    {
        StdoutCapture out;
        ASSERT_EQ(Protocol_client_init(&m_client, "eth0", "KOP-T7300", kHost, kGroup, 8002), 0);
    }

    // Owned by the fixture; null whenever there is nothing for TearDown to release.
    ProtocolClient* m_client = nullptr;
    // Pid of the running simulator, or -1 when there is none.
    pid_t m_sim = -1;
    std::string m_simLog;
};

// Compares the first n entries in order. The list in want may be longer than n but not shorter.
// The texts are compared by content, since one side is a std::string.
void expect_stream(const ProtocolStreamInfo& info, const std::vector<Entry>& want, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const ProtocolStreamEntry& s = info.stream[i];
        EXPECT_EQ(s.status, want[i].status ? 1 : 0);
        EXPECT_EQ(s.width, want[i].width);
        EXPECT_EQ(s.height, want[i].height);
        EXPECT_EQ(s.vsync, want[i].vsync);
        EXPECT_EQ(s.async, want[i].async);
        EXPECT_EQ(s.url, want[i].url);
        EXPECT_EQ(s.hdcp, want[i].hdcp);
        EXPECT_EQ(s.rtspmip, want[i].rtspmip);
    }
}

}  // namespace

TEST_F(ClientVeth, AnsweredRequests)
{
    // The script gives target "12" no id of its own, yet the answer must carry 12.
    std::vector<Entry> three = entries(12, 3), twenty = entries(14, 20);
    startSim(R"("12": {"deviceid": "e0e1e2e3e4e5", "ip": "169.254.100.2", "stream": )" + stream_json(three) +
             R"(}, "13": {"id": 13, "deviceid": "e0e1e2e3e4e6", "ip": "169.254.100.9"},)"
             R"( "14": {"deviceid": "e0e1e2e3e4e7", "stream": )" + stream_json(twenty) + "}");
    initClient();
    QuietUnlessFailed quiet;
    ProtocolStreamInfo info{};
    ASSERT_EQ(Protocol_client_getstream(m_client, "12", 300, &info), 0);
    EXPECT_EQ(info.count, 3);
    EXPECT_EQ(info.id, 12);
    EXPECT_STREQ(info.deviceid, "e0e1e2e3e4e5");
    expect_stream(info, three, 3);

    char ip[32] = {0};
    int id = 0;
    ASSERT_EQ(Protocol_client_getip(m_client, "12", 300, ip, &id), 0);
    EXPECT_STREQ(ip, "169.254.100.2");
    EXPECT_EQ(id, 12);

    // 20 entries: the first 16 are taken.
    ProtocolStreamInfo many{};
    ASSERT_EQ(Protocol_client_getstream(m_client, "14", 300, &many), 0);
    EXPECT_EQ(many.count, 16);
    // The entries kept are the front of the list, unchanged: the last one compared, i = 15, is
    // 1905 x 1065 with status false, async 1 and hdcp 0.
    expect_stream(many, twenty, 16);

    // The encoder 13 answers for target "12": handed over as it is.
    stopSim();
    // The same client stays initialised across the restart of the simulator.
    startSim(R"("12": {"id": 13, "deviceid": "e0e1e2e3e4e6", "ip": "169.254.100.9", "stream": )" +
             stream_json(entries(13, 1)) + "}");
    ASSERT_EQ(Protocol_client_getip(m_client, "12", 300, ip, &id), 0);
    EXPECT_STREQ(ip, "169.254.100.9");
    EXPECT_EQ(id, 13);
    ASSERT_EQ(Protocol_client_getstream(m_client, "12", 300, &info), 0);
    EXPECT_EQ(info.id, 13);
    EXPECT_STREQ(info.deviceid, "e0e1e2e3e4e6");
}

TEST_F(ClientVeth, UnansweredRequestsEndWithTheirTimeOut)
{
    startSim(R"("20": {"mode": "silent"}, "21": {"mode": "wrongseq", "stream": []},)"
             R"( "22": {"mode": "otherhost", "stream": []}, "23": {"mode": "failure", "stream": []})");
    initClient();
    QuietUnlessFailed quiet;
    // "99" does not appear in the script at all. To the caller it must look the same as the three
    // scripted modes: -1 after the full wait.
    for (const char* target : {"20", "21", "22", "99"}) {
        SCOPED_TRACE(target);
        for (bool stream : {true, false}) {
            ProtocolStreamInfo info{};
            char ip[32] = "untouched";
            int id = 0;
            auto t0 = Clock::now();
            int r = stream ? Protocol_client_getstream(m_client, target, 250, &info)
                           : Protocol_client_getip(m_client, target, 250, ip, &id);
            auto waited = Clock::now() - t0;
            EXPECT_EQ(r, -1);
            // The lower bound catches a call that gives up early, for instance on a reply it
            // should pass over. The upper one leaves 200 ms for scheduling.
            EXPECT_GE(waited, std::chrono::milliseconds(250));
            EXPECT_LT(waited, std::chrono::milliseconds(450));
            // Says something in the getip round, where a time-out must leave the buffer alone; the
            // getstream round never passes it.
            EXPECT_STREQ(ip, "untouched");
        }
    }
    // A "failure" is an answer: 0 at once, nothing written.
    ProtocolStreamInfo info{};
    // A value no answer here would give, so that even a write of 0 would show. The 200 ms limit
    // lies below the 250 ms time-out and so tells an answer from a time-out.
    info.count = 77;
    auto t0 = Clock::now();
    EXPECT_EQ(Protocol_client_getstream(m_client, "23", 250, &info), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(info.count, 77);
}

TEST_F(ClientVeth, ConcurrentCallersGetOnlyTheirOwnAnswer)
{
    // "33" answers after its caller gave up; the others answer a little
    // later too, so that the late answer falls into another caller's wait.
    startSim(R"("31": {"delay_ms": 100, "stream": )" + stream_json(entries(31, 1)) +
             R"(}, "32": {"delay_ms": 100, "stream": )" + stream_json(entries(32, 2)) +
             R"(}, "33": {"delay_ms": 400, "stream": )" + stream_json(entries(33, 3)) + "}");
    initClient();
    QuietUnlessFailed quiet;
    // The result starts as 99, which is neither success nor failure. Ids and counts differ per
    // caller, so a swapped answer shows in both.
    struct Caller {
        const char* target;
        int result = 99;
        ProtocolStreamInfo info{};
    } callers[3] = {{"31"}, {"32"}, {"33"}};
    // Each thread writes to its own array element, and the results are read after the joins, so no
    // lock is needed.
    std::vector<std::thread> threads;
    for (Caller& c : callers)
        threads.emplace_back([this, &c] { c.result = Protocol_client_getstream(m_client, c.target, 250, &c.info); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(callers[0].result, 0);
    EXPECT_EQ(callers[0].info.id, 31);
    EXPECT_EQ(callers[0].info.count, 1);
    EXPECT_EQ(callers[1].result, 0);
    EXPECT_EQ(callers[1].info.id, 32);
    EXPECT_EQ(callers[1].info.count, 2);
    // The answer takes 400 ms against a wait of 250 ms, so this caller has left about 150 ms
    // before it comes.
    EXPECT_EQ(callers[2].result, -1);
    EXPECT_EQ(callers[2].info.count, 0);
    // Every late answer has arrived by now, and reached nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<JsonPtr> log = simLog(3);
    ASSERT_EQ(log.size(), 3u);
    // The client is still initialised and may still be receiving, so the shared flag is read under
    // its mutex.
    std::lock_guard<std::mutex> lk(g_ConsoleMsgMutex);
    EXPECT_EQ(g_s32ConsoleCmdFlag, -1);
}

TEST_F(ClientVeth, DeInitWhileACallerWaits)
{
    startSim(R"("40": {"mode": "silent"})");
    QuietUnlessFailed quiet;
    // Taken after the simulator starts and before the client exists, so that a difference at the
    // end comes from the client.
    int fdsBefore = count_fds();
    initClient();
    // The thread names itself once it runs.
    for (int i = 0; i < 200 && count_threads("MulticastRecv") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count_threads("MulticastRecv"), 1);
    int result = 99;
    Clock::time_point returned;
    std::thread caller([&] {
        ProtocolStreamInfo info{};
        result = Protocol_client_getstream(m_client, "40", 3000, &info);
        returned = Clock::now();
    });
    // The logged request also proves that the thread has already read m_client, which is set to
    // null below.
    ASSERT_EQ(simLog(1).size(), 1u);  // the caller now waits
    auto t0 = Clock::now();
    EXPECT_EQ(Protocol_client_deInit(m_client), 0);
    m_client = nullptr;
    caller.join();
    EXPECT_EQ(result, -1);
    // Far below the 3000 ms the caller asked for, so it was the de-initialisation that ended the
    // wait.
    EXPECT_LT(returned - t0, std::chrono::milliseconds(600));
    EXPECT_EQ(count_threads("MulticastRecv"), 0);
    EXPECT_EQ(count_fds(), fdsBefore);
    // The port is free again, without sharing it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8003);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

TEST_F(ClientVeth, InitAndDeInitLeaveNothingBehind)
{
    initClient();  // whatever the first run sets up once
    ASSERT_EQ(Protocol_client_deInit(m_client), 0);
    m_client = nullptr;
    int fds = count_fds();
    // Ten rounds turn a leak of one descriptor per round into a difference of ten.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ProtocolClient* c = nullptr;
        QuietUnlessFailed quiet;
        ASSERT_EQ(Protocol_client_init(&c, "eth0", "KOP-T7300", kHost, kGroup, 8002), 0);
        EXPECT_EQ(c->state, PROTOCOL_CLIENT_READY);
        // No address is passed in, so the client must have found it from the interface name.
        EXPECT_STREQ(c->azEthIP, "169.254.100.1");
        ASSERT_EQ(Protocol_client_deInit(c), 0);
    }
    EXPECT_EQ(count_fds(), fds);
    EXPECT_EQ(count_threads("MulticastRecv"), 0);
    // Failures leave nothing either.
    struct Case {
        // The two cases fail at different depths: the first at the address lookup, the second
        // after it, when the group is refused.
        const char* iface;
        const char* group;
        const char* message;
    } cases[] = {
        {"nosuchif0", kGroup, "pEthName(nosuchif0) get ip err!"},
        {"eth0", "not-a-group", "pEthName(eth0) get socket err!"},
    };
    for (const Case& k : cases) {
        ProtocolClient* c = nullptr;
        StdoutCapture out;
        EXPECT_EQ(Protocol_client_init(&c, k.iface, "KOP-T7300", kHost, k.group, 8002), -1);
        EXPECT_NE(out.text().find(k.message), std::string::npos) << out.text();
        // On failure the caller's pointer stays null, so there is nothing to release.
        EXPECT_EQ(c, nullptr);
    }
    {
        StdoutCapture out;
        ProtocolClient* c = nullptr;
        EXPECT_EQ(Protocol_client_init(&c, "eth0", nullptr, kHost, kGroup, 8002), -1);
        EXPECT_NE(out.text().find("param err!"), std::string::npos);
    }
    EXPECT_EQ(count_fds(), fds);
}

TEST_F(ClientVeth, RequestsReachTheEncoderAndTheOwnServerIgnoresThem)
{
    startSim("");
    // The box's own server, with the same id as the client's host id.
    ProtocolServerFake fake;
    // fake is handed to the server by pointer, so it has to live until the server is stopped at
    // the end of the test.
    fake.deviceid = kHost;
    ProtocolServer* srv = nullptr;
    ASSERT_EQ(protocol_server_init(&srv, "eth0", kGroup, 8002), 0);
    // Attached before the start, so the table is in place when the first request comes in.
    protocol_server_attach(srv, fake.table(), &fake);
    ASSERT_EQ(protocol_server_start(srv), 0);
    initClient();

    QuietUnlessFailed quiet;
    EXPECT_EQ(Protocol_client_setRxReboot(m_client, 0), 0);
    EXPECT_EQ(Protocol_client_Iframe_get(m_client, "12"), 0);
    EXPECT_EQ(Protocol_client_copyEdid(m_client, 12, 7), 0);
    EXPECT_EQ(Protocol_client_setEncodeEdidIndex(m_client, 12, 3), 0);
    EXPECT_EQ(Protocol_client_setTxId(m_client, 12, 30), 0);
    EXPECT_EQ(Protocol_client_setTxReboot(m_client, 0), 0);
    // Listed in the order of the calls above. The first number of a call picks the device and the
    // second goes into the body: copyEdid(12, 7) addresses "12" and sends rxid 7.
    struct Want {
        const char* cmd;
        const char* device;
        const char* body;
    } want[] = {
        {"device rx reboot", "All", "{}"},
        {"iframe get", "12", "{}"},
        {"edid copy", "12", R"({"txedid": {"rxid": 7}})"},
        {"edid index set", "12", R"({"txedid": {"edidindex": 3}})"},
        {"config set txid", "12", R"({"id": 30})"},
        {"device tx reboot", "All", "{}"},
    };
    std::vector<JsonPtr> log = simLog(6);
    ASSERT_EQ(log.size(), 6u);
    int seq = -1;
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(want[i].cmd);
        const cJSON* l = log[i].get();
        EXPECT_STREQ(cJSON_GetObjectItem(l, "cmd")->valuestring, want[i].cmd);
        EXPECT_STREQ(cJSON_GetObjectItem(l, "hostid")->valuestring, kHost);
        const cJSON* dev = cJSON_GetObjectItem(l, "device");
        ASSERT_EQ(cJSON_GetArraySize(dev), 1);
        EXPECT_STREQ(cJSON_GetArrayItem(dev, 0)->valuestring, want[i].device);
        JsonPtr body(cJSON_Parse(want[i].body), cJSON_Delete);
        // Compares parsed trees, so spacing and member order do not matter; the last argument
        // makes names case-sensitive.
        EXPECT_TRUE(cJSON_Compare(cJSON_GetObjectItem(l, "body"), body.get(), true));
        int s = cJSON_GetObjectItem(l, "seq")->valueint;
        // The start value is left open; what counts is that each request uses the next number.
        if (i > 0) {
            EXPECT_EQ(s, seq + 1);
        }
        seq = s;
    }
    // The server got every one of them, asked for its own identity and went
    // no further.
    EXPECT_TRUE(fake.waitCalls(6, 2000));
    // Gives the server time for a further call, which would show as a seventh element or another
    // slot number below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fake.slots(), std::vector<int>(6, 0));
    EXPECT_EQ(protocol_server_stop(srv), 0);
    EXPECT_EQ(protocol_server_deinit(srv), 0);
}

// A test peer must outlive hostile input as the box does: each of these is
// ignored, and the encoder still answers the next request.
TEST_F(ClientVeth, EncoderOutlivesHostileDatagrams)
{
    // "12" serves the closing check; "13" is the device named by the row whose seq is text.
    startSim(R"("12": {"deviceid": "e0e1e2e3e4e5", "ip": "169.254.100.2"}, "13": {"mode": "wrongseq"})");
    initClient();
    QuietUnlessFailed quiet;
    // Far past the recursion limit of a parser, within one datagram.
    const std::string deep(10000, '['), shut(10000, ']');
    struct Row {
        const char* name;
        std::string bytes;  // sent as they are
    } rows[] = {
        {"nesting deeper than any parser recursion", peer_base64_encode(deep + shut)},
        {"nesting in the body", peer_base64_encode(R"({"request": {"cmd": "ip get", "device": [{"id": "12"}]}, "b": )" +
                                                   deep + shut + "}")},
        {"not Base64", "%%%%"},
        {"not UTF-8", peer_base64_encode("\xff\xfe{")},
        {"a device list that is a number", peer_base64_encode(R"({"request": {"cmd": "ip get", "device": 5}})")},
        {"a seq that is text", peer_base64_encode(R"({"request": {"cmd": "ip get", "seq": "x", "device": [{"id": "13"}]}})")},
        {"a device id that is a list", peer_base64_encode(R"({"request": {"cmd": "ip get", "device": [{"id": [1]}]}})")},
        {"an id too long for a number", peer_base64_encode(R"({"request": {"cmd": "ip get", "device": [{"id": ")" +
                                                           std::string(5000, '7') + R"("}]}})")},
    };
    NetPeer peer("169.254.100.1");
    ASSERT_TRUE(peer.ok());
    // All rows go out before the valid request, so its answer shows that the simulator got past
    // them. That request waits 1000 ms, not 300, to leave time for working through them.
    for (const Row& r : rows) ASSERT_TRUE(peer.sendRaw(kGroup, 8002, r.bytes)) << r.name;
    char ip[32] = {0};
    int id = 0;
    ASSERT_EQ(Protocol_client_getip(m_client, "12", 1000, ip, &id), 0);
    EXPECT_STREQ(ip, "169.254.100.2");
    // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
    // ended.
    EXPECT_EQ(waitpid(m_sim, nullptr, WNOHANG), 0) << "tools/sim-encoder ended";
}
