// Seven-segment frames (one table of texts), the spinner, and the display
// thread's hand-off on the test clock: posts before the start, a post that
// lands while the handler sleeps, and the stop.
#include "box_fixture.h"

#include "app/app_up.h"
#include "modules/lcd.h"
#include "platform/box_clock.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> frame_bytes(const LcdFrame& f)
{
    std::vector<uint8_t> v(sizeof f);
    memcpy(v.data(), &f, sizeof f);
    return v;
}

void expect_frame_shape(const std::vector<uint8_t>& b, uint8_t u8Fill, const std::string& what)
{
    ASSERT_EQ(b.size(), 15u) << what;
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFE})) << what;
    EXPECT_EQ(b[7], 0x08) << what;
    for (int i = 8; i <= 13; ++i) EXPECT_EQ(b[i], u8Fill) << what << " byte " << i;
    EXPECT_EQ(std::accumulate(b.begin(), b.end(), 0u) % 256, 0u) << what;
}

TEST(LcdFrames, TextsGiveTheirDigitCodes)
{
    struct Row {
        const char* text;
        uint8_t fill;
        std::vector<uint8_t> digits;
    };
    const Row rows[] = {
        {"123", 0, {0xF3, 0x49, 0x61}},
        {"1.5", 0x55, {0xF2, 0x25, 0xFF}},
        {".5", 0, {0xFE, 0x25, 0xFF}},
        {"1234", 0, {0xF3, 0x49, 0x61}},
        {"x", 0xFF, {0xFF, 0xFF, 0xFF}},
        {"..", 0, {0xFE, 0xFE, 0xFF}},
        {"IP .", 0, {0x9F, 0x19, 0xFE}},
        {"Id .", 0, {0x9F, 0x43, 0xFE}},
        {" . . .", 0, {0xFE, 0xFE, 0xFE}},
        {"CFN", 0, {0x8D, 0x1D, 0x91}},
        {"888", 0, {0x01, 0x01, 0x01}},
        {"---", 0, {0x7F, 0x7F, 0x7F}},
        {"S05", 0, {0x25, 0x81, 0x25}},
        {"H60", 0, {0x13, 0x05, 0x81}},
        {"123.", 0, {0xF3, 0x49, 0x60}},
        {"", 0, {0xFF, 0xFF, 0xFF}},
        {"\xC3\xA9\x80", 0, {0xFF, 0xFF, 0xFF}},
        {"....... 8.8.8.8.", 0, {0xFE, 0xFE, 0xFE}},
    };
    for (const Row& r : rows) {
        LcdFrame f;
        memset(&f, 0xAA, sizeof f);
        ASSERT_EQ(NumLcd_FUNCTION(r.text, r.fill, &f), 0);
        std::vector<uint8_t> b = frame_bytes(f);
        expect_frame_shape(b, r.fill, r.text);
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 7), r.digits) << r.text;
    }
    LcdFrame f;
    NumLcd_FUNCTION("123", 0, &f);
    EXPECT_EQ(frame_bytes(f), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFE, 0xF3, 0x49, 0x61, 0x08, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x5E}));
}

TEST(LcdFrames, SpinnerRunsRoundAndStartsAgain)
{
    const uint8_t want[10][3] = {{0xFD, 0xFF, 0xFF}, {0xFF, 0xFD, 0xFF}, {0xFF, 0xFF, 0xFD}, {0xFF, 0xFF, 0xFB},
                                 {0xFF, 0xFF, 0xF7}, {0xFF, 0xFF, 0xEF}, {0xFF, 0xEF, 0xFF}, {0xEF, 0xFF, 0xFF},
                                 {0xDF, 0xFF, 0xFF}, {0xBF, 0xFF, 0xFF}};
    std::vector<std::vector<uint8_t>> got;
    for (int i = 0; i < 11; ++i) {
        LcdFrame f;
        ASSERT_EQ(NumLcdCircle(&f), 0);
        std::vector<uint8_t> b = frame_bytes(f);
        expect_frame_shape(b, 0, "spinner");
        got.emplace_back(b.begin() + 4, b.begin() + 7);
    }
    // The spinner goes on where it was: find the frame it began with.
    int start = 0;
    while (start < 10 && got[0] != std::vector<uint8_t>(want[start], want[start] + 3)) ++start;
    ASSERT_LT(start, 10);
    for (int i = 0; i < 11; ++i) {
        const uint8_t* w = want[(start + i) % 10];
        EXPECT_EQ(got[static_cast<size_t>(i)], std::vector<uint8_t>(w, w + 3)) << i;
    }
    EXPECT_EQ(got[10], got[0]);
}

// ---- The display thread on the test clock.
struct Call {
    int event;
    int value;
    int reset;
};
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Call> g_calls;
bool g_posted = false;
uint64_t g_lastMs = 0;

// Call 1: waits for the test's post, sleeps 5 s and writes "home" (1) back
// with the reset flag cleared; call 2: writes home back; call 3: holds the
// thread until the stop has cleared the start flag.
void handler(int* ps32Event, int s32Value, int* ps32Reset)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_calls.push_back({*ps32Event, s32Value, *ps32Reset});
    g_cv.notify_all();
    size_t n = g_calls.size();
    if (n == 1) g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_posted; });
    if (n == 3) {
        g_lastMs = box_now_ms();
        for (int i = 0; i < 30000 && g_bLcdStart != 0; ++i) g_cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    lock.unlock();
    if (n == 1) box_sleep_ms(5000);
    *ps32Event = 1;
    *ps32Reset = 0;
}

class LcdThreadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_bRun = 1;
        g_calls.clear();
        g_posted = false;
        box_clock_test(true, 1000);
    }
    void TearDown() override
    {
        LcdStop();
        LcdAttach(nullptr);
        BoxRootTest::TearDown();
    }
};

TEST_F(LcdThreadTest, APostDuringTheHandlerReachesTheNextCall)
{
    // Before the thread: kept for it.
    EXPECT_EQ(Lcd_Set_value(2, 0), 0);
    int e = -1, v = -1;
    Lcd_Get_value(&e, &v);
    EXPECT_EQ(e, 2);
    EXPECT_EQ(v, 0);
    LcdAttach(handler);
    ASSERT_EQ(LcdStart(), 0);
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_calls.size() == 1; }));
    }
    // A key's post while the handler runs.
    EXPECT_EQ(Lcd_Set_value(7, 42), 0);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_posted = true;
    }
    g_cv.notify_all();
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_calls.size() == 3; }));
    }
    EXPECT_EQ(LcdStop(), 0);
    EXPECT_LE(box_now_ms() - g_lastMs, 20u) << "the thread ends within one period of its stop";
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].event, 2);
    EXPECT_EQ(g_calls[0].reset, 1);
    // The handler's "home" was not written over the post.
    EXPECT_EQ(g_calls[1].event, 7);
    EXPECT_EQ(g_calls[1].value, 42);
    EXPECT_EQ(g_calls[1].reset, 1);
    // Without a post, its write-back holds.
    EXPECT_EQ(g_calls[2].event, 1);
    EXPECT_EQ(g_calls[2].value, 42);
    EXPECT_EQ(g_calls[2].reset, 0);
}

}  // namespace
