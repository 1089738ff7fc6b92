// The chip stack's key command hooks: this board gives the stack no keys, so
// every one is empty. Any thread.
#pragma once

void ListenToKeyCommand();
void ProcessKey();
void TxOutLedOut();
void RxInLedOut();
void Edid2p0LedOut();
