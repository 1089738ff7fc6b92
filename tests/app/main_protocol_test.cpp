// The core's control-protocol callbacks for the settings, through the table
// that start attaches: which slots it fills, every setter's store, range and
// save, every getter, the reply records, the output format, the transport
// and the serial parameters.
#include "main_protocol_fixture.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/main_matrix.h"
#include "app/main_media.h"
#include "platform/box_clock.h"
#include "platform/media_standin.h"

using SetSlot = int (*ProtocolServerCallbacks::*)(void*, int);
using GetSlot = int (*ProtocolServerCallbacks::*)(void*, int*);

TEST(MainProtocol, DeviceIdCallbackAnswersTypeIdAndNumber)
{
    // This test has no fixture, so it saves the global configuration itself and puts it back at
    // the end. The checks in between are EXPECTs, which do not leave the function before the
    // restore.
    ConfigAttr saved = g_stConfigAttr;
    std::string longId(40, 'e');
    snprintf(g_stConfigAttr.azDeviceId, sizeof g_stConfigAttr.azDeviceId, "%s", longId.c_str());
    g_stConfigAttr.stManual.s32ID_RX = 37;
    char type[32], id[32];
    // Filled with a visible character, so a missing terminating NUL could not go unnoticed as it
    // might in zeroed memory.
    memset(type, 'x', sizeof type);
    memset(id, 'x', sizeof id);
    int n = -1;
    EXPECT_EQ(Main_Protocolserver_ongetDeviceid(nullptr, type, id, &n), 0);
    EXPECT_STREQ(type, "RX");
    // The output buffer has 32 bytes, which leaves 31 characters for the 40-character id and one
    // byte for the NUL.
    EXPECT_EQ(std::string(id), longId.substr(0, 31));
    EXPECT_EQ(n, 37);
    g_stConfigAttr = saved;
}

TEST(MainProtocol, TheTableFillsTheCoreSlots)
{
    ProtocolServerCallbacks t = MAIN_Protocolserver_table();
    std::vector<int> set;
// Records the index of each filled slot, so a mismatch names the slots concerned and not just a
// wrong count.
#define SLOT_SET(I, N, P, A) \
    if (t.N != nullptr) set.push_back(I);
    PROTOCOL_SERVER_SLOTS(SLOT_SET)
#undef SLOT_SET
    std::vector<int> want;
    // All indexes except the two reserved ones are expected: 78 slots less 71 and 74 leave 76.
    for (int i = 0; i < PROTOCOL_SERVER_SLOT_COUNT; ++i)
        if (i != 71 && i != 74) want.push_back(i);
    EXPECT_EQ(set, want);
    EXPECT_EQ(want.size(), 76u);
    EXPECT_EQ(t.reserved71, nullptr);
    EXPECT_EQ(t.reserved74, nullptr);
    // The index list only proves that slots are filled. These comparisons pin some of them to the
    // function that belongs there.
    EXPECT_EQ(t.ongetDeviceid, &Main_Protocolserver_ongetDeviceid);
    EXPECT_EQ(t.onFactory, &Main_Protocolserver_onFactory);
    EXPECT_EQ(t.onsetMatrix, &Main_Protocolserver_onsetMatrix);
    EXPECT_EQ(t.onclearUsbMatrix, &Main_Protocolserver_onclearUsbMatrix);
    EXPECT_EQ(t.onsetVideoWallBezel, &Main_Protocolserver_onsetVideoWallBezel);
}

