// The core's routing setters on the real configuration, through the table
// that start attaches: video routing with its fix and video-wall precedence,
// the twelve tunnel setters and their re-pointing, the stream thread's
// re-pointing, the video wall and its bezels, and the lock order.
#include "main_protocol_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main_matrix.h"

namespace {

using MatrixSlot = int (*ProtocolServerCallbacks::*)(void*, ProtocolMatrixSource*);

// Builds the record a controller sends. Zeroing it first leaves no stray bytes behind the ID, and
// snprintf cuts a long ID and always terminates it.
ProtocolMatrixSource source(const char* txid, uint8_t valid = 1)
{
    ProtocolMatrixSource s;
    memset(&s, 0, sizeof s);
    s.valid = valid;
    snprintf(s.txid, sizeof s.txid, "%s", txid);
    return s;
}

// Adds to the protocol fixture two one-line snapshots of the shared configuration, so a table row
// can state the whole expected state as one string and a field changed by mistake shows up too.
class MainMatrixTest : public MainProtocolTest {
protected:
    // The client contexts are globals that these tests re-point, so each test starts with all
    // three peers at the twelve-zero ID that stands for no source.
    void SetUp() override
    {
        MainProtocolTest::SetUp();
        for (Soip2ClientCtx* c : {&g_stUartTcpClient, &g_stIrTcpClient, &g_stKvmTcpClient})
            snprintf(c->azId, sizeof c->azId, "000000000000");
    }
    // The video routing fields, as the stream thread compares them.
    std::string video()
    {
        // The stream mutex guards the routing fields; holding it for the whole snprintf makes the
        // snapshot one consistent state. Do not call this with the mutex already held, as
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        const ConfigAttr& c = g_stConfigAttr;
        char buf[256];
        snprintf(buf, sizeof buf, "valid=%u id=%.31s tx=%d fix=%u wall=%u wallid=%.31s", c.u32VideoMatrixValid,
                 c.azVideoMatrixId, c.stManual.s32ID_TX, c.stMisc.u32VideoFixSource, c.stVideoWall.bValid,
                 c.stVideoWall.azId);
        return buf;
    }
    std::string wall()
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        const VideoWallAttr& w = g_stConfigAttr.stVideoWall;
        char buf[256];
        snprintf(buf, sizeof buf, "valid=%u %ux%u cut=%u,%u grid=%ux%u at=%u,%u id=%.31s bezel=%u/%u,%u/%u", w.bValid,
                 w.u32Width, w.u32Height, w.u32HorCut, w.u32VerCut, w.u32Column, w.u32Row, w.u32X, w.u32Y, w.azId,
                 w.u32ViewWidth, w.u32OuterWidth, w.u32ViewHeight, w.u32OuterHeight);
        return buf;
    }
};

}  // namespace

