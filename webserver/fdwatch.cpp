// The connection watcher: poll records packed at the front of one array,
// each descriptor's slot noted, results walked in poll order. Only the web
// server thread runs it.
#include "fdwatch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "webd_log.h"

// Watches a set of descriptors with poll and hands back the client data of those that are ready.
// fdwatch_get_nfiles must come first, as it sizes every table; then descriptors are added, fdwatch
// waits, and fdwatch_get_next_client_data is called until it returns FDW_END. fd_rw and fd_data
// are indexed by descriptor, while pollfds is packed and poll_fdidx leads from a descriptor to its
// slot. Add and delete keep these tables in step.
char fdwatch_end_marker;

namespace {

int s_cap = kFdwatchDefaultCap;
int nfiles = 0;
long nwatches = 0;
// Per descriptor: -1 when unwatched, 0 for reading, other values for writing.
std::vector<int> fd_rw;
std::vector<void*> fd_data;
std::vector<struct pollfd> pollfds;
int npoll_fds = 0;
std::vector<int> poll_fdidx;
// Holds ready descriptors and not slots, so a deletion during the walk, which moves slots, does
// not upset it.
std::vector<int> poll_rfdidx;
int nreturned = 0;
int next_ridx = 0;

bool watched(int fd) { return fd >= 0 && fd < nfiles && fd_rw[fd] != -1; }

void poll_add_fd(int fd, int rw)
{
    if (npoll_fds >= nfiles) {
        webd_syslog(LOG_ERR, "too many fds in poll_add_fd!");
        return;
    }
    pollfds[npoll_fds].fd = fd;
    pollfds[npoll_fds].events = rw == 0 ? POLLIN : POLLOUT;
    pollfds[npoll_fds].revents = 0;
    poll_fdidx[fd] = npoll_fds;
    ++npoll_fds;
}

void poll_del_fd(int fd)
{
    const int idx = poll_fdidx[fd];
    if (idx < 0 || idx >= nfiles || idx >= npoll_fds) {
        webd_syslog(LOG_ERR, "bad idx (%d) in poll_del_fd!", idx);
        return;
    }
    // The last record fills the gap. With 5, 6, 7 in slots 0 to 2, deleting 5 moves 7 to slot 0
    // and leaves two records.
    --npoll_fds;
    pollfds[idx] = pollfds[npoll_fds];
    poll_fdidx[pollfds[idx].fd] = idx;
    pollfds[npoll_fds].fd = -1;
    // Must come after the move: when fd itself is the last record, the line for the moved one has
    // just written its old slot back.
    poll_fdidx[fd] = -1;
}

}  // namespace

// Takes effect at the next fdwatch_get_nfiles; zero or less restores the default.
void fdwatch_set_cap(int cap) { s_cap = cap > 0 ? cap : kFdwatchDefaultCap; }

int fdwatch_get_nfiles()
{
    // Descriptors are used as indexes, so any number from this size upwards is refused, however
    // few are watched.
    const int n = std::min(getdtablesize(), s_cap);
    try {
        fd_rw.assign(n, -1);
        fd_data.assign(n, nullptr);
        pollfds.assign(n, pollfd{-1, 0, 0});
        poll_fdidx.assign(n, -1);
        poll_rfdidx.assign(n, -1);
    } catch (const std::bad_alloc&) {
        fdwatch_term();
        return -1;
    }
    nfiles = n;
    npoll_fds = nreturned = next_ridx = 0;
    nwatches = 0;
    return nfiles;
}

void fdwatch_term()
{
    fd_rw = {};
    fd_data = {};
    pollfds = {};
    poll_fdidx = {};
    poll_rfdidx = {};
    nfiles = npoll_fds = nreturned = next_ridx = 0;
}

void fdwatch_add_fd(int fd, void* client_data, int rw)
{
    // A descriptor can be watched in one direction at a time; delete it before adding it for the
    // other.
    if (fd < 0 || fd >= nfiles || fd_rw[fd] != -1) {
        webd_syslog(LOG_ERR, "bad fd (%d) passed to fdwatch_add_fd!", fd);
        return;
    }
    poll_add_fd(fd, rw);
    fd_rw[fd] = rw;
    fd_data[fd] = client_data;
}

void fdwatch_del_fd(int fd)
{
    if (!watched(fd)) {
        webd_syslog(LOG_ERR, "bad fd (%d) passed to fdwatch_del_fd!", fd);
        return;
    }
    poll_del_fd(fd);
    fd_rw[fd] = -1;
    fd_data[fd] = nullptr;
}

int fdwatch(long timeout_msecs)
{
    ++nwatches;
    const int r = poll(pollfds.data(), static_cast<nfds_t>(npoll_fds), static_cast<int>(timeout_msecs));
    // May be 0 or -1 here, and then the walk ends at once.
    nreturned = r;
    next_ridx = 0;
    if (r <= 0) return r;
    int ridx = 0;
    for (int i = 0; i < npoll_fds && ridx < r; ++i)
        if (pollfds[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL))
            poll_rfdidx[ridx++] = pollfds[i].fd;
    nreturned = ridx;
    return r;
}

int fdwatch_check_fd(int fd)
{
    if (!watched(fd)) {
        webd_syslog(LOG_ERR, "bad fd (%d) passed to fdwatch_check_fd!", fd);
        return 0;
    }
    const int idx = poll_fdidx[fd];
    if (idx < 0 || idx >= nfiles || idx >= npoll_fds) {
        webd_syslog(LOG_ERR, "bad fdidx (%d) in poll_check_fd!", idx);
        return 0;
    }
    const short revents = pollfds[idx].revents;
    // An error is never reported as ready, although the walk still returns the connection, so its
    // owner can tell the two apart. Hang-up and invalid descriptors do count as ready.
    if (revents & POLLERR) return 0;
    return fd_rw[fd] == 0 ? revents & (POLLIN | POLLHUP | POLLNVAL) : revents & (POLLOUT | POLLHUP | POLLNVAL);
}

void* fdwatch_get_next_client_data()
{
    if (next_ridx >= nreturned) return FDW_END;
    const int ridx = next_ridx++;
    if (ridx < 0 || ridx >= nfiles) {
        webd_syslog(LOG_ERR, "bad ridx (%d) in poll_get_fd!", ridx);
        return nullptr;
    }
    const int fd = poll_rfdidx[ridx];
    if (fd < 0 || fd >= nfiles) return nullptr;
    // Null if the descriptor was deleted earlier in this walk; the caller should skip it and go
    // on, as only FDW_END ends the walk.
    return fd_data[fd];
}

void fdwatch_logstats(long secs)
{
    if (secs > 0)
        webd_syslog(LOG_NOTICE, "  fdwatch - %ld %ss (%g/sec)", nwatches, "poll",
                    static_cast<double>(nwatches) / static_cast<double>(secs));
    // Cleared even when nothing was logged, so each rate covers only the time since the last call:
    // 120 polls in 60 seconds print as 2/sec.
    nwatches = 0;
}
