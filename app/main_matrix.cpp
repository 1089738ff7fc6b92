// The routing setters of the core: video matrix, tunnel matrices and video
// wall. Called on "protocolServer" and the other front ends' threads; the
// re-pointing operations on the stream thread. The matrix mutex guards every
// routing field of the configuration against the stream thread; a tunnel
// context's mutex guards its peer ID. At most one of them is held at a time.
#include "app/main_matrix.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Clearing a route, placing the box in a wall and removing the wall all write this text over the
// old ID.
const char kNoSource[] = "000000000000";

// The mutex is not recursive. Helpers ending in _locked expect the caller to hold it, and code
// that calls one of the setters must have released it first.
std::mutex& matrix_mutex() { return g_stMainServerAttr.mtxStream; }

// A matrix ID as a number, read as atoi reads it but saturated, so that no
// text makes the conversion undefined. Non-numeric texts give 0.
int id_number(const char* pText)
{
    // Reading stops at the first character that is not a digit, so "12ab" gives 12. strtol itself
    // saturates to the range of long; the two tests below matter where long is wider than int.
    long v = strtol(pText, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The record's txid, terminated within its field.
void record_id(const ProtocolMatrixSource* p, char (&azOut)[32])
{
    // The precision limits the read to 31 bytes, so txid need not be terminated.
    snprintf(azOut, sizeof azOut, "%.*s", static_cast<int>(sizeof azOut - 1), p->txid);
}

// Bytes behind the new terminator keep their old content; same_id stops at the terminator and does
// not see them.
void store_id(char (&azField)[32], const char* pId) { snprintf(azField, sizeof azField, "%.31s", pId); }

// IDs are compared as text, not as numbers: "0012" and "12" differ here although id_number gives
// 12 for both.
bool same_id(const char (&azField)[32], const char* pId) { return strncmp(azField, pId, sizeof azField) == 0; }

void fill_source(ProtocolMatrixSource* p, uint32_t u32Valid, const char (&azId)[32])
{
    // The setters store the flag as the caller sent it, so a stored value other than 1 is reported
    // as 0.
    p->valid = u32Valid == 1 ? 1 : 0;
    store_id(p->txid, azId);
}

// Zero the peer ID, copy the new one, clear the valid flag: the tunnel then
// drops its connection and reconnects to the new peer. With `bAlways` unset
// a peer that already has this ID is left connected.
void repoint(Soip2ClientCtx& ctx, const char* pId, bool bAlways)
{
    // The comparison, the new ID and the cleared flag share one lock, so a holder of this mutex
    // cannot meet the new ID together with the old connection's flag.
    std::lock_guard<std::mutex> lock(ctx.mutex);
    if (!bAlways && same_id(ctx.azId, pId)) return;
    // store_id writes only up to the terminator, so the rest of a longer old ID has to be wiped
    // first.
    memset(ctx.azId, 0, sizeof ctx.azId);
    store_id(ctx.azId, pId);
    ctx.bValid = 0;
}

// ---- Tunnel routing: one scheme, a row per tunnel.

enum TunnelVerb { VERB_SET, VERB_SET_V2, VERB_FIX, VERB_CLEAR, VERB_COUNT };

// When a verb prints its callback's name.
enum NameLine {
    NAME_NONE,
    NAME_FIRST,          // on entry
    NAME_UNLESS_REFUSED  // after the fixed-source check, only when it passes
};

// The member pointers let one set of functions work on the settings of every tunnel. The three
// arrays are indexed by TunnelVerb, so their initialisers must keep the order set, V2, fix, clear.
struct TunnelRow {
    Soip2ClientCtx* pCtx;
    uint32_t ConfigAttr::*pValid;
    char (ConfigAttr::*pId)[32];
    uint32_t MiscAttr::*pFix;
    const char* pFixWord;  // in "%s: <word> fix, return"
    const char* apName[VERB_COUNT];
    bool abAlways[VERB_COUNT];  // re-point even to the peer's own ID
    NameLine aenName[VERB_COUNT];
};

// These values index kTunnels and also the setter array in Main_Matrix_RouteAll. A change of order
// must be made in all three places.
enum TunnelIndex { TUNNEL_SERIAL, TUNNEL_IR, TUNNEL_USB };

// The rows differ in behaviour too. When the ID is the one the peer already has, the serial tunnel
// stays connected for all three set verbs and the USB tunnel for V2 alone, while the IR tunnel's
// valid flag is cleared each time.
const TunnelRow kTunnels[] = {
    {&g_stUartTcpClient,
     &ConfigAttr::u32SerialMatrixValid,
     &ConfigAttr::azSerialMatrixId,
     &MiscAttr::u32SerialFixSource,
     "Serial",
     {"Main_Protocolserver_onsetSerialMatrix", "Main_Protocolserver_onsetSerialMatrixV2",
      "Main_Protocolserver_onsetFixSerialMatrix", "Main_Protocolserver_onclearSerialMatrix"},
     {false, false, false, true},
     {NAME_FIRST, NAME_UNLESS_REFUSED, NAME_NONE, NAME_NONE}},
    {&g_stIrTcpClient,
     &ConfigAttr::u32IrMatrixValid,
     &ConfigAttr::azIrMatrixId,
     &MiscAttr::u32IrFixSource,
     "ir",
     {"Main_Protocolserver_onsetIrMatrix", "Main_Protocolserver_onsetIrMatrixV2",
      "Main_Protocolserver_onsetFixIrMatrix", "Main_Protocolserver_onclearIrMatrix"},
     {true, true, true, true},
     {NAME_FIRST, NAME_FIRST, NAME_FIRST, NAME_FIRST}},
    {&g_stKvmTcpClient,
     &ConfigAttr::u32UsbMatrixValid,
     &ConfigAttr::azUsbMatrixId,
     &MiscAttr::u32UsbFixSource,
     "usb",
     {"Main_Protocolserver_onsetUsbMatrix", "Main_Protocolserver_onsetUsbMatrixV2",
      "Main_Protocolserver_onsetFixUsbMatrix", "Main_Protocolserver_onclearUsbMatrix"},
     {true, false, true, true},
     {NAME_FIRST, NAME_FIRST, NAME_FIRST, NAME_FIRST}},
};

int tunnel_get(const TunnelRow& t, ProtocolMatrixSource* p)
{
    if (p == nullptr) return -1;
    // Flag and ID are read under one lock so that they belong to the same route.
    std::lock_guard<std::mutex> lock(matrix_mutex());
    fill_source(p, g_stConfigAttr.*t.pValid, g_stConfigAttr.*t.pId);
    return 0;
}

// Works in three steps: settle the fixed source, store the route in the configuration, then point
// the tunnel at the new peer. A V2 call that meets a fixed source ends in the first step and
// changes nothing, yet returns 0.
int tunnel_set(const TunnelRow& t, TunnelVerb v, const ProtocolMatrixSource* p)
{
    if (p == nullptr) return -1;
    const char* pName = t.apName[v];
    if (t.aenName[v] == NAME_FIRST) printf("%s\n", pName);
    char azId[32];
    record_id(p, azId);
    ConfigAttr& c = g_stConfigAttr;
    uint32_t& u32Fix = c.stMisc.*t.pFix;
    bool bSave = false;
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        if (v == VERB_SET_V2 && u32Fix != 0) {
            // A fixed source wins over routing that follows other boxes.
            printf("%s: %s fix, return\n", pName, t.pFixWord);
            return 0;
        }
        // A plain set takes the tunnel over: the fixed source is dropped so that later V2 calls
        // are accepted again.
        if (v == VERB_SET && u32Fix != 0) {
            u32Fix = 0;
            bSave = true;
        }
        if (v == VERB_FIX) {
            // "7" pins source 7. A text without digits gives 0, which the other verbs read as no
            // fixed source, so the pin is removed while the route below is still stored.
            uint32_t u32New = static_cast<uint32_t>(id_number(azId));
            if (u32New != u32Fix) {
                u32Fix = u32New;
                bSave = true;
            }
        }
    }
    // MAIN_CONFIG_Update is called with the matrix mutex released, here and in the rest of the
    // setters.
    if (bSave) MAIN_CONFIG_Update();
    if (t.aenName[v] == NAME_UNLESS_REFUSED) printf("%s\n", pName);
    {
        // The block ends before repoint takes the context's mutex. Holding both would create a
        // lock order that other threads would have to follow.
        std::lock_guard<std::mutex> lock(matrix_mutex());
        c.*t.pValid = p->valid;
        store_id(c.*t.pId, azId);
    }
    repoint(*t.pCtx, azId, t.abAlways[v]);
    MAIN_CONFIG_Update();
    return 0;
}

// The fixed source is left alone, so after a clear a pinned tunnel still refuses V2 calls.
int tunnel_clear(const TunnelRow& t)
{
    if (t.aenName[VERB_CLEAR] == NAME_FIRST) printf("%s\n", t.apName[VERB_CLEAR]);
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        g_stConfigAttr.*t.pValid = 0;
        store_id(g_stConfigAttr.*t.pId, kNoSource);
    }
    // Re-pointing is unconditional, so the valid flag is cleared even when the peer ID is already
    // the "no source" text.
    repoint(*t.pCtx, kNoSource, true);
    MAIN_CONFIG_Update();
    return 0;
}

