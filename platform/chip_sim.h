// The simulated repeater chip of this machine: the device model behind
// "/dev/i2c-0", reached only through the device seam with the box's real
// I2C messages. An I2C slave at 7-bit address 0x58 with 16-bit register
// indexes (page << 8 | register) and one byte per transfer: a 3-byte write
// (index high, index low, value) writes a register; an I2C_RDWR of a 2-byte
// index write and a 1-byte read reads one. Any other shape, address or
// length is not acknowledged (EREMOTEIO), as the chip would not.
//
// Registers: 256 pages of 256 bytes of RAM starting at 0, plus behaviour
// classes: status bits computed at read time from the chip's state (kept
// over the soft reset), event bits that latch and are cleared by separate
// clear bits, action registers (page 0x00 register 0xFF bit 7 is the soft
// reset: RAM back to 0), and mixed registers whose status bits a
// read-modify-write cannot overwrite. At power-on the MPLL is locked (page
// 0x02 register 0x9C reads 0x20) and its check value good (0x91 reads 0x88).
//
// Around the chip (chip_sim_rx.cpp): the SoC's HDMI output as the source of
// receiver A, and the EDID memory the SoC reads; (chip_sim_tx.cpp) a display
// on each transmitter.
//
// Host build only. Safe from any thread: one internal lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChipSimWrite {
    uint8_t u8Page;
    uint8_t u8Reg;
    uint8_t u8Value;
    uint32_t u32Seq;  // 1, 2, ... since the last reset
};

// Back to power-on: RAM zero, state and scripts cleared, log empty, faults
// off, mirror off.
void chip_sim_reset();
// In ipdecoder: every write also goes to $BOX_ROOT/standin/chip.log, which
// moves to chip.log.1 past 1 MiB.
void chip_sim_mirror(bool on);

// ---- Observation.
std::vector<ChipSimWrite> chip_sim_writes();
void chip_sim_clear_writes();
// Reads of the register since the last reset.
uint32_t chip_sim_reads(uint8_t u8Page, uint8_t u8Reg);
// Transfers attempted since the last reset, acknowledged or not.
uint32_t chip_sim_transfers();
// Opens of "/dev/i2c-0" since the last reset.
uint32_t chip_sim_opens();
// Descriptors of "/dev/i2c-0" open now.
size_t chip_sim_open_descriptors();
// What a read answers now, without counting it or using a script.
uint8_t chip_sim_peek(uint8_t u8Page, uint8_t u8Reg);
// Sets the register's RAM, as a write from outside the I2C bus would (no log).
void chip_sim_poke(uint8_t u8Page, uint8_t u8Reg, uint8_t u8Value);

// ---- Scripting: the next reads of the register answer these values, in
// order, then the register's own behaviour again.
void chip_sim_script_reads(uint8_t u8Page, uint8_t u8Reg, const std::vector<uint8_t>& values);
// The chip's state behind the boot status registers.
void chip_sim_set_mpll(uint8_t u8State, uint8_t u8Check);

// ---- Faults.
void chip_sim_fail_open(bool fail);
// The slave-address ioctl fails.
void chip_sim_fail_slave(bool fail);
// Transfers that touch the register are not acknowledged.
void chip_sim_nack_register(uint8_t u8Page, uint8_t u8Reg, bool nack);
// After n more transfers every transfer fails; a negative n turns it off.
void chip_sim_nack_after(int32_t n);

// Latches event bits of a register, as the chip does when it sees a change.
void chip_sim_raise_event(uint8_t u8Page, uint8_t u8Reg, uint8_t u8Bits);

// ---- The receiver's world: the SoC as the source of receiver A.
// TMDS reaches the receiver only while the source has a signal and the
// receiver's hot plug is asserted (page 0x00 register 0xBB bit 0); only then
// does the receiver lock. Starting to drive latches the AVI-valid, audio
// InfoFrame and new-TMDS events; stopping latches the PLL-unlock event.
// Audio brings its InfoFrame and audio-mode events when it starts or changes
// kind; a change of kind while audio runs also shows in receiver audio
// register 0x18 bit 7 until the audio reset (register 0x5A bit 2). Every
// kind comes with its channel status (HBR, else 48 kHz), so a change of kind
// changes no packet's presence.
struct ChipSimSource {
    bool b5V = false;
    bool bSignal = false;
    uint16_t u16TmdsClockTenths = 1485;  // 0.1 MHz units, 12 bits at 0.1 MHz
    bool bHdmi = true;                   // false: DVI
    uint8_t u8DeepColor = 24;            // 24, 30, 36
    bool bAvMute = false;
    bool bAudio = false;                 // 2-channel audio with its InfoFrame
    uint8_t u8AudioKind = 0;             // 0 PCM, 1 HBR, 2 one-bit (DSD)
    uint8_t u8Vic = 16;                  // of the AVI InfoFrame (16:9)
    uint8_t u8Hdcp = 0;                  // 0 none, 1 HDCP 1.4, 2 HDCP 2.2
};
ChipSimSource chip_sim_source();
void chip_sim_set_source(const ChipSimSource& stSource);
// The equaliser lanes: adaptation done, eye score and width.
void chip_sim_rx_eq(bool bDone, uint16_t u16EyeScore, uint8_t u8EyeWidth);
// The receiver PLL's two check values part.
void chip_sim_rx_pll_fault(bool bFault);