TEST_F(MainProtocolTest, SettersStoreCheckAndArmTheSave)
{
    // The fields are 32 bits wide and are widened to 64, so no stored value can equal this marker.
    constexpr int64_t kKeep = INT64_MIN;  // the field keeps its value
    // One call of a setter: the value sent, a reader for the field it should change, the value
    // expected there, whether a save must be armed and the expected result.
    struct Row {
        const char* what;
        SetSlot slot;
        int value;
        std::function<int64_t()> field;
        int64_t stored;
        bool save;
        int result;
    };
    ConfigAttr& c = g_stConfigAttr;
    ManualAttr& m = c.stManual;
    // Returns a reader bound to the live field, so it can be called before and after the setter.
    // Signed and unsigned fields are both widened to int64_t, which lets one column hold either.
    auto f = [](const uint32_t& v) { return [&v]() -> int64_t { return v; }; };
    auto fi = [](const int32_t& v) { return [&v]() -> int64_t { return v; }; };
    // The rows run in order on one configuration, and the last two depend on it: transport 0 is
    // stored as 3 with a save, and the same request again changes nothing and saves nothing. The
    // ranges are checked at both sides of their limits, such as 762 and 763 for the id. Flags are
    // reduced to 0 or 1, so stretch 5 reads 1. Rotate is stored without arming a save.
    const Row rows[] = {
        {"hdcp", &ProtocolServerCallbacks::onsetHdcpMode, 1, f(c.stMisc.u32HdcpMode), 1, true, 0},
        {"osd", &ProtocolServerCallbacks::onsetOsd, 1, f(m.u32OsdMode), 1, true, 0},
        {"info osd", &ProtocolServerCallbacks::onsetInfoOsd, 2, f(m.u32InfoOsdMode), 2, true, 0},
        {"id 0", &ProtocolServerCallbacks::onsetId, 0, fi(m.s32ID_RX), kKeep, false, -1},
        {"id 1", &ProtocolServerCallbacks::onsetId, 1, fi(m.s32ID_RX), 1, true, 0},
        {"id 762", &ProtocolServerCallbacks::onsetId, 762, fi(m.s32ID_RX), 762, true, 0},
        {"id 763", &ProtocolServerCallbacks::onsetId, 763, fi(m.s32ID_RX), kKeep, false, -1},
        {"scale 19", &ProtocolServerCallbacks::onsetScale, 19, f(c.stOutAttr.u32Videoformat), 19, true, 0},
        {"scale 20", &ProtocolServerCallbacks::onsetScale, 20, f(c.stOutAttr.u32Videoformat), kKeep, false, -1},
        {"scale -1", &ProtocolServerCallbacks::onsetScale, -1, f(c.stOutAttr.u32Videoformat), kKeep, false, -1},
        {"permission 0", &ProtocolServerCallbacks::onsetPermission, 0, f(m.u32Permission), 0, true, 0},
        {"permission 762", &ProtocolServerCallbacks::onsetPermission, 762, f(m.u32Permission), 762, true, 0},
        {"permission 763", &ProtocolServerCallbacks::onsetPermission, 763, f(m.u32Permission), kKeep, false, -1},
        {"rotate", &ProtocolServerCallbacks::onsetRotate, 3, f(m.u32RotateMode), 3, false, 0},
        {"stretch", &ProtocolServerCallbacks::onsetStretch, 5, f(c.stMisc.bStretchOn), 1, true, 0},
        {"ir voltage", &ProtocolServerCallbacks::onsetIrVoltage, 1, f(m.u32IrVoltage), 1, true, 0},
        {"display", &ProtocolServerCallbacks::onsetDisplayMode, 2, f(m.u32LcdMode), 2, true, 0},
        {"lost time", &ProtocolServerCallbacks::onsetVideoLostTime, 30, f(c.stMisc.u32SignalTimeout), 30, true, 0},
        {"osd color", &ProtocolServerCallbacks::onsetOsdColor, 4, f(m.u32OsdFgColor), 4, true, 0},
        {"pwr led", &ProtocolServerCallbacks::onsetPwrLedMode, 2, f(m.u32LedMode), 2, true, 0},
        {"buttons", &ProtocolServerCallbacks::onsetButtonsMode, 1, f(m.u32Button), 1, true, 0},
        {"ir mode", &ProtocolServerCallbacks::onsetIrMode, 1, f(m.u32Ir), 1, true, 0},
        {"output 0", &ProtocolServerCallbacks::onsetVideoOutput, 0, f(m.u32VideoOutput), 0, true, 0},
        {"output 7", &ProtocolServerCallbacks::onsetVideoOutput, 7, f(m.u32VideoOutput), 1, true, 0},
        {"mute", &ProtocolServerCallbacks::onsetVideoMute, 9, f(m.bVideoMute), 1, true, 0},
        {"pause", &ProtocolServerCallbacks::onsetVideoPause, 1, f(m.bVideoPause), 1, true, 0},
        {"transport 5", &ProtocolServerCallbacks::onsetVideoTransportProtocol, 5, fi(c.stMisc.s32TransportType),
         1, true, 0},
        {"transport 0", &ProtocolServerCallbacks::onsetVideoTransportProtocol, 0,
         fi(c.stMisc.s32TransportType), 3, true, 0},
        {"transport 0 again", &ProtocolServerCallbacks::onsetVideoTransportProtocol, 0,
         fi(c.stMisc.s32TransportType), 3, false, 0},
    };
    StdoutCapture quiet;
    for (const Row& r : rows) {
        // Clears a save left by the row before, so the row's last check reports only its own
        // setter.
        saveArmed();
        // Read before the call, because a refused value has to leave whatever the field held,
        // which depends on the earlier rows.
        int64_t before = r.field();
        // The slot is chosen through a pointer to a table member, so the call goes through the
        // attached table and not straight to the function.
        EXPECT_EQ((t.*r.slot)(user, r.value), r.result) << r.what;
        EXPECT_EQ(r.field(), r.stored == kKeep ? before : r.stored) << r.what;
        EXPECT_EQ(saveArmed(), r.save) << r.what;
    }

    // The alias: cut to 31 characters; "config remove alias" makes it "TX1".
    std::string longName(40, 'a');
    // The field holds 32 bytes with the NUL. The 40-character name is shortened and accepted, not
    // refused.
    EXPECT_EQ(t.onsetAlias(user, longName.c_str()), 0);
    EXPECT_EQ(std::string(c.azAlias), longName.substr(0, 31));
    EXPECT_TRUE(saveArmed());
    EXPECT_EQ(t.onremoveAlias(user, ""), 0);
    EXPECT_STREQ(c.azAlias, "TX1");
    EXPECT_TRUE(saveArmed());
    char alias[32];
    EXPECT_EQ(t.ongetAlias(user, alias), 0);
    EXPECT_STREQ(alias, "TX1");
}

