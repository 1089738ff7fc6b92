// MD5 (RFC 1321) of the stream client, for Digest authentication.
// A context belongs to one thread.
#include "rtsplib/src/common/source/md5.h"

// A context goes through init, then updates, then final. When the start fails the context is freed
// here, so after -1 the caller has nothing left to release.
int md5_init_rtsp(MD5_CTX_RTSP* context)
{
    if (!context) return -1;
    mbedtls_md5_init(&context->ctx);
    if (mbedtls_md5_starts_ret(&context->ctx) != 0) {
        mbedtls_md5_free(&context->ctx);
        return -1;
    }
    return 0;
}

int md5_update_rtsp(MD5_CTX_RTSP* context, const void* data, size_t length)
{
    if (!context || (!data && length > 0)) return -1;
    return mbedtls_md5_update_ret(&context->ctx, static_cast<const unsigned char*>(data), length) == 0 ? 0 : -1;
}

int md5_final_rtsp(uint8_t digest[16], MD5_CTX_RTSP* context)
{
    if (!context || !digest) return -1;
    const int r = mbedtls_md5_finish_ret(&context->ctx, digest);
    // Freed even when finishing failed, so final ends the context's use either way and another
    // digest needs a new init.
    mbedtls_md5_free(&context->ctx);
    return r == 0 ? 0 : -1;
}
