// Front-panel keys: the timing rules of both scanners as one table over their
// step functions, then each thread on the test clock against the GPIO input
// model, and the starts refused without a mapping.
#include "box_fixture.h"

#include "app/app_up.h"
#include "modules/gpio.h"
#include "modules/key.h"
#include "platform/box_clock.h"
#include "platform/box_mem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A stretch of time with the key levels (0 pressed) of keys A and B; the
// single-key scanner reads A.
struct Phase {
    uint64_t u64Ms;
    int a;
    int b;
};
using Timed = std::pair<int, uint64_t>;  // event, poll time

struct KeyCase {
    const char* name;
    bool bUpDown;
    std::vector<Phase> phases;
    std::vector<Timed> want;
};

// Polls every 20 ms from 0 through the phases, then 1 s released.
std::vector<Timed> run_steps(const KeyCase& c)
{
    std::vector<Phase> phases = c.phases;
    phases.push_back({1000, 1, 1});
    KeyScanState single{};
    KeyUpDownState pair{};
    std::vector<Timed> got;
    uint64_t t = 0, end = 0;
    for (const Phase& p : phases) {
        for (end += p.u64Ms; t < end; t += 20) {
            if (!c.bUpDown) {
                if (int code = KeyScanStep(&single, t, p.a)) got.emplace_back(code, t);
                continue;
            }
            KeyEvents ev = KeyUpDownStep(&pair, t, p.a, p.b);
            for (int i = 0; i < ev.s32Count; ++i) got.emplace_back(ev.as32Code[i], t);
        }
    }
    return got;
}

TEST(KeySteps, PressesGiveTheirEvents)
{
    // Every row starts with 100 ms released; presses begin at 100.
    const KeyCase cases[] = {
        {"single 500 ms", false, {{100, 1, 1}, {500, 0, 1}}, {{3, 600}}},
        {"single 2 s", false, {{100, 1, 1}, {2000, 0, 1}}, {{2, 2100}}},
        {"single 4 s", false, {{100, 1, 1}, {4000, 0, 1}}, {{1, 3100}, {2, 4100}}},
        {"single exactly 1 s is short", false, {{100, 1, 1}, {1000, 0, 1}}, {{3, 1100}}},
        {"both short, released 50 ms apart", true, {{100, 1, 1}, {200, 0, 0}, {50, 1, 0}}, {{7, 400}}},
        {"short A after its window", true, {{100, 1, 1}, {200, 0, 1}}, {{2, 400}}},
        {"short B after its window", true, {{100, 1, 1}, {200, 1, 0}}, {{5, 400}}},
        {"short A then short B outside the window", true, {{100, 1, 1}, {200, 0, 1}, {200, 1, 1}, {200, 1, 0}},
         {{2, 400}, {5, 800}}},
        {"A held 6 s", true, {{100, 1, 1}, {6000, 0, 1}}, {{3, 5360}, {1, 6100}}},
        {"B held 6 s", true, {{100, 1, 1}, {6000, 1, 0}}, {{6, 5360}, {4, 6100}}},
        {"both held 5.4 s", true, {{100, 1, 1}, {5400, 0, 0}}, {{8, 5360}, {1, 5500}, {4, 5500}}},
        {"long B release", true, {{100, 1, 1}, {2000, 1, 0}}, {{4, 2100}}},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(run_steps(c), c.want) << c.name;
}

// ---- The threads, on the test clock.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Timed> g_events;
int g_lastCode = 0;
std::atomic<int>* g_pStartFlag = nullptr;

// The test's callback: records each event with the clock. `release` lets the
// keys go once the hold came; at `last` it waits until the stop cleared the
// start flag, so that what the thread does after it is one poll at most.
struct Script {
    uint32_t u32Group;
    std::vector<int> pins;
    int release;
    int last;
};
Script g_script;

void on_key(int code)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.emplace_back(code, box_now_ms());
    }
    if (code == g_script.release)
        for (int pin : g_script.pins) box_mem_host_gpio_input(g_script.u32Group, static_cast<unsigned>(pin), 1);
    if (code != g_script.last) return;
    std::unique_lock<std::mutex> lock(g_mutex);
    g_lastCode = code;
    g_cv.notify_all();
    // The stop clears the flag without telling anyone: look every millisecond.
    for (int i = 0; i < 30000 && *g_pStartFlag != 0; ++i) g_cv.wait_for(lock, std::chrono::milliseconds(1));
}

class KeyThreadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_bRun = 1;
        g_events.clear();
        g_lastCode = 0;
        box_clock_test(true, 1000);
    }
    void TearDown() override
    {
        KeydeInit();
        KeyUpDowndeInit();
        BoxRootTest::TearDown();
    }
    // Presses the pins, starts, waits for the last event, stops; the events.
    std::vector<Timed> run(const Script& s, int (*start)(), int (*stop)(), std::atomic<int>& flag)
    {
        // The callback holds the thread at the last event until the stop
        // has cleared the flag.
        g_script = s;
        g_pStartFlag = &flag;
        for (int pin : s.pins) box_mem_host_gpio_input(s.u32Group, static_cast<unsigned>(pin), 0);
        EXPECT_EQ(start(), 0);
        uint64_t u64Last = 0;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            EXPECT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [&] { return g_lastCode == s.last; }));
            if (!g_events.empty()) u64Last = g_events.back().second;
        }
        EXPECT_EQ(stop(), 0);
        EXPECT_LE(box_now_ms() - u64Last, 20u) << "the thread ends within one poll of its stop";
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_events;
    }
};

TEST_F(KeyThreadTest, SingleKeyHoldAndReleaseReachTheCallback)
{
    ASSERT_EQ(KeyInit(), 0);
    ASSERT_EQ(KeyAttach(on_key), 0);
    // Released by the callback at the hold: the next poll sees the release.
    std::vector<Timed> got = run({0x12170000, {3}, 1, 2}, KeyStart, KeyStop, g_bKeyScanStart);
    EXPECT_EQ(got, (std::vector<Timed>{{1, 4000}, {2, 4020}})) << "timed on the test clock alone";
    // Pin 3 made an input and its data bit set.
    EXPECT_EQ(box_mem_host_peek(0x12170400) & 0x08, 0u);
    EXPECT_EQ(box_mem_host_peek(0x121703FC) & 0x08, 0x08u);
}

TEST_F(KeyThreadTest, UpDownHoldOfBothThenTheReleases)
{
    ASSERT_EQ(KeyUpDownInit(), 0);
    ASSERT_EQ(KeyUpDownAttach(on_key), 0);
    std::vector<Timed> got =
        run({0x121A0000, {2, 0}, KEY_BOTH_HELD, KEY_B_RELEASE_LONG}, KeyUpDownStart, KeyUpDownStop, g_bKeyUpDownStart);
    EXPECT_EQ(got, (std::vector<Timed>{{8, 6260}, {1, 6280}, {4, 6280}}));
}

TEST_F(KeyThreadTest, StartsAreRefusedWithoutAMapping)
{
    box_mem_host_fail_map(true);
    StdoutCapture out;
    EXPECT_EQ(KeyInit(), 0);
    EXPECT_EQ(KeyUpDownInit(), 0);
    EXPECT_EQ(KeyStart(), -1);
    EXPECT_EQ(KeyUpDownStart(), -1);
    EXPECT_EQ(g_bKeyScanStart, 0);
    EXPECT_EQ(g_bKeyUpDownStart, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(box_now_ms(), 1000u) << "no thread sleeps on the test clock";
    std::string text = out.text();
    EXPECT_NE(text.find("GPIO_INIT err!"), std::string::npos);
    EXPECT_NE(text.find("KeyUpDown GPIO_INIT err!"), std::string::npos);
}

TEST_F(KeyThreadTest, GpioRefusesBadPinsAndMissingMappings)
{
    EXPECT_EQ(GPIO_GET(nullptr, 3), 0);
    EXPECT_EQ(GPIO_OUTPUT(nullptr, 3), -1);
    EXPECT_EQ(GPIO_SET(nullptr, 3, 1), nullptr);
    EXPECT_EQ(GPIO_DEINIT(nullptr), -1);
    BoxMemMap* map = GPIO_INIT(0x12170000);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(GPIO_GET(map, 3), 1) << "the released key";
    for (int pin : {-1, 8, 32, 1 << 30}) {
        EXPECT_EQ(GPIO_OUTPUT(map, pin), -1) << pin;
        EXPECT_EQ(GPIO_INPUT(map, pin), -1) << pin;
        EXPECT_EQ(GPIO_SET(map, pin, 1), nullptr) << pin;
        EXPECT_EQ(GPIO_GET(map, pin), 0) << pin;
    }
    EXPECT_TRUE(box_mem_host_log().empty());
    EXPECT_EQ(GPIO_SET(map, 7, 1), map);
    EXPECT_EQ(GPIO_SET(map, 7, 2), map) << "anything but 1 clears";
    // Pin 3, the released key's input, is written back as read.
    ASSERT_EQ(box_mem_host_log().size(), 2u);
    EXPECT_EQ(box_mem_host_log()[0].u32Value, 0x88u);
    EXPECT_EQ(box_mem_host_log()[1].u32Value, 0x08u);
    EXPECT_EQ(GPIO_DEINIT(map), 0);
}

}  // namespace
