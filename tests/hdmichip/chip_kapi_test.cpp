// The port model: registration and records, routing links and their walks,
// the scheduler pass with its gaps and lock, the status-read gating and the
// processing blocks.
#include "chip_fixture.h"

#include "hdmichip/gsv2k2_tables.inc"
#include "hdmichip/kapi.h"
#include "platform/box_clock.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {
// Ports made by a test, by index.
struct TestPorts {
    uint32_t u32Address = 0x1B000;
    AvDevice dev{1, 0, &u32Address, nullptr, nullptr};
    // The ports link to one another by pointer, and a std::map keeps its elements in place as more
    // are added; a vector could move them.
    std::map<uint32_t, AvPort> ports;
    AvPort* add(uint32_t u32Index, uint32_t u32Kind)
    {
        AvPort* p = &ports[u32Index];
        EXPECT_EQ(AvApiAddPort(&dev, p, static_cast<uint16_t>(u32Index), u32Kind), 0);
        return p;
    }
};

std::string names(const std::vector<AvPort*>& v)
{
    std::string s;
    for (AvPort* p : v) s += (s.empty() ? "" : " ") + std::to_string(p->u32Index);
    return s;
}
// Runs a walk to its end and lists the port indexes. A null p starts the walk, each call takes the
// port given last as its position, and a non-zero result ends it. The count stops the listing
// after 19 ports, so a walk that never ends fails a comparison instead of hanging.
template <class Walk>
std::string walk(AvPort* from, Walk w)
{
    std::vector<AvPort*> v;
    AvPort* p = nullptr;
    int n = 0;
    while (w(from, p, &p) == 0 && ++n < 20) v.push_back(p);
    return names(v);
}

class ChipKapiTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        // Driver calls go to the recorder from here on; a test that needs them to reach the
        // simulated chip has to put the default mapping back.
        UapiRecorder::install();
    }
};

// Connect sequences over receiver 0, transmitters 4 and 5, audio 8 and
// scaler 20: what the walks from each port deliver afterwards.
struct ConnectRow {
    const char* name;
    // From, to and link type, made in this order: type 0 links video, 1 audio and 2 both.
    std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> connects;
    // Keyed by the port a walk starts from. An empty string demands that the walk finds nothing,
    // while an absent port is not checked.
    std::map<uint32_t, std::string> videoLeaves, videoNodes, audioLeaves;
};

TEST_F(ChipKapiTest, ConnectsAndWalks)
{
    // A new link goes in front of its siblings, so the latest sink comes first. Video and audio
    // are separate trees: in the third row, linking 20 to 5 moves just the video of 5, so receiver
    // 0 keeps 5 among its audio leaves but loses it from its video leaves.
    const ConnectRow rows[] = {
        {"Rx->A then Rx->B: B first, A its sibling", {{0, 4, 2}, {0, 5, 2}}, {{0, "5 4"}, {4, ""}}, {{0, "5 4"}},
         {{0, "5 4"}}},
        {"audio only to the audio port", {{0, 8, 1}}, {{0, ""}}, {{0, ""}}, {{0, "8"}}},
        {"re-connecting B keeps A behind it", {{0, 4, 2}, {0, 8, 0}, {0, 5, 2}, {20, 5, 0}},
         {{0, "8 4"}, {20, "5"}}, {{0, "8 4"}}, {{0, "5 4"}}},
        {"Rx->scaler->A and Rx->B: depth first, the scaler's subtree alone",
         {{0, 20, 0}, {20, 4, 0}, {0, 5, 0}},
         {{0, "5 4"}, {20, "4"}, {5, ""}},
         {{0, "5 20 4"}, {20, "4"}},
         {}},
        {"loops are refused and the walks end", {{0, 20, 0}, {20, 4, 0}, {4, 0, 0}, {4, 4, 0}, {4, 20, 0}},
         {{0, "4"}, {4, ""}}, {{0, "20 4"}}, {}},
    };
    for (const ConnectRow& r : rows) {
        hdmichip_test_reset();
        UapiRecorder::install();
        TestPorts t;
        t.add(0, AvKindHdmiRx);
        t.add(4, AvKindHdmiTx);
        t.add(5, AvKindHdmiTx);
        t.add(8, AvKindAudioOut);
        t.add(20, AvKindScaler);
        StdoutCapture quiet;
        // Results are ignored because the last row makes links that must be refused: 4 to 0 and 4
        // to 20 would close a loop, and 4 to 4 links a port to itself.
        for (auto [from, to, type] : r.connects) AvApiConnectPort(&t.ports[from], &t.ports[to], type);
        for (auto& [from, want] : r.videoLeaves)
            EXPECT_EQ(walk(&t.ports[from], KfunFindVideoNextTxEnd), want) << r.name << " video leaves of " << from;
        for (auto& [from, want] : r.videoNodes)
            EXPECT_EQ(walk(&t.ports[from], KfunFindVideoNextNode), want) << r.name << " video nodes of " << from;
        for (auto& [from, want] : r.audioLeaves)
            EXPECT_EQ(walk(&t.ports[from], KfunFindAudioNextTxEnd), want) << r.name << " audio leaves of " << from;
    }
}

