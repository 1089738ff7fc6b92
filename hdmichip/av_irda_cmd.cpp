// IR command hooks of the chip stack: empty on this board.
#include "hdmichip/av_irda_cmd.h"

void ListenToIrdaCommand() {}
void ProcessIrda() {}
