// The core's side of the serial, IR and USB tunnels: their contexts and the
// user RS-232 port's attributes. The contexts are filled by the tunnel
// starters and read by the tunnel threads; the setters of the front ends
// change their peer IDs and flags.
#pragma once
#include <cstdint>

#include "modules/Tcpclient.h"

extern Soip2ClientCtx g_stUartTcpClient;
extern Soip2ClientCtx g_stIrTcpClient;
extern Soip2ClientCtx g_stKvmTcpClient;

// Serial parity: the control protocol codes even and odd the other way round
// than the configuration (0 = 0, 1 <-> 2); other values pass unchanged.
uint32_t MAIN_Serial_ParityFromProtocol(uint32_t u32Parity);
uint32_t MAIN_Serial_ParityToProtocol(uint32_t u32Parity);

// Merges new serial parameters (parity in configuration coding) into
// serialattr and into the user RS-232 port's attributes: a baud rate outside
// the 15 known ones becomes 115200, data bits outside 5..8 become 8, stop
// bits other than 1 or 2 become 1 (and always count as a change). Returns 1
// when anything changed, else 0.
int MAIN_Serial_MergeAttr(uint32_t u32Baudrate, uint32_t u32Databits, uint32_t u32Parity, uint32_t u32Stopbits);
