// The core's control-protocol callbacks that act beyond the configuration:
// the network change, firmware chunks, the display's EDID, show-me, reboot
// and factory reset. Everything they do to the machine shows only in the box
// root's commands.log, the register and watchdog models, the media stand-in,
// the board link's pseudo-terminal and the placeholders' log.
#include "main_protocol_fixture.h"
#include "support/board_link.h"
#include "support/lcd_frames.h"
#include "net_checks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_panel.h"
#include "modules/Dhcpclient.h"
#include "hdmichip/av_edid.h"
#include "modules/image.h"
#include "modules/lcd.h"
#include "modules/led.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/box_mem.h"
#include "platform/media_standin.h"

namespace {

// Builds a request as a controller would send it. The struct is zeroed first so unused bytes hold
// no stack contents. The MAC text is no address at all, which lets a later read-back show that the
// request's MAC is not taken over.
ProtocolNetParams net(int bStatic, const char* ip, const char* mask, const char* gw)
{
    ProtocolNetParams p;
    memset(&p, 0, sizeof p);
    p.static_ = static_cast<uint8_t>(bStatic);
    snprintf(p.devaddr, sizeof p.devaddr, "%s", ip);
    snprintf(p.devnetmask, sizeof p.devnetmask, "%s", mask);
    snprintf(p.devgateway, sizeof p.devgateway, "%s", gw);
    snprintf(p.devmac, sizeof p.devmac, "ignored");
    return p;
}

// The order is UART, IR, KVM. The fixture sets all three to 1 before each test, so {1, 1, 1} means
// that no tunnel was dropped and {0, 0, 0} that all were.
std::vector<uint32_t> valid_flags()
{
    return {g_stUartTcpClient.bValid, g_stIrTcpClient.bValid, g_stKvmTcpClient.bValid};
}

// The logic-reset pulse on GPIO pin 7 of the group at 0x121A0000, as written.
// The two key pins of the group read high (released) and are written back
// as read.
const std::vector<std::pair<uint32_t, uint32_t>> kResetPulse = {
    {0x121A0400, 0x80}, {0x121A03FC, 0x05}, {0x121A03FC, 0x85}, {0x121A0400, 0x00}};

// Reduces the logged register writes to address and value pairs in the order they were made, so
// that one comparison with kResetPulse checks the sequence as well as the values.
std::vector<std::pair<uint32_t, uint32_t>> mem_writes()
{
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const BoxMemWrite& w : box_mem_host_log()) v.emplace_back(w.u32Addr, w.u32Value);
    return v;
}

class MainProtocolNet : public MainProtocolTest {
protected:
    void SetUp() override
    {
        // Both variables could be inherited from the calling shell, so they are removed before the
        // base SetUp runs any core code.
        unsetenv("BOX_NET_REAL");
        unsetenv("BOX_IFACE");
        MainProtocolTest::SetUp();
        MainNetServer& n = g_stMainServerAttr.stNetServer;
        // The DHCP choice and the host address live twice, in the running server block and in the
        // saved configuration. Both copies must agree here, because the tests compare each of them
        // afterwards.
        n.stDhcpAttr.enDHCP = 0;
        g_stConfigAttr.stNetAttr.enDHCP = 0;
        snprintf(n.stConifg.azHostIP, sizeof n.stConifg.azHostIP, "10.0.0.5");
        snprintf(g_stConfigAttr.stNetAttr.azIP, sizeof g_stConfigAttr.stNetAttr.azIP, "10.0.0.5");
        {
            StdoutCapture quiet;
            ASSERT_EQ(MAIN_Dhcpclient_Start(&n.stDhcpAttr), 0);
        }
        // Called for its side effect: it writes out any save that is still pending, so a later
        // saveArmed() reports only what the test itself caused. The command log is emptied for the
        // same reason.
        saveArmed();
        box_cmd_clear();
    }
    void TearDown() override
    {
        // The client is stopped while the server block is still set up, before the base class
        // tears down the configuration. FailingSwitchChangesNothing has stopped it already, so
        // this can be the second stop.
        MAIN_Dhcpclient_Stop(&g_stMainServerAttr.stNetServer.stDhcpAttr);
        MainProtocolTest::TearDown();
    }
    // Tells three states apart: -1 when there is no client handle, 0 for a client that is present
    // but disabled, 1 for an enabled one.
    static int dhcpEnabled()
    {
        const MainDhcpAttr& d = g_stMainServerAttr.stNetServer.stDhcpAttr;
        return d.hDhcp ? d.hDhcp->enabled.load() : -1;
    }
    // Nothing happened, and the settings stayed.
    void expectUntouched()
    {
        // The log is not cleared between calls, so in a loop an empty log also vouches for the
        // earlier rounds. The saveArmed() at the end would write a pending save, so it must stay
        // the last check.
        EXPECT_TRUE(box_cmd_log().empty());
        EXPECT_EQ(valid_flags(), (std::vector<uint32_t>{1, 1, 1}));
        EXPECT_STREQ(g_stConfigAttr.stNetAttr.azIP, "10.0.0.5");
        EXPECT_STREQ(g_stMainServerAttr.stNetServer.stConifg.azHostIP, "10.0.0.5");
        EXPECT_EQ(g_stConfigAttr.stNetAttr.enDHCP, 0u);
        EXPECT_FALSE(saveArmed());
    }
};

}  // namespace

