// USB keyboard and mouse reports: event scripts to the records the encoder
// gets, the key table, the keyboard LEDs on the console model, and the older
// detect path over FIFOs and a scripted handler list. Test thread only.
#include "box_fixture.h"
#include "input_events.h"

#include "modules/kvm_server.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Event type numbers of the Linux input protocol. The trailing underscore keeps them clear of the
// macros of the same name in linux/input.h.
constexpr uint16_t EV_KEY_ = 1, EV_REL_ = 2, EV_ABS_ = 3;

// One input event for slot `dev`; the scripts use 0 for the keyboard and 1 for the mouse. For keys
// `value` is 1 on press, 2 on auto-repeat and 0 on release; for motion it is the signed distance.
struct Ev {
    int dev;
    uint16_t type, code;
    int32_t value;
};

// Every record the script produces, as "report-hex kind seq".
std::vector<std::string> run(const std::vector<Ev>& script)
{
    std::vector<std::string> out;
    for (const Ev& e : script) {
        const std::string ev = input_event(e.type, e.code, e.value);
        uint8_t buf[2048];
        // Set anew for each event, because the call overwrites it with the length of the record it
        // produced.
        uint32_t len = 16;
        EXPECT_EQ(Kvm_Process_UsbData(e.dev, reinterpret_cast<const uint8_t*>(ev.data()), buf, &len), 0);
        // Zero means the event gave no record. Such events leave no entry, so a row that expects
        // an empty list checks that the whole script stayed silent.
        if (len == 0) continue;
        EXPECT_EQ(len, 10u);
        char text[32];
        // Bytes 0 to 7 are the report, byte 8 the kind letter and byte 9 that kind's counter: the
        // first press of code 30 reads "0000040000000000 K 0".
        snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x %c %u", buf[0], buf[1], buf[2], buf[3], buf[4],
                 buf[5], buf[6], buf[7], buf[8], buf[9]);
        out.push_back(text);
    }
    return out;
}

class KvmTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        KVM_Reset();
    }
    void TearDown() override
    {
        // The detect thread fills the same slots that the reset clears, so it is stopped first.
        // This also runs after tests that never started it or have already stopped it.
        KVM_DetectStop();
        KVM_Reset();
        BoxRootTest::TearDown();
    }
};

std::vector<Ev> keys(const std::vector<uint16_t>& codes, int32_t value)
{
    std::vector<Ev> v;
    for (uint16_t c : codes) v.push_back({0, EV_KEY_, c, value});
    return v;
}

