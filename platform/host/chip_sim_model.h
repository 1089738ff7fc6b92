// The simulated repeater chip's model, shared by its files: the register
// file and transport state (chip_sim.cpp) and the worlds around the chip
// (chip_sim_rx.cpp: the SoC as the receiver's source). Every function here
// runs under chip_sim_lock().
#pragma once
#include "chip_sim.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// Descriptors of the chip are numbers far above any real one, so that no
// call on them reaches the host (the transport opens the bus for every byte).
constexpr int kChipSimFirstFd = 0x20000000;

// The receiver's world: the SoC's HDMI output and the EDID memory it reads.
struct ChipSimRxWorld {
    ChipSimSource stSource;
    uint16_t u16EyeScore = 4000;
    uint8_t u8EyeWidth = 20;
    bool bEqDone = true;
    bool bPllFault = false;
    bool bDriving = false;  // TMDS reaches the receiver now
    bool bAudioChanged = false;  // audio register 0x18 bit 7
    std::array<uint8_t, 512> au8Edid{};  // two banks of page 0x10
    bool bOffsetValid = false;
    uint32_t u32HpdPulses = 0;
    uint32_t u32EdidWrites = 0;
};

// A transmitter's world: its display and what the chip does with it.
struct ChipSimTxWorld {
    ChipSimDisplay stDisplay;
    uint32_t u32EdidReads = 0;   // of PHY register 0xC5 since the fetch (re)started
    uint32_t u32HpdToggles = 0;
    std::vector<uint16_t> scdc;
    bool bDdcDone = false;
    uint8_t u8DdcData = 0;
    bool bEngine = false, bEngine2p2 = false;
    uint32_t u32AuthReads = 0;   // of PHY register 0xC8 since authentication started
    uint8_t u8AuthState = 0;
    bool bError1p4 = false, bError2p2 = false;
};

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
    uint32_t u32Opens = 0;        // of "/dev/i2c-0" that succeeded
    std::map<int, uint16_t> fds;  // open descriptor -> slave address
    int s32NextFd = kChipSimFirstFd;
    uint8_t u8MpllState = 0x20;
    uint8_t u8MpllCheck = 0x88;
    bool bMirror = false;
    FILE* pMirror = nullptr;
    long s32MirrorSize = 0;
    ChipSimRxWorld rx;
    std::array<ChipSimTxWorld, 2> tx;
};

Sim& chip_sim_model();
std::mutex& chip_sim_lock();

// ---- What the worlds add to the register file.
// Bits of the register that the world computes at read time: ORs its mask
// into *pu8Mask and sets those bits of *pu8Value.
void chip_sim_world_status(const Sim& s, uint16_t u16Index, uint8_t* pu8Mask, uint8_t* pu8Value);
// Latched event bits of the register and the bits that clear them.
void chip_sim_event_class(uint16_t u16Index, uint8_t* pu8Event, uint8_t* pu8Clear);
// The events that the written clear bits clear.
uint8_t chip_sim_cleared_events(uint16_t u16Index, uint8_t u8ClearBits, uint8_t u8Events);
// Memories outside the register file (the EDID banks): true when handled.
bool chip_sim_world_memory_read(const Sim& s, uint16_t u16Index, uint8_t* pu8Value);
bool chip_sim_world_memory_write(Sim& s, uint16_t u16Index, uint8_t u8Value);
void chip_sim_world_after_write(Sim& s, uint16_t u16Index, uint8_t u8Old, uint8_t u8Value);
void chip_sim_world_soft_reset(Sim& s);
// Latches event bits, as the chip does on a change it sees.
void chip_sim_latch(Sim& s, uint16_t u16Index, uint8_t u8Bits);

// The transmitters' part of the same (chip_sim_tx.cpp); the world functions
// above call them.
void chip_sim_tx_status(const Sim& s, uint16_t u16Index, uint8_t* pu8Mask, uint8_t* pu8Value);
void chip_sim_tx_event_class(uint16_t u16Index, uint8_t* pu8Event, uint8_t* pu8Clear);
bool chip_sim_tx_memory_read(const Sim& s, uint16_t u16Index, uint8_t* pu8Value);
bool chip_sim_tx_memory_write(Sim& s, uint16_t u16Index);
void chip_sim_tx_after_write(Sim& s, uint16_t u16Index, uint8_t u8Old, uint8_t u8Value);
void chip_sim_tx_soft_reset(Sim& s);
// A read of the register reached the chip (not a peek).
void chip_sim_world_after_read(Sim& s, uint16_t u16Index);