TEST_F(MainProtocolNet, InvalidStaticTripleChangesNothing)
{
    const std::vector<std::vector<const char*>> bad = {
        {"192.168.1.10", "255.255.255.0", "192.168.2.1"},  // gateway elsewhere
        {"192.168.1.0", "255.255.255.0", "192.168.1.1"},   // first address
        {"192.168.1.255", "255.255.255.0", "192.168.1.1"}, // last address
        {"127.0.0.5", "255.0.0.0", "127.0.0.1"},
        {"192.168.1.10", "255.0.255.0", "192.168.1.1"},
        {"192.168.1.10", "255.255.255.0", "not an address"},
        {"", "", ""},
    };
    StdoutCapture quiet;
    for (const auto& b : bad) {
        ProtocolNetParams p = net(1, b[0], b[1], b[2]);
        // No state is restored between rows. Each row relies on the one before having changed
        // nothing, so a single row that slips through also fails the rows after it.
        EXPECT_EQ(t.onsetNet(user, &p), -1) << b[0] << " " << b[1] << " " << b[2];
        expectUntouched();
        EXPECT_EQ(dhcpEnabled(), 0);
    }
}

TEST_F(MainProtocolNet, FailingSwitchChangesNothing)
{
    // A client that is not running cannot be switched.
    MAIN_Dhcpclient_Stop(&g_stMainServerAttr.stNetServer.stDhcpAttr);
    StdoutCapture out;
    // The triple is valid on purpose: the address check passes and the failure can only come from
    // the switch.
    ProtocolNetParams p = net(1, "192.168.1.10", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(t.onsetNet(user, &p), -1);
    // The log prints the result -1 as an unsigned 32-bit hex number, hence 0xffffffff.
    EXPECT_NE(out.text().find("MAIN_Dhcpclient_Switch failed with 0xffffffff!"), std::string::npos);
    expectUntouched();
    // The DHCP direction depends on the same client and has to report the failure too.
    p = net(0, "", "", "");
    EXPECT_EQ(t.onsetNet(user, &p), -1);
}

TEST_F(MainProtocolNet, NewStaticAddressDropsTheTunnelsTheSameKeepsThem)
{
    StdoutCapture quiet;
    ProtocolNetParams p = net(1, "192.168.1.10", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(t.onsetNet(user, &p), 0);
    EXPECT_EQ(dhcpEnabled(), 0);
    EXPECT_EQ(net_cmd_log(), net_apply_lines("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.1"));
    EXPECT_EQ(valid_flags(), (std::vector<uint32_t>{0, 0, 0}));
    // A reference, not a copy, so the check of the second mask further down reads the live
    // configuration.
    const NetAttr& a = g_stConfigAttr.stNetAttr;
    EXPECT_STREQ(a.azIP, "192.168.1.10");
    EXPECT_STREQ(a.azSubmask, "255.255.255.0");
    EXPECT_STREQ(a.azGateway, "192.168.1.1");
    EXPECT_EQ(a.enDHCP, 0u);
    EXPECT_STREQ(g_stMainServerAttr.stNetServer.stConifg.azHostIP, "192.168.1.10");
    // This call also performs the timed write. It has to come before app.ini is read, since the
    // callback itself only arms the save.
    EXPECT_TRUE(saveArmed());
    EXPECT_NE(readFile("/etc/app.ini").find("192.168.1.10"), std::string::npos);

    // The first change cleared the flags. They are set again so that another drop would be
    // visible.
    for (Soip2ClientCtx* c : {&g_stUartTcpClient, &g_stIrTcpClient, &g_stKvmTcpClient}) c->bValid = 1;
    // Only the mask differs now. The tunnels are dropped for a new host address, not for each
    // accepted request, so the flags must survive while the mask is still stored.
    p = net(1, "192.168.1.10", "255.255.0.0", "192.168.1.1");
    EXPECT_EQ(t.onsetNet(user, &p), 0);
    EXPECT_EQ(valid_flags(), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_STREQ(a.azSubmask, "255.255.0.0");

    ProtocolNetParams got;
    memset(&got, 0, sizeof got);
    EXPECT_EQ(t.ongetNet(user, &got), 0);
    EXPECT_EQ(got.static_, 1);
    EXPECT_STREQ(got.devaddr, "192.168.1.10");
    EXPECT_STREQ(got.devnetmask, "255.255.0.0");
    // This is the MAC the fixture put in the device info, not the text sent in the request.
    EXPECT_STREQ(got.devmac, "00:11:22:33:44:55");
}

TEST_F(MainProtocolNet, StaticToDhcpAppliesTheLinkLocalDefaultFirst)
{
    StdoutCapture quiet;
    // None of these texts would pass the static check. The request still succeeds, because with
    // static_ at 0 the addresses are not looked at.
    ProtocolNetParams p = net(0, "ignored", "ignored", "ignored");
    EXPECT_EQ(t.onsetNet(user, &p), 0);
    EXPECT_EQ(net_cmd_log(), net_apply_lines("169.254.86.68", "255.255.0.0", "169.254.0.0", "169.254.100.1"));
    EXPECT_EQ(dhcpEnabled(), 1);
    EXPECT_EQ(g_stConfigAttr.stNetAttr.enDHCP, 1u);
    EXPECT_STREQ(g_stConfigAttr.stNetAttr.azIP, "169.254.86.68");
    EXPECT_TRUE(saveArmed());
    // Already on DHCP: only the switch.
    box_cmd_clear();
    EXPECT_EQ(t.onsetNet(user, &p), 0);
    EXPECT_TRUE(box_cmd_log().empty());
    EXPECT_EQ(dhcpEnabled(), 1);
    ProtocolNetParams got;
    memset(&got, 0, sizeof got);
    EXPECT_EQ(t.ongetNet(user, &got), 0);
    EXPECT_EQ(got.static_, 0);
}

// The image module's test hook: a copy of each packet, answered as scripted.
struct ImagePackets {
    // Keeps the packet header together with its own copy of the payload, so the checks can run
    // after the handler's buffer is gone.
    struct Kept {
        UpdatePacket_S stPacket;  // pu8Data is not kept: the bytes are in `data`
        std::vector<uint8_t> data;
        int s32Kind;
    };
    std::vector<Kept> kept;
    // Read through the captured object at each packet, so a test can change the answer between two
    // chunks.
    int s32Result = 0;
    ImagePackets()
    {
        // The hook captures this object's address. The object therefore has to stay where it is
        // until the destructor has removed the hook.
        Image_SetRecvHook([this](const UpdatePacket_S* p, int s32Kind, int* ps32Ret) {
            // The payload is copied inside the hook, while the pointer is known to be valid. The
            // pointer in the kept header is then nulled so that no check can follow it later.
            Kept k{*p, std::vector<uint8_t>(p->pu8Data, p->pu8Data + p->u32Length), s32Kind};
            k.stPacket.pu8Data = nullptr;
            kept.push_back(k);
            *ps32Ret = s32Result;
            return true;
        });
    }
    // Without this the image module would keep calling into a destroyed object in the tests that
    // follow.
    ~ImagePackets() { Image_SetRecvHook(nullptr); }
};

TEST_F(MainProtocolTest, FirmwareChunksReachTheImageModule)
{
    ImagePackets image;
    const unsigned char first[3] = {1, 2, 3}, middle[1] = {0x44}, last[2] = {0xFE, 0xFF};
    StdoutCapture out;
    // Chunk numbers start at 1, while the packet index starts at 0.
    ProtocolUpdateChunk c{1, 3, first};
    EXPECT_EQ(t.onupdateFirmware(user, &c), 0);
    c = {2, 1, middle};
    EXPECT_EQ(t.onupdateFirmware(user, &c), 0);
    EXPECT_TRUE(mem_writes().empty()) << "no logic reset before the last chunk";
    c = {0x8000, 2, last};
    EXPECT_EQ(t.onupdateFirmware(user, &c), 0);
    EXPECT_EQ(mem_writes(), kResetPulse);
    ASSERT_EQ(image.kept.size(), 3u);
    // Expected mapping from chunk number to packet: 1 gives index 0 with flag 0x00, 2 gives index
    // 1 with flag 0x20, and the last chunk 0x8000 gives index 0x7FFF with flag 0x80.
    const uint8_t flags[3] = {0x00, 0x20, 0x80};
    const uint16_t idx[3] = {0, 1, 0x7FFF};
    const std::vector<uint8_t> data[3] = {{1, 2, 3}, {0x44}, {0xFE, 0xFF}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(image.kept[i].stPacket.u16Magic, 0xEFFE);
        EXPECT_EQ(image.kept[i].stPacket.u8Flag, flags[i]);
        EXPECT_EQ(image.kept[i].stPacket.u16Index, idx[i]);
        EXPECT_EQ(image.kept[i].stPacket.u32Length, data[i].size());
        EXPECT_EQ(image.kept[i].data, data[i]);
        EXPECT_EQ(image.kept[i].s32Kind, 0);
    }

    // Lengths the handler's buffer cannot hold never reach the image module.
    image.kept.clear();
    // Forgets the pulse of the successful update, otherwise the empty-log check at the end of the
    // test could not hold.
    box_mem_host_reset();
    // One byte longer than the limit, so the request that is one too long still points at that
    // many real bytes.
    static const unsigned char big[PROTOCOL_CHUNK_MAX + 1] = {0};
    // The length is signed, so negative values need refusing as well as large ones; INT32_MIN is
    // the extreme case.
    for (int len : {-1, PROTOCOL_CHUNK_MAX + 1, INT32_MIN}) {
        c = {2, len, big};
        EXPECT_EQ(t.onupdateFirmware(user, &c), -1) << len;
    }
    c = {2, 5, nullptr};
    EXPECT_EQ(t.onupdateFirmware(user, &c), -1);
    EXPECT_TRUE(image.kept.empty());
    // The limit itself is allowed: exactly PROTOCOL_CHUNK_MAX bytes pass, one more was refused
    // above.
    c = {3, PROTOCOL_CHUNK_MAX, big};
    EXPECT_EQ(t.onupdateFirmware(user, &c), 0);
    // A refused last chunk: failure, and no logic reset.
    image.s32Result = -1;
    c = {0x8000, 2, last};
    EXPECT_EQ(t.onupdateFirmware(user, &c), -1);
    EXPECT_NE(out.text().find("ImageRecv failed with 0xffffffff!"), std::string::npos);
    EXPECT_TRUE(mem_writes().empty());
}

TEST_F(MainProtocolTest, RebootPulsesTheLogicResetThenTheWatchdog)
{
    // Puts the test clock at 1000 ms, so the time of the reset can be checked exactly: 1000 plus
    // the 500 ms pulse is 1500.
    box_clock_test(true, 1000);
    // The watchdog has to be running before the request, because the reboot takes a different
    // route without it.
    ASSERT_EQ(WdtStart(), 0);
    EXPECT_EQ(t.onReboot(user), 0);
    EXPECT_EQ(mem_writes(), kResetPulse);
    BoxWdtState w = box_wdt_host_state();
    EXPECT_EQ(w.s32Resets, 1);
    EXPECT_EQ(w.u64ResetMs, 1500u) << "the reset comes after the half-second pulse";
    EXPECT_EQ(w.s32Timeout, 1);
    // The first reboot leaves the watchdog closed. That is what sends the second request down the
    // system command route below.
    EXPECT_EQ(w.bOpen, 0);
    EXPECT_TRUE(box_cmd_log().empty());
    // Without the watchdog the box asks the system to reboot.
    EXPECT_EQ(t.onReboot(user), 0);
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"reboot -d 1 &"});
    EXPECT_EQ(box_wdt_host_state().s32Resets, 1);
}

TEST_F(MainProtocolTest, FactoryResetWritesTheDefaultsAndReboots)
{
    snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "Changed alias");
    // Update arms the save and saveArmed() carries it out, so the changed alias is really on disk
    // before the reset. Its later absence then proves a rewrite.
    ASSERT_EQ(MAIN_CONFIG_Update(), 0);
    ASSERT_TRUE(saveArmed());
    ASSERT_NE(readFile("/etc/app.ini").find("Changed alias"), std::string::npos);
    // The two files differ in content, so reading the custom one afterwards shows whether the
    // default was copied over it.
    writeFile("/mnt/mtd/Video-over-IP-Default.jpg", "default picture");
    writeFile("/mnt/mtd/Video-over-IP.jpg", "custom picture");
    ASSERT_EQ(WdtStart(), 0);
    // The pseudo-terminal must be there before the reset, since the display frames are sent during
    // the callback and collected from it afterwards.
    BoardLink board;
    ASSERT_TRUE(board.ok());
    StdoutCapture quiet;
    EXPECT_EQ(t.onFactory(user), 0);
    EXPECT_EQ(Led_Get_value(), 3);
    EXPECT_EQ(board.frames(), (std::vector<std::string>{lcd_shown("888"), lcd_shown(" . . .")}));
    EXPECT_EQ(g_bReset, 1);
    // With the watchdog running, the reset ends in the same watchdog reboot as onReboot.
    EXPECT_EQ(box_wdt_host_state().s32Resets, 1);
    std::string ini = readFile("/etc/app.ini");
    EXPECT_EQ(ini.find("Changed alias"), std::string::npos);
    EXPECT_NE(ini.find("[manualattr]"), std::string::npos);
    EXPECT_EQ(readFile("/mnt/mtd/Video-over-IP.jpg"), "default picture");
    // A save armed before is not written over the defaults.
    ASSERT_EQ(MAIN_CONFIG_Update(), 0);
    MAIN_CONFIG_Flush();
    EXPECT_EQ(readFile("/etc/app.ini").find("Changed alias"), std::string::npos);
}

