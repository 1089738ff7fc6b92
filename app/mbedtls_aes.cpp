// The snapshot reply's cipher: AES-128-CBC, PKCS#7, fixed key and vector,
// through mbedTLS. Runs on the caller's thread ("UDPServer").
#include "app/mbedtls_aes.h"

#include <mbedtls/aes.h>

#include <cctype>
#include <cstdio>
#include <cstring>

// Encryption pads first and then ciphers, while decryption ciphers first and then checks and
// strips the padding; both pass whole blocks to aes_cbc, which sets up and frees its own context.
// Bytes 0 to 15 of this array are the key and 16 to 31 the vector, taken as raw characters, not
// hex digits.
const char g_azSnapAesKeyIv[33] = "Qz7rWm2xKp9LtB4vHn3dYs8cJf6aRu1e";

namespace {

constexpr int kBlock = 16;
constexpr unsigned kKeyBits = 128;

// One CBC pass from the stored vector: mbedTLS overwrites the vector it is
// given, so each call takes a fresh copy.
int aes_cbc(int mode, uint8_t* pOut, const uint8_t* pIn, size_t len, const char* who)
{
    const unsigned char* key = reinterpret_cast<const unsigned char*>(g_azSnapAesKeyIv);
    unsigned char iv[kBlock];
    memcpy(iv, g_azSnapAesKeyIv + kBlock, sizeof iv);
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    // CBC decryption runs the block cipher in reverse and needs its own key schedule, so this
    // choice must match the mode passed to the crypt call.
    int r = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&ctx, key, kKeyBits)
                                        : mbedtls_aes_setkey_dec(&ctx, key, kKeyBits);
    if (r != 0) {
        printf("[%s]mbedtls_aes_setkey_%s fail %d\n", who, mode == MBEDTLS_AES_ENCRYPT ? "enc" : "dec", r);
    } else if ((r = mbedtls_aes_crypt_cbc(&ctx, mode, len, iv, pIn, pOut)) != 0) {
        printf("[%s]mbedtls_aes_crypt_cbc fail %d\n", who, r);
    }
    mbedtls_aes_free(&ctx);
    return r == 0 ? 0 : -1;
}

}  // namespace

int aes_128_cbc_enc(uint8_t* pOut, size_t outSize, uint8_t* pIn, size_t inSize, int s32Len)
{
    if (pOut == nullptr || pIn == nullptr || s32Len < 0) {
        printf("[%s]src_len fail %d\n", __FUNCTION__, s32Len);
        return -1;
    }
    // Never 0: length 20 gives pad 12 and total 32, length 32 gives pad 16 and total 48.
    const int pad = kBlock - s32Len % kBlock;
    const size_t total = static_cast<size_t>(s32Len) + static_cast<size_t>(pad);
    if (total > inSize || total > outSize) {
        printf("[%s]%d bytes + pad %d do not fit %zu/%zu\n", __FUNCTION__, s32Len, pad, inSize, outSize);
        return -1;
    }
    // inSize is the buffer's capacity, not the text length, because the pad overwrites bytes after
    // the text.
    memset(pIn + s32Len, pad, static_cast<size_t>(pad));
    if (aes_cbc(MBEDTLS_AES_ENCRYPT, pOut, pIn, total, __FUNCTION__) != 0) return -1;
    return static_cast<int>(total);
}

int aes_128_cbc_dec(uint8_t* pOut, size_t outSize, const uint8_t* pIn, int s32Len)
{
    if (pOut == nullptr || pIn == nullptr || s32Len < 1 || s32Len % kBlock != 0 ||
        static_cast<size_t>(s32Len) > outSize) {
        printf("[%s]src_len fail %d\n", __FUNCTION__, s32Len);
        return -1;
    }
    if (aes_cbc(MBEDTLS_AES_DECRYPT, pOut, pIn, static_cast<size_t>(s32Len), __FUNCTION__) != 0) return -1;
    const int pad = pOut[s32Len - 1];
    bool ok = pad >= 1 && pad <= kBlock;
    // For 32 bytes ending in 12, bytes 20 to 31 must all be 12; the range check keeps this loop
    // inside the last block.
    for (int i = 0; ok && i < pad; ++i) ok = pOut[s32Len - 1 - i] == pad;
    if (!ok) {
        printf("[%s]pad_len src_len fail %d %d\n", __FUNCTION__, pad, s32Len);
        memset(pOut, 0, static_cast<size_t>(s32Len));  // garbage is not handed on
        return -1;
    }
    // With pad at least 1, a zero byte always follows the plain text.
    memset(pOut + s32Len - pad, 0, static_cast<size_t>(pad));
    return s32Len - pad;
}

void DPTCHHEX(char c)
{
    // isprint is undefined for negative values other than EOF, hence the cast.
    if (isprint(static_cast<unsigned char>(c))) {
        printf("%c", c);
    } else {
        printf("\\%02x", static_cast<unsigned char>(c));
    }
}