TEST_F(MainMatrixTest, VideoRoutingFixAndWallPrecedence)
{
    // Pointers to members of the callback table let one row name the setter and the loop call it
    // through the attached table.
    MatrixSlot kSet = &ProtocolServerCallbacks::onsetMatrix;
    MatrixSlot kV2 = &ProtocolServerCallbacks::onsetMatrixV2;
    MatrixSlot kV3 = &ProtocolServerCallbacks::onsetMatrixV3;
    MatrixSlot kFix = &ProtocolServerCallbacks::onsetFixMatrix;
    MatrixSlot kClear = &ProtocolServerCallbacks::onclearMatrix;
    struct Row {
        const char* what;
        MatrixSlot slot;
        uint32_t fixBefore;
        bool wallBefore;     // in a wall whose ID is "8"
        const char* idBefore;  // the valid video matrix ID before (tx 5)
        const char* txid;
        // The setter's answer to the controller: 0 also covers a request that was dropped because
        // of a fix or a wall, -1 a source it refuses.
        int ret;
        const char* after;  // video()
        // Whether the call armed a save. It follows what was stored, not the return value: a
        // refused fix that changed the field is still saved.
        bool save;
    };
    // Who wins: the plain setter ends a fix and a wall, V2 and V3 yield to both and still answer
    // 0, and the fix setter in a wall changes the wall's ID, not the matrix ID. A number becomes
    // the tx, while All_TX or a host ID gives tx 0. The fix setter stores its number before
    // checking it, so 763 stays in the fix field although the answer is -1.
    const Row rows[] = {
        {"set", kSet, 0, false, "5", "12", 0, "valid=1 id=12 tx=12 fix=0 wall=0 wallid=8", true},
        {"set 763", kSet, 0, false, "5", "763", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"set -1", kSet, 0, false, "5", "-1", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"set huge", kSet, 0, false, "5", "99999999999", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"set 0", kSet, 0, false, "5", "0", 0, "valid=1 id=0 tx=0 fix=0 wall=0 wallid=8", true},
        {"set All_TX", kSet, 0, false, "5", "All_TX", 0, "valid=1 id=All_TX tx=0 fix=0 wall=0 wallid=8", true},
        {"set host id", kSet, 0, false, "5", "a0b1c2d3e4f6", 0, "valid=1 id=a0b1c2d3e4f6 tx=0 fix=0 wall=0 wallid=8",
         true},
        {"set same", kSet, 0, false, "12", "12", 0, "valid=1 id=12 tx=5 fix=0 wall=0 wallid=8", false},
        {"set same, fixed", kSet, 9, false, "12", "12", 0, "valid=1 id=12 tx=5 fix=0 wall=0 wallid=8", true},
        {"set, fixed", kSet, 9, false, "5", "12", 0, "valid=1 id=12 tx=12 fix=0 wall=0 wallid=8", true},
        {"set ends the wall", kSet, 0, true, "5", "12", 0, "valid=1 id=12 tx=12 fix=0 wall=0 wallid=8", true},
        {"v2", kV2, 0, false, "5", "12", 0, "valid=1 id=12 tx=12 fix=0 wall=0 wallid=8", true},
        {"v2 fixed", kV2, 9, false, "5", "12", 0, "valid=1 id=5 tx=5 fix=9 wall=0 wallid=8", false},
        {"v2 in a wall", kV2, 0, true, "5", "12", 0, "valid=1 id=5 tx=5 fix=0 wall=1 wallid=8", false},
        {"v2 same", kV2, 0, false, "12", "12", 0, "valid=1 id=12 tx=5 fix=0 wall=0 wallid=8", false},
        {"v2 763", kV2, 0, false, "5", "763", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"v2 -1", kV2, 0, false, "5", "-1", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"v2 0", kV2, 0, false, "5", "0", 0, "valid=1 id=0 tx=0 fix=0 wall=0 wallid=8", true},
        {"v3 in a wall", kV3, 0, true, "5", "12", 0, "valid=1 id=5 tx=5 fix=0 wall=1 wallid=8", false},
        {"v3 fixed", kV3, 3, false, "5", "12", 0, "valid=1 id=5 tx=5 fix=3 wall=0 wallid=8", false},
        {"v3 All_TX", kV3, 0, false, "5", "All_TX", 0, "valid=1 id=All_TX tx=0 fix=0 wall=0 wallid=8", true},
        {"fix", kFix, 0, false, "5", "9", 0, "valid=1 id=9 tx=9 fix=9 wall=0 wallid=8", true},
        {"fix 0 stored, then refused", kFix, 9, false, "5", "0", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", true},
        {"fix 0 again", kFix, 0, false, "5", "0", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"fix All_TX", kFix, 0, false, "5", "All_TX", -1, "valid=1 id=5 tx=5 fix=0 wall=0 wallid=8", false},
        {"fix 763 stored, then refused", kFix, 0, false, "5", "763", -1, "valid=1 id=5 tx=5 fix=763 wall=0 wallid=8",
         true},
        {"fix in a wall changes the wall", kFix, 0, true, "5", "9", 0, "valid=1 id=5 tx=9 fix=9 wall=1 wallid=9",
         true},
        {"fix, the wall's own", kFix, 0, true, "5", "8", 0, "valid=1 id=5 tx=5 fix=8 wall=1 wallid=8", true},
        {"fix, the matrix's own", kFix, 0, false, "12", "12", 0, "valid=1 id=12 tx=5 fix=12 wall=0 wallid=8", true},
        {"fix, same again", kFix, 12, false, "12", "12", 0, "valid=1 id=12 tx=5 fix=12 wall=0 wallid=8", false},
        {"clear", kClear, 4, false, "5", "000000000000", 0,
         "valid=0 id=000000000000 tx=5 fix=4 wall=0 wallid=8", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ConfigAttr& c = g_stConfigAttr;
        c.u32VideoMatrixValid = 1;
        snprintf(c.azVideoMatrixId, sizeof c.azVideoMatrixId, "%s", r.idBefore);
        // Left at 5 even in rows whose ID is already "12", so a result of tx=5 there shows that
        // the setter took the same-ID path and did not write the source again.
        c.stManual.s32ID_TX = 5;
        c.stMisc.u32VideoFixSource = r.fixBefore;
        c.stVideoWall.bValid = r.wallBefore ? 1 : 0;
        snprintf(c.stVideoWall.azId, sizeof c.stVideoWall.azId, "8");
        // Called for its effect: it drops a save armed by the setup or the row before, so the
        // check below sees only this row's.
        saveArmed();
        ProtocolMatrixSource src = source(r.txid, r.slot == kClear ? 0 : 1);
        StdoutCapture quiet;
        EXPECT_EQ((t.*r.slot)(user, &src), r.ret);
        EXPECT_EQ(video(), r.after);
        EXPECT_EQ(saveArmed(), r.save);
    }
    // The stored valid is the record's; a matrix not valid is no match.
    g_stConfigAttr.u32VideoMatrixValid = 0;
    // The ID equals the request but is marked not valid, so the setter must store it again and arm
    // a save instead of treating it as already set.
    snprintf(g_stConfigAttr.azVideoMatrixId, sizeof g_stConfigAttr.azVideoMatrixId, "12");
    ProtocolMatrixSource src = source("12", 1);
    StdoutCapture quiet;
    EXPECT_EQ(t.onsetMatrix(user, &src), 0);
    EXPECT_EQ(g_stConfigAttr.u32VideoMatrixValid, 1u);
    EXPECT_TRUE(saveArmed());
    // A txid of 32 characters without terminator is cut to 31.
    memset(src.txid, '7', sizeof src.txid);
    // Thirty-one sevens overflow 32 bits. The number saturates at INT32_MAX, which is refused as
    // out of range, but the fix setter has already stored it.
    EXPECT_EQ(t.onsetMatrix(user, &src), -1);
    EXPECT_EQ(t.onsetFixMatrix(user, &src), -1);
    EXPECT_EQ(g_stConfigAttr.stMisc.u32VideoFixSource, static_cast<uint32_t>(INT32_MAX));
}

TEST_F(MainMatrixTest, VideoQueryAndTheSavedFile)
{
    ProtocolMatrixSource src = source("31");
    StdoutCapture quiet;
    ASSERT_EQ(t.onsetMatrix(user, &src), 0);
    ProtocolMatrixSource got;
    // Filled with a nonzero pattern so that a field the query does not write cannot look like a
    // correct answer.
    memset(&got, 0xEE, sizeof got);
    EXPECT_EQ(t.ongetMatrix(user, &got), 0);
    EXPECT_EQ(got.valid, 1);
    EXPECT_STREQ(got.txid, "31");
    // Checked before the file is read: without a save the text below would be an old one.
    ASSERT_TRUE(saveArmed());
    const std::string ini = readFile("/etc/app.ini");
    EXPECT_NE(ini.find("videomatrixid = 31\n"), std::string::npos) << ini;
    // One setter call feeds two keys: the ID as text and its number for the manual source.
    EXPECT_NE(ini.find("txid = 31\n"), std::string::npos) << ini;
    // Any valid value but 1 reads as not valid.
    g_stConfigAttr.u32VideoMatrixValid = 2;
    EXPECT_EQ(t.ongetMatrix(user, &got), 0);
    EXPECT_EQ(got.valid, 0);
    EXPECT_STREQ(got.txid, "31");
}

TEST_F(MainMatrixTest, TheTwelveTunnelSetters)
{
    // One tunnel's client context, its three configuration fields and its query. Pointers to
    // members let the same loop serve serial, IR and USB, with the fields chosen by the row.
    struct Tunnel {
        Soip2ClientCtx* ctx;
        uint32_t ConfigAttr::*valid;
        char (ConfigAttr::*id)[32];
        uint32_t MiscAttr::*fix;
        MatrixSlot get;
    };
    const Tunnel serial{&g_stUartTcpClient, &ConfigAttr::u32SerialMatrixValid, &ConfigAttr::azSerialMatrixId,
                        &MiscAttr::u32SerialFixSource, &ProtocolServerCallbacks::ongetSerialMatrix};
    const Tunnel ir{&g_stIrTcpClient, &ConfigAttr::u32IrMatrixValid, &ConfigAttr::azIrMatrixId,
                    &MiscAttr::u32IrFixSource, &ProtocolServerCallbacks::ongetIrMatrix};
    const Tunnel usb{&g_stKvmTcpClient, &ConfigAttr::u32UsbMatrixValid, &ConfigAttr::azUsbMatrixId,
                     &MiscAttr::u32UsbFixSource, &ProtocolServerCallbacks::ongetUsbMatrix};
    using P = ProtocolServerCallbacks;
    const std::string none = "000000000000";
    struct Row {
        const char* what;
        const Tunnel* tunnel;
        MatrixSlot slot;
        uint32_t fixBefore;
        bool samePeer;  // the peer already has ID "12" (else "3")
        // What follows from txid "12": configuration valid and ID, peer ID,
        // the valid flag cleared (reconnect), the fix field, a save armed.
        uint32_t valid;
        std::string id, peer;
        bool reconnect;
        uint32_t fix;
        bool save;
        // Text that must appear in the console output; an empty string means the row does not
        // check it.
        const char* console;
    };
    // When the peer already has the ID, all three serial setters and USB V2 leave the connection
    // up, while the IR setters, USB set and USB fix drop it anyway. V2 yields to a fix with answer
    // 0; the plain setter clears the fix, the fix setter stores 12 in it, and a clear leaves it as
    // it was.
    const Row rows[] = {
        {"serial set, same", &serial, &P::onsetSerialMatrix, 0, true, 1, "12", "12", false, 0, true,
         "Main_Protocolserver_onsetSerialMatrix\n"},
        {"serial set, fixed", &serial, &P::onsetSerialMatrix, 4, false, 1, "12", "12", true, 0, true, ""},
        {"serial v2, same", &serial, &P::onsetSerialMatrixV2, 0, true, 1, "12", "12", false, 0, true,
         "Main_Protocolserver_onsetSerialMatrixV2\n"},
        {"serial v2, fixed", &serial, &P::onsetSerialMatrixV2, 4, false, 0, none, "3", false, 4, false,
         "Main_Protocolserver_onsetSerialMatrixV2: Serial fix, return\n"},
        {"serial fix, same", &serial, &P::onsetFixSerialMatrix, 0, true, 1, "12", "12", false, 12, true, ""},
        {"serial fix, other", &serial, &P::onsetFixSerialMatrix, 4, false, 1, "12", "12", true, 12, true, ""},
        {"serial clear", &serial, &P::onclearSerialMatrix, 4, true, 0, none, none, true, 4, true, ""},
        {"ir set, same", &ir, &P::onsetIrMatrix, 0, true, 1, "12", "12", true, 0, true,
         "Main_Protocolserver_onsetIrMatrix\n"},
        {"ir set, fixed", &ir, &P::onsetIrMatrix, 4, false, 1, "12", "12", true, 0, true, ""},
        {"ir v2, same", &ir, &P::onsetIrMatrixV2, 0, true, 1, "12", "12", true, 0, true, ""},
        {"ir v2, fixed", &ir, &P::onsetIrMatrixV2, 4, false, 0, none, "3", false, 4, false,
         "Main_Protocolserver_onsetIrMatrixV2\nMain_Protocolserver_onsetIrMatrixV2: ir fix, return\n"},
        {"ir fix, same", &ir, &P::onsetFixIrMatrix, 0, true, 1, "12", "12", true, 12, true,
         "Main_Protocolserver_onsetFixIrMatrix\n"},
        {"ir clear", &ir, &P::onclearIrMatrix, 4, false, 0, none, none, true, 4, true,
         "Main_Protocolserver_onclearIrMatrix\n"},
        {"usb set, same", &usb, &P::onsetUsbMatrix, 0, true, 1, "12", "12", true, 0, true,
         "Main_Protocolserver_onsetUsbMatrix\n"},
        {"usb set, fixed", &usb, &P::onsetUsbMatrix, 4, false, 1, "12", "12", true, 0, true, ""},
        {"usb v2, same", &usb, &P::onsetUsbMatrixV2, 0, true, 1, "12", "12", false, 0, true, ""},
        {"usb v2, other", &usb, &P::onsetUsbMatrixV2, 0, false, 1, "12", "12", true, 0, true, ""},
        {"usb v2, fixed", &usb, &P::onsetUsbMatrixV2, 4, false, 0, none, "3", false, 4, false,
         "Main_Protocolserver_onsetUsbMatrixV2\nMain_Protocolserver_onsetUsbMatrixV2: usb fix, return\n"},
        {"usb fix, same", &usb, &P::onsetFixUsbMatrix, 0, true, 1, "12", "12", true, 12, true,
         "Main_Protocolserver_onsetFixUsbMatrix\n"},
        {"usb clear", &usb, &P::onclearUsbMatrix, 4, false, 0, none, none, true, 4, true,
         "Main_Protocolserver_onclearUsbMatrix\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Tunnel& tn = *r.tunnel;
        ConfigAttr& c = g_stConfigAttr;
        // Starts as not valid with the zero ID, so a row that expects valid 1 needs a real store
        // and a V2 stopped by a fix shows no change.
        c.*tn.valid = 0;
        snprintf(c.*tn.id, 32, "%s", none.c_str());
        c.stMisc.*tn.fix = r.fixBefore;
        snprintf(tn.ctx->azId, sizeof tn.ctx->azId, "%s", r.samePeer ? "12" : "3");
        // A live connection to begin with; without it the cleared flag that marks a reconnect
        // could not be told from the starting state.
        tn.ctx->bValid = 1;
        saveArmed();
        const bool isClear = r.slot == &P::onclearSerialMatrix || r.slot == &P::onclearIrMatrix ||
                             r.slot == &P::onclearUsbMatrix;
        ProtocolMatrixSource src = isClear ? source("000000000000", 0) : source("12");
        StdoutCapture out;
        EXPECT_EQ((t.*r.slot)(user, &src), 0);
        EXPECT_EQ(c.*tn.valid, r.valid);
        EXPECT_EQ(std::string(c.*tn.id), r.id);
        EXPECT_EQ(std::string(tn.ctx->azId), r.peer);
        EXPECT_EQ(tn.ctx->bValid == 0, r.reconnect);
        EXPECT_EQ(c.stMisc.*tn.fix, r.fix);
        EXPECT_EQ(saveArmed(), r.save);
        if (r.console[0] != '\0') {
            EXPECT_NE(out.text().find(r.console), std::string::npos) << out.text();
        }
        // The query reads what was stored.
        ProtocolMatrixSource got;
        memset(&got, 0xEE, sizeof got);
        EXPECT_EQ((t.*tn.get)(user, &got), 0);
        EXPECT_EQ(got.valid, r.valid);
        EXPECT_EQ(std::string(got.txid), r.id);
    }
    // Neither a range check nor a numeric ID: what the controller sends.
    ProtocolMatrixSource src = source("All_TX");
    StdoutCapture quiet;
    EXPECT_EQ(t.onsetSerialMatrix(user, &src), 0);
    EXPECT_STREQ(g_stConfigAttr.azSerialMatrixId, "All_TX");
    EXPECT_STREQ(g_stUartTcpClient.azId, "All_TX");
    // The record's valid byte is what is stored.
    src = source("5", 0);
    EXPECT_EQ(t.onsetIrMatrix(user, &src), 0);
    EXPECT_EQ(g_stConfigAttr.u32IrMatrixValid, 0u);
    EXPECT_STREQ(g_stConfigAttr.azIrMatrixId, "5");
}

// These three functions act on the client context alone, so routing chosen by the stream thread
// must not end up in the configuration or the saved file.
TEST_F(MainMatrixTest, StreamThreadRepointsWithoutTheConfiguration)
{
    ProtocolMatrixSource src = source("12");
    {
        StdoutCapture quiet;
        ASSERT_EQ(t.onsetSerialMatrix(user, &src), 0);
    }
    saveArmed();
    // A copy of the whole configuration, taken after it holds a real serial source, so the byte
    // comparison at the end would notice any write.
    const ConfigAttr before = g_stConfigAttr;
    struct Row {
        int (*set)(const char*);
        Soip2ClientCtx* ctx;
    };
    const std::string longId(40, '4');
    for (const Row& r : {Row{Main_SetSerialMatrix, &g_stUartTcpClient}, Row{Main_SetIrMatrix, &g_stIrTcpClient},
                         Row{Main_SetUsbMatrix, &g_stKvmTcpClient}}) {
        // A peer with this very ID, and one with a longer one.
        for (const std::string& id : {std::string("7"), longId}) {
            memset(r.ctx->azId, 'x', sizeof r.ctx->azId - 1);
            r.ctx->azId[sizeof r.ctx->azId - 1] = '\0';
            // Here the peer already has the requested ID, and bValid must still drop to 0, unlike
            // with the serial setter of the callback table.
            if (id == "7") snprintf(r.ctx->azId, sizeof r.ctx->azId, "7");
            r.ctx->bValid = 1;
            EXPECT_EQ(r.set(id.c_str()), 0);
            // Always re-pointed, the rest of the old ID zeroed.
            EXPECT_EQ(std::string(r.ctx->azId), id.substr(0, 31));
            EXPECT_EQ(r.ctx->bValid, 0u);
        }
        EXPECT_EQ(r.set(nullptr), -1);
    }
    EXPECT_EQ(memcmp(&before, &g_stConfigAttr, sizeof before), 0);
    EXPECT_FALSE(saveArmed());
}

// Proves the lock order by holding a tunnel's mutex while a setter runs in another thread: the
// setter must have stored the configuration and released the matrix mutex before it blocks.
TEST_F(MainMatrixTest, ATunnelMutexIsNeverAwaitedUnderTheMatrixMutex)
{
    for (MatrixSlot slot : {&ProtocolServerCallbacks::onsetIrMatrix, &ProtocolServerCallbacks::onsetFixSerialMatrix,
                            &ProtocolServerCallbacks::onclearUsbMatrix}) {
        Soip2ClientCtx& ctx = slot == &ProtocolServerCallbacks::onsetIrMatrix          ? g_stIrTcpClient
                              : slot == &ProtocolServerCallbacks::onsetFixSerialMatrix ? g_stUartTcpClient
                                                                                       : g_stKvmTcpClient;
        // A reference to the array, not a pointer, so sizeof id below is still 32.
        char (&id)[32] = slot == &ProtocolServerCallbacks::onsetIrMatrix          ? g_stConfigAttr.azIrMatrixId
                         : slot == &ProtocolServerCallbacks::onsetFixSerialMatrix ? g_stConfigAttr.azSerialMatrixId
                                                                                  : g_stConfigAttr.azUsbMatrixId;
        // Another ID than the one requested, because the serial fix setter leaves a peer with the
        // same ID alone and would then not clear bValid.
        snprintf(ctx.azId, sizeof ctx.azId, "3");
        ctx.bValid = 1;
        {
            std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
            // A marker no setter writes, so any other text in the field means the configuration
            // has been stored.
            snprintf(id, sizeof id, "before");
        }
        StdoutCapture quiet;
        // Taken before the thread starts; otherwise the setter could finish its re-point before
        // the test holds the mutex.
        std::unique_lock<std::mutex> tunnel(ctx.mutex);
        std::atomic<int> done{0};
        ProtocolMatrixSource src = source("12");
        // The thread uses locals by reference, so it must be joined before the loop body ends.
        std::thread setter([&] {
            (t.*slot)(user, &src);
            done = 1;
        });
        // The setter stores the configuration, then waits for the tunnel's
        // mutex: the matrix mutex must be free by then. Only try_lock here,
        // so that a setter holding it fails the test instead of hanging it.
        bool stored = false;
        // Up to 2000 tries with a 1 ms pause, about two seconds, before the setter is judged to be
        // holding the matrix mutex.
        for (int i = 0; i < 2000 && !stored; ++i) {
            if (g_stMainServerAttr.mtxStream.try_lock()) {
                stored = strcmp(id, "before") != 0;
                g_stMainServerAttr.mtxStream.unlock();
            }
            if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // EXPECT, not ASSERT: an early return would destroy a joinable std::thread, which ends the
        // whole test program.
        EXPECT_TRUE(stored) << "the matrix mutex is held while waiting for the tunnel's";
        // Gives a setter that ignores the tunnel's mutex time to finish, so that the check on done
        // can catch it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(done, 0) << "the re-point happened without the tunnel's mutex";
        // The mutex must be released before the join, or setter and test would wait for each other
        // for good.
        tunnel.unlock();
        setter.join();
        EXPECT_EQ(done, 1);
        EXPECT_EQ(ctx.bValid, 0u);
    }
}

TEST_F(MainMatrixTest, VideoWallPlacement)
{
    const auto place = [](int column, int row, int x, int y, const char* txid = "12") {
        ProtocolVideoWall w;
        memset(&w, 0, sizeof w);
        w.width = 1920;
        w.height = 1080;
        w.horcut = 10;
        w.vercut = 20;
        w.column = column;
        w.row = row;
        w.x = x;
        w.y = y;
        snprintf(w.txid, sizeof w.txid, "%s", txid);
        snprintf(w.deviceid, sizeof w.deviceid, "a0b1c2d3e4f5");
        return w;
    };
    // Bezels from before are replaced by "no bezel".
    g_stConfigAttr.stVideoWall.u32ViewWidth = 500;
    g_stConfigAttr.stVideoWall.u32OuterWidth = 700;
    StdoutCapture out;
    // Position 0 is accepted as well as 1 to the grid size: x is 0 here with three columns.
    ProtocolVideoWall w = place(3, 2, 0, 2, "15");
    EXPECT_EQ(t.onsetVideoWall(user, &w), 0);
    EXPECT_EQ(wall(), "valid=1 1920x1080 cut=10,20 grid=3x2 at=0,2 id=15 bezel=1000/1000,1000/1000");
    // A placed wall takes over the video routing: the matrix source is set to not valid with the
    // zero ID, and tx follows the wall's source, 15.
    EXPECT_EQ(video(), "valid=0 id=000000000000 tx=15 fix=0 wall=1 wallid=15");
    EXPECT_NE(out.text().find("vw->txid 15\n"), std::string::npos);
    EXPECT_TRUE(saveArmed());

    // Refused placements leave everything as it was.
    const std::string keep = wall() + " " + video();
    struct Bad {
        int column, row, x, y;
        const char* line;
    };
    // The grid is checked first and must be 1 to 9 each way; then the position, which may not
    // exceed the grid, as x 4 with 3 columns does, or be negative. The message shows which check
    // refused.
    const Bad bad[] = {
        {10, 2, 1, 1, "max [column,row]=[9,9] (10,2)\n"},
        {3, 10, 1, 1, "max [column,row]=[9,9] (3,10)\n"},
        {0, 2, 0, 0, "max [column,row]=[9,9] (0,2)\n"},
        {3, 0, 0, 0, "max [column,row]=[9,9] (3,0)\n"},
        {-1, 2, 0, 0, "max [column,row]=[9,9] (-1,2)\n"},
        {3, INT32_MIN, 0, 0, "max [column,row]=[9,9] (3,-2147483648)\n"},
        {3, 2, 4, 1, "param err! [column,row]=[3,2] [x,y]=[4,1]\n"},
        {3, 2, 1, 3, "param err! [column,row]=[3,2] [x,y]=[1,3]\n"},
        {3, 2, -1, 1, "param err! [column,row]=[3,2] [x,y]=[-1,1]\n"},
    };
    for (const Bad& b : bad) {
        w = place(b.column, b.row, b.x, b.y, "20");
        StdoutCapture lines;
        EXPECT_EQ(t.onsetVideoWall(user, &w), -1) << b.line;
        EXPECT_NE(lines.text().find(b.line), std::string::npos) << lines.text();
        EXPECT_EQ(wall() + " " + video(), keep);
        EXPECT_FALSE(saveArmed()) << b.line;
    }
    // The corners of the grid.
    StdoutCapture quiet;
    w = place(9, 9, 9, 9, "All_TX");
    EXPECT_EQ(t.onsetVideoWall(user, &w), 0);
    EXPECT_EQ(wall(), "valid=1 1920x1080 cut=10,20 grid=9x9 at=9,9 id=All_TX bezel=1000/1000,1000/1000");
    EXPECT_EQ(g_stConfigAttr.stManual.s32ID_TX, 0);
    w = place(1, 1, 0, 1);
    EXPECT_EQ(t.onsetVideoWall(user, &w), 0);

    // Removing the wall leaves no video source.
    saveArmed();
    EXPECT_EQ(t.onremoveVideoWall(user), 0);
    // tx keeps the 12 of the last placement; the cleared valid flags and zero IDs are what mark
    // the source as gone.
    EXPECT_EQ(video(), "valid=0 id=000000000000 tx=12 fix=0 wall=0 wallid=000000000000");
    EXPECT_TRUE(saveArmed());
}

TEST_F(MainMatrixTest, BezelValues)
{
    const auto bezel = [](int vw, int ow, int vh, int oh) {
        ProtocolVideoWallBezel b;
        memset(&b, 0, sizeof b);
        b.view_width = vw;
        b.outer_width = ow;
        b.view_height = vh;
        b.outer_height = oh;
        snprintf(b.deviceid, sizeof b.deviceid, "a0b1c2d3e4f5");
        return b;
    };
    const auto stored = [] {
        const VideoWallAttr& w = g_stConfigAttr.stVideoWall;
        return std::to_string(w.u32ViewWidth) + "/" + std::to_string(w.u32OuterWidth) + "," +
               std::to_string(w.u32ViewHeight) + "/" + std::to_string(w.u32OuterHeight);
    };
    struct Row {
        int vw, ow, vh, oh;
        int ret;
        // The stored values after the row. Rows build on each other: a refused one must leave what
        // the row before it stored.
        const char* after;
    };
    // Each view is cut to its outer size, so 1200/1000 becomes 1000/1000 and 900/800 becomes
    // 800/800; outer 0 turns 500 into 0. The refused rows come after that one, so all of them
    // expect zeros, and moving a row changes what its neighbours must expect.
    const Row rows[] = {
        {950, 1000, 900, 1000, 0, "950/1000,900/1000"},
        {1200, 1000, 900, 800, 0, "1000/1000,800/800"},  // a view never exceeds its outer size
        {500, 0, 0, 0, 0, "0/0,0/0"},                    // outer 0: no bezel
        {-1, 1000, 900, 1000, -1, "0/0,0/0"},
        {950, -5, 900, 1000, -1, "0/0,0/0"},
        {950, 1000, INT32_MIN, 1000, -1, "0/0,0/0"},
        {950, 1000, 900, -1, -1, "0/0,0/0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.vw) + " " + std::to_string(r.ow) + " " + std::to_string(r.vh) + " " +
                     std::to_string(r.oh));
        ProtocolVideoWallBezel b = bezel(r.vw, r.ow, r.vh, r.oh);
        StdoutCapture out;
        EXPECT_EQ(t.onsetVideoWallBezel(user, &b), r.ret);
        EXPECT_EQ(stored(), r.after);
        EXPECT_EQ(saveArmed(), r.ret == 0);
        // The device ID is printed even for a refused bezel, so the log shows which device it was
        // meant for.
        EXPECT_NE(out.text().find("deviceid a0b1c2d3e4f5\n"), std::string::npos);
    }
}
