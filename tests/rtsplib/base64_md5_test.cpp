// Base64 and MD5 of the stream client against the RFC vectors.
#include "rtsplib/src/common/source/base64.h"
#include "rtsplib/src/common/source/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The plain texts grow from 0 to 6 characters and so cover each remainder of a division by 3: two
// padding signs, one, and none.
TEST(Base64Rtsp, Rfc4648VectorsBothWays)
{
    const struct {
        const char* plain;
        const char* coded;
    } rows[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.plain);
        // The longest coded text has 8 characters and a NUL.
        char text[16];
        ASSERT_EQ(static_cast<int>(strlen(r.coded)), base64_encode_rtsp(text, sizeof text, r.plain, strlen(r.plain)));
        EXPECT_STREQ(r.coded, text);
        uint8_t bin[16];
        ASSERT_EQ(static_cast<int>(strlen(r.plain)), base64_decode_rtsp(bin, sizeof bin, r.coded, strlen(r.coded)));
        // Compared by the returned length, as the decoder adds no NUL and bin is not initialised.
        EXPECT_EQ(0, memcmp(r.plain, bin, strlen(r.plain)));
    }
}

// Both directions return -1 for input or buffers that do not fit, and an exact fit must still
// work.
TEST(Base64Rtsp, RefusesWhatDoesNotFit)
{
    uint8_t bin[8];
    // A mark that shows writes beyond the size passed in; the byte behind a 5-byte buffer is
    // looked at below.
    memset(bin, 0xEE, sizeof bin);
    EXPECT_EQ(-1, base64_decode_rtsp(bin, sizeof bin, "Zm9", 3)) << "length not a multiple of 4";
    EXPECT_EQ(-1, base64_decode_rtsp(bin, 5, "Zm9vYmFy", 8)) << "6 bytes into 5";
    EXPECT_EQ(0xEE, bin[5]);
    // An exact fit: decoding needs no spare byte, while encoding needs one for the NUL.
    EXPECT_EQ(6, base64_decode_rtsp(bin, 6, "Zm9vYmFy", 8));
    EXPECT_EQ(-1, base64_decode_rtsp(bin, sizeof bin, "Zm9v!A==", 8)) << "outside the alphabet";
    EXPECT_EQ(-1, base64_decode_rtsp(bin, sizeof bin, "Zg==Zg==", 8)) << "data after padding";
    // The length of 8 is a multiple of 4, so it is the line break that gets this refused.
    EXPECT_EQ(-1, base64_decode_rtsp(bin, sizeof bin, "Zm9v\r\nYg", 8));

    char text[9];
    EXPECT_EQ(-1, base64_encode_rtsp(text, 8, "foobar", 6)) << "8 characters need 9 bytes with the NUL";
    EXPECT_EQ(8, base64_encode_rtsp(text, 9, "foobar", 6));
}

TEST(Md5Rtsp, Rfc1321Vectors)
{
    const struct {
        const char* text;
        const char* hex;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // Fed in two pieces: the digest must not depend on the split.
        const size_t n = strlen(r.text);
        MD5_CTX_RTSP ctx;
        ASSERT_EQ(0, md5_init_rtsp(&ctx));
        // 80 characters are split into 26 and 54, so the second piece completes a 64-byte block
        // and leaves 16 bytes over. For the empty text both pieces have length 0.
        ASSERT_EQ(0, md5_update_rtsp(&ctx, r.text, n / 3));
        ASSERT_EQ(0, md5_update_rtsp(&ctx, r.text + n / 3, n - n / 3));
        uint8_t digest[16];
        ASSERT_EQ(0, md5_final_rtsp(digest, &ctx));
        char hex[33];
        // Each call writes two digits and a NUL, which the next call overwrites; the last NUL is
        // the 33rd byte.
        for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(r.hex, hex);
    }
}
