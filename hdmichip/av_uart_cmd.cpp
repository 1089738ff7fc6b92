// UART command hooks of the chip stack: empty on this board.
#include "hdmichip/av_uart_cmd.h"

void ListenToUartCommand() {}
void ProcessChar() {}
void ReturnIdle() {}
void DoUartCommand() {}
