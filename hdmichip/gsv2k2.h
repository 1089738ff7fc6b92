// The chip driver's base: the page map that gives each port its register
// pages, the chip-wide resource record and the one-time chip
// initialisation. Runs in the thread that holds the stack lock (av_main.h).
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

// The driver's chip-wide record, linked into the device by AvUapiInitDevice.
struct AvInternalResource {
    AvPort* pstRoutedRx;          // the receiver port that is routed now
    AvPort* pstVideoProc;         // the scaler or colour port last connected
    uint16_t u16EdidReReadFails;  // shared by both transmitters
    uint16_t u16EdidReadFails;
};
extern AvInternalResource InternalResource;

// Page address words of a port (0 when the port has no core of the kind).
// Receiver pages and the transmitter digital and packet pages follow the
// port's core select; the other transmitter pages its index (4, 5); the
// receiver lane pages its index (0, 1).
uint32_t GSV2K2_RXDIG_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RX2P2_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXAUD_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXSCDC_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXINFO_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXINFO2_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXRPT_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXLN0_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXLN1_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXLN2_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_RXLN_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_TXDIG_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_TXCEC_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_TXPKT_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_TXPHY_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_TXEDID_MAP_ADDR(const AvPort* pstPort);
uint32_t GSV2K2_TX2P2_MAP_ADDR(const AvPort* pstPort);
// A page that the driver names by number (system, clock, measurement,
// repeater 0x26, EDID memory 0x10), on the port's device.
uint32_t GSV2K2_PAGE_ADDR(const AvPort* pstPort, uint8_t u8Page);

// Soft reset, register tables, MPLL check and transmitter PHY set-up.
int AvUapiInitDevice(AvDevice* pstDevice);
// Waits for the MPLL and restarts it until its check value is good, within
// a bounded number of polls; register 0x01:0x05 bits 2..0 end as they were.
void Gsv2k2MpllProtect(uint32_t u32Base);

// Tests: the resource record back to zero.
void Gsv2k2TestReset();
