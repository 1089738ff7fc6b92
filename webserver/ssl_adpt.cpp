// The TLS adapter: one mbedTLS configuration per server (entropy, generator,
// session cache, chain and key), a session per connection with our own
// non-blocking transport (send with MSG_NOSIGNAL, so a reset peer never
// raises SIGPIPE). Web server thread only.
#include "ssl_adpt.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/certs.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl_cache.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "webd_log.h"

namespace {

constexpr char kPassPhrase[] = "web_tlskey";
constexpr size_t kPrintfMax = 4096;
// Sessions kept for resumption. The library's 50 are fewer than the clients
// a page's assets and a few browsers open in turn: past that every client
// finds its session pushed out and pays a full handshake. An entry is a few
// hundred bytes (no client certificates are asked for).
constexpr int kSessionCacheEntries = 128;

// Forward secrecy and AEAD only: no static-RSA key exchange, no CBC or CCM.
// ChaCha20 first: the box's processor has no AES instructions.
const int kCipherSuites[] = {
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_DHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_DHE_RSA_WITH_AES_256_GCM_SHA384,
    0,
};

// The library would otherwise pick the largest curve a client offers: a
// P-521 key exchange costs the box several times an X25519 one.
const mbedtls_ecp_group_id kCurves[] = {
    MBEDTLS_ECP_DP_CURVE25519,
    MBEDTLS_ECP_DP_SECP256R1,
    MBEDTLS_ECP_DP_SECP384R1,
    MBEDTLS_ECP_DP_NONE,
};

bool s_inited = false;
mbedtls_x509_crt s_srvcert;
mbedtls_pk_context s_pkey;
mbedtls_entropy_context s_entropy;
mbedtls_ctr_drbg_context s_ctr_drbg;
mbedtls_ssl_cache_context s_cache;
mbedtls_ssl_config s_conf;
std::mutex g_SSLSession_Lock;

// A flight gathers at most this much before it is sent on.
constexpr size_t kGatherMax = 32 * 1024;

int sendError()
{
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    return errno == EPIPE || errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

// Sends what a flight gathered: 0 when all of it went, a want code while the
// socket is full (the rest stays), or the send's error.
int flushOut(SslSession* s)
{
    size_t done = 0;
    int ret = 0;
    while (done < s->out.size()) {
        const ssize_t n = send(s->fd, s->out.data() + done, s->out.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            ret = sendError();
            break;
        }
        done += static_cast<size_t>(n);
    }
    s->out.erase(s->out.begin(), s->out.begin() + static_cast<std::ptrdiff_t>(done));
    return ret;
}

int sendCb(void* ctx, const unsigned char* buf, size_t len)
{
    SslSession* s = static_cast<SslSession*>(ctx);
    // Bytes gathered earlier go first, whatever this call does.
    if (!s->out.empty() && (!s->gather || s->out.size() + len > kGatherMax)) {
        const int ret = flushOut(s);
        if (ret != 0) return ret;
    }
    if (s->gather && len <= kGatherMax) {
        s->out.insert(s->out.end(), buf, buf + len);
        return static_cast<int>(len);
    }
    const ssize_t n = send(s->fd, buf, len, MSG_NOSIGNAL);
    return n >= 0 ? static_cast<int>(n) : sendError();
}

int recvCb(void* ctx, unsigned char* buf, size_t len)
{
    SslSession* s = static_cast<SslSession*>(ctx);
    if (s->inPos == s->inEnd) {
        s->inPos = s->inEnd = 0;
        // A read as large as the store goes straight to the library.
        unsigned char* to = len >= s->in.size() ? buf : s->in.data();
        const ssize_t n = recv(s->fd, to, len >= s->in.size() ? len : s->in.size(), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
            return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
        }
        if (to == buf || n == 0) return static_cast<int>(n);
        s->inEnd = static_cast<size_t>(n);
    }
    const size_t n = std::min(len, s->inEnd - s->inPos);
    memcpy(buf, s->in.data() + s->inPos, n);
    s->inPos += n;
    return static_cast<int>(n);
}

#ifdef BOX_FUZZ
// Fuzzing wants every run alike: a fixed generator seed.
int fixedEntropy(void*, unsigned char* out, size_t len)
{
    memset(out, 0x5A, len);
    return 0;
}
#endif

void freeAll()
{
    mbedtls_ssl_config_free(&s_conf);
    mbedtls_ssl_cache_free(&s_cache);
    mbedtls_ctr_drbg_free(&s_ctr_drbg);
    mbedtls_entropy_free(&s_entropy);
    mbedtls_pk_free(&s_pkey);
    mbedtls_x509_crt_free(&s_srvcert);
}

int fail(const char* format, int ret)
{
    webd_syslog(LOG_ERR, format, ret);
    freeAll();
    return -1;
}

bool isWant(int ret) { return ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE; }

void freeContext(SslSession* s)
{
    if (s->contextLive) mbedtls_ssl_free(&s->ssl);
    s->contextLive = false;
}

}  // namespace

void my_debug1(void* ctx, int level, const char* file, int line, const char* str)
{
    (void)file;
    (void)line;
    if (level < 0) {
        fprintf(static_cast<FILE*>(ctx), "%s", str);
        fflush(static_cast<FILE*>(ctx));
    }
}

int ssl_adpt_init(const char* certPath, const char* keyPath)
{
    if (s_inited) return 0;
    if (!certPath || !keyPath) return -1;
    mbedtls_x509_crt_init(&s_srvcert);
    mbedtls_pk_init(&s_pkey);
    mbedtls_entropy_init(&s_entropy);
    mbedtls_ctr_drbg_init(&s_ctr_drbg);
    mbedtls_ssl_cache_init(&s_cache);
    mbedtls_ssl_cache_set_max_entries(&s_cache, kSessionCacheEntries);
    mbedtls_ssl_config_init(&s_conf);

    int ret;
    if (access(certPath, F_OK) == 0 && access(keyPath, F_OK) == 0) {
        webd_syslog(LOG_INFO, "\n  . Loading the server cert file. and key...");
        if ((ret = mbedtls_x509_crt_parse_file(&s_srvcert, certPath)) != 0)
            return fail(" failed\n  !  x509_crt_parse returned %d\n\n", ret);
        if ((ret = mbedtls_pk_parse_keyfile(&s_pkey, keyPath, kPassPhrase)) != 0)
            return fail(" failed\n  !  pk_parse_key returned %d\n\n", ret);
        // A key of another certificate would only fail each handshake later.
        if ((ret = mbedtls_pk_check_pair(&s_srvcert.pk, &s_pkey)) != 0)
            return fail(" failed\n  !  pk_parse_key returned %d\n\n", ret);
        webd_syslog(LOG_INFO, " ok");
    } else {
        webd_syslog(LOG_WARNING,
                    "%s is missing: HTTPS uses the TLS library's public test certificate and key, "
                    "so anyone can impersonate this box",
                    access(certPath, F_OK) != 0 ? certPath : keyPath);
        if ((ret = mbedtls_x509_crt_parse(&s_srvcert, reinterpret_cast<const unsigned char*>(mbedtls_test_srv_crt),
                                          mbedtls_test_srv_crt_len)) != 0)
            return fail(" failed\n  !  x509_crt_parse returned %d\n\n", ret);
        if ((ret = mbedtls_x509_crt_parse(&s_srvcert, reinterpret_cast<const unsigned char*>(mbedtls_test_cas_pem),
                                          mbedtls_test_cas_pem_len)) != 0)
            return fail(" failed\n  !  x509_crt_parse returned %d\n\n", ret);
        if ((ret = mbedtls_pk_parse_key(&s_pkey, reinterpret_cast<const unsigned char*>(mbedtls_test_srv_key),
                                        mbedtls_test_srv_key_len, nullptr, 0)) != 0)
            return fail(" failed\n  !  pk_parse_key returned %d\n\n", ret);
    }

#ifdef BOX_FUZZ
    ret = mbedtls_ctr_drbg_seed(&s_ctr_drbg, fixedEntropy, nullptr,
                                reinterpret_cast<const unsigned char*>(kPassPhrase), 10);
#else
    ret = mbedtls_ctr_drbg_seed(&s_ctr_drbg, mbedtls_entropy_func, &s_entropy,
                                reinterpret_cast<const unsigned char*>(kPassPhrase), 10);
#endif
    if (ret != 0) return fail(" failed\n  ! ctr_drbg_init returned %d\n", ret);
    if ((ret = mbedtls_ssl_config_defaults(&s_conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                           MBEDTLS_SSL_PRESET_DEFAULT)) != 0)
        return fail(" failed\n  ! ssl_init returned %d\n\n", ret);
    mbedtls_ssl_conf_authmode(&s_conf, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_conf_rng(&s_conf, mbedtls_ctr_drbg_random, &s_ctr_drbg);
    mbedtls_ssl_conf_dbg(&s_conf, my_debug1, stdout);
    mbedtls_ssl_conf_session_cache(&s_conf, &s_cache, mbedtls_ssl_cache_get, mbedtls_ssl_cache_set);
    // Browsers refuse anything older; the library would still offer 1.0 and 1.1.
    mbedtls_ssl_conf_min_version(&s_conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_ciphersuites(&s_conf, kCipherSuites);
    mbedtls_ssl_conf_curves(&s_conf, kCurves);
    mbedtls_ssl_conf_ca_chain(&s_conf, s_srvcert.next, nullptr);
    if ((ret = mbedtls_ssl_conf_own_cert(&s_conf, &s_srvcert, &s_pkey)) != 0)
        return fail(" failed\n  ! ssl_set_own_cert returned %d\n\n", ret);
    if (HI_SSL_SessionListInit(kSslSessionsUsed) != 0) {
        freeAll();
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_SSLSession_Lock);
    s_inited = true;
    return 0;
}

void ssl_adpt_deinit()
{
    if (!s_inited) return;
    HI_SSL_SessionForEachBusy([](SslSession* s) { ssl_adpt_free(s); });
    HI_SSL_SessionForEachFree([](SslSession* s) { freeContext(s); });
    freeAll();
    s_inited = false;
}

SslSession* ssl_adpt_bind(int fd)
{
    SslSession* s = nullptr;
    if (!s_inited || HI_SSL_SessionCreat(&s) != 0) {
        webd_syslog(LOG_ERR, "ssl_adpt_bind malloc failed");
        return nullptr;
    }
    // Set up once; after that the context comes back reset from its last
    // connection, its record buffers kept instead of allocated and cleared
    // again for every connection.
    if (!s->contextLive) {
        HI_SSL_SessionInit(s);
        s->contextLive = true;
        const int ret = mbedtls_ssl_setup(&s->ssl, &s_conf);
        if (ret != 0) {
            webd_syslog(LOG_ERR, " failed\n  ! ssl_init returned %d\n\n", ret);
            freeContext(s);
            HI_SSL_SessionClose(s);
            return nullptr;
        }
    }
    s->fd = fd;
    mbedtls_ssl_set_bio(&s->ssl, s, sendCb, recvCb, nullptr);
    return s;
}

int ssl_adpt_handshake(SslSession* s)
{
    if (!s) return -1;
    // The rest of the last step's flight first.
    int ret = flushOut(s);
    if (ret == 0) {
        s->gather = true;
        ret = mbedtls_ssl_handshake(&s->ssl);
        s->gather = false;
        // This step's flight (an alert included) in one send.
        const int sent = flushOut(s);
        if (sent != 0 && (ret == 0 || isWant(ret))) ret = sent;
    }
    if (ret != 0 && !isWant(ret)) webd_syslog(LOG_ERR, " failed! ssl_handshake returned %d\n\n", ret);
    return ret;
}

int ssl_adpt_read(SslSession* s, void* buf, size_t len)
{
    if (!s || !buf) return -1;
    const int ret = mbedtls_ssl_read(&s->ssl, static_cast<unsigned char*>(buf), len);
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
    return ret;
}

int ssl_adpt_write(SslSession* s, const void* buf, size_t len)
{
    if (!s || !buf) return -1;
    if (len < 1) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < len) {
        // The library holds a record of an earlier call: the same length again.
        const size_t offer = s->pendingWrite ? s->pendingWrite : len - done;
        const int ret = mbedtls_ssl_write(&s->ssl, p + done, offer);
        if (ret > 0) {
            s->pendingWrite = 0;
            s->u32Written = 1;
            done += static_cast<size_t>(ret);
            continue;
        }
        if (isWant(ret)) {
            if (ret == MBEDTLS_ERR_SSL_WANT_WRITE && !s->pendingWrite) s->pendingWrite = offer;
            return done ? static_cast<int>(done) : ret;
        }
        s->pendingWrite = 0;
        s->u32Written = 0;
        return done ? static_cast<int>(done) : ret;
    }
    return static_cast<int>(done);
}

int ssl_adpt_writev(SslSession* s, const struct iovec* iov, int count)
{
    if (!s) return -1;
    if (count < 1) return 0;
    // Parts that fit one record go as one (a reply's header and a small
    // file): one record and one send instead of one per part.
    size_t size = 0;
    for (int i = 0; i < count; ++i) size += iov[i].iov_len;
    if (count > 1 && size <= MBEDTLS_SSL_OUT_CONTENT_LEN) {
        std::vector<unsigned char> whole;
        whole.reserve(size);
        for (int i = 0; i < count; ++i) {
            const unsigned char* p = static_cast<const unsigned char*>(iov[i].iov_base);
            whole.insert(whole.end(), p, p + iov[i].iov_len);
        }
        return ssl_adpt_write(s, whole.data(), whole.size());
    }
    int total = 0;
    for (int i = 0; i < count; ++i) {
        if (iov[i].iov_len == 0) continue;
        const int n = ssl_adpt_write(s, iov[i].iov_base, iov[i].iov_len);
        if (n < 0) return total ? total : n;
        total += n;
        // Short, or more: a record held from an earlier, longer offer already
        // carried the bytes after this part. Either way the caller goes on
        // from the total.
        if (static_cast<size_t>(n) != iov[i].iov_len) break;
    }
    return total;
}

int ssl_adpt_readv(SslSession*, const struct iovec*, int) { return 0; }

int ssl_adpt_printf(SslSession* s, const char* format, ...)
{
    if (!s) return -1;
    std::vector<char> buf(kPrintfMax);
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    if (n < 0) return -1;
    size_t len = static_cast<size_t>(n);
    if (len >= kPrintfMax) {
        webd_syslog(LOG_ERR, "ssl_adpt_printf: text of %d bytes cut to %zu", n, kPrintfMax - 1);
        len = kPrintfMax - 1;
    }
    const int ret = ssl_adpt_write(s, buf.data(), len);
    return ret < 0 ? ret : n;
}

size_t ssl_adpt_pending(SslSession* s)
{
    if (!s) return 0;
    const size_t avail = mbedtls_ssl_get_bytes_avail(&s->ssl);
    if (avail) return avail;
    if (mbedtls_ssl_check_pending(&s->ssl)) return 1;
    // Read ahead, not yet given to the library.
    return s->inEnd - s->inPos;
}

void ssl_adpt_close_notify(SslSession* s)
{
    if (s && s->u32Written >= 1) mbedtls_ssl_close_notify(&s->ssl);
}

void ssl_adpt_free(SslSession* s)
{
    if (!s) return;
    // Reset for the next connection: the keys and the peer's state go now.
    if (s->contextLive && mbedtls_ssl_session_reset(&s->ssl) != 0) freeContext(s);
    s->fd = -1;
    s->u32Written = 0;
    s->pendingWrite = 0;
    s->inPos = s->inEnd = 0;
    s->out.clear();
    s->gather = false;
    HI_SSL_SessionClose(s);
}
