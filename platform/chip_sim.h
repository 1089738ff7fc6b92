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
