// The simulated repeater chip (see chip_sim.h): a register file with the
// chip's behaviour classes, decoding the I2C messages of the device seam.
// Any thread: one lock over the whole model.
#include "chip_sim.h"
#include "chip_sim_dev.h"
#include "chip_sim_model.h"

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
// Models the chip as 16-bit register indexes, page in the high byte, behind made-up descriptors. A
// bus write of page, register and value goes from chip_sim_write through acked() to write_reg; a
// bus read comes as I2C_RDWR through rdwr() and ends in value_of. Both ends combine plain RAM with
// the masks from kBehaviours, the chip_sim_world_ hooks and the event class, so they must agree on
// who owns a bit. The remaining functions let a caller inspect the model or inject faults. Helpers
// that take a Sim& expect g_mutex to be held already.
constexpr uint16_t kChipAddr = 0x58;
constexpr long kMirrorMax = 1L << 20;
// Descriptors of the chip are numbers far above any real one, so that no
// call on them reaches the host.

std::mutex g_mutex;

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
    // Only a value with bit 7 set resets; anything else is just stored.
    if (!(u8Value & 0x80)) return;
    s.ram.fill(0);
    s.events.clear();
    // The action runs after the store, so the fill has just wiped this register too; putting the
    // value back lets it be read.
    s.ram[0x00FF] = u8Value;
    chip_sim_world_soft_reset(s);
}

// A status mask of 0xFF means a read shows only the chip's state; writes to those two registers
// are logged but leave 0 in RAM.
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
    uint8_t v = 0;
    if (chip_sim_world_memory_read(s, u16Index, &v)) return v;
    v = s.ram[u16Index];
    uint8_t u8Status = 0, u8StatusVal = 0, u8Event = 0, u8Clear = 0;
    if (const Behaviour* b = behaviour(u16Index)) {
        u8Status = b->u8StatusMask;
        u8StatusVal = b->status ? b->status(s) : 0;
        u8Event = b->u8EventMask;
        u8Clear = b->u8ClearMask;
    }
    chip_sim_world_status(s, u16Index, &u8Status, &u8StatusVal);
    chip_sim_event_class(u16Index, &u8Event, &u8Clear);
    // A bit claimed as both status and event counts as status; otherwise a latched event could be
    // ORed over the computed value.
    u8Event &= static_cast<uint8_t>(~u8Status);
    // With RAM 0x35, status mask 0x0F, status value 0xA2 and event mask 0x40, this gives 0x30 |
    // 0x02 = 0x32; a latched 0x40 then makes it 0x72.
    v = static_cast<uint8_t>((v & ~u8Status & ~u8Event & ~u8Clear) | (u8StatusVal & u8Status));
    auto e = s.events.find(u16Index);
    if (e != s.events.end()) v |= e->second & u8Event;
    return v;
}

void mirror_line(Sim& s, const ChipSimWrite& w)
{
    const std::string dir = box_root() + "/standin";
    const std::string path = dir + "/chip.log";
    char line[48];
    const int n = snprintf(line, sizeof line, "W %02X:%02X = %02X #%u\n", w.u8Page, w.u8Reg, w.u8Value,
                           static_cast<unsigned>(w.u32Seq));
    // The log is rotated before the line that would pass the limit, and the rename replaces an
    // older chip.log.1.
    if (s.pMirror != nullptr && s.s32MirrorSize + n > kMirrorMax) {
        fclose(s.pMirror);
        s.pMirror = nullptr;
        rename(path.c_str(), (path + ".1").c_str());
    }
    if (s.pMirror == nullptr) {
        // The result is ignored because the directory may already exist; the fopen decides. If
        // that fails, the line is dropped and the next write tries again.
        mkdir(dir.c_str(), 0755);
        s.pMirror = fopen(path.c_str(), "a");
        if (s.pMirror == nullptr) return;
        s.s32MirrorSize = ftell(s.pMirror);
    }
    if (fputs(line, s.pMirror) >= 0) s.s32MirrorSize += n;
    // Lets another process reading the log see each line at once.
    fflush(s.pMirror);
}

