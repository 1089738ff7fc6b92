// Host media stand-in, video side: system and buffer pools, scaler groups,
// decoder channels, the snapshot encoder (real eventfds, canned or engine
// JPEG) and the video output; the engine's decoder and output parts are told
// of what changes. Every call runs under the stand-in's lock
// (standin_core.cpp).
#include "standin_engine.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {
#include "standin_canned_jpeg.inc"
}

using namespace standin;

namespace {

// Both header lengths count against the stream buffer: venc_deliver adds 16 + 8 = 24 bytes to the
// size of a JPEG before comparing it with u32BufSize.
constexpr uint32_t kJpegHead1 = 16;  // header bytes before the data of packet 1
constexpr uint32_t kJpegHead2 = 8;

// Adds one to the eventfd counter, which makes the descriptor readable. A negative descriptor is
// skipped, and a failed write is reported without failing the caller.
void fd_signal(int fd)
{
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) perror("standin eventfd write");
}

// Puts the counter back to zero so that a poll no longer reports the descriptor. A read takes the
// whole count, and the next one finds zero and fails, which ends the loop. That relies on
// EFD_NONBLOCK from HI_MPI_VENC_CreateChn; on a blocking descriptor the second read would hang
// with the lock held.
void fd_drain(int fd)
{
    uint64_t v;
    while (fd >= 0 && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
}

// The lookups return null just for a number out of range. A slot that was never created still
// yields a pointer, so the caller has to test bCreated or bExists itself. The pointers lead into
// the shared Data and are to be used under the state lock.
StandinVpssGrp* grp_of(Data& d, int32_t g) { return (g >= 0 && g < STANDIN_VPSS_GRPS) ? &d.vpss[g] : nullptr; }
StandinVdecChn* vdec_of(Data& d, int32_t c) { return (c >= 0 && c < STANDIN_VDEC_CHNS) ? &d.vdec[c] : nullptr; }
VencChn* venc_of(Data& d, int32_t c) { return (c >= 0 && c < STANDIN_VENC_CHNS) ? &d.venc[c] : nullptr; }
StandinVo* vo_of(Data& d, int32_t v) { return (v >= 0 && v < STANDIN_VO_DEVS) ? &d.vo[v] : nullptr; }
bool chn_ok(int32_t c, int32_t n) { return c >= 0 && c < n; }

// Renders a pool configuration for the call log, for instance "pools=2 4096x3 100x1" for two pools
// given as block size and block count.
std::string vb_text(const MpiVbConf* p)
{
    if (p == nullptr) return "null";
    std::string s = "pools=" + std::to_string(p->u32PoolCnt);
    // Callers log before they validate, so the count may still exceed the array; the second bound
    // keeps the loop inside astPool.
    for (uint32_t i = 0; i < p->u32PoolCnt && i < MPI_VB_MAX_POOLS; ++i)
        s += " " + std::to_string(p->astPool[i].u32BlkSize) + "x" + std::to_string(p->astPool[i].u32BlkCnt);
    return s;
}

// The output changed in a way the HDMI picture shows.
void out_touched()
{
    if (engine::on()) engine::out_changed();
}

}  // namespace

// Splits the JPEG at n / 2, the second packet taking the odd byte. With n = 5 the packets hold 16
// + 2 = 18 and 8 + 3 = 11 bytes, with offsets 16 and 8. A reader has to skip each packet's offset
// and join the rest to get the JPEG back.
VencPicture standin::venc_picture(const uint8_t* jpeg, size_t n)
{
    const size_t half = n / 2;
    StandinPacket a{std::vector<uint8_t>(kJpegHead1, 0xA5), kJpegHead1};
    a.bytes.insert(a.bytes.end(), jpeg, jpeg + half);
    StandinPacket b{std::vector<uint8_t>(kJpegHead2, 0x5A), kJpegHead2};
    b.bytes.insert(b.bytes.end(), jpeg + half, jpeg + n);
    return VencPicture{{a, b}};
}

// Tells whether the channel still has pictures to encode, and at what size. The two outputs are
// written only when the answer is true. Call it with the state lock held, as it reads the channel
// directly.
bool standin::engine::venc_wants(Data& d, int32_t ch, uint32_t* pu32W, uint32_t* pu32H)
{
    const VencChn* v = venc_of(d, ch);
    if (v == nullptr || !v->view.bExists || !v->view.bReceiving || v->s32PicsLeft <= 0) return false;
    *pu32W = v->view.stAttr.u32PicWidth;
    *pu32H = v->view.stAttr.u32PicHeight;
    return true;
}

// Queues one encoded picture and wakes whoever polls the channel's descriptor. Returns false, with
// nothing queued, when the channel no longer wants a picture or the picture is too big.
bool standin::engine::venc_deliver(Data& d, int32_t ch, const std::vector<uint8_t>& jpeg)
{
    VencChn* v = venc_of(d, ch);
    uint32_t w, h;
    // Asks again here, so a picture that comes after HI_MPI_VENC_StopRecvPic, or beyond the
    // requested number, is refused. The size is not needed; w and h just satisfy the signature.
    if (v == nullptr || !venc_wants(d, ch, &w, &h)) return false;
    // The packet headers take buffer room too: with u32BufSize at 1000 a JPEG of 976 bytes fits
    // and one of 977 is dropped. A dropped picture does not use up s32PicsLeft, so a later one can
    // take its place.
    if (jpeg.size() + kJpegHead1 + kJpegHead2 > v->view.stAttr.u32BufSize) {
        fault("encoder", ch, "too-large", "a picture of " + std::to_string(jpeg.size()) +
                                              " bytes does not fit the stream buffer; dropped");
        return false;
    }
    // When this reaches zero the channel stops wanting pictures, but bReceiving stays set until
    // HI_MPI_VENC_StopRecvPic.
    --v->s32PicsLeft;
    v->queue.push_back(venc_picture(jpeg.data(), jpeg.size()));
    fd_signal(v->view.s32Fd);
    return true;
}

// Closes the descriptors but leaves their numbers in the records, so the caller must discard or
// replace this Data afterwards; a second pass would close the same numbers again.
void standin::video_release(Data& d)
{
    for (auto& v : d.venc)
        if (v.view.bExists && v.view.s32Fd >= 0) close(v.view.s32Fd);
}

// ---- System and buffer pools.
extern "C" int32_t HI_MPI_SYS_Exit()
{
    // Locals are destroyed in reverse order, so declaring the Reaper first makes it run after the
    // Call has logged and unlocked. Joining with the lock held could hang on a thread that is
    // itself waiting for the lock.
    Reaper r;
    Call c("HI_MPI_SYS_Exit");
    if (c.failed()) return c.result();
    // The configuration flag is kept, so HI_MPI_SYS_Init may follow without a new
    // HI_MPI_SYS_SetConf. Exiting a system that is not running succeeds as well.
    c.d().sys.bSysInit = false;
    if (engine::on()) engine::stop_threads();
    return c.ret(0);
}

