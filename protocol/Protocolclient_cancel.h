// A check the calling thread's answered requests ("ip get", "stream get")
// make while they wait for the answer, every few milliseconds: true ends the
// wait at once and the request fails; a late answer is then dropped by its
// seq. Set per thread (none by default); the stream thread ends its waits on
// a source change.
#pragma once

using ProtocolClientCancel = bool (*)();
void Protocol_client_set_cancel(ProtocolClientCancel pfnCancel);