TEST_F(MainProtocolTest, GettersReturnTheirField)
{
    // Pairs a getter slot with a function that writes the field it should read. The fields are
    // written directly, so the setters' checks and conversions play no part.
    struct Row {
        const char* what;
        GetSlot slot;
        std::function<void(int)> set;
    };
    ConfigAttr& c = g_stConfigAttr;
    ManualAttr& m = c.stManual;
    auto f = [](uint32_t& v) { return [&v](int x) { v = static_cast<uint32_t>(x); }; };
    const Row rows[] = {
        {"osd", &ProtocolServerCallbacks::ongetOsd, f(m.u32OsdMode)},
        {"info osd", &ProtocolServerCallbacks::ongetInfoOsd, f(m.u32InfoOsdMode)},
        {"id", &ProtocolServerCallbacks::ongetId, [&](int x) { m.s32ID_RX = x; }},
        {"rotate", &ProtocolServerCallbacks::ongetRotate, f(m.u32RotateMode)},
        {"stretch", &ProtocolServerCallbacks::ongetStretch, f(c.stMisc.bStretchOn)},
        {"ir voltage", &ProtocolServerCallbacks::ongetIrVoltage, f(m.u32IrVoltage)},
        {"display", &ProtocolServerCallbacks::ongetDisplayMode, f(m.u32LcdMode)},
        {"pwr led", &ProtocolServerCallbacks::ongetPwrLedMode, f(m.u32LedMode)},
        {"buttons", &ProtocolServerCallbacks::ongetButtonsMode, f(m.u32Button)},
        {"ir mode", &ProtocolServerCallbacks::ongetIrMode, f(m.u32Ir)},
        {"output", &ProtocolServerCallbacks::ongetVideoOutput, f(m.u32VideoOutput)},
        {"mute", &ProtocolServerCallbacks::ongetVideoMute, f(m.bVideoMute)},
        {"pause", &ProtocolServerCallbacks::ongetVideoPause, f(m.bVideoPause)},
    };
    // The value goes up by one for each row, from 41 for osd to 53 for pause. A getter that reads
    // a neighbour's field therefore returns the wrong number.
    int value = 40;
    for (const Row& r : rows) {
        r.set(++value);
        int out = -1;
        // Flags come back as they are stored: the mute row expects 52, so a getter must not reduce
        // its value to 0 or 1.
        EXPECT_EQ((t.*r.slot)(user, &out), 0) << r.what;
        EXPECT_EQ(out, value) << r.what;
    }
}

