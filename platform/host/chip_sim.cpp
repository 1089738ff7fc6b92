// The simulated repeater chip (see chip_sim.h): a register file with the
// chip's behaviour classes, decoding the I2C messages of the device seam.
// Any thread: one lock over the whole model.
#include "chip_sim.h"
#include "chip_sim_dev.h"

#include "box_path.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace {
constexpr uint16_t kChipAddr = 0x58;
constexpr long kMirrorMax = 1L << 20;
// Descriptors of the chip are numbers far above any real one, so that no
// call on them reaches the host (the transport opens the bus for every byte).
constexpr int kFirstFd = 0x20000000;

struct Sim {
    std::array<uint8_t, 65536> ram{};
    std::map<uint16_t, uint8_t> events;  // latched event bits per register
    std::map<uint16_t, std::deque<uint8_t>> scripts;
    std::map<uint16_t, uint32_t> reads;
    std::vector<ChipSimWrite> log;
    uint32_t u32Seq = 0;
    std::set<uint16_t> nack;
    int32_t s32NackAfter = -1;
    bool bFailOpen = false;
    bool bFailSlave = false;
    uint32_t u32Transfers = 0;    // attempted, acknowledged or not
    std::map<int, uint16_t> fds;  // open descriptor -> slave address
    int s32NextFd = kFirstFd;
    uint8_t u8MpllState = 0x20;
    uint8_t u8MpllCheck = 0x88;
    bool bMirror = false;
    FILE* pMirror = nullptr;
    long s32MirrorSize = 0;
};

std::mutex g_mutex;
Sim& sim()
{
    static Sim* s = new Sim;  // outlives late callers at exit
    return *s;
}

// A register's behaviour beyond plain RAM.
struct Behaviour {
    uint16_t u16Index;
    uint8_t u8StatusMask;                // bits computed from the chip's state at read time
    uint8_t (*status)(const Sim&);
    uint8_t u8EventMask;                 // latched event bits
    uint8_t u8ClearMask;                 // writing 1 clears the events; reads 0
    void (*action)(Sim&, uint8_t u8Value);  // after a write
};

uint8_t mpll_state(const Sim& s) { return s.u8MpllState; }
uint8_t mpll_check(const Sim& s) { return s.u8MpllCheck; }

// Soft reset: the register file goes back to 0; the chip's state, which the
// status registers show, stays.
void soft_reset(Sim& s, uint8_t u8Value)
{
    if (!(u8Value & 0x80)) return;
    s.ram.fill(0);
    s.events.clear();
    s.ram[0x00FF] = u8Value;
}

const Behaviour kBehaviours[] = {
    {0x00FF, 0x00, nullptr, 0x00, 0x00, soft_reset},
    {0x0291, 0xFF, mpll_check, 0x00, 0x00, nullptr},
    {0x029C, 0xFF, mpll_state, 0x00, 0x00, nullptr},
};

const Behaviour* behaviour(uint16_t u16Index)
{
    for (const Behaviour& b : kBehaviours)
        if (b.u16Index == u16Index) return &b;
    return nullptr;
}

uint8_t value_of(const Sim& s, uint16_t u16Index)
{
    uint8_t v = s.ram[u16Index];
    if (const Behaviour* b = behaviour(u16Index)) {
        v = static_cast<uint8_t>((v & ~b->u8StatusMask & ~b->u8EventMask & ~b->u8ClearMask) |
                                 (b->status ? b->status(s) & b->u8StatusMask : 0));
        auto e = s.events.find(u16Index);
        if (e != s.events.end()) v |= e->second & b->u8EventMask;
    }
    return v;
}

void mirror_line(Sim& s, const ChipSimWrite& w)
{
    const std::string dir = box_root() + "/standin";
    const std::string path = dir + "/chip.log";
    char line[48];
    const int n = snprintf(line, sizeof line, "W %02X:%02X = %02X #%u\n", w.u8Page, w.u8Reg, w.u8Value,
                           static_cast<unsigned>(w.u32Seq));
    if (s.pMirror != nullptr && s.s32MirrorSize + n > kMirrorMax) {
        fclose(s.pMirror);
        s.pMirror = nullptr;
        rename(path.c_str(), (path + ".1").c_str());
    }
    if (s.pMirror == nullptr) {
        mkdir(dir.c_str(), 0755);
        s.pMirror = fopen(path.c_str(), "a");
        if (s.pMirror == nullptr) return;
        s.s32MirrorSize = ftell(s.pMirror);
    }
    if (fputs(line, s.pMirror) >= 0) s.s32MirrorSize += n;
    fflush(s.pMirror);
}

void write_reg(Sim& s, uint16_t u16Index, uint8_t u8Value)
{
    ChipSimWrite w{static_cast<uint8_t>(u16Index >> 8), static_cast<uint8_t>(u16Index), u8Value, ++s.u32Seq};
    s.log.push_back(w);
    if (s.bMirror) mirror_line(s, w);
    const Behaviour* b = behaviour(u16Index);
    if (b == nullptr) {
        s.ram[u16Index] = u8Value;
        return;
    }
    // Status and event bits are the chip's: a read-modify-write that writes
    // them back changes nothing there. Clear bits act and do not stay.
    s.ram[u16Index] = static_cast<uint8_t>(u8Value & ~b->u8StatusMask & ~b->u8EventMask & ~b->u8ClearMask);
    if (u8Value & b->u8ClearMask) s.events.erase(u16Index);
    if (b->action) b->action(s, u8Value);
}