int tunnel_repoint(const TunnelRow& t, const char* pId)
{
    if (pId == nullptr) return -1;
    // Only the tunnel context changes; the stored route and the fixed source stay as they are, and
    // no save is started.
    repoint(*t.pCtx, pId, true);
    return 0;
}

// ---- Video routing.

const char kRange[] = "s32ID_TX out of range,tmp=%d\n";

// Under the matrix mutex: the video source becomes `pId` and the video wall
// ends.
void store_video_locked(int s32Id, uint32_t u32Valid, const char* pId)
{
    // The number and the text of the ID are stored together and must describe the same source:
    // s32Id 7 goes with "7". The wall keeps its own ID and geometry; ending it takes only the
    // flag.
    ConfigAttr& c = g_stConfigAttr;
    c.stManual.s32ID_TX = s32Id;
    c.u32VideoMatrixValid = u32Valid;
    store_id(c.azVideoMatrixId, pId);
    c.stVideoWall.bValid = 0;
}

bool video_in_use_locked(const char* pId)
{
    // The ID alone is not enough: a route stored with a flag other than 1 does not count as in
    // use, so setting the same ID again goes through.
    return g_stConfigAttr.u32VideoMatrixValid == 1 && same_id(g_stConfigAttr.azVideoMatrixId, pId);
}