TEST_F(MainProtocolTest, DeviceInfoAndDecodeParamsRecords)
{
    ConfigAttr& c = g_stConfigAttr;
    snprintf(c.azDeviceId, sizeof c.azDeviceId, "a0b1c2d3e4f5");
    // Longer than the record's alias field, to check that the reply is cut to 31 characters.
    snprintf(c.azAlias, sizeof c.azAlias, "%s", std::string(60, 'L').c_str());
    snprintf(c.azVideoMatrixId, sizeof c.azVideoMatrixId, "17");
    snprintf(c.stVideoWall.azId, sizeof c.stVideoWall.azId, "23");
    snprintf(g_stMainServerAttr.stDeviceInfo.azVersion, sizeof g_stMainServerAttr.stDeviceInfo.azVersion, "2.3.4");
    c.stManual.s32ID_RX = 12;
    c.stManual.u32IrVoltage = 1;
    c.stManual.u32LcdMode = 2;
    c.stManual.u32LedMode = 3;
    c.stOutAttr = OutAttr{10, 20, 30, 40, 6};
    c.stMisc.u32HdcpMode = 1;
    c.stMisc.s32TransportType = 3;
    c.stMisc.u32SignalTimeout = 30;
    g_bConnected = 1;
    // 2 days, 5 hours, 7 minutes and 9 seconds, 191229 seconds in all. The record splits it into
    // up[0] days, up[1] hours and up[2] minutes.
    box_uptime_test(2 * 86400 + 5 * 3600 + 7 * 60 + 9);

    ProtocolDeviceInfo d;
    memset(&d, 0, sizeof d);
    ASSERT_EQ(t.ongetDeviceinfo(user, &d), 0);
    EXPECT_STREQ(d.deviceid, "a0b1c2d3e4f5");
    EXPECT_EQ(std::string(d.alias), std::string(31, 'L'));
    EXPECT_STREQ(d.chip, "kt8100a_16m");
    EXPECT_STREQ(d.devtype, "decoder");
    EXPECT_STREQ(d.status, "1");
    EXPECT_STREQ(d.version, "2.3.4");
    EXPECT_EQ(d.id, 12);
    EXPECT_EQ(d.up[0], 2);
    EXPECT_EQ(d.up[1], 5);
    EXPECT_EQ(d.up[2], 7);
    EXPECT_EQ(d.voltage, 1);
    EXPECT_EQ(d.lcd, 2);
    EXPECT_EQ(d.led, 3);
    // While the wall is not valid, the source is the video matrix id 17 and not the wall's 23,
    // though both are set.
    EXPECT_STREQ(d.tx, "17");
    EXPECT_EQ(d.videomode, 0);
    EXPECT_EQ(d.scale, 6);
    EXPECT_EQ(d.osp, 1);
    // The configuration stores transport 3 but the protocol reports it as 0, the reverse of the
    // setter's mapping. The stored 1 is reported as 1 further down.
    EXPECT_EQ(d.protocol, 0);
    EXPECT_EQ(d.videolosttimeout, 30);
    // In a video wall the wall's source is reported.
    c.stVideoWall.bValid = 1;
    c.stMisc.s32TransportType = 1;
    // The same record is filled again without being zeroed, so the shorter set of checks below
    // covers the fields that must be overwritten.
    ASSERT_EQ(t.ongetDeviceinfo(user, &d), 0);
    EXPECT_STREQ(d.tx, "23");
    EXPECT_EQ(d.videomode, 1);
    EXPECT_EQ(d.protocol, 1);

    // Set apart from the configured format: the record's videoformat comes from the configuration,
    // 6, while the status text describes the timing the output is running.
    g_stMainServerAttr.stMediaAttr.stVoAttr.enIntfSync = 8;
    ProtocolDecodeParams p;
    memset(&p, 0, sizeof p);
    ASSERT_EQ(t.ongetDecodeparams(user, &p), 0);
    EXPECT_EQ(p.luma, 10);
    EXPECT_EQ(p.saturation, 40);
    EXPECT_EQ(p.videoformat, 6);
    EXPECT_STREQ(p.videoresstatus, "1280X720P60 RGB444");
    EXPECT_STREQ(p.hdcpstatus, "NONE");
    EXPECT_EQ(p.voltage, 1);
    EXPECT_EQ(p.led, 3);
    // Unknown timings read as 1080p60.
    for (uint32_t idx : {0u, 3u, 27u, 12u}) EXPECT_STREQ(MAIN_OutputFormatName(idx), "1920X1080P60") << idx;
    EXPECT_STREQ(MAIN_OutputFormatName(4), "1920X1080P24");
    EXPECT_STREQ(MAIN_OutputFormatName(26), "2560x1440P30");
}