// Links broken into a ring of siblings: taking a port out of the tree
// still ends (a walk without a bound would go round for ever; the child is
// stopped by its alarm then).
TEST_F(ChipKapiTest, TakingAPortOutOfABrokenTreeEnds)
{
    AvPort rx{}, a{}, b{}, c{};
    rx.pstVideoTo = &a;
    a.pstVideoFrom = b.pstVideoFrom = c.pstVideoFrom = &rx;
    // a and b point at each other, and c names rx as its source without being in the ring, so a
    // search for c meets neither c nor a null end.
    a.pstVideoNext = &b;
    b.pstVideoNext = &a;
    // The statement runs in a child process, so an endless walk cannot hang the suite: death by
    // the alarm's signal does not count as an exit with code 0.
    EXPECT_EXIT(
        {
            alarm(5);
            ClearVideoFromPort(&c);
            std::exit(c.pstVideoFrom == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ChipKapiTest, SourcesHdcpUpstreamAndTheDriver)
{
    TestPorts t;
    AvPort* rx = t.add(0, AvKindHdmiRx);
    AvPort* a = t.add(4, AvKindHdmiTx);
    AvPort* au = t.add(8, AvKindAudioOut);
    rx->pstVideo->u16PacketBits = 0x1234;
    // Non-zero beforehand, so the zeros checked later must come from the connect.
    a->pstVideo->u16PacketBits = 0xFF;
    a->pstAudio->u16PacketBits = 0xFF;
    StdoutCapture quiet;
    AvApiConnectPort(rx, a, 2);
    AvApiConnectPort(rx, au, 1);
    AvPort* front = nullptr;
    EXPECT_EQ(KfunFindVideoRxFront(a, &front), 0);
    EXPECT_EQ(front, rx);
    EXPECT_EQ(KfunFindVideoRxFront(rx, &front), -3);
    EXPECT_EQ(KfunFindAudioRxFront(au, &front), 0);
    EXPECT_EQ(au->pstVideoFrom, nullptr) << "audio only";
    // Port 8 has no video source, so the lookup has to find the receiver through the audio link.
    EXPECT_EQ(KfunLookupFromPort(au), rx);
    EXPECT_EQ(KfunLookupFromPort(a), rx);
    EXPECT_EQ(a->pstHdcpUpstream, nullptr) << "the receiver has no HDCP upstream to pass on";
    EXPECT_EQ(a->pstVideo->u16PacketBits, 0);
    EXPECT_EQ(a->pstAudio->u16PacketBits, 0);
    EXPECT_EQ(UapiRecorder::calls(), (std::vector<std::string>{"AvUapiConnectPort(0,4)", "AvUapiConnectPort(0,8)"}));
    EXPECT_EQ(chip_event_lines(), std::vector<std::string>{"AvHandleEvent(Port0, 4, 0, 0)"});
    int n = 0;
    KfunForEachVideoTxLeaf(rx, [&](AvPort* p) { n += p == a; });
    KfunForEachAudioLeaf(rx, [&](AvPort* p) { n += p == a || p == au; });
    // One video leaf, port 4, plus two audio leaves, ports 4 and 8.
    EXPECT_EQ(n, 3);
}

TEST_F(ChipKapiTest, InitRegistersSixPortsAndBringsTheChipUp)
{
    // Replaces the recorder that SetUp installed, so that the bring-up writes reach the simulated
    // chip.
    g_stAvUapi = AvUapiMapperDefaults();
    box_clock_test(true, 1000);
    StdoutCapture quiet;
    ASSERT_EQ(Gsv2002Init(), 0);
    EXPECT_EQ(g_bGsvInitFlag, 1);
    const uint32_t kIndex[6] = {0, 4, 5, 8, 20, 24};
    const uint32_t kKind[6] = {0, 5, 5, 12, 8, 9};
    AvPort* p = FirstPort;
    for (int i = 0; i < 6; ++i, p = p->pstNext) {
        ASSERT_EQ(p, &g_Gsv2K2Ports[i]);
        EXPECT_EQ(p->u32Index, kIndex[i]);
        EXPECT_EQ(p->u32Kind, kKind[i]);
        EXPECT_NE(p->pu16PortCell, nullptr);
    }
    EXPECT_EQ(p, nullptr);
    AvPort& rx = g_Gsv2K2Ports[0];
    EXPECT_NE(rx.pstRxStatus, nullptr);
    EXPECT_EQ(rx.pstTxStatus, nullptr);
    EXPECT_NE(g_Gsv2K2Ports[1].pstTxHdcp, nullptr);
    EXPECT_EQ(g_Gsv2K2Ports[3].pstVideo, nullptr);
    EXPECT_NE(g_Gsv2K2Ports[4].pstScaler, nullptr);
    EXPECT_NE(g_Gsv2K2Ports[5].pstColor, nullptr);
    // All six fit the arena with room to spare.
    void* probe = nullptr;
    // The arena hands out rising addresses, so the next block marks the end of what the six ports
    // took, measured from the cell of port 0.
    ASSERT_EQ(AvUapiAllocateMemory(4, &probe), 0);
    EXPECT_LT(static_cast<uint8_t*>(probe) - reinterpret_cast<uint8_t*>(g_Gsv2K2Ports[0].pu16PortCell), 1024 - 4);
    // The chip was set up: the whole table is in its write log.
    const auto w = chip_sim_writes();
    size_t at = 0;
    // The position in the log never moves back, so the table rows must turn up in table order,
    // while other writes may lie between them.
    for (const uint8_t* r = Gsv2k2InitTable; r[0] != 0xFF; r += 3) {
        while (at < w.size() && !(w[at].u8Page == r[0] && w[at].u8Reg == r[1] && w[at].u8Value == r[2])) ++at;
        ASSERT_LT(at, w.size()) << "row " << (r - Gsv2k2InitTable) / 3;
    }
    EXPECT_EQ(walk(&rx, KfunFindVideoNextTxEnd), "5 4");
    EXPECT_EQ(walk(&rx, KfunFindAudioNextTxEnd), "8 5 4");
    EXPECT_EQ(g_Gsv2K2Ports[3].pstVideoFrom, nullptr);
}

TEST_F(ChipKapiTest, AFullArenaStopsInitAndStartRefuses)
{
    void* p = nullptr;
    // Taking 800 bytes beforehand leaves too little for the records of six ports, so registration
    // fails partway.
    ASSERT_EQ(AvUapiAllocateMemory(800, &p), 0);
    box_clock_test(true, 1000);
    StdoutCapture quiet;
    EXPECT_EQ(Gsv2002Init(), -1);
    EXPECT_EQ(g_bGsvInitFlag, 0);
    EXPECT_EQ(Gsv2002Start(), -1);
    bool bSaid = false;
    for (const std::string& l : chip_dbg_lines()) bSaid |= l == "ERROR: global static buffer exhausted.";
    EXPECT_TRUE(bSaid);
    // The port that did not fit is not registered and has no records.
    int n = 0;
    for (AvPort* q = FirstPort; q != nullptr; q = q->pstNext) ++n;
    EXPECT_LT(n, 6);
    // Ports are registered in array order, so with n of them in the list, element n is the one
    // that failed.
    AvPort& last = g_Gsv2K2Ports[n];
    EXPECT_EQ(last.pu16PortCell, nullptr);
    EXPECT_EQ(last.pstVideo, nullptr);
}

// The pass: every port in order, a 10 ms gap between two ports, and the
// stack lock free in every gap.
std::vector<std::string> g_events;
void gap(uint32_t ms)
{
    // try_lock tests the lock without waiting. It is released again before the sleep, so the probe
    // itself does not hold the lock through the gap.
    const bool bFree = GsvStackLock().try_lock();
    if (bFree) GsvStackLock().unlock();
    g_events.push_back("gap " + std::to_string(ms) + (bFree ? " free" : " locked"));
    box_sleep_ms(ms);
}

TEST_F(ChipKapiTest, APassVisitsThePortsInOrderWithTheLockFreeBetween)
{
    TestPorts t;
    for (auto [i, k] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {4, 5}, {5, 5}, {8, 12}, {20, 8}, {24, 9}})
        t.add(i, k);
    AvApiConnectPort(&t.ports[0], &t.ports[20], 0);
    AvApiConnectPort(&t.ports[0], &t.ports[24], 0);
    *t.ports[0].pu8PlugRxState = PlugRxStable;
    // In this state the transmitter poll reads the driver's status, and that call is what puts the
    // port into the event list.
    for (uint32_t i : {4u, 5u}) *t.ports[i].pu8PlugTxState = PlugTxStable;
    g_events.clear();
    UapiRecorder::calls().clear();
    UapiRecorder::fill() = [](AvPort* p) { g_events.push_back("port " + std::to_string(p->u32Index)); };
    g_pfnAvApiGap = gap;
    box_clock_test(true, 1000);
    StdoutCapture quiet;
    EXPECT_EQ(AvApiUpdate(), 0);
    // Port 8 makes no driver call but still has its turn, hence two gaps in a row. Six ports give
    // five gaps, as none follows the last port, and 5 * 10 ms takes the clock from 1000 to 1050.
    EXPECT_EQ(g_events, (std::vector<std::string>{"port 0", "gap 10 free", "port 4", "gap 10 free", "port 5",
                                                   "gap 10 free", "gap 10 free", "port 20", "gap 10 free",
                                                   "port 24"}));
    EXPECT_EQ(box_now_ms(), 1050u);
}

// Which PlugRx and PlugTx states read the driver's status, and what else the
// transmitter poll raises.
TEST_F(ChipKapiTest, StatusIsReadOnlyInTheStatesThatNeedIt)
{
    TestPorts t;
    AvPort* rx = t.add(0, AvKindHdmiRx);
    AvPort* a = t.add(4, AvKindHdmiTx);
    AvPort* b = t.add(5, AvKindHdmiTx);
    StdoutCapture quiet;
    const bool kRxReads[11] = {false, false, true, false, true, true, true, false, true, true, false};
    for (uint8_t s = 0; s <= 10; ++s) {
        UapiRecorder::calls().clear();
        *rx->pu8PlugRxState = s;
        // Odd states get core 0 and even states no core, so u8Reset is seen to follow the core
        // select both in states that read the status and in states that do not.
        rx->au8CoreSel[0] = s % 2 ? 0 : 0xFF;
        KfunCheckPrState(rx);
        EXPECT_EQ(!UapiRecorder::calls().empty(), kRxReads[s]) << int{s};
        EXPECT_EQ(rx->pstRxStatus->u8Reset, s % 2 ? 0 : 1) << int{s};
    }
    struct TxRow {
        uint8_t state;
        uint8_t linkStage;
        std::vector<std::string> calls;   // driver calls for port 4
        std::vector<std::string> events;  // events raised before the status read
    };
    const TxRow rows[] = {
        {0, 0, {}, {}},
        {PlugTxDefault, 0, {}, {}},
        {PlugTxDefaultEdid, 0, {}, {}},
        {PlugTxEdid, 0, {"AvUapiTxGetStatus(4)"}, {}},
        {PlugTxEdidManage, 0, {"AvUapiTxGetStatus(4)"}, {}},
        {PlugTxEnableTxCore, 0, {"AvUapiTxGetStatus(4)"}, {"AvHandleEvent(Port4, 6, 0, 0)"}},
        {PlugTxHpdAntiDither, 0, {"AvUapiTxGetStatus(4)", "AvUapiTxGetHdcpVersion(4)"}, {}},
        {PlugTxReset, 0, {"AvUapiTxGetStatus(4)"}, {}},
        {PlugTxTransmitVideo, 0, {"AvUapiTxGetStatus(4)"}, {"AvHandleEvent(Port4, 7, 0, 0)"}},
        {PlugTxTransmitVideo, 3, {"AvUapiTxGetStatus(4)"}, {}},
        {PlugTxVideoUnlocked, 0, {"AvUapiTxGetStatus(4)"}, {}},
        {13, 0, {}, {}},
    };
    // Static so that the hook, a lambda without captures, can reach it. It holds the events
    // present at the driver call, which separates those raised before the status read from those
    // raised after it.
    static std::vector<std::string> s_eventsAtRead;
    for (const TxRow& r : rows) {
        UapiRecorder::calls().clear();
        chip_event_lines().clear();
        s_eventsAtRead.clear();
        UapiRecorder::fill() = [](AvPort*) {
            if (s_eventsAtRead.empty()) s_eventsAtRead = chip_event_lines();
        };
        *a->pu8PlugTxState = r.state;
        // The stage decides about event 7: in PlugTxTransmitVideo it is raised at stage 0 and not
        // at stage 3.
        a->pstTxStatus->u8LinkStage = r.linkStage;
        KfunCheckPtState(a);
        EXPECT_EQ(UapiRecorder::calls(), r.calls) << int{r.state};
        EXPECT_EQ(s_eventsAtRead, r.events) << int{r.state};
    }
    // After the anti-dither read, the HDCP need of transmitter A only.
    chip_event_lines().clear();
    *a->pu8PlugTxState = PlugTxHpdAntiDither;
    KfunCheckPtState(a);
    EXPECT_EQ(chip_event_lines(), std::vector<std::string>{"AvHandleEvent(Port4, 11, 0, 0)"});
    chip_event_lines().clear();
    *b->pu8PlugTxState = PlugTxHpdAntiDither;
    // Port 5 is in the same state and still raises nothing, so event 11 depends on the port as
    // well as on the state.
    KfunCheckPtState(b);
    EXPECT_TRUE(chip_event_lines().empty());
}

TEST_F(ChipKapiTest, ProcessingBlocksWithoutASinkAndTheColourFormatChoice)
{
    TestPorts t;
    AvPort* rx = t.add(0, AvKindHdmiRx);
    AvPort* sc = t.add(20, AvKindScaler);
    AvPort* cc = t.add(24, AvKindColor);
    StdoutCapture quiet;
    KfunCheckVideoScaler(sc);
    EXPECT_TRUE(UapiRecorder::calls().empty()) << "no source: nothing";
    AvApiConnectPort(rx, sc, 0);
    AvApiConnectPort(rx, cc, 0);
    UapiRecorder::calls().clear();
    // A stale value, so that the 0 afterwards shows the check rewriting it even with no sink
    // below.
    sc->pstScaler->u8Vic = 16;
    KfunCheckVideoScaler(sc);
    KfunCheckVideoColor(cc);
    EXPECT_EQ(sc->pstScaler->u8Vic, 0);
    EXPECT_EQ(sc->pstScaler->u32ColorSpace, 15u);
    EXPECT_EQ(cc->pstColor->u32InColorSpace, 15u);
    EXPECT_EQ(cc->pstColor->u32OutColorSpace, 15u);
    EXPECT_EQ(cc->pstColor->u32InColorFormat, 0xFFu);
    EXPECT_EQ(cc->pstColor->u32OutColorFormat, 0xFFu);
    EXPECT_EQ(UapiRecorder::calls(), (std::vector<std::string>{"AvUapiCheckVideoScaler(20)", "AvUapiCheckVideoColor(24)"}));

    // With two transmitters below the converter: the formats both take.
    AvPort* a = t.add(4, AvKindHdmiTx);
    AvPort* b = t.add(5, AvKindHdmiTx);
    AvApiConnectPort(cc, a, 0);
    AvApiConnectPort(cc, b, 0);
    rx->pstVideo->u32Vic = 16;
    rx->pstVideo->u32ColorSpace = 2;
    // The choice comes from the AND of the masks of the transmitters with a valid EDID: bits 21
    // and 18 together give 66, bit 21 alone 65, bit 18 alone 2 and neither 1. In the fourth row 1
    // << 21 and 1 << 18 share no bit, so the result is 1.
    const struct {
        uint32_t maskA, maskB, stateB, format;
    } rows[] = {
        {1u << 21 | 1u << 18, 1u << 21 | 1u << 18, 5, 66},
        {1u << 21 | 1u << 18, 1u << 21, 5, 65},
        {1u << 18, 1u << 21 | 1u << 18, 5, 2},
        {1u << 21, 1u << 18, 5, 1},
        {1u << 21, 1u << 18, 1, 65},  // B's EDID is not valid: only A counts
    };
    for (const auto& r : rows) {
        // State 5 makes a transmitter count; states 1 and 0 in this test leave its mask out.
        a->pstTxStatus->u32EdidState = 5;
        a->pstTxStatus->u32CapabilityMask = r.maskA;
        b->pstTxStatus->u32EdidState = r.stateB;
        b->pstTxStatus->u32CapabilityMask = r.maskB;
        cc->pstColor->u32Update = 0;
        KfunCheckVideoColor(cc);
        EXPECT_EQ(cc->pstColor->u32OutColorFormat, r.format) << r.maskA << " " << r.maskB << " " << r.stateB;
        EXPECT_EQ(cc->pstColor->u8Vic, 16);
        EXPECT_EQ(cc->pstColor->u32OutColorSpace, 3u);
    }
    // No transmitter with a valid EDID: all ones.
    a->pstTxStatus->u32EdidState = 0;
    b->pstTxStatus->u32EdidState = 0;
    KfunCheckVideoColor(cc);
    // With no mask to narrow the starting value, bits 21 and 18 both stay set, which gives 66 as
    // in the first row.
    EXPECT_EQ(cc->pstColor->u32OutColorFormat, 66u);
}
}  // namespace