void write_reg(Sim& s, uint16_t u16Index, uint8_t u8Value)
{
    ChipSimWrite w{static_cast<uint8_t>(u16Index >> 8), static_cast<uint8_t>(u16Index), u8Value, ++s.u32Seq};
    // Logged before anything is masked or diverted, so the log holds the raw value sent, including
    // writes that the memory hook takes over.
    s.log.push_back(w);
    if (s.bMirror) mirror_line(s, w);
    if (chip_sim_world_memory_write(s, u16Index, u8Value)) return;
    uint8_t u8Status = 0, u8StatusVal = 0, u8Event = 0, u8Clear = 0;
    const Behaviour* b = behaviour(u16Index);
    if (b != nullptr) {
        u8Status = b->u8StatusMask;
        u8Event = b->u8EventMask;
        u8Clear = b->u8ClearMask;
    }
    chip_sim_world_status(s, u16Index, &u8Status, &u8StatusVal);
    chip_sim_event_class(u16Index, &u8Event, &u8Clear);
    // Status and event bits are the chip's: a read-modify-write that writes
    // them back changes nothing there. Clear bits act and do not stay.
    const uint8_t u8Old = s.ram[u16Index];
    s.ram[u16Index] = static_cast<uint8_t>(u8Value & ~u8Status & ~u8Event & ~u8Clear);
    if (u8Value & u8Clear) {
        auto e = s.events.find(u16Index);
        if (e != s.events.end()) {
            // A clear bit need not sit at the same position as its event; chip_sim_cleared_events
            // translates between them.
            e->second &= static_cast<uint8_t>(~chip_sim_cleared_events(u16Index, u8Value & u8Clear, u8Event));
            if (e->second == 0) s.events.erase(e);
        }
    }
    if (b != nullptr && b->action) b->action(s, u8Value);
    // Gets the RAM value from before the write and the raw value written, so it can see clear bits
    // that the RAM no longer shows.
    chip_sim_world_after_write(s, u16Index, u8Old, u8Value);
}

// One transfer reaches the chip: false when it is not acknowledged.
bool acked(Sim& s, uint16_t u16Index)
{
    // Refused transfers count too, but malformed ones or those for another address never get here.
    ++s.u32Transfers;
    // Negative means no limit. With 2, two transfers pass and the third and later ones are refused
    // until the limit is set again.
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
    // Only one shape of read is accepted: a two-byte write of the index followed by a one-byte
    // read, both to the chip's address.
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
    // Scripted values are used up first, one per bus read; when they run out, the register's
    // computed value returns.
    if (it != s.scripts.end() && !it->second.empty()) {
        r.buf[0] = it->second.front();
        it->second.pop_front();
    } else {
        r.buf[0] = value_of(s, u16Index);
    }
    // Runs once the byte has been taken, so whatever the read changes shows only in a later one.
    chip_sim_world_after_read(s, u16Index);
    // I2C_RDWR reports the number of messages done, not bytes.
    return 2;
}
}  // namespace

Sim& chip_sim_model()
{
    static Sim* s = new Sim;  // outlives late callers at exit
    return *s;
}

std::mutex& chip_sim_lock() { return g_mutex; }

int chip_sim_open()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (chip_sim_model().bFailOpen) {
        errno = ENODEV;
        return -1;
    }
    Sim& s = chip_sim_model();
    const int fd = s.s32NextFd;
    // Wraps to the first chip number instead of overflowing.
    s.s32NextFd = s.s32NextFd == INT32_MAX ? kChipSimFirstFd : s.s32NextFd + 1;
    // No slave address yet: plain writes are refused until I2C_SLAVE sets the chip's. I2C_RDWR
    // does not need it, as each message carries its own address.
    s.fds[fd] = 0;
    ++s.u32Opens;
    return fd;
}