TEST_F(MainProtocolTest, PictureValuesAndOutputFormat)
{
    // A rebuild of the video output asks the repeater chip for a restart.
    auto rebuilt = [] { return g_bGsvRestart.exchange(0) == 1; };
    MainServerAttr& m = g_stMainServerAttr;
    {
        StdoutCapture quiet;
        ASSERT_EQ(MAIN_Media_DefConifg(&m.stMediaAttr), 0);
    }
    // A timing other than the 8 that format 6 leads to, so the first request must cause a rebuild.
    m.stMediaAttr.stVoAttr.enIntfSync = 12;
    g_bShow = 1;
    m.u32IdleShown = 1;
    StdoutCapture quiet;
    // Out-of-range picture values are held to 0..100, a bad format becomes 0.
    ProtocolDecodeParams p{};
    // Takes one value above the range, one below, one inside and one at the upper limit.
    p.luma = 150;
    p.contrast = -5;
    p.hue = 50;
    p.saturation = 100;
    p.videoformat = 6;
    saveArmed();
    ASSERT_EQ(t.onsetDecodeparams(user, &p), 0);
    const OutAttr& o = g_stConfigAttr.stOutAttr;
    EXPECT_EQ(o.u32Luma, 100u);
    EXPECT_EQ(o.u32Contrast, 0u);
    EXPECT_EQ(o.u32Hue, 50u);
    EXPECT_EQ(o.u32Saturation, 100u);
    EXPECT_EQ(o.u32Videoformat, 6u);
    EXPECT_EQ(standin_vo(0).stCsc.u32Contrast, 0u);
    EXPECT_EQ(standin_vo(0).stCsc.u32Saturation, 100u);
    EXPECT_TRUE(rebuilt()) << "a rebuild restarts the repeater chip's output";
    // Format codes are not output timings: format 6 selects timing 8, and format 19 selects 25 at
    // the end of this test.
    EXPECT_EQ(m.stMediaAttr.stVoAttr.enIntfSync, 8u);
    EXPECT_EQ(g_bShow, 0) << "no stream: the idle picture leaves";
    EXPECT_EQ(m.u32IdleShown, 0u);
    EXPECT_TRUE(saveArmed());

    // Here an unknown format is replaced by 0 and the request succeeds, whereas onsetScale refuses
    // 20 with -1 and keeps its field.
    for (int bad : {25, 20, -3}) {
        p.videoformat = bad;
        p.luma = -1;
        ASSERT_EQ(t.onsetDecodeparams(user, &p), 0);
        EXPECT_EQ(o.u32Videoformat, 0u) << bad;
        EXPECT_EQ(o.u32Luma, 0u) << bad;
        EXPECT_FALSE(rebuilt()) << "code 0 without a stream rebuilds nothing";
    }

    // The same timing again is no rebuild; following a synchronised source is.
    EXPECT_EQ(t.onsetScale(user, 6), 0);
    EXPECT_FALSE(rebuilt());
    // With a synchronised source, format 0 means following its timing, so the output has to move
    // from 8 to the source's 7.
    m.stSyncInfo.u32Async = 1;
    m.stSyncInfo.u32InputFormat = 7;
    // Raised again so that the check below can tell a kept flag from one cleared by the first
    // request.
    g_bShow = 1;
    p.videoformat = 0;
    ASSERT_EQ(t.onsetDecodeparams(user, &p), 0);
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(m.stMediaAttr.stVoAttr.enIntfSync, 7u);
    EXPECT_EQ(g_bShow, 1) << "a synchronised stream keeps its picture flags";
    EXPECT_TRUE(saveArmed());
    EXPECT_EQ(t.onsetScale(user, 19), 0);
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(m.stMediaAttr.stVoAttr.enIntfSync, 25u);
}