// "matrix set v2" and "v3": routing that yields to a fixed source and to the
// video wall.
int video_set_yielding(const char* pName, const ProtocolMatrixSource* p)
{
    if (p == nullptr) return -1;
    char azId[32];
    record_id(p, azId);
    int s32Id = id_number(azId);
    printf("%s: txid %d\n", pName, s32Id);
    {
        // The checks and the store share one lock section, so no fixed source or wall can be set
        // in between and then be overwritten.
        std::lock_guard<std::mutex> lock(matrix_mutex());
        const ConfigAttr& c = g_stConfigAttr;
        if (c.stMisc.u32VideoFixSource != 0) {
            printf("%s: video fix, return\n", pName);
            return 0;
        }
        if (c.stVideoWall.bValid != 0) {
            printf("%s: video wall, return\n", pName);
            return 0;
        }
        // A repeated request for the current source ends here without a save.
        if (video_in_use_locked(azId)) return 0;
        // 0 to 762 is accepted; 763 and -1 are refused before anything is stored. The fix setter
        // is stricter and starts at 1.
        if (s32Id < 0 || s32Id > 762) {
            printf(kRange, s32Id);
            return -1;
        }
        store_video_locked(s32Id, p->valid, azId);
    }
    MAIN_CONFIG_Update();
    return 0;
}

}  // namespace

// ---- Re-pointing for the stream thread ------------------------------------------

int Main_SetSerialMatrix(const char* pId) { return tunnel_repoint(kTunnels[TUNNEL_SERIAL], pId); }
int Main_SetIrMatrix(const char* pId) { return tunnel_repoint(kTunnels[TUNNEL_IR], pId); }
int Main_SetUsbMatrix(const char* pId) { return tunnel_repoint(kTunnels[TUNNEL_USB], pId); }

// Builds one source record and passes it through the ordinary set callbacks, so their printing,
// re-pointing and saving apply here as well. The video setter ends a fixed video source, whereas
// pinned tunnels are skipped.
int Main_Matrix_RouteAll(int s32TxId, bool bVideo)
{
    ProtocolMatrixSource src;
    memset(&src, 0, sizeof src);
    src.valid = 1;
    snprintf(src.txid, sizeof src.txid, "%d", s32TxId);
    if (bVideo) Main_Protocolserver_onsetMatrix(nullptr, &src);
    // Must list the setters in the order of TunnelIndex, because the loop uses one index for both
    // arrays.
    int (*const apSet[])(void*, ProtocolMatrixSource*) = {Main_Protocolserver_onsetSerialMatrix,
                                                           Main_Protocolserver_onsetIrMatrix,
                                                           Main_Protocolserver_onsetUsbMatrix};
    for (int i = TUNNEL_SERIAL; i <= TUNNEL_USB; ++i) {
        uint32_t u32Fix;
        {
            // The lock covers only this read, since the setter below locks the same mutex and
            // would block forever if it were still held.
            std::lock_guard<std::mutex> lock(matrix_mutex());
            u32Fix = g_stConfigAttr.stMisc.*kTunnels[i].pFix;
        }
        // The test is needed because a plain set would clear the tunnel's fixed source instead of
        // yielding to it.
        if (u32Fix == 0) apSet[i](nullptr, &src);
    }
    // The setters' results are not passed on: the answer is 0 even when the video setter refused
    // the ID.
    return 0;
}

