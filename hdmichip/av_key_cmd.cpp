// Key command hooks of the chip stack: empty on this board.
#include "hdmichip/av_key_cmd.h"

void ListenToKeyCommand() {}
void ProcessKey() {}
void TxOutLedOut() {}
void RxInLedOut() {}
void Edid2p0LedOut() {}