TEST_F(MainProtocolTest, TransportChangeStopsAPlayingStream)
{
    MainServerAttr& m = g_stMainServerAttr;
    // Starts from the other transport, so that the request for 0, stored as 3, is a real change.
    g_stConfigAttr.stMisc.s32TransportType = 1;
    // State 5 is the playing case here. A transport change has to take it back to 1, clear the
    // connection, reset the decoder and empty the output's buffer.
    m.MainStreamState = 5;
    m.u32Connected = 1;
    StdoutCapture quiet;
    EXPECT_EQ(t.onsetVideoTransportProtocol(user, 0), 0);
    EXPECT_EQ(g_stConfigAttr.stMisc.s32TransportType, 3);
    EXPECT_EQ(m.MainStreamState, 1u);
    EXPECT_EQ(m.u32Connected, 0u);
    EXPECT_EQ(standin_count("HI_MPI_VDEC_ResetChn"), 1);
    EXPECT_EQ(standin_count("HI_MPI_VO_ClearChnBuffer"), 1);
    // Not playing: the stream only restarts.
    m.MainStreamState = 3;
    m.u32Connected = 1;
    EXPECT_EQ(t.onsetVideoTransportProtocol(user, 1), 0);
    EXPECT_EQ(g_stConfigAttr.stMisc.s32TransportType, 1);
    EXPECT_EQ(m.MainStreamState, 1u);
    EXPECT_EQ(standin_count("HI_MPI_VDEC_ResetChn"), 1);
    // The current transport changes nothing.
    m.MainStreamState = 5;
    m.u32Connected = 1;
    // Value 2 is stored as transport 1, like any value but 0 in these tests. That is the current
    // transport, so the playing stream must go on undisturbed.
    EXPECT_EQ(t.onsetVideoTransportProtocol(user, 2), 0);
    EXPECT_EQ(m.MainStreamState, 5u);
    EXPECT_EQ(m.u32Connected, 1u);
}

