// Which of the web server's sockets are ready, over poll(2). Only the web
// server thread calls it; no locks. Every descriptor must lie in
// 0..nfiles-1; anything else is logged ("bad fd ...") and changes nothing.
#pragma once

// The box's descriptor limit, the default cap on nfiles: a development
// machine allows 20,000 or more, which would size every table by that.
constexpr int kFdwatchDefaultCap = 1024;

// Sets the cap that the next fdwatch_get_nfiles applies.
void fdwatch_set_cap(int cap);
// Sizes the tables to the smaller of the descriptor limit and the cap, every
// descriptor unwatched. Returns nfiles, or -1 when an allocation fails.
int fdwatch_get_nfiles();
// Frees the tables (server stop, tests); fdwatch_get_nfiles starts again.
void fdwatch_term();

// rw: 0 read (POLLIN), 1 write (POLLOUT).
void fdwatch_add_fd(int fd, void* client_data, int rw);
void fdwatch_del_fd(int fd);
// One poll over the watched descriptors: number ready, 0 on time-out, or
// poll's negative result.
int fdwatch(long timeout_msecs);
// Non-zero when fd is ready in its direction (a closed peer counts as readable).
int fdwatch_check_fd(int fd);

// After the last ready descriptor, fdwatch_get_next_client_data returns this
// marker; a bad result index gives nullptr.
extern char fdwatch_end_marker;
#define FDW_END (static_cast<void*>(&fdwatch_end_marker))
void* fdwatch_get_next_client_data();

void fdwatch_logstats(long secs);
