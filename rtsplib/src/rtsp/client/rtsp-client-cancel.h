// A check the calling thread's RTSP exchanges make while they wait for a
// reply, every few milliseconds: true ends the wait at once and the exchange
// fails. Set per thread (none by default); the stream connection thread ends
// its waits on a source change.
#pragma once

using rtsp_client_cancel = bool (*)();
void rtsp_client_set_cancel(rtsp_client_cancel cancel);
