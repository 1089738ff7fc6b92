// IR receiver: the remote's key table, and the thread "HisiIR" reading key
// records from a FIFO under the box root ("/dev/Hi_IR") that the test writes
// into; a regular file in its place makes every read fail.
#include "box_fixture.h"

#include "app/app_up.h"
#include "modules/core_hooks.h"
#include "modules/hisi_IR.h"
#include "platform/box_clock.h"
#include "platform/box_dev.h"
#include "platform/le_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HisiIrTable, EntriesFollowTheCommandRanges)
{
    const std::pair<int, uint32_t> rows[] = {{1, 0xCF309818}, {16, 0xC03F9818}, {17, 0x8F709818}, {40, 0x78879818},
                                             {41, 0x5FA09818}, {72, 0x40BF9818}, {73, 0x77889818}, {80, 0x708F9818}};
    for (const auto& r : rows) {
        const IrKeyEntry& e = g_irkey_adapt_array[static_cast<size_t>(r.first - 1)];
        char name[16];
        snprintf(name, sizeof name, "REMOTE_KEY_%02d", r.first);
        EXPECT_EQ(e.u32Code, r.second) << r.first;
        EXPECT_STREQ(e.azName, name);
    }
}

constexpr uint32_t kUnknown = 0x12345678;

uint32_t code(int key) { return g_irkey_adapt_array[static_cast<size_t>(key - 1)].u32Code; }

std::string record(uint32_t high, uint32_t keyCode, uint32_t state)
{
    uint8_t b[HISI_IR_RECORD_SIZE];
    LeWriter w(b, sizeof b);
    w.u32(high);
    w.u32(keyCode);
    w.u32(state);
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}
std::string down(int key) { return record(0, code(key), 0); }
std::string repeat(int key) { return record(0, code(key), 1); }
std::string up(int key) { return record(0, code(key), 2); }

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<int> g_keys;
std::atomic<int> g_irMode{0};
std::atomic<int> g_modeReads{0};

void on_key(int key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_keys.push_back(key);
    g_cv.notify_all();
}

int ir_mode()
{
    g_modeReads++;
    return g_irMode;
}

class HisiIrTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_bRun = 1;
        g_keys.clear();
        g_irMode = 0;
        g_modeReads = 0;
        ModuleCoreHooks hooks{};
        hooks.pfnIrMode = ir_mode;
        Module_RegisterCoreHooks(hooks);
    }
    void TearDown() override
    {
        HISI_IR_Stop();
        HISI_IR_Attach(nullptr);
        Module_RegisterCoreHooks(ModuleCoreHooks{});
        if (m_fd >= 0) close(m_fd);
        BoxRootTest::TearDown();
    }
    void startOnFifo()
    {
        ASSERT_EQ(mkfifo(real("/dev/Hi_IR").c_str(), 0600), 0);
        // Read-write, as the thread opens it: neither end waits for the other.
        m_fd = open(real("/dev/Hi_IR").c_str(), O_RDWR);
        ASSERT_GE(m_fd, 0);
        HISI_IR_Attach(on_key);
        ASSERT_EQ(HISI_IR_Start(), 0);
    }
    void send(const std::string& bytes) { ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Waits until `n` keys came; the keys.
    std::vector<int> keys(size_t n)
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cv.wait_for(lock, std::chrono::seconds(30), [n] { return g_keys.size() >= n; });
        return g_keys;
    }
    int m_fd = -1;
};

TEST_F(HisiIrTest, APressReportsOnceAndOnlyKnownCodesCount)
{
    startOnFifo();
    // Four records in one write: one report for the held key.
    send(down(5) + repeat(5) + repeat(5) + repeat(5));
    EXPECT_EQ(keys(1), std::vector<int>{5});
    // Released, pressed again: reported again.
    send(up(5));
    send(down(5));
    EXPECT_EQ(keys(2), (std::vector<int>{5, 5}));
    // Not the remote (upper half), an unknown code, a partial record: nothing;
    // then key 80 after a release.
    int s32Reads = g_modeReads;
    send(up(5) + record(1, code(7), 0) + record(0, kUnknown, 0) + std::string(5, '\0'));
    // One atomic write, one read: once its three records are looked at, the
    // partial one is gone too.
    for (int i = 0; i < 30000 && g_modeReads < s32Reads + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    send(down(80));
    send(up(80) + down(17));
    EXPECT_EQ(keys(4), (std::vector<int>{5, 5, 80, 17}));
    std::vector<BoxIrRequest> req = box_ir_host_requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].ulRequest, 2u);
    EXPECT_EQ(req[0].uArg, 1u);
}

TEST_F(HisiIrTest, IrModeOneControlsNothing)
{
    g_irMode = 1;
    StdoutCapture out;
    startOnFifo();
    send(up(5) + down(5) + down(9));
    for (int i = 0; i < 30000 && g_modeReads < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(HISI_IR_Stop(), 0);
    EXPECT_TRUE(g_keys.empty());
    std::string text = out.text();
    size_t n = 0;
    for (size_t at = text.find("HI_IR not ctrol"); at != std::string::npos; at = text.find("HI_IR not ctrol", at + 1)) ++n;
    EXPECT_EQ(n, 3u);
}

TEST_F(HisiIrTest, FailingReadsWaitBetweenTries)
{
    writeFile("/dev/Hi_IR", "");  // a regular file: every read gives 0
    box_clock_test(true, 1000);
    StdoutCapture out;
    ASSERT_EQ(HISI_IR_Start(), 0);
    for (int i = 0; i < 30000 && box_now_ms() < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(HISI_IR_Stop(), 0);
    uint64_t u64Elapsed = box_now_ms() - 1000;
    std::string text = out.text();
    size_t n = 0;
    const char kErr[] = "read irkey device error. result=0.";
    for (size_t at = text.find(kErr); at != std::string::npos; at = text.find(kErr, at + 1)) ++n;
    EXPECT_GE(n, 10u);
    EXPECT_EQ(n, u64Elapsed / 100) << "one read per 100 ms of the test clock";
}

}  // namespace