// Joins two scripts in order, so presses can be followed by releases: keys({30, 48}, 1) +
// keys({30}, 0) is press 30, press 48, release 30.
std::vector<Ev> operator+(std::vector<Ev> a, const std::vector<Ev>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(KvmTest, EventScriptsToRecords)
{
    // 257 records of each kind: the counters wrap after 255.
    std::vector<Ev> presses, clicks, motions;
    std::vector<std::string> pressRecords, clickRecords, motionRecords;
    for (int i = 0; i < 257; ++i) {
        // Record 255 carries 255 and record 256 carries 0 again, so 257 records are the fewest
        // that show the wrap.
        const std::string seq = std::to_string(i % 256);
        presses.push_back({0, EV_KEY_, 30, i == 0 ? 1 : 2});  // then auto-repeat
        pressRecords.push_back("0000040000000000 K " + seq);
        // Even rounds press and odd rounds release, so each event changes the button byte between
        // 01 and 00.
        clicks.push_back({1, EV_KEY_, 0x110, 1 - i % 2});
        clickRecords.push_back((i % 2 ? "0000000000000000 B " : "0100000000000000 B ") + seq);
        motions.push_back({1, EV_REL_, 1, 1});
        motionRecords.push_back("0000010000000000 M " + seq);
    }

    struct Row {
        const char* name;
        std::vector<Ev> script;
        std::vector<std::string> records;
    };
    // In a key report byte 0 holds the modifier bits and bytes 2 to 7 the held usages; a release
    // empties its slot without moving the others, hence 00 05 once A is gone. In a mouse report
    // byte 0 holds the buttons, then come X, Y and wheel as signed bytes: -3 is fd, 200 is held at
    // 7f (127) and -300 at 81 (-127). A motion record repeats the held buttons, as 02 01 shows.
    const std::vector<Row> rows = {
        {"A then B", keys({30, 48}, 1), {"0000040000000000 K 0", "0000040500000000 K 1"}},
        {"releasing A", keys({30, 48}, 1) + keys({30}, 0),
         {"0000040000000000 K 0", "0000040500000000 K 1", "0000000500000000 K 2"}},
        {"a 7th key", keys({30, 48, 46, 32, 18, 33, 34}, 1),
         {"0000040000000000 K 0", "0000040500000000 K 1", "0000040506000000 K 2", "0000040506070000 K 3",
          "0000040506070800 K 4", "0000040506070809 K 5"}},
        {"auto-repeat", keys({30}, 1) + keys({30}, 2), {"0000040000000000 K 0", "0000040000000000 K 1"}},
        {"release of a key not held", keys({30}, 0), {}},
        {"modifiers", keys({42, 100}, 1) + keys({42}, 0),
         {"0200000000000000 K 0", "4200000000000000 K 1", "4000000000000000 K 2"}},
        {"X -3", {{1, EV_REL_, 0, -3}}, {"00fd000000000000 M 0"}},
        {"Y and wheel", {{1, EV_REL_, 1, 5}, {1, EV_REL_, 8, -1}}, {"0000050000000000 M 0", "000000ff00000000 M 1"}},
        {"other motion", {{1, EV_REL_, 6, 3}}, {}},
        {"buttons", {{1, EV_KEY_, 0x110, 1}, {1, EV_KEY_, 0x112, 1}, {1, EV_KEY_, 0x110, 0}},
         {"0100000000000000 B 0", "0500000000000000 B 1", "0400000000000000 B 2"}},
        {"counters per kind", {{0, EV_KEY_, 30, 1}, {1, EV_KEY_, 0x111, 1}, {1, EV_REL_, 0, 1}},
         {"0000040000000000 K 0", "0200000000000000 B 0", "0201000000000000 M 0"}},
        {"key counter wraps", presses, pressRecords},
        {"button counter wraps", clicks, clickRecords},
        {"motion counter wraps", motions, motionRecords},
        {"absolute and others", {{1, EV_ABS_, 0, 100}, {1, 18, 0, 1}, {1, 20, 0, 1}, {1, 21, 0, 1}, {1, 4, 4, 1}}, {}},
        // Mended: codes that are neither keys 0..127 nor the three buttons,
        // keys without a usage, motion beyond a signed byte.
        {"code 256", {{0, EV_KEY_, 256, 1}}, {}},
        {"code 86 has no usage", keys({86, 30}, 1), {"0000040000000000 K 0"}},
        {"code 0x210", {{1, EV_KEY_, 0x210, 1}}, {}},
        {"X 200", {{1, EV_REL_, 0, 200}}, {"007f000000000000 M 0"}},
        {"X -300", {{1, EV_REL_, 0, -300}}, {"0081000000000000 M 0"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Held keys, buttons and counters outlive a script; without the reset the second row would
        // not start at "K 0".
        KVM_Reset();
        EXPECT_EQ(run(r.script), r.records);
    }
    // A motion record leaves no movement behind in the report.
    KVM_Reset();
    run({{1, EV_REL_, 0, -3}});
    // The OR is zero only if the X, Y and wheel bytes are all zero.
    EXPECT_EQ(g_usb_dev[1].au8Report[1] | g_usb_dev[1].au8Report[2] | g_usb_dev[1].au8Report[3], 0);
    // A 7th key leaves the six slots as they were.
    KVM_Reset();
    run(keys({30, 48, 46, 32, 18, 33, 34}, 1));
    EXPECT_EQ(std::vector<uint8_t>(g_usb_dev[0].au8Report + 2, g_usb_dev[0].au8Report + 8),
              (std::vector<uint8_t>{0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
}

TEST_F(KvmTest, SlotsOutsideTheEightAreRefused)
{
    const std::string ev = input_event(EV_KEY_, 30, 1);
    uint8_t buf[2048];
    // The nearest indexes on either side of the valid 0 to 7.
    for (int idx : {-1, 8}) {
        uint32_t len = 16;
        EXPECT_EQ(Kvm_Process_UsbData(idx, reinterpret_cast<const uint8_t*>(ev.data()), buf, &len), -1);
        // The length is cleared on refusal too, so a caller that looks only at it finds no record.
        EXPECT_EQ(len, 0u);
    }
}

TEST_F(KvmTest, KeyTableSpots)
{
    // Pairs of Linux key code and HID keyboard usage, all of class 0. F11 (87) is listed singly
    // because its code does not follow on from F10 (68), though its usage does.
    std::vector<std::pair<int, int>> usage = {{30, 0x04}, {2, 0x1E},  {28, 0x28}, {57, 0x2C}, {58, 0x39},
                                              {69, 0x53}, {87, 0x44}, {103, 0x52}, {127, 0x65}};
    for (int d = 0; d < 10; ++d) usage.push_back({2 + d, 0x1E + d});   // 1..9, 0
    for (int f = 0; f < 10; ++f) usage.push_back({59 + f, 0x3A + f});  // F1..F10
    for (auto [code, value] : usage) {
        SCOPED_TRACE(code);
        EXPECT_EQ(KHIDmap[code].u8Code, code);
        EXPECT_EQ(KHIDmap[code].u8Class, 0);
        EXPECT_EQ(KHIDmap[code].u8Value, value);
    }
    // For class 1 the value is a bit of the report's modifier byte, not a usage: 42 gives 0x02 and
    // 100 gives 0x40, together the 42 seen in the "modifiers" row.
    const std::vector<std::pair<int, int>> modifiers = {{29, 0x01}, {42, 0x02}, {56, 0x04},  {125, 0x08},
                                                        {97, 0x10}, {54, 0x20}, {100, 0x40}, {126, 0x80}};
    for (auto [code, bit] : modifiers) {
        SCOPED_TRACE(code);
        EXPECT_EQ(KHIDmap[code].u8Class, 1);
        EXPECT_EQ(KHIDmap[code].u8Value, bit);
    }
    // 0xFF marks a code without a usage; pressing one, such as 86 in the script table, gives no
    // record.
    for (int code : {0, 84, 85, 86, 89, 90, 91, 92, 93, 94, 95, 101, 112, 118, 120, 121, 122, 123, 124})
        EXPECT_EQ(KHIDmap[code].u8Value, 0xFF) << code;
    // The table is indexed by key code, so a row inserted or dropped in the middle would shift all
    // later ones and show here.
    for (int code = 0; code < KVM_KEY_ROWS; ++code) EXPECT_EQ(KHIDmap[code].u8Code, code);
}

TEST_F(KvmTest, LedBytesToTheConsole)
{
    // The two sides order the lamps differently: HID has Num 1, Caps 2, Scroll 4, the console has
    // Scroll 1, Num 2, Caps 4. So 0x01 becomes 2 and 0x04 becomes 1.
    const std::vector<std::pair<uint8_t, unsigned long>> rows = {{0x01, 2}, {0x02, 4}, {0x04, 1}, {0x07, 7}, {0, 0}};
    for (auto [hid, console] : rows) {
        box_kbd_host_reset();
        EXPECT_EQ(Kvm_SetKeyBoard_Led(hid), 0);
        EXPECT_EQ(box_kbd_host_state().leds, std::vector<unsigned long>{console}) << int(hid);
        EXPECT_EQ(box_kbd_host_state().s32OpenNow, 0);
    }
    // Either of the two failures alone must give -1, and the console must not stay open after
    // them.
    box_kbd_host_fail(true, false);
    EXPECT_EQ(KVM_KeyBoardLed(1), -1);
    box_kbd_host_fail(false, true);
    EXPECT_EQ(KVM_KeyBoardLed(1), -1);
    EXPECT_EQ(box_kbd_host_state().s32OpenNow, 0);
}

TEST_F(KvmTest, ReleasingCapsLockShowsTheEncodersStateOnlyOnceItIsKnown)
{
    run(keys({58}, 1) + keys({58}, 0));
    // No LED byte has arrived since the reset, so the release of Caps Lock (58) writes nothing.
    EXPECT_TRUE(box_kbd_host_state().leds.empty());
    Kvm_SetKeyBoard_Led(0x02);
    run(keys({58}, 1));
    // This single 4 comes from the LED byte itself; the press adds nothing, and only the release
    // below writes the state a second time.
    EXPECT_EQ(box_kbd_host_state().leds, std::vector<unsigned long>{4});
    run(keys({58}, 0));
    EXPECT_EQ(box_kbd_host_state().leds, (std::vector<unsigned long>{4, 4}));
    // 0xFF is a state like any other.
    Kvm_SetKeyBoard_Led(0xFF);
    run(keys({69}, 1) + keys({69}, 0));
    EXPECT_EQ(box_kbd_host_state().leds.back(), 7u);
}

TEST_F(KvmTest, DetectFindsAKeyboardAndAMouseByTheirHandlers)
{
    // The FIFOs take the place of the event nodes and must exist before KVM_Init opens them.
    // Number 1 belongs to the "Sound" entry, which must fill neither slot.
    EventFifo other(1), kbd(3), mouse(5);
    ASSERT_TRUE(other.ok() && kbd.ok() && mouse.ok());
    box_cmd_script("cat /proc/bus/input/devices", 0,
                   "N: Name=\"Power Button\"\nH: Handlers=kbd event13 \n\n"
                   "N: Name=\"HID 046d:c31c\"\nH: Handlers=sysrq kbd leds event3 \n\n"
                   "N: Name=\"HID 046d:c077\"\nH: Handlers=mouse0 event5 \n\n"
                   "N: Name=\"Sound\"\nH: Handlers=event1 \n");
    Kvm_SetKeyBoard_Led(0x02);
    // Clears the value just written by the call above, so that the 4 expected later can only come
    // from KVM_Init.
    box_kbd_host_reset();
    EXPECT_EQ(KVM_Init(), 0);
    EXPECT_EQ(g_usb_dev[0].s32Event, 3);
    EXPECT_GE(g_usb_dev[0].s32Fd, 0);
    EXPECT_EQ(g_usb_dev[1].s32Event, 5);
    EXPECT_GE(g_usb_dev[1].s32Fd, 0);
    EXPECT_EQ(box_kbd_host_state().leds, std::vector<unsigned long>{4});  // the new keyboard shows the encoder's state
    const auto cmds = box_cmd_log();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "cat /proc/bus/input/devices"), cmds.end());

    // The match ignores case and points into the searched text, so the result keeps that text's
    // capitals.
    EXPECT_STREQ(strstri("USB Optical MOUSE", "mouse"), "MOUSE");
    EXPECT_EQ(strstri("Keyboar", "keyboard"), nullptr);
}

TEST_F(KvmTest, TheDetectThreadStartsAndStops)
{
    EventFifo kbd(0);
    box_cmd_script("cat /proc/bus/input/devices", 0, "H: Handlers=kbd event0\n");
    EXPECT_EQ(KVM_DetectStart(), 0);
    // The thread opens the keyboard in its own time: look every 10 ms, for about 2 s at most,
    // until slot 0 has a descriptor.
    for (int i = 0; i < 200 && g_usb_dev[0].s32Fd < 0; ++i) usleep(10000);
    EXPECT_EQ(KVM_DetectStop(), 0);
    EXPECT_EQ(g_usb_dev[0].s32Event, 0);
}

}  // namespace