extern "C" int32_t HI_MPI_SYS_SetConf(const MpiSysConf* p)
{
    Call c("HI_MPI_SYS_SetConf");
    // Arguments are recorded before the script check, so a call that a script fails is still
    // logged with what it was given. A null pointer shows up as zeros.
    c.args("align=%u", p ? p->u32AlignWidth : 0);
    if (c.failed()) return c.result();
    if (p == nullptr) return c.err(MPI_ID_SYS, MPI_EN_NULL_PTR);
    // The configuration is frozen while the system runs; HI_MPI_SYS_Exit has to come first.
    if (c.d().sys.bSysInit) return c.err(MPI_ID_SYS, MPI_EN_BUSY);
    c.d().sys.stSysConf = *p;
    c.d().sys.bSysConfigured = true;
    return c.ret(0);
}

// Bring-up order: both SetConf calls before their own Init, and HI_MPI_VB_Init before this one.
// The error tells which step is absent: NOT_CONFIG for the system configuration, NOT_READY for the
// buffer pools, BUSY for a second init.
extern "C" int32_t HI_MPI_SYS_Init()
{
    Call c("HI_MPI_SYS_Init");
    if (c.failed()) return c.result();
    StandinSys& s = c.d().sys;
    if (!s.bSysConfigured) return c.err(MPI_ID_SYS, MPI_EN_NOT_CONFIG);
    if (!s.bVbInit) return c.err(MPI_ID_SYS, MPI_EN_NOT_READY);
    if (s.bSysInit) return c.err(MPI_ID_SYS, MPI_EN_BUSY);
    s.bSysInit = true;
    return c.ret(0);
}

