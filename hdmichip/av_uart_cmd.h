// The chip stack's UART command hooks: this board gives the stack no UART,
// so every one is empty. Any thread.
#pragma once

void ListenToUartCommand();
void ProcessChar();
void ReturnIdle();
void DoUartCommand();