// Observation of the receiver.
bool chip_sim_rx_hpd();
// Times the hot plug towards the SoC was raised.
uint32_t chip_sim_rx_hpd_pulses();
// Register writes into the EDID memory (page 0x10, either bank).
uint32_t chip_sim_rx_edid_writes();
// The EDID memory as the SoC reads it: empty while the internal EDID is off;
// else bank 0 (and bank 1 when bank 0 announces more than one extension),
// with this receiver's port (1) put into the physical address at the
// offset in repeater register 0x71 and that block's checksum recomputed.
std::vector<uint8_t> chip_sim_rx_soc_edid();
// The raw bank (0 or 1), as written.
std::vector<uint8_t> chip_sim_rx_edid_bank(unsigned u32Bank);

// ---- The transmitters' worlds: a display on transmitter A (0) or B (1).
// Its hot plug shows in PHY register 0xF1 bit 0 and latches the plug event
// (page 0x03 register 0x91 or 0x95 bit 4) on each change. The chip fetches
// its EDID by itself: PHY register 0xC5 bit 4 sets after u32EdidReads reads
// of that register following a plug-in or a restart (PHY register 0xC9 bit
// 4 rising, or the hot-plug toggle of PHY register 0xEF, which raises no
// event). HDCP runs once the latched engine (page 0x00 registers 0x94/0x95,
// committed by 0x93) and its cipher are on: u32AuthReads reads of PHY
// register 0xC8 later it is authenticated, or it fails with an error that
// the driver's clear bits clear, to fail again as long as it is asked.
struct ChipSimDisplay {
    bool bConnected = false;
    std::vector<uint8_t> edid;   // 256 bytes as the display sends them; empty: the fetch never completes
    bool bDeadDdc = false;       // DDC fails: no EDID, DDC status 240
    uint8_t u8Hdcp = 0;          // 0 none, 1 HDCP 1.4, 2 HDCP 2.2
    bool bAuthFails = false;     // every authentication fails
    uint32_t u32EdidReads = 3;
    uint32_t u32AuthReads = 3;
};
ChipSimDisplay chip_sim_display(unsigned u32Tx);
void chip_sim_set_display(unsigned u32Tx, const ChipSimDisplay& stDisplay);
// An HDCP error as a failing link would give (0 HDCP 1.4, 1 HDCP 2.2).
void chip_sim_tx_inject_hdcp_error(unsigned u32Tx, unsigned u32Version);

// Observation of a transmitter.
// TMDS drives the display: PHY register 0xF2 bit 7 and 0xD1 bits 7..4.
bool chip_sim_tx_tmds(unsigned u32Tx);
struct ChipSimTxHdcp {
    bool bEngine;        // latched engine enable
    bool bEngine2p2;     // latched 2.2 select
    bool bCipher1p4;
    bool bCipher2p2;
    uint8_t u8State;     // 0, 4 (HDCP 1.4 authenticated) or 6 (HDCP 2.2)
};
ChipSimTxHdcp chip_sim_tx_hdcp(unsigned u32Tx);
uint32_t chip_sim_tx_hpd_toggles(unsigned u32Tx);
// SCDC writes the display received: offset << 8 | value, in order.
std::vector<uint16_t> chip_sim_tx_scdc_writes(unsigned u32Tx);
// The AVI InfoFrame the display receives (the packet page of the
// transmitter's own core): sent while enabled (digital register 0x50 bit 1)
// and not held (hold field bit 1).
struct ChipSimTxAvi {
    bool bSent;
    uint8_t u8Vic;
    uint8_t u8Y;        // data byte 1 bits 6..5
    uint8_t u8Aspect;   // data byte 2 bits 5..4: 1 4:3, 2 16:9
    uint8_t au8Body[28];  // checksum, data bytes 1..27
};
ChipSimTxAvi chip_sim_tx_avi(unsigned u32Tx);
// The audio the display receives (the transmitter's digital page): the
// sample packets (register 0x51 bits 1..0) with their packet-type code
// (0x00 bits 7..5), the audio InfoFrame (0x50 bit 3), the channel status
// (0x02 bit 6) with its sampling frequency (0x18 bits 3..0).
struct ChipSimTxAudio {
    bool bSamples;
    uint8_t u8Code;
    bool bInfoFrame;
    bool bChannelStatus;
    uint8_t u8Frequency;
};
ChipSimTxAudio chip_sim_tx_audio(unsigned u32Tx);
// AV mute (digital register 0x52 bit 6) and blank (0x4E bit 3).
bool chip_sim_tx_av_mute(unsigned u32Tx);
bool chip_sim_tx_blank(unsigned u32Tx);
// The transmitter's audio FIFO overflows (page 0x03 register 0xE0 or 0xF0
// bit 1, cleared by bit 2).
void chip_sim_tx_audio_overflow(unsigned u32Tx);