// Stores the common pool layout for HI_MPI_VB_Init. It can be replaced as often as wanted until
// the pools are initialised, after which it is refused with BUSY.
extern "C" int32_t HI_MPI_VB_SetConf(const MpiVbConf* p)
{
    Call c("HI_MPI_VB_SetConf");
    c.args("%s", vb_text(p).c_str());
    if (c.failed()) return c.result();
    if (p == nullptr) return c.err(MPI_ID_VB, MPI_EN_NULL_PTR);
    if (c.d().sys.bVbInit) return c.err(MPI_ID_VB, MPI_EN_BUSY);
    // Keeps a count larger than astPool out of the stored copy, so later readers can trust the
    // stored count as an array bound.
    if (p->u32PoolCnt > MPI_VB_MAX_POOLS) return c.err(MPI_ID_VB, MPI_EN_INVALID_PARAM);
    c.d().sys.stVbConf = *p;
    c.d().sys.bVbConfigured = true;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VB_Init()
{
    Call c("HI_MPI_VB_Init");
    if (c.failed()) return c.result();
    StandinSys& s = c.d().sys;
    if (!s.bVbConfigured) return c.err(MPI_ID_VB, MPI_EN_NOT_CONFIG);
    if (s.bVbInit) return c.err(MPI_ID_VB, MPI_EN_BUSY);
    s.bVbInit = true;
    return c.ret(0);
}

// Counterpart of HI_MPI_VB_Init, refused while the system runs, so the order down is
// HI_MPI_SYS_Exit first and then this.
extern "C" int32_t HI_MPI_VB_Exit()
{
    Call c("HI_MPI_VB_Exit");
    if (c.failed()) return c.result();
    if (c.d().sys.bSysInit) return c.err(MPI_ID_VB, MPI_EN_BUSY);
    c.d().sys.bVbInit = false;
    // The module pools go with the common ones, while modConf stays: after a new HI_MPI_VB_Init a
    // module can call HI_MPI_VB_InitModCommPool again without being configured anew.
    c.d().modInit.clear();
    return c.ret(0);
}

// Fails on every path: numbers up to 255 give UNEXIST and 256 or more gives INVALID_PARAM, unless
// a script supplies another code.
extern "C" int32_t HI_MPI_VB_DestroyPool(uint32_t id)
{
    Call c("HI_MPI_VB_DestroyPool");
    c.args("pool=%u", id);
    if (c.failed()) return c.result();
    // No private pools are ever made here.
    return c.err(MPI_ID_VB, id > 255 ? MPI_EN_INVALID_PARAM : MPI_EN_UNEXIST);
}

// Files a pool layout under a module number. Only HI_MPI_VB_InitModCommPool makes it active, and
// this call does not need the common pools to be initialised.
extern "C" int32_t HI_MPI_VB_SetModPoolConf(uint32_t mod, const MpiVbConf* p)
{
    Call c("HI_MPI_VB_SetModPoolConf");
    c.args("mod=%u %s", mod, vb_text(p).c_str());
    if (c.failed()) return c.result();
    if (p == nullptr) return c.err(MPI_ID_VB, MPI_EN_NULL_PTR);
    if (p->u32PoolCnt > MPI_VB_MAX_POOLS) return c.err(MPI_ID_VB, MPI_EN_INVALID_PARAM);
    // An active module keeps its layout until HI_MPI_VB_ExitModCommPool or HI_MPI_VB_Exit; before
    // that a repeated call simply replaces the earlier one.
    if (c.d().modInit.count(mod)) return c.err(MPI_ID_VB, MPI_EN_BUSY);
    c.d().modConf[mod] = *p;
    return c.ret(0);
}

// Needs the common pools initialised and a layout filed for this module. Without the latter it
// answers NOT_CONFIG, and a second call for an active module gets BUSY.
extern "C" int32_t HI_MPI_VB_InitModCommPool(uint32_t mod)
{
    Call c("HI_MPI_VB_InitModCommPool");
    c.args("mod=%u", mod);
    if (c.failed()) return c.result();
    if (!c.d().sys.bVbInit) return c.err(MPI_ID_VB, MPI_EN_NOT_READY);
    auto it = c.d().modConf.find(mod);
    if (it == c.d().modConf.end()) return c.err(MPI_ID_VB, MPI_EN_NOT_CONFIG);
    if (c.d().modInit.count(mod)) return c.err(MPI_ID_VB, MPI_EN_BUSY);
    // An entry in modInit is what marks the module as active. It holds its own copy of the layout,
    // which standin_sys hands out as modPools.
    c.d().modInit[mod] = it->second;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VB_ExitModCommPool(uint32_t mod)
{
    Call c("HI_MPI_VB_ExitModCommPool");
    c.args("mod=%u", mod);
    if (c.failed()) return c.result();
    // Erasing an absent key does nothing, so leaving a module that was never initialised also
    // returns 0.
    c.d().modInit.erase(mod);
    return c.ret(0);
}

// ---- Scaler groups.
extern "C" int32_t HI_MPI_VPSS_CreateGrp(int32_t g, const MpiVpssGrpAttr* p)
{
    Call c("HI_MPI_VPSS_CreateGrp");
    c.args("grp=%d max=%ux%u pixfmt=%u", g, p ? p->u32MaxW : 0, p ? p->u32MaxH : 0, p ? p->enPixFmt : 0);
    if (c.failed()) return c.result();
    StandinVpssGrp* grp = grp_of(c.d(), g);
    if (grp == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_INVALID_DEV);
    if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
    if (grp->bCreated) return c.err(MPI_ID_VPSS, MPI_EN_EXIST);
    if (p->u32MaxW == 0 || p->u32MaxH == 0 || (p->enPixFmt != MPI_PIXEL_YUV_SP422 && p->enPixFmt != MPI_PIXEL_YUV_SP420))
        return c.err(MPI_ID_VPSS, MPI_EN_INVALID_PARAM);
    *grp = StandinVpssGrp{};
    // The slot has just been reset, so a new group starts with its channels disabled and without a
    // crop, pre-scale or reset count from an earlier use.
    grp->bCreated = true;
    grp->stAttr = *p;
    return c.ret(0);
}

// The group checks shared by the calls on an existing group, and the
// channel check of the calls on one of its channels.
#define VPSS_GROUP(c, g, grp)                                                  \
    StandinVpssGrp* grp = grp_of(c.d(), g);                                    \
    if (grp == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_INVALID_DEV);         \
    if (!grp->bCreated) return c.err(MPI_ID_VPSS, MPI_EN_UNEXIST)
// These checks are macros because they return from the function that uses them, and VPSS_GROUP
// also declares `grp` in that function's scope. Both expect a live Call, since c.err records the
// code that the call's log line will show.
#define VPSS_CHANNEL(c, ch)                                                    \
    if (!chn_ok(ch, STANDIN_VPSS_CHNS)) return c.err(MPI_ID_VPSS, MPI_EN_INVALID_CHN)

// A call on an existing group that logs only its number.
template <typename Body>
static int32_t on_group(const char* name, int32_t g, Body body)
{
    Call c(name);
    c.args("grp=%d", g);
    // A scripted failure wins over the checks below: the call returns the script's code even for a
    // bad group number, and the body does not run.
    if (c.failed()) return c.result();
    VPSS_GROUP(c, g, grp);
    // A body that returns nothing makes the call return 0. One that returns a value must go
    // through c.ret or c.err, or the log would show a different result from the one returned.
    return call_body(c, body, *grp);
}

// A call on a channel of an existing group that logs only the two numbers.
template <typename Body>
static int32_t on_group_chn(const char* name, int32_t g, int32_t ch, Body body)
{
    Call c(name);
    c.args("grp=%d chn=%d", g, ch);
    if (c.failed()) return c.result();
    VPSS_GROUP(c, g, grp);
    VPSS_CHANNEL(c, ch);
    // The body gets the channel alone, after group range, group existence and channel range have
    // been checked in that order. Whether the group is started makes no difference.
    return call_body(c, body, grp->astChn[ch]);
}

extern "C" int32_t HI_MPI_VPSS_DestroyGrp(int32_t g)
{
    return on_group("HI_MPI_VPSS_DestroyGrp", g, [](Call& c, StandinVpssGrp& grp) {
        // The group must be stopped first. Destroying then wipes the whole slot, channel settings
        // and reset count included.
        if (grp.bStarted) return c.err(MPI_ID_VPSS, MPI_EN_BUSY);
        grp = StandinVpssGrp{};
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VPSS_StartGrp(int32_t g)
{
    return on_group("HI_MPI_VPSS_StartGrp", g, [](Call&, StandinVpssGrp& grp) { grp.bStarted = true; });
}

extern "C" int32_t HI_MPI_VPSS_StopGrp(int32_t g)
{
    return on_group("HI_MPI_VPSS_StopGrp", g, [](Call&, StandinVpssGrp& grp) { grp.bStarted = false; });
}

extern "C" int32_t HI_MPI_VPSS_ResetGrp(int32_t g)
{
    // A reset is only counted; started state, attributes and crop are left alone. The count can be
    // read through standin_vpss.
    return on_group("HI_MPI_VPSS_ResetGrp", g, [](Call&, StandinVpssGrp& grp) { ++grp.u32Resets; });
}

// Copies out what HI_MPI_VPSS_SetChnAttr stored last, or the zeroed defaults of a new group. The
// pointer is checked in the body, so a bad group or channel is reported before a null pointer.
extern "C" int32_t HI_MPI_VPSS_GetChnAttr(int32_t g, int32_t ch, MpiVpssChnAttr* p)
{
    return on_group_chn("HI_MPI_VPSS_GetChnAttr", g, ch, [p](Call& c, StandinVpssChn& chn) {
        if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
        *p = chn.stAttr;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VPSS_SetChnAttr(int32_t g, int32_t ch, const MpiVpssChnAttr* p)
{
    Call c("HI_MPI_VPSS_SetChnAttr");
    c.args("grp=%d chn=%d split=%u border=%u mirror=%u", g, ch, p ? p->bSplit : 0, p ? p->bBorder : 0,
           p ? p->bMirror : 0);
    if (c.failed()) return c.result();
    VPSS_GROUP(c, g, grp);
    VPSS_CHANNEL(c, ch);
    if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
    // Stored whole, with no check on the single fields, and accepted whether or not the channel is
    // enabled.
    grp->astChn[ch].stAttr = *p;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VPSS_GetChnMode(int32_t g, int32_t ch, MpiVpssChnMode* p)
{
    return on_group_chn("HI_MPI_VPSS_GetChnMode", g, ch, [p](Call& c, StandinVpssChn& chn) {
        if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
        *p = chn.stMode;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VPSS_SetChnMode(int32_t g, int32_t ch, const MpiVpssChnMode* p)
{
    Call c("HI_MPI_VPSS_SetChnMode");
    c.args("grp=%d chn=%d mode=%u size=%ux%u pixfmt=%u", g, ch, p ? p->enMode : 0, p ? p->u32Width : 0,
           p ? p->u32Height : 0, p ? p->enPixFmt : 0);
    if (c.failed()) return c.result();
    VPSS_GROUP(c, g, grp);
    VPSS_CHANNEL(c, ch);
    if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
    // The size matters only in user mode: there a width or height of 0 is refused, while in the
    // other modes the same zeros are stored without complaint.
    if (p->enMode > MPI_VPSS_CHN_USER || (p->enMode == MPI_VPSS_CHN_USER && (p->u32Width == 0 || p->u32Height == 0)))
        return c.err(MPI_ID_VPSS, MPI_EN_INVALID_PARAM);
    grp->astChn[ch].stMode = *p;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VPSS_EnableChn(int32_t g, int32_t ch)
{
    return on_group_chn("HI_MPI_VPSS_EnableChn", g, ch, [](Call&, StandinVpssChn& chn) { chn.bEnabled = true; });
}

extern "C" int32_t HI_MPI_VPSS_DisableChn(int32_t g, int32_t ch)
{
    return on_group_chn("HI_MPI_VPSS_DisableChn", g, ch, [](Call&, StandinVpssChn& chn) { chn.bEnabled = false; });
}

extern "C" int32_t HI_MPI_VPSS_SetGrpCrop(int32_t g, const MpiVpssCrop* p)
{
    // A null pointer leaves the logged arguments empty here, unlike in the calls that print zeros
    // for it.
    Call c("HI_MPI_VPSS_SetGrpCrop");
    if (p != nullptr)
        c.args("grp=%d enable=%u coord=%u x=%d y=%d w=%u h=%u", g, p->bEnable, p->enCoordinate, p->stRect.s32X,
               p->stRect.s32Y, p->stRect.u32Width, p->stRect.u32Height);
    if (c.failed()) return c.result();
    VPSS_GROUP(c, g, grp);
    if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
    const MpiRect& r = p->stRect;
    if (p->enCoordinate > MPI_CROP_ABSOLUTE) return c.err(MPI_ID_VPSS, MPI_EN_INVALID_PARAM);
    // The tests short-circuit from left to right, so a negative or oversized value is caught
    // before the casts and the sums cannot wrap. For example, x = 600 with width 400 ends at 1000
    // and passes; width 500 ends at 1100 and is refused.
    if (p->enCoordinate == MPI_CROP_RATIO) {
        // Thousandths of the picture: every value and each far edge within 0..1000.
        bool bad = r.s32X < 0 || r.s32X > 1000 || r.s32Y < 0 || r.s32Y > 1000 || r.u32Width > 1000 ||
                   r.u32Height > 1000 || static_cast<uint32_t>(r.s32X) + r.u32Width > 1000 ||
                   static_cast<uint32_t>(r.s32Y) + r.u32Height > 1000;
        if (bad) return c.err(MPI_ID_VPSS, MPI_EN_INVALID_PARAM);
    } else if (r.s32X < 0 || r.s32Y < 0) {
        return c.err(MPI_ID_VPSS, MPI_EN_INVALID_PARAM);
    }
    grp->stCrop = *p;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VPSS_GetGrpCrop(int32_t g, MpiVpssCrop* p)
{
    return on_group("HI_MPI_VPSS_GetGrpCrop", g, [p](Call& c, StandinVpssGrp& grp) {
        if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
        *p = grp.stCrop;
        return c.ret(0);
    });
}

// Keeps the setting for the views; neither the size nor the switch is checked, and the engine is
// not told.
extern "C" int32_t HI_MPI_VPSS_SetPreScale(int32_t g, const MpiVpssPreScale* p)
{
    Call c("HI_MPI_VPSS_SetPreScale");
    c.args("grp=%d on=%u size=%ux%u", g, p ? p->bPreScale : 0, p ? p->stDestSize.u32Width : 0,
           p ? p->stDestSize.u32Height : 0);
    if (c.failed()) return c.result();
    VPSS_GROUP(c, g, grp);
    if (p == nullptr) return c.err(MPI_ID_VPSS, MPI_EN_NULL_PTR);
    grp->stPreScale = *p;
    return c.ret(0);
}

// ---- Decoder channels.
#define VDEC_CHANNEL(c, ch, v)                                                 \
    StandinVdecChn* v = vdec_of(c.d(), ch);                                    \
    if (v == nullptr) return c.err(MPI_ID_VDEC, MPI_EN_INVALID_CHN);           \
    if (!v->bExists) return c.err(MPI_ID_VDEC, MPI_EN_UNEXIST)

// A call on an existing channel that logs only its number.
template <typename Body>
static int32_t on_vdec(const char* name, int32_t ch, Body body)
{
    // Same order as for the scaler groups: log the number, apply a script, check range and
    // existence, then run the body on the channel.
    Call c(name);
    c.args("chn=%d", ch);
    if (c.failed()) return c.result();
    VDEC_CHANNEL(c, ch, v);
    return call_body(c, body, *v);
}

extern "C" int32_t HI_MPI_VDEC_CreateChn(int32_t ch, const MpiVdecChnAttr* p)
{
    // Has to stand before the Call so that any thread join happens after the lock is released.
    Reaper r;
    Call c("HI_MPI_VDEC_CreateChn");
    if (p != nullptr)
        c.args("chn=%d pt=%u buf=%u prio=%u size=%ux%u mode=%u ref=%u tmvp=%u", ch, p->enType, p->u32BufSize,
               p->u32Priority, p->u32PicWidth, p->u32PicHeight, p->enSendMode, p->u32RefFrameNum, p->bTemporalMvp);
    if (c.failed()) return c.result();
    StandinVdecChn* v = vdec_of(c.d(), ch);
    if (v == nullptr) return c.err(MPI_ID_VDEC, MPI_EN_INVALID_CHN);
    if (p == nullptr) return c.err(MPI_ID_VDEC, MPI_EN_NULL_PTR);
    // A channel in use must be destroyed before it can be created with other attributes.
    if (v->bExists) return c.err(MPI_ID_VDEC, MPI_EN_EXIST);
    if (p->enType != MPI_PT_H264 && p->enType != MPI_PT_H265 && p->enType != MPI_PT_JPEG)
        return c.err(MPI_ID_VDEC, MPI_EN_NOT_SUPPORT);
    if (p->u32BufSize == 0 || p->u32PicWidth == 0 || p->u32PicHeight == 0)
        return c.err(MPI_ID_VDEC, MPI_EN_INVALID_PARAM);
    *v = StandinVdecChn{};
    // The record is complete before the engine hears of the channel, so the engine can read its
    // attributes from the Data it is given.
    v->bExists = true;
    v->stAttr = *p;
    if (engine::on()) engine::vdec_create(c.d(), ch);
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VDEC_DestroyChn(int32_t ch)
{
    // The Call lives inside on_vdec and ends when that returns, so this Reaper runs after the
    // unlock just as in HI_MPI_VDEC_CreateChn.
    Reaper r;
    return on_vdec("HI_MPI_VDEC_DestroyChn", ch, [ch](Call& c, StandinVdecChn& v) {
        // Reception has to be stopped with HI_MPI_VDEC_StopRecvStream first; until then the
        // channel and its record stay untouched.
        if (v.bReceiving) return c.err(MPI_ID_VDEC, MPI_EN_BUSY);
        v = StandinVdecChn{};
        engine::vdec_destroy(ch);
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VDEC_SetDisplayMode(int32_t ch, uint32_t mode)
{
    Call c("HI_MPI_VDEC_SetDisplayMode");
    c.args("chn=%d mode=%u", ch, mode);
    if (c.failed()) return c.result();
    VDEC_CHANNEL(c, ch, v);
    // The mode is stored as given, without a range check.
    v->u32DisplayMode = mode;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VDEC_StartRecvStream(int32_t ch)
{
    // Opens the channel to HI_MPI_VDEC_SendStream. While it is open, destroying and resetting the
    // channel are refused. Starting twice is not an error.
    return on_vdec("HI_MPI_VDEC_StartRecvStream", ch, [](Call&, StandinVdecChn& v) { v.bReceiving = true; });
}

extern "C" int32_t HI_MPI_VDEC_StopRecvStream(int32_t ch)
{
    return on_vdec("HI_MPI_VDEC_StopRecvStream", ch, [](Call&, StandinVdecChn& v) { v.bReceiving = false; });
}

extern "C" int32_t HI_MPI_VDEC_Query(int32_t ch, MpiVdecStatus* p)
{
    return on_vdec("HI_MPI_VDEC_Query", ch, [ch, p](Call& c, StandinVdecChn& v) {
        if (p == nullptr) return c.err(MPI_ID_VDEC, MPI_EN_NULL_PTR);
        // With the engine on this is its live backlog. Otherwise it is the number a test set
        // through standin_vdec_set_frames_left, which nothing counts down by itself.
        p->u32LeftStreamFrames = engine::on() ? engine::vdec_left(ch) : v.u32FramesLeft;
        p->bReceiving = v.bReceiving;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VDEC_ResetChn(int32_t ch)
{
    return on_vdec("HI_MPI_VDEC_ResetChn", ch, [ch](Call& c, StandinVdecChn& v) {
        // Reset asks for a stopped channel. It empties the backlog but keeps the attributes,
        // rotation, display mode and the count of units sent.
        if (v.bReceiving) return c.err(MPI_ID_VDEC, MPI_EN_BUSY);
        ++v.u32Resets;
        v.u32FramesLeft = 0;
        if (engine::on()) engine::vdec_reset(ch);
        return c.ret(0);
    });
}

// Hands one unit of stream to the decoder. The engine gets only the bytes; the time stamp, the end
// flags and the time-out serve the log.
extern "C" int32_t HI_MPI_VDEC_SendStream(int32_t ch, const MpiVdecStream* p, int32_t ms)
{
    Call c("HI_MPI_VDEC_SendStream");
    if (p != nullptr)
        c.args("chn=%d len=%u pts=%llu eof=%u eos=%u timeout=%d head=%s", ch, p->u32Len,
               static_cast<unsigned long long>(p->u64Pts), p->bEndOfFrame, p->bEndOfStream, ms,
               hex_head(p->pu8Addr, p->u32Len).c_str());
    if (c.failed()) return c.result();
    VDEC_CHANNEL(c, ch, v);
    if (p == nullptr) return c.err(MPI_ID_VDEC, MPI_EN_NULL_PTR);
    // A channel that has not been started answers BUSY, the same code that elsewhere means it is
    // still running.
    if (!v->bReceiving) return c.err(MPI_ID_VDEC, MPI_EN_BUSY);
    // An empty unit may come without an address, for instance one that just carries the
    // end-of-stream flag.
    if (p->u32Len > 0 && p->pu8Addr == nullptr) return c.err(MPI_ID_VDEC, MPI_EN_NULL_PTR);
    if (engine::on()) {
        // Never waits, whatever the time-out: a full queue refuses the unit.
        int32_t r = engine::vdec_send(c.d(), ch, p->pu8Addr, p->u32Len);
        if (r != 0) return c.ret(r);
    }
    // Counts accepted units: one that the engine refused has already returned above.
    ++v->u32Sent;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VDEC_SetRotate(int32_t ch, uint32_t rot)
{
    Call c("HI_MPI_VDEC_SetRotate");
    c.args("chn=%d rotate=%u", ch, rot);
    if (c.failed()) return c.result();
    VDEC_CHANNEL(c, ch, v);
    // Four settings are valid, 0 to 3. The value is stored in the record and the engine is not
    // called.
    if (rot > 3) return c.err(MPI_ID_VDEC, MPI_EN_INVALID_PARAM);
    v->u32Rotate = rot;
    return c.ret(0);
}

// ---- Snapshot encoder.
#define VENC_CHANNEL(c, ch, v)                                                 \
    VencChn* v = venc_of(c.d(), ch);                                           \
    if (v == nullptr) return c.err(MPI_ID_VENC, MPI_EN_INVALID_CHN);           \
    if (!v->view.bExists) return c.err(MPI_ID_VENC, MPI_EN_UNEXIST)

// A call on an existing channel that logs only its number.
template <typename Body>
static int32_t on_venc(const char* name, int32_t ch, Body body)
{
    // Counterpart of on_vdec for the encoder; the body gets the whole VencChn, so it can reach the
    // queue and the held picture as well as the view.
    Call c(name);
    c.args("chn=%d", ch);
    if (c.failed()) return c.result();
    VENC_CHANNEL(c, ch, v);
    return call_body(c, body, *v);
}

extern "C" int32_t HI_MPI_VENC_CreateChn(int32_t ch, const MpiVencChnAttr* p)
{
    Call c("HI_MPI_VENC_CreateChn");
    if (p != nullptr)
        c.args("chn=%d pt=%u max=%ux%u buf=%u byframe=%u size=%ux%u dcf=%u", ch, p->enType, p->u32MaxPicWidth,
               p->u32MaxPicHeight, p->u32BufSize, p->bByFrame, p->u32PicWidth, p->u32PicHeight, p->bSupportDcf);
    if (c.failed()) return c.result();
    VencChn* v = venc_of(c.d(), ch);
    if (v == nullptr) return c.err(MPI_ID_VENC, MPI_EN_INVALID_CHN);
    if (p == nullptr) return c.err(MPI_ID_VENC, MPI_EN_NULL_PTR);
    if (v->view.bExists) return c.err(MPI_ID_VENC, MPI_EN_EXIST);
    if (p->enType != MPI_PT_JPEG) return c.err(MPI_ID_VENC, MPI_EN_NOT_SUPPORT);
    // The picture size must be non-zero and within the channel's own maximum: 1280x720 passes with
    // a maximum of 1920x1080, and 1920x1088 does not.
    if (p->u32PicWidth == 0 || p->u32PicHeight == 0 || p->u32PicWidth > p->u32MaxPicWidth ||
        p->u32PicHeight > p->u32MaxPicHeight || p->u32BufSize == 0)
        return c.err(MPI_ID_VENC, MPI_EN_INVALID_PARAM);
    // Opened after the last check so that a refused call leaks no descriptor, and before the slot
    // is written so that a failure here leaves the channel absent. Non-blocking mode is what lets
    // fd_drain stop.
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return c.err(MPI_ID_VENC, MPI_EN_NOT_READY);
    *v = VencChn{};
    // The slot was just reset, so the queue is empty and the sequence number of the first picture
    // is 0.
    v->view.bExists = true;
    v->view.stAttr = *p;
    v->view.s32Fd = fd;
    return c.ret(0);
}

// Starts reception for a given number of pictures. They come from the engine, from the canned
// JPEG, or, with neither switched on, from standin_venc_push alone.
extern "C" int32_t HI_MPI_VENC_StartRecvPicEx(int32_t ch, const MpiVencRecvParam* p)
{
    Call c("HI_MPI_VENC_StartRecvPicEx");
    c.args("chn=%d pics=%d", ch, p ? p->s32RecvPicNum : 0);
    if (c.failed()) return c.result();
    VENC_CHANNEL(c, ch, v);
    if (p == nullptr) return c.err(MPI_ID_VENC, MPI_EN_NULL_PTR);
    // The flag does not clear itself once the requested pictures have arrived, so each new start
    // needs a HI_MPI_VENC_StopRecvPic before it.
    if (v->view.bReceiving) return c.err(MPI_ID_VENC, MPI_EN_BUSY);
    if (p->s32RecvPicNum <= 0) return c.err(MPI_ID_VENC, MPI_EN_INVALID_PARAM);
    v->view.bReceiving = true;
    if (engine::on()) {
        // The engine encodes the next pictures that reach the channel.
        v->s32PicsLeft = p->s32RecvPicNum;
    } else if (c.d().bCanned) {
        // The canned picture is ready before this call returns, so a caller that polls the
        // descriptor next finds it readable at once.
        v->queue.push_back(venc_picture(kCannedJpeg, sizeof kCannedJpeg));
        fd_signal(v->view.s32Fd);
    }
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VENC_StopRecvPic(int32_t ch)
{
    return on_venc("HI_MPI_VENC_StopRecvPic", ch, [](Call&, VencChn& v) {
        // Stops new pictures from the engine. Those already queued, and one being held, stay
        // available to the caller.
        v.view.bReceiving = false;
        v.s32PicsLeft = 0;
    });
}

extern "C" int32_t HI_MPI_VENC_ResetChn(int32_t ch)
{
    return on_venc("HI_MPI_VENC_ResetChn", ch, [](Call& c, VencChn& v) {
        if (v.view.bReceiving) return c.err(MPI_ID_VENC, MPI_EN_BUSY);
        // Queue, held picture and descriptor are cleared together; a counter left above zero would
        // wake a poller with nothing to fetch. Packet pointers from an earlier
        // HI_MPI_VENC_GetStream are invalid from here on. The sequence number carries on.
        v.queue.clear();
        v.held = VencPicture{};
        v.view.bHeld = false;
        fd_drain(v.view.s32Fd);
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VENC_GetFd(int32_t ch)
{
    // The result is the descriptor itself, not 0 for success. The channel keeps ownership and
    // video_release closes it, so the caller may poll it but must not close it.
    return on_venc("HI_MPI_VENC_GetFd", ch, [](Call& c, VencChn& v) { return c.ret(v.view.s32Fd); });
}

extern "C" int32_t HI_MPI_VENC_Query(int32_t ch, MpiVencStatus* p)
{
    return on_venc("HI_MPI_VENC_Query", ch, [p](Call& c, VencChn& v) {
        if (p == nullptr) return c.err(MPI_ID_VENC, MPI_EN_NULL_PTR);
        // Counts the packets of the oldest queued picture, not the pictures: 2 for one made by
        // venc_picture, 0 for an empty queue. The caller needs this number to size pstPack for
        // HI_MPI_VENC_GetStream; a held picture is not included.
        p->u32CurPacks = v.queue.empty() ? 0 : static_cast<uint32_t>(v.queue.front().packets.size());
        return c.ret(0);
    });
}

// Moves the oldest picture from the queue to `held` and lends its bytes to the caller. One picture
// can be out at a time, and HI_MPI_VENC_ReleaseStream has to follow before the next.
extern "C" int32_t HI_MPI_VENC_GetStream(int32_t ch, MpiVencStream* p, int32_t ms)
{
    Call c("HI_MPI_VENC_GetStream");
    c.args("chn=%d room=%u timeout=%d", ch, p ? p->u32PackCount : 0, ms);
    if (c.failed()) return c.result();
    VENC_CHANNEL(c, ch, v);
    if (p == nullptr || p->pstPack == nullptr) return c.err(MPI_ID_VENC, MPI_EN_NULL_PTR);
    if (v->view.bHeld) return c.err(MPI_ID_VENC, MPI_EN_BUSY);
    // Never waits, whatever the time-out: the caller waits on the descriptor.
    if (v->queue.empty()) return c.err(MPI_ID_VENC, MPI_EN_BUF_EMPTY);
    // u32PackCount is the room in pstPack on entry and the number filled on return. With room for
    // 1 and a picture of 2 packets the call fails and the picture stays queued for another try.
    if (p->u32PackCount < v->queue.front().packets.size()) return c.err(MPI_ID_VENC, MPI_EN_INVALID_PARAM);
    // The move comes before the pointers are taken, so they point into `held`, whose vectors stay
    // put until release or reset.
    v->held = std::move(v->queue.front());
    v->queue.pop_front();
    v->view.bHeld = true;
    uint32_t n = 0;
    for (const auto& pk : v->held.packets)
        p->pstPack[n++] = MpiVencPack{pk.bytes.data(), static_cast<uint32_t>(pk.bytes.size()), pk.u32Offset};
    p->u32PackCount = n;
    // Numbers the pictures in the order they are handed out; a failed fetch uses no number.
    p->u32Seq = v->u32Seq++;
    // Drained only with the last picture. Two queued pictures leave the counter at 2, the first
    // fetch does not touch it, and the descriptor stays readable for the second.
    if (v->queue.empty()) fd_drain(v->view.s32Fd);
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VENC_GetStreamBufInfo(int32_t ch, MpiVencBufInfo* p)
{
    return on_venc("HI_MPI_VENC_GetStreamBufInfo", ch, [ch, p](Call& c, VencChn& v) {
        if (p == nullptr) return c.err(MPI_ID_VENC, MPI_EN_NULL_PTR);
        // A made-up address, spaced 0x100000 per channel, so channel 1 gives 0x90100000. The
        // packets from HI_MPI_VENC_GetStream do not lie there; they point into host memory.
        p->u32PhyAddr = 0x90000000u + static_cast<uint32_t>(ch) * 0x100000u;
        p->u32BufSize = v.view.stAttr.u32BufSize;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VENC_ReleaseStream(int32_t ch, MpiVencStream* p)
{
    Call c("HI_MPI_VENC_ReleaseStream");
    c.args("chn=%d packs=%u", ch, p ? p->u32PackCount : 0);
    if (c.failed()) return c.result();
    VENC_CHANNEL(c, ch, v);
    if (p == nullptr) return c.err(MPI_ID_VENC, MPI_EN_NULL_PTR);
    // Releasing without a held picture is an error, so a second release of the same picture is
    // reported.
    if (!v->view.bHeld) return c.err(MPI_ID_VENC, MPI_EN_INVALID_PARAM);
    // Frees the bytes that the caller's packet pointers refer to. The picture is found through the
    // channel alone; the content of `p` is only logged.
    v->held = VencPicture{};
    v->view.bHeld = false;
    return c.ret(0);
}

// ---- Video output: device, its one video layer (same number), channels.
#define VO_DEVICE(c, dev, vo)                                                  \
    StandinVo* vo = vo_of(c.d(), dev);                                         \
    if (vo == nullptr) return c.err(MPI_ID_VO, MPI_EN_INVALID_DEV)
// A layer number indexes the same StandinVo as its device, so VO_DEVICE serves both. Like the
// scaler macros these return from the enclosing function.
#define VO_CHANNEL(c, ch)                                                      \
    if (!chn_ok(ch, STANDIN_VO_CHNS)) return c.err(MPI_ID_VO, MPI_EN_INVALID_CHN)

// A call on a device or its layer (`what`: "dev" or "layer") that logs only
// its number.
template <typename Body>
static int32_t on_vo(const char* name, const char* what, int32_t dev, Body body)
{
    // Whether the device or layer is enabled is left to the bodies, as each call needs a different
    // state.
    Call c(name);
    c.args("%s=%d", what, dev);
    if (c.failed()) return c.result();
    VO_DEVICE(c, dev, vo);
    return call_body(c, body, *vo);
}

// A call on a channel of a layer that logs only the two numbers.
template <typename Body>
static int32_t on_vo_chn(const char* name, int32_t layer, int32_t ch, Body body)
{
    Call c(name);
    c.args("layer=%d chn=%d", layer, ch);
    if (c.failed()) return c.result();
    VO_DEVICE(c, layer, vo);
    VO_CHANNEL(c, ch);
    // The body gets the device as well as the channel, because enabling a channel depends on the
    // state of the layer.
    return call_body(c, body, *vo, vo->astChn[ch]);
}

// Accepts 0 to 26 and the user-defined timing; any other value makes HI_MPI_VO_SetPubAttr fail.
static bool sync_known(uint32_t s) { return s <= 26 || s == MPI_VO_SYNC_USER; }

// First step of the output's order: this, HI_MPI_VO_Enable, layer attributes, layer enable,
// channel attributes, channel enable. Taking it down goes the other way, and each level refuses to
// close while the one above it is open.
extern "C" int32_t HI_MPI_VO_SetPubAttr(int32_t dev, const MpiVoPubAttr* p)
{
    Call c("HI_MPI_VO_SetPubAttr");
    if (p != nullptr) {
        const MpiVoSyncInfo& t = p->stSyncInfo;
        c.args("dev=%d bg=%#x intf=%#x sync=%u user=%u:%u/%u/%u/%u,%u/%u/%u/%u", dev, p->u32BgColor, p->enIntfType,
               p->enIntfSync, t.bProgressive, t.u32HActive, t.u32HBackPorch, t.u32HFrontPorch, t.u32HSyncWidth,
               t.u32VActive, t.u32VBackPorch, t.u32VFrontPorch, t.u32VSyncWidth);
    }
    if (c.failed()) return c.result();
    VO_DEVICE(c, dev, vo);
    if (p == nullptr) return c.err(MPI_ID_VO, MPI_EN_NULL_PTR);
    if (vo->bEnabled) return c.err(MPI_ID_VO, MPI_EN_BUSY);
    // The timing fields are looked at only for user timing, where an active width or height of 0
    // is refused; for a numbered timing they are stored unchecked.
    if (!sync_known(p->enIntfSync) ||
        (p->enIntfSync == MPI_VO_SYNC_USER && (p->stSyncInfo.u32HActive == 0 || p->stSyncInfo.u32VActive == 0)))
        return c.err(MPI_ID_VO, MPI_EN_INVALID_PARAM);
    vo->stPub = *p;
    vo->bPubSet = true;
    out_touched();
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VO_Enable(int32_t dev)
{
    return on_vo("HI_MPI_VO_Enable", "dev", dev, [](Call& c, StandinVo& vo) {
        if (!vo.bPubSet) return c.err(MPI_ID_VO, MPI_EN_NOT_CONFIG);
        // Enabling twice is an error for the device, whereas the layer and the channels accept a
        // repeated enable.
        if (vo.bEnabled) return c.err(MPI_ID_VO, MPI_EN_BUSY);
        vo.bEnabled = true;
        out_touched();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_Disable(int32_t dev)
{
    return on_vo("HI_MPI_VO_Disable", "dev", dev, [](Call& c, StandinVo& vo) {
        // The layer must be disabled first. The public attributes survive, so the device can be
        // enabled again without setting them anew.
        if (vo.bLayerEnabled) return c.err(MPI_ID_VO, MPI_EN_BUSY);
        vo.bEnabled = false;
        out_touched();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_SetVideoLayerAttr(int32_t layer, const MpiVoLayerAttr* p)
{
    Call c("HI_MPI_VO_SetVideoLayerAttr");
    if (p != nullptr)
        c.args("layer=%d rect=%d,%d,%ux%u image=%ux%u rate=%u pixfmt=%u double=%u cluster=%u", layer,
               p->stDispRect.s32X, p->stDispRect.s32Y, p->stDispRect.u32Width, p->stDispRect.u32Height,
               p->stImageSize.u32Width, p->stImageSize.u32Height, p->u32DispFrmRt, p->enPixFormat, p->bDoubleFrame,
               p->bClusterMode);
    if (c.failed()) return c.result();
    VO_DEVICE(c, layer, vo);
    if (p == nullptr) return c.err(MPI_ID_VO, MPI_EN_NULL_PTR);
    // The device must be running and the layer still off: NOT_READY means too early, BUSY means
    // too late.
    if (!vo->bEnabled) return c.err(MPI_ID_VO, MPI_EN_NOT_READY);
    if (vo->bLayerEnabled) return c.err(MPI_ID_VO, MPI_EN_BUSY);
    if (p->stImageSize.u32Width == 0 || p->stImageSize.u32Height == 0 || p->u32DispFrmRt == 0)
        return c.err(MPI_ID_VO, MPI_EN_INVALID_PARAM);
    vo->stLayer = *p;
    vo->bLayerSet = true;
    out_touched();
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VO_EnableVideoLayer(int32_t layer)
{
    return on_vo("HI_MPI_VO_EnableVideoLayer", "layer", layer, [](Call& c, StandinVo& vo) {
        if (!vo.bEnabled) return c.err(MPI_ID_VO, MPI_EN_NOT_READY);
        // bLayerSet outlives a disable, so a layer that was configured once can be switched back
        // on directly.
        if (!vo.bLayerSet) return c.err(MPI_ID_VO, MPI_EN_NOT_CONFIG);
        vo.bLayerEnabled = true;
        out_touched();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_DisableVideoLayer(int32_t layer)
{
    return on_vo("HI_MPI_VO_DisableVideoLayer", "layer", layer, [](Call& c, StandinVo& vo) {
        // One enabled channel is enough to keep the layer open, so that no channel is left enabled
        // on a layer that is off.
        for (const auto& ch : vo.astChn)
            if (ch.bEnabled) return c.err(MPI_ID_VO, MPI_EN_BUSY);
        vo.bLayerEnabled = false;
        out_touched();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_SetChnAttr(int32_t layer, int32_t ch, const MpiVoChnAttr* p)
{
    Call c("HI_MPI_VO_SetChnAttr");
    if (p != nullptr)
        c.args("layer=%d chn=%d prio=%u rect=%d,%d,%ux%u deflicker=%u", layer, ch, p->u32Priority, p->stRect.s32X,
               p->stRect.s32Y, p->stRect.u32Width, p->stRect.u32Height, p->bDeflicker);
    if (c.failed()) return c.result();
    VO_DEVICE(c, layer, vo);
    VO_CHANNEL(c, ch);
    if (p == nullptr) return c.err(MPI_ID_VO, MPI_EN_NULL_PTR);
    if (!vo->bLayerEnabled) return c.err(MPI_ID_VO, MPI_EN_NOT_READY);
    const MpiRect& r = p->stRect;
    const MpiSize& img = vo->stLayer.stImageSize;
    // The window must lie wholly within the layer's image size, not its display rectangle. In a
    // 1920-wide image x = 1000 with width 920 fits and 921 does not. The sums are 64-bit, as x = 1
    // with width 0xFFFFFFFF would wrap to 0 in 32 bits and pass.
    if (r.s32X < 0 || r.s32Y < 0 || r.u32Width == 0 || r.u32Height == 0 ||
        static_cast<uint64_t>(r.s32X) + r.u32Width > img.u32Width ||
        static_cast<uint64_t>(r.s32Y) + r.u32Height > img.u32Height)
        return c.err(MPI_ID_VO, MPI_EN_INVALID_PARAM);
    // An enabled channel is not refused, so its window can be moved or resized while it is
    // showing.
    vo->astChn[ch].stAttr = *p;
    vo->astChn[ch].bAttrSet = true;
    out_touched();
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VO_EnableChn(int32_t layer, int32_t ch)
{
    return on_vo_chn("HI_MPI_VO_EnableChn", layer, ch, [](Call& c, StandinVo& vo, StandinVoChn& chn) {
        // The layer is checked before the channel's own attributes, so with both steps undone the
        // caller sees NOT_READY rather than NOT_CONFIG.
        if (!vo.bLayerEnabled) return c.err(MPI_ID_VO, MPI_EN_NOT_READY);
        if (!chn.bAttrSet) return c.err(MPI_ID_VO, MPI_EN_NOT_CONFIG);
        chn.bEnabled = true;
        out_touched();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_DisableChn(int32_t layer, int32_t ch)
{
    return on_vo_chn("HI_MPI_VO_DisableChn", layer, ch, [layer, ch](Call&, StandinVo&, StandinVoChn& chn) {
        chn.bEnabled = false;
        // The pause ends with the channel, so enabling it again does not bring it back paused. The
        // attributes are kept, and disabling a channel that is already off returns 0.
        chn.bPaused = false;
        if (engine::on()) engine::out_drop(layer, ch);
    });
}

// Pausing and resuming: `bPause` is what the channel becomes.
static int32_t vo_pause(const char* name, int32_t layer, int32_t ch, bool bPause)
{
    return on_vo_chn(name, layer, ch, [bPause](Call& c, StandinVo&, StandinVoChn& chn) {
        // Pause and resume both need an enabled channel; repeating either one is accepted.
        if (!chn.bEnabled) return c.err(MPI_ID_VO, MPI_EN_NOT_READY);
        chn.bPaused = bPause;
        out_touched();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_PauseChn(int32_t layer, int32_t ch)
{
    return vo_pause("HI_MPI_VO_PauseChn", layer, ch, true);
}

extern "C" int32_t HI_MPI_VO_ResumeChn(int32_t layer, int32_t ch)
{
    return vo_pause("HI_MPI_VO_ResumeChn", layer, ch, false);
}

// Works in any state of the layer and the channel; only the numbers are checked. The kind of the
// last clear and the number of clears are recorded for the views.
extern "C" int32_t HI_MPI_VO_ClearChnBuffer(int32_t layer, int32_t ch, uint32_t all)
{
    Call c("HI_MPI_VO_ClearChnBuffer");
    c.args("layer=%d chn=%d all=%u", layer, ch, all);
    if (c.failed()) return c.result();
    VO_DEVICE(c, layer, vo);
    VO_CHANNEL(c, ch);
    // Clearing a channel with nothing queued (also a disabled one) is harmless.
    vo->astChn[ch].s32LastClear = all ? 1 : 0;
    ++vo->astChn[ch].u32Clears;
    // Clear-all shows the background until the next picture; clear-keep
    // keeps the picture on screen.
    if (engine::on() && all) engine::out_drop(layer, ch);
    out_touched();
    return c.ret(0);
}

extern "C" int32_t HI_MPI_VO_GetHdmiParam(int32_t dev, MpiVoHdmiParam* p)
{
    // Until HI_MPI_VO_SetHdmiParam is called this returns what Data's constructor set: matrix 1
    // and 50 for the four levels.
    return on_vo("HI_MPI_VO_GetHdmiParam", "dev", dev, [p](Call& c, StandinVo& vo) {
        if (p == nullptr) return c.err(MPI_ID_VO, MPI_EN_NULL_PTR);
        *p = vo.stCsc;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_VO_SetHdmiParam(int32_t dev, const MpiVoHdmiParam* p)
{
    Call c("HI_MPI_VO_SetHdmiParam");
    if (p != nullptr)
        c.args("dev=%d matrix=%u luma=%u contrast=%u hue=%u saturation=%u", dev, p->enCscMatrix, p->u32Luma,
               p->u32Contrast, p->u32Hue, p->u32Saturation);
    if (c.failed()) return c.result();
    VO_DEVICE(c, dev, vo);
    if (p == nullptr) return c.err(MPI_ID_VO, MPI_EN_NULL_PTR);
    // The four levels run from 0 to 100 inclusive, so 100 is stored and 101 refused. The matrix is
    // stored without a check.
    if (p->u32Luma > 100 || p->u32Contrast > 100 || p->u32Hue > 100 || p->u32Saturation > 100)
        return c.err(MPI_ID_VO, MPI_EN_INVALID_PARAM);
    vo->stCsc = *p;
    return c.ret(0);
}

// ---- Views and test controls.
StandinSys standin_sys()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    StandinSys s = st().d.sys;
    // The active module pools live in their own map and are merged into the copy here, ordered by
    // module number.
    s.modPools.assign(st().d.modInit.begin(), st().d.modInit.end());
    return s;
}

StandinVpssGrp standin_vpss(int32_t g)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const StandinVpssGrp* p = grp_of(st().d, g);
    // A number out of range gives an empty record, which looks the same as a group that was never
    // created.
    return p ? *p : StandinVpssGrp{};
}

StandinVdecChn standin_vdec(int32_t ch)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const StandinVdecChn* p = vdec_of(st().d, ch);
    StandinVdecChn v = p ? *p : StandinVdecChn{};
    // Replaces the stored number by the engine's live one, so this view and HI_MPI_VDEC_Query
    // agree.
    if (p != nullptr && engine::on()) v.u32FramesLeft = engine::vdec_left(ch);
    return v;
}

// Sets the backlog that HI_MPI_VDEC_Query reports while the engine is off; with the engine on the
// value is not shown. HI_MPI_VDEC_ResetChn puts it back to 0, and a number out of range is
// ignored.
void standin_vdec_set_frames_left(int32_t ch, uint32_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    if (StandinVdecChn* p = vdec_of(st().d, ch)) p->u32FramesLeft = frames;
}

StandinVencChn standin_venc(int32_t ch)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const VencChn* p = venc_of(st().d, ch);
    if (p == nullptr) return StandinVencChn{false, {}, false, -1, 0, false};
    StandinVencChn v = p->view;
    // Worked out from the queue at the time of the call. A picture handed out and not yet released
    // is not pending; bHeld shows that one.
    v.u32Pending = static_cast<uint32_t>(p->queue.size());
    if (!v.bExists) v.s32Fd = -1;
    return v;
}

// Queues a picture exactly as given, with the packets' own offsets and any number of packets.
// Unlike venc_deliver it needs no started reception and checks no buffer size; a channel that does
// not exist drops it silently.
void standin_venc_push(int32_t ch, const std::vector<StandinPacket>& packets)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    VencChn* p = venc_of(st().d, ch);
    if (p == nullptr || !p->view.bExists) return;
    p->queue.push_back(VencPicture{packets});
    fd_signal(p->view.s32Fd);
}

// Takes effect at the next HI_MPI_VENC_StartRecvPicEx and has no effect there while the engine is
// on. Pictures already queued stay.
void standin_venc_canned(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().d.bCanned = on;
}

// Returns the plain JPEG without packet headers, to compare with what a caller puts together from
// the two packets. It reads constant data, so it needs no lock.
std::vector<uint8_t> standin_canned_jpeg() { return {kCannedJpeg, kCannedJpeg + sizeof kCannedJpeg}; }

StandinVo standin_vo(int32_t dev)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const StandinVo* p = vo_of(st().d, dev);
    return p ? *p : StandinVo{};
}