// ---- Video routing --------------------------------------------------------------

int Main_Protocolserver_ongetMatrix(void*, ProtocolMatrixSource* p)
{
    if (p == nullptr) return -1;
    std::lock_guard<std::mutex> lock(matrix_mutex());
    fill_source(p, g_stConfigAttr.u32VideoMatrixValid, g_stConfigAttr.azVideoMatrixId);
    return 0;
}

int Main_Protocolserver_onsetMatrix(void*, ProtocolMatrixSource* p)
{
    if (p == nullptr) return -1;
    char azId[32];
    record_id(p, azId);
    ConfigAttr& c = g_stConfigAttr;
    bool bFixCleared = false;
    bool bInUse = false;
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        // A routed source ends a fixed one, even when nothing else changes.
        if (c.stMisc.u32VideoFixSource != 0) {
            c.stMisc.u32VideoFixSource = 0;
            bFixCleared = true;
        }
        bInUse = video_in_use_locked(azId);
    }
    // Saved at this point because the returns below, for a source already in use or an ID out of
    // range, would otherwise skip the save of the cleared fixed source.
    if (bFixCleared) MAIN_CONFIG_Update();
    if (bInUse) return 0;
    int s32Id = id_number(azId);
    printf("%s: txid %d\n", __func__, s32Id);
    // The cast covers both ends with one comparison: -1 becomes 4294967295 and fails like 763.
    if (static_cast<unsigned>(s32Id) > 762) {
        printf(kRange, s32Id);
        return -1;
    }
    {
        // The mutex was released for the number parsing and the printing and is taken again for
        // the store, which also ends a video wall.
        std::lock_guard<std::mutex> lock(matrix_mutex());
        store_video_locked(s32Id, p->valid, azId);
    }
    MAIN_CONFIG_Update();
    return 0;
}

// __func__ is evaluated here and not in the shared helper, so the printed lines carry the name of
// the callback that was called.
int Main_Protocolserver_onsetMatrixV2(void*, ProtocolMatrixSource* p) { return video_set_yielding(__func__, p); }
int Main_Protocolserver_onsetMatrixV3(void*, ProtocolMatrixSource* p) { return video_set_yielding(__func__, p); }

int Main_Protocolserver_onsetFixMatrix(void*, ProtocolMatrixSource* p)
{
    if (p == nullptr) return -1;
    char azId[32];
    record_id(p, azId);
    int s32Id = id_number(azId);
    ConfigAttr& c = g_stConfigAttr;
    bool bFixChanged = false;
    bool bDone = false;
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        if (static_cast<uint32_t>(s32Id) != c.stMisc.u32VideoFixSource) {
            c.stMisc.u32VideoFixSource = static_cast<uint32_t>(s32Id);
            bFixChanged = true;
        }
        // Inside a wall the source shown is the wall's own ID, so a match there also means that no
        // route has to change.
        bDone = video_in_use_locked(azId) || (c.stVideoWall.bValid != 0 && same_id(c.stVideoWall.azId, azId));
    }
    // Comes before the returns below so that a changed fixed source is saved even if the route
    // stays the same.
    if (bFixChanged) MAIN_CONFIG_Update();
    if (bDone) return 0;
    printf("%s: txid %d\n", __func__, s32Id);
    // 0 is refused as a source because a fixed source of 0 stands for none.
    if (s32Id < 1 || s32Id > 762) {
        printf(kRange, s32Id);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        c.stManual.s32ID_TX = s32Id;
        // The record's valid flag is not consulted: outside a wall, fixing a source makes the
        // route valid. Inside a wall the plain route keeps its old values.
        if (c.stVideoWall.bValid == 0) {
            store_id(c.azVideoMatrixId, azId);
            c.u32VideoMatrixValid = 1;
        } else {
            // The box stays in its wall and shows the pinned source there.
            store_id(c.stVideoWall.azId, azId);
        }
    }
    MAIN_CONFIG_Update();
    return 0;
}

