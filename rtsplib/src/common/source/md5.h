// MD5 (RFC 1321) of the stream client, for Digest authentication.
// A context belongs to one thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include <mbedtls/md5.h>

struct MD5_CTX_RTSP {
    mbedtls_md5_context ctx;
};

// Each returns 0, or -1 when the library fails; md5_final_rtsp writes the
// 16-byte digest and releases the context.
int md5_init_rtsp(MD5_CTX_RTSP* context);
int md5_update_rtsp(MD5_CTX_RTSP* context, const void* data, size_t length);
int md5_final_rtsp(uint8_t digest[16], MD5_CTX_RTSP* context);