TEST_F(MainProtocolTest, ShowMeBlinksAndPostsTheDisplayEvent)
{
    // Cleared so that the final check proves the callback raised it.
    g_button_press_flag = 0;
    StdoutCapture quiet;
    EXPECT_EQ(t.onshowMe(user), 0);
    EXPECT_EQ(Led_Get_value(), 75);
    // Start values that differ from the expected 9 and 0, so both must have been written by the
    // call.
    int s32Event = -1, s32Value = -1;
    Lcd_Get_value(&s32Event, &s32Value);
    EXPECT_EQ(s32Event, 9);
    EXPECT_EQ(s32Value, 0);
    EXPECT_TRUE(placeholder_call_lines().empty());
    EXPECT_EQ(g_button_press_flag, 1);
}

TEST_F(MainProtocolTest, EdidOfTheDisplayOrTheDefault)
{
    ASSERT_EQ(HI_MPI_HDMI_Init(), 0);
    std::vector<uint8_t> display(512);
    // The values wrap at 256, and the byte at offset 256 is 1 (256 * 7 + 1 = 1793). A copy that
    // ran past 256 bytes would thus change the first guard byte from 0xEE.
    for (size_t i = 0; i < display.size(); ++i) display[i] = static_cast<uint8_t>(i * 7 + 1);
    standin_sink_set_edid(display);
    standin_sink_plug(true);
    standin_hdmi_wait_idle();
    StdoutCapture out;
    // The handler's buffer holds 256 bytes; the guard bytes after it stay.
    std::vector<uint8_t> buf(256 + 64, 0xEE);
    EXPECT_EQ(t.ongetEdid(user, buf.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 256), std::vector<uint8_t>(display.begin(), display.begin() + 256));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 256, buf.end()), std::vector<uint8_t>(64, 0xEE));

    standin_sink_unplug();
    standin_hdmi_wait_idle();
    // Refilled so that bytes left from the display's EDID cannot pass for the default.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(t.ongetEdid(user, buf.data()), 0);
    EXPECT_NE(out.text().find("HI_Media_Vo_GetEdid failed,use default"), std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 256),
              std::vector<uint8_t>(Default_Edid_Block.begin(), Default_Edid_Block.end()));
    EXPECT_EQ(buf[256], 0xEE);
}