int Main_Protocolserver_onclearMatrix(void*, ProtocolMatrixSource*)
{
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        // Only the plain route is cleared. The wall, the fixed source and s32ID_TX stay as they
        // are.
        g_stConfigAttr.u32VideoMatrixValid = 0;
        store_id(g_stConfigAttr.azVideoMatrixId, kNoSource);
    }
    MAIN_CONFIG_Update();
    return 0;
}

// ---- Tunnel routing ---------------------------------------------------------------

int Main_Protocolserver_ongetSerialMatrix(void*, ProtocolMatrixSource* p)
{
    return tunnel_get(kTunnels[TUNNEL_SERIAL], p);
}
int Main_Protocolserver_onsetSerialMatrix(void*, ProtocolMatrixSource* p)
{
    return tunnel_set(kTunnels[TUNNEL_SERIAL], VERB_SET, p);
}
int Main_Protocolserver_onsetSerialMatrixV2(void*, ProtocolMatrixSource* p)
{
    // A refusal because of a fixed serial source returns 0, the same as success; only the printed
    // line tells them apart.
    return tunnel_set(kTunnels[TUNNEL_SERIAL], VERB_SET_V2, p);
}
int Main_Protocolserver_onsetFixSerialMatrix(void*, ProtocolMatrixSource* p)
{
    return tunnel_set(kTunnels[TUNNEL_SERIAL], VERB_FIX, p);
}
int Main_Protocolserver_onclearSerialMatrix(void*, ProtocolMatrixSource*)
{
    return tunnel_clear(kTunnels[TUNNEL_SERIAL]);
}

int Main_Protocolserver_ongetIrMatrix(void*, ProtocolMatrixSource* p) { return tunnel_get(kTunnels[TUNNEL_IR], p); }
int Main_Protocolserver_onsetIrMatrix(void*, ProtocolMatrixSource* p)
{
    // Even an unchanged ID makes the IR tunnel reconnect.
    return tunnel_set(kTunnels[TUNNEL_IR], VERB_SET, p);
}
int Main_Protocolserver_onsetIrMatrixV2(void*, ProtocolMatrixSource* p)
{
    return tunnel_set(kTunnels[TUNNEL_IR], VERB_SET_V2, p);
}
int Main_Protocolserver_onsetFixIrMatrix(void*, ProtocolMatrixSource* p)
{
    return tunnel_set(kTunnels[TUNNEL_IR], VERB_FIX, p);
}
int Main_Protocolserver_onclearIrMatrix(void*, ProtocolMatrixSource*) { return tunnel_clear(kTunnels[TUNNEL_IR]); }

int Main_Protocolserver_ongetUsbMatrix(void*, ProtocolMatrixSource* p) { return tunnel_get(kTunnels[TUNNEL_USB], p); }
int Main_Protocolserver_onsetUsbMatrix(void*, ProtocolMatrixSource* p)
{
    // Sending the same ID again drops the USB connection here, while the V2 callback below leaves
    // it up.
    return tunnel_set(kTunnels[TUNNEL_USB], VERB_SET, p);
}
int Main_Protocolserver_onsetUsbMatrixV2(void*, ProtocolMatrixSource* p)
{
    return tunnel_set(kTunnels[TUNNEL_USB], VERB_SET_V2, p);
}
int Main_Protocolserver_onsetFixUsbMatrix(void*, ProtocolMatrixSource* p)
{
    return tunnel_set(kTunnels[TUNNEL_USB], VERB_FIX, p);
}
int Main_Protocolserver_onclearUsbMatrix(void*, ProtocolMatrixSource*) { return tunnel_clear(kTunnels[TUNNEL_USB]); }

// ---- Video wall ---------------------------------------------------------------------