bool chip_sim_ioctl(int fd, unsigned long request, void* arg, int* pResult)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Sim& s = chip_sim_model();
    auto it = s.fds.find(fd);
    // False means the descriptor is not the chip's, and *pResult is left untouched.
    if (it == s.fds.end()) return false;
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (s.bFailSlave) {
            errno = EBUSY;
            *pResult = -1;
            break;
        }
        // For this request arg is the address itself, not a pointer. Any address is accepted here;
        // a wrong one shows up at the write.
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
    Sim& s = chip_sim_model();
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
    return chip_sim_model().fds.erase(fd) > 0;
}

void chip_sim_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Sim& s = chip_sim_model();
    // Must come before the assignment below, which drops the file pointer.
    if (s.pMirror != nullptr) fclose(s.pMirror);
    std::map<int, uint16_t> fds = std::move(s.fds);  // open descriptors stay the chip's
    // Kept along with the descriptors, so that the next open does not restart the numbering while
    // old ones are still in use.
    const int s32NextFd = s.s32NextFd;
    s = Sim{};
    s.fds = std::move(fds);
    s.s32NextFd = s32NextFd;
}

void chip_sim_mirror(bool on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    chip_sim_model().bMirror = on;
}

std::vector<ChipSimWrite> chip_sim_writes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return chip_sim_model().log;
}

void chip_sim_clear_writes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    chip_sim_model().log.clear();
}

uint32_t chip_sim_reads(uint8_t u8Page, uint8_t u8Reg)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = chip_sim_model().reads.find(static_cast<uint16_t>(u8Page << 8 | u8Reg));
    return it == chip_sim_model().reads.end() ? 0 : it->second;
}

uint8_t chip_sim_peek(uint8_t u8Page, uint8_t u8Reg)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Unlike a bus read, this is not counted, uses up no scripted value and skips the after-read
    // hook.
    return value_of(chip_sim_model(), static_cast<uint16_t>(u8Page << 8 | u8Reg));
}

void chip_sim_poke(uint8_t u8Page, uint8_t u8Reg, uint8_t u8Value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Goes straight to RAM, with no log entry and no action. Masked bits stay hidden: after a poke
    // of 0x029C a read still gives the MPLL state.
    chip_sim_model().ram[static_cast<uint16_t>(u8Page << 8 | u8Reg)] = u8Value;
}

void chip_sim_script_reads(uint8_t u8Page, uint8_t u8Reg, const std::vector<uint8_t>& values)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& q = chip_sim_model().scripts[static_cast<uint16_t>(u8Page << 8 | u8Reg)];
    // Replaces what is left of an earlier script; an empty list ends scripting for the register.
    q.assign(values.begin(), values.end());
}

void chip_sim_set_mpll(uint8_t u8State, uint8_t u8Check)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    chip_sim_model().u8MpllState = u8State;
    chip_sim_model().u8MpllCheck = u8Check;
}

void chip_sim_fail_open(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    chip_sim_model().bFailOpen = fail;
}

void chip_sim_fail_slave(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    chip_sim_model().bFailSlave = fail;
}

uint32_t chip_sim_transfers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return chip_sim_model().u32Transfers;
}

uint32_t chip_sim_opens()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return chip_sim_model().u32Opens;
}

size_t chip_sim_open_descriptors()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return chip_sim_model().fds.size();
}

void chip_sim_nack_register(uint8_t u8Page, uint8_t u8Reg, bool nack)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint16_t i = static_cast<uint16_t>(u8Page << 8 | u8Reg);
    if (nack) chip_sim_model().nack.insert(i);
    else chip_sim_model().nack.erase(i);
}

void chip_sim_nack_after(int32_t n)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    chip_sim_model().s32NackAfter = n < 0 ? -1 : n;
}

void chip_sim_latch(Sim& s, uint16_t u16Index, uint8_t u8Bits)
{
    // Adds to events still pending. The zero check avoids an empty entry, as write_reg also
    // removes entries that reach 0.
    if (u8Bits != 0) s.events[u16Index] |= u8Bits;
}

void chip_sim_raise_event(uint8_t u8Page, uint8_t u8Reg, uint8_t u8Bits)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Bits outside the register's event mask are latched but do not show in a read.
    chip_sim_latch(chip_sim_model(), static_cast<uint16_t>(u8Page << 8 | u8Reg), u8Bits);
}