TEST(DefaultEdid, BlocksAreWellFormed)
{
    const auto& e = Default_Edid_Block;
    for (int block = 0; block < 2; ++block) {
        unsigned sum = 0;
        // The last byte of each 128-byte EDID block is a checksum that brings the block's sum to a
        // multiple of 256. An edit to the table has to adjust it.
        for (int i = 0; i < 128; ++i) sum += e[block * 128 + i];
        EXPECT_EQ(sum % 256, 0u) << block;
    }
    EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 8),
              (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    // "KWX" in 5-bit letters.
    EXPECT_EQ(e[8], 0x2E);
    // The two bytes form the big-endian word 0x2EF8. With A as 1, K is 11, W is 23 and X is 24: 11
    // * 1024 + 23 * 32 + 24 = 12024 = 0x2EF8.
    EXPECT_EQ(e[9], 0xF8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[95]), 11), "IP Extender");
    // Byte 126 counts the extension blocks; it must match the one extension that starts at 128
    // with tag 0x02.
    EXPECT_EQ(e[126], 1);
    EXPECT_EQ(e[128], 0x02);
    // Offset of the first detailed timing within the extension: 128 + 0x21 = 161, just where the
    // vendor block checked below ends.
    EXPECT_EQ(e[130], 0x21);
    // The HDMI vendor block's physical address 1.0.0.0.
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 153, e.begin() + 161),
              (std::vector<uint8_t>{0x67, 0x03, 0x0C, 0x00, 0x10, 0x00, 0xB8, 0x1E}));
}