// One transfer reaches the chip: false when it is not acknowledged.
bool acked(Sim& s, uint16_t u16Index)
{
    ++s.u32Transfers;
    if (s.s32NackAfter == 0) return false;
    if (s.s32NackAfter > 0) --s.s32NackAfter;
    return s.nack.count(u16Index) == 0;
}

int nack_result()
{
    errno = EREMOTEIO;
    return -1;
}

int rdwr(Sim& s, const i2c_rdwr_ioctl_data* d)
{
    if (d == nullptr || d->msgs == nullptr || d->nmsgs != 2) return nack_result();
    const i2c_msg& w = d->msgs[0];
    const i2c_msg& r = d->msgs[1];
    if (w.addr != kChipAddr || r.addr != kChipAddr || (w.flags & I2C_M_RD) || !(r.flags & I2C_M_RD) ||
        w.len != 2 || r.len != 1 || w.buf == nullptr || r.buf == nullptr)
        return nack_result();
    const uint16_t u16Index = static_cast<uint16_t>(w.buf[0] << 8 | w.buf[1]);
    if (!acked(s, u16Index)) return nack_result();
    ++s.reads[u16Index];
    auto it = s.scripts.find(u16Index);
    if (it != s.scripts.end() && !it->second.empty()) {
        r.buf[0] = it->second.front();
        it->second.pop_front();
    } else {
        r.buf[0] = value_of(s, u16Index);
    }
    return 2;
}
}  // namespace

int chip_sim_open()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (sim().bFailOpen) {
        errno = ENODEV;
        return -1;
    }
    Sim& s = sim();
    const int fd = s.s32NextFd;
    s.s32NextFd = s.s32NextFd == INT32_MAX ? kFirstFd : s.s32NextFd + 1;
    s.fds[fd] = 0;
    return fd;
}

bool chip_sim_ioctl(int fd, unsigned long request, void* arg, int* pResult)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Sim& s = sim();
    auto it = s.fds.find(fd);
    if (it == s.fds.end()) return false;
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (s.bFailSlave) {
            errno = EBUSY;
            *pResult = -1;
            break;
        }
        it->second = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg));
        *pResult = 0;
        break;
    case I2C_RDWR:
        *pResult = rdwr(s, static_cast<const i2c_rdwr_ioctl_data*>(arg));
        break;
    default:
        errno = ENOTTY;
        *pResult = -1;
        break;
    }
    return true;
}

bool chip_sim_write(int fd, const void* buf, unsigned len, int* pResult)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Sim& s = sim();
    auto it = s.fds.find(fd);
    if (it == s.fds.end()) return false;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    if (it->second != kChipAddr || len != 3 || p == nullptr) {
        *pResult = nack_result();
        return true;
    }
    const uint16_t u16Index = static_cast<uint16_t>(p[0] << 8 | p[1]);
    if (!acked(s, u16Index)) {
        *pResult = nack_result();
        return true;
    }
    write_reg(s, u16Index, p[2]);
    *pResult = 3;
    return true;
}

bool chip_sim_close(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return sim().fds.erase(fd) > 0;
}

void chip_sim_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Sim& s = sim();
    if (s.pMirror != nullptr) fclose(s.pMirror);
    std::map<int, uint16_t> fds = std::move(s.fds);  // open descriptors stay the chip's
    const int s32NextFd = s.s32NextFd;
    s = Sim{};
    s.fds = std::move(fds);
    s.s32NextFd = s32NextFd;
}

void chip_sim_mirror(bool on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().bMirror = on;
}

std::vector<ChipSimWrite> chip_sim_writes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return sim().log;
}

void chip_sim_clear_writes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().log.clear();
}

uint32_t chip_sim_reads(uint8_t u8Page, uint8_t u8Reg)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = sim().reads.find(static_cast<uint16_t>(u8Page << 8 | u8Reg));
    return it == sim().reads.end() ? 0 : it->second;
}

uint8_t chip_sim_peek(uint8_t u8Page, uint8_t u8Reg)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return value_of(sim(), static_cast<uint16_t>(u8Page << 8 | u8Reg));
}

void chip_sim_poke(uint8_t u8Page, uint8_t u8Reg, uint8_t u8Value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().ram[static_cast<uint16_t>(u8Page << 8 | u8Reg)] = u8Value;
}

void chip_sim_script_reads(uint8_t u8Page, uint8_t u8Reg, const std::vector<uint8_t>& values)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& q = sim().scripts[static_cast<uint16_t>(u8Page << 8 | u8Reg)];
    q.assign(values.begin(), values.end());
}

void chip_sim_set_mpll(uint8_t u8State, uint8_t u8Check)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().u8MpllState = u8State;
    sim().u8MpllCheck = u8Check;
}

void chip_sim_fail_open(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().bFailOpen = fail;
}

void chip_sim_fail_slave(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().bFailSlave = fail;
}

uint32_t chip_sim_transfers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return sim().u32Transfers;
}

size_t chip_sim_open_descriptors()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return sim().fds.size();
}

void chip_sim_nack_register(uint8_t u8Page, uint8_t u8Reg, bool nack)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint16_t i = static_cast<uint16_t>(u8Page << 8 | u8Reg);
    if (nack) sim().nack.insert(i);
    else sim().nack.erase(i);
}

void chip_sim_nack_after(int32_t n)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sim().s32NackAfter = n < 0 ? -1 : n;
}
