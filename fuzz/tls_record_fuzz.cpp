// Fuzz target: what a client sends to one HTTPS session, cut into pieces
// (fuzz_split.h), one piece handed over per want-read, with the handshake
// and then the reads driven as the server loop drives them. The transport is
// a socket pair inside this process. After each input the session must be
// back on the free list.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_split.h"
#include "webserver/ssl_adpt.h"
#include "webserver/webd_log.h"

namespace {

bool isWant(int r) { return r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE; }

void drain(int fd)
{
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        webd_log_set_sink([](int, const std::string&) {});
        // No files: the built-in identity.
        return ssl_adpt_init("/nonexistent/cacert.pem", "/nonexistent/privkey.pem") == 0;
    }();
    if (!ready) abort();
    if (size < 2 || size > 64 * 1024) return 0;
    const size_t nsizes = data[0] % 8;
    if (1 + nsizes > size) return 0;
    const uint8_t* sizes = data + 1;
    const uint8_t* bytes = data + 1 + nsizes;
    const size_t total = size - 1 - nsizes;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    SslSession* s = ssl_adpt_bind(sv[0]);
    if (!s) abort();
    size_t off = 0;
    bool handshaken = false;
    for (size_t piece : fuzzPieces(sizes, nsizes, total)) {
        drain(sv[1]);
        if (send(sv[1], bytes + off, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece)) break;
        off += piece;
        int r;
        if (!handshaken) {
            r = ssl_adpt_handshake(s);
            if (r == 0) handshaken = true;
            else if (isWant(r)) continue;
            else break;
        }
        char buf[1024];
        while ((r = ssl_adpt_read(s, buf, sizeof buf)) > 0) {
        }
        if (!isWant(r)) break;
    }
    ssl_adpt_close_notify(s);
    ssl_adpt_free(s);
    close(sv[0]);
    close(sv[1]);
    if (HI_SSL_SessionGetConnNum() != 0 || HI_SSL_SessionFreeNum() != kSslSessionsUsed) abort();
    return 0;
}