int Main_Protocolserver_onsetVideoWall(void*, ProtocolVideoWall* p)
{
    if (p == nullptr) return -1;
    // The crop divides by the row and column counts, and a stored 0 would be
    // read again at every start: 1..9 only.
    if (p->column < 1 || p->column > 9 || p->row < 1 || p->row > 9) {
        printf("max [column,row]=[9,9] (%d,%d)\n", p->column, p->row);
        return -1;
    }
    // Position 0 passes although tiles count from 1: MAIN_Crop_Compute clamps the rotated position
    // into the wall, so without rotation 0 is shown as tile 1.
    if (p->x < 0 || p->x > p->column || p->y < 0 || p->y > p->row) {
        printf("param err! [column,row]=[%d,%d] [x,y]=[%d,%d]\n", p->column, p->row, p->x, p->y);
        return -1;
    }
    char azId[32];
    snprintf(azId, sizeof azId, "%.*s", static_cast<int>(sizeof azId - 1), p->txid);
    ConfigAttr& c = g_stConfigAttr;
    {
        // The layout, the source and the flags change in one lock section, so the stream thread
        // cannot compute a crop from half of an old and half of a new wall.
        std::lock_guard<std::mutex> lock(matrix_mutex());
        VideoWallAttr& w = c.stVideoWall;
        w.u32Width = static_cast<uint32_t>(p->width);
        w.u32Height = static_cast<uint32_t>(p->height);
        w.u32HorCut = static_cast<uint32_t>(p->horcut);
        w.u32VerCut = static_cast<uint32_t>(p->vercut);
        w.u32Row = static_cast<uint32_t>(p->row);
        w.u32Column = static_cast<uint32_t>(p->column);
        w.u32X = static_cast<uint32_t>(p->x);
        w.u32Y = static_cast<uint32_t>(p->y);
        // A new placement starts without bezel compensation.
        w.u32ViewWidth = 1000;
        // Equal view and outer sizes make the bezel 0 in the crop: with three columns, tile 2
        // starts at exactly 333 thousandths. Bezel values sent before the placement are
        // overwritten, so they have to follow it.
        w.u32OuterWidth = 1000;
        w.u32ViewHeight = 1000;
        w.u32OuterHeight = 1000;
        int s32Id = id_number(azId);
        printf("vw->txid %d\n", s32Id);
        c.stManual.s32ID_TX = s32Id;
        w.bValid = 1;
        store_id(w.azId, azId);
        // A wall and a plain route exclude each other: this ends the route, just as
        // store_video_locked ends the wall.
        c.u32VideoMatrixValid = 0;
        store_id(c.azVideoMatrixId, kNoSource);
    }
    MAIN_CONFIG_Update();
    return 0;
}

int Main_Protocolserver_onremoveVideoWall(void*)
{
    {
        std::lock_guard<std::mutex> lock(matrix_mutex());
        // The geometry stays stored, but without the flag it is not in force. No plain route is
        // brought back here; a source has to be set again.
        g_stConfigAttr.stVideoWall.bValid = 0;
        store_id(g_stConfigAttr.stVideoWall.azId, kNoSource);
    }
    MAIN_CONFIG_Update();
    return 0;
}

int Main_Protocolserver_onsetVideoWallBezel(void*, ProtocolVideoWallBezel* p)
{
    if (p == nullptr) return -1;
    printf("view_width %d outer_width %d\n", p->view_width, p->outer_width);
    printf("view_height %d outer_height %d\n", p->view_height, p->outer_height);
    printf("deviceid %.31s\n", p->deviceid);
    // The fields are unsigned, so a stored -1 would turn into 4294967295 and be taken for a huge
    // screen.
    if (p->view_width < 0 || p->outer_width < 0 || p->view_height < 0 || p->outer_height < 0) {
        printf("bezel values must not be negative, not stored\n");
        return -1;
    }
    // The visible part of a screen is never larger than the screen; an outer
    // size of 0 is the stored default and means no bezel.
    int s32ViewWidth = p->view_width > p->outer_width ? p->outer_width : p->view_width;
    // A view of 1100 on an outer size of 1080 is stored as 1080, which leaves no bezel; 1000 on
    // 1080 is kept and leaves 80.
    int s32ViewHeight = p->view_height > p->outer_height ? p->outer_height : p->view_height;
    {
        // Stored whether or not a wall is active, and without looking at the device ID, which is
        // only printed.
        std::lock_guard<std::mutex> lock(matrix_mutex());
        VideoWallAttr& w = g_stConfigAttr.stVideoWall;
        w.u32ViewWidth = static_cast<uint32_t>(s32ViewWidth);
        w.u32OuterWidth = static_cast<uint32_t>(p->outer_width);
        w.u32ViewHeight = static_cast<uint32_t>(s32ViewHeight);
        w.u32OuterHeight = static_cast<uint32_t>(p->outer_height);
    }
    MAIN_CONFIG_Update();
    return 0;
}