TEST_F(MainProtocolTest, SerialParametersAreNormalisedAndRestartThePort)
{
    // Holds one request, the configuration it should leave, the port attributes derived from that,
    // and whether it counts as a change.
    struct Row {
        ProtocolSerialParams in;
        uint32_t baud, data, parity, stop;  // configuration after
        UartAttr attr;                      // user port after
        bool restart;
    };
    // Each row is compared with the state the row before left, so the repeated rows expect no
    // restart and the order matters. Parity 1 and 2 change places between request and
    // configuration, and other values stay. The port takes a code for the speed: 300 is 0, 9600 is
    // 6, 115200 is 10 and 921600 is 14. In the fourth row 1000 baud, 9 data bits and 3 stop bits
    // are all unsupported and become 115200, 8 and 1.
    const Row rows[] = {
        {{9600, 8, 0, 1}, 9600, 8, 0, 1, {6, 8, 0, 0}, true},
        {{9600, 8, 0, 1}, 9600, 8, 0, 1, {6, 8, 0, 0}, false},
        {{9600, 8, 1, 1}, 9600, 8, 2, 1, {6, 8, 2, 0}, true},  // parity alone restarts
        {{1000, 9, 2, 3}, 115200, 8, 1, 1, {10, 8, 1, 0}, true},
        {{921600, 5, 7, 2}, 921600, 5, 7, 2, {14, 5, 7, 2}, true},
        {{921600, 5, 7, 2}, 921600, 5, 7, 2, {14, 5, 7, 2}, false},
        {{300, 6, 0, 0}, 300, 6, 0, 1, {0, 6, 0, 0}, true},  // a bad stop bit always counts
    };
    StdoutCapture quiet;
    for (const Row& r : rows) {
        // Cleared for each row, because the restart request would otherwise stay set from an
        // earlier one and hide a row that asks for none.
        g_stUartTcpClient.bResetPending = 0;
        saveArmed();
        // The callback takes a pointer it may write through, so it gets a copy and the constant
        // table stays intact.
        ProtocolSerialParams in = r.in;
        EXPECT_EQ(t.onsetSerialparams(user, &in), 0);
        const ConfigAttr& c = g_stConfigAttr;
        EXPECT_EQ(c.u32Baudrate, r.baud) << r.in.baudrate;
        EXPECT_EQ(c.u32Databits, r.data) << r.in.databits;
        EXPECT_EQ(c.u32Parity, r.parity) << r.in.parity;
        EXPECT_EQ(c.u32Stopbits, r.stop) << r.in.stopbits;
        const UartAttr& a = g_stMainServerAttr.stUartB.stAttr;
        EXPECT_EQ(a.u32BaudRate, r.attr.u32BaudRate);
        EXPECT_EQ(a.u32DataBits, r.attr.u32DataBits);
        EXPECT_EQ(a.u32Parity, r.attr.u32Parity);
        // One stop bit is 1 in the configuration but 0 in the port attributes; two stop bits are 2
        // in both.
        EXPECT_EQ(a.u32StopBits, r.attr.u32StopBits);
        EXPECT_EQ(g_stUartTcpClient.bResetPending.load(), r.restart ? 1u : 0u) << r.in.baudrate;
        // The save goes with the restart: a request that changes nothing neither disturbs the port
        // nor writes the file.
        EXPECT_EQ(saveArmed(), r.restart);
    }
    // Stored parity 2 has to be reported as 1, the reverse of the exchange made when setting. The
    // other values are those left by the last row, with its stop bit 0 already corrected to 1.
    g_stConfigAttr.u32Parity = 2;
    ProtocolSerialParams out{};
    EXPECT_EQ(t.ongetSerialparams(user, &out), 0);
    EXPECT_EQ(out.baudrate, 300);
    EXPECT_EQ(out.databits, 6);
    EXPECT_EQ(out.parity, 1);
    EXPECT_EQ(out.stopbits, 1);
}
