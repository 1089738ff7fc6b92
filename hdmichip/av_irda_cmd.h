// The chip stack's IR command hooks: this board gives the stack no IR
// receiver, so every one is empty. Any thread.
#pragma once

void ListenToIrdaCommand();
void ProcessIrda();
