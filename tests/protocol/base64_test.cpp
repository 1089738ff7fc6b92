// Base64 of the control protocol against RFC 4648 and against mbedTLS's
// independent encoder and decoder.
#include "protocol/base64.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks the project's Base64 functions with fixed vectors, random buffers compared with mbedTLS,
// sizes that must be refused, and characters outside the alphabet. The tests go through two
// helpers that pass cap on as the output size, so a test can make the buffer too short. A failed
// encode becomes "<-1>", which no Base64 text can equal, while decode hands back the raw result.
std::string encode(const std::string& in, size_t cap = 1024)
{
    std::vector<char> out(cap);
    int n = base64_encode_tavik(out.data(), cap, reinterpret_cast<const uint8_t*>(in.data()), in.size());
    return n < 0 ? std::string("<-1>") : std::string(out.data(), static_cast<size_t>(n));
}

int decode(const std::string& in, std::string* out, size_t cap = 1024)
{
    std::vector<uint8_t> buf(cap);
    int n = base64_decode_tavik(buf.data(), cap, in.data(), in.size());
    // On failure *out keeps its old content, so a caller must look at the result first.
    if (n >= 0) out->assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    return n;
}

}  // namespace

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(encode(v.first), v.second) << v.first;
        std::string back;
        EXPECT_EQ(decode(v.second, &back), static_cast<int>(strlen(v.first))) << v.second;
        EXPECT_EQ(back, v.first);
    }
}

TEST(Base64, RandomBuffersAgreeWithMbedtls)
{
    // The fixed seed gives the same buffers on every run, so a failing length can be repeated.
    std::mt19937 rng(4648);
    // The lengths cover all three remainders of division by 3, hence no, one and two padding
    // characters. The longest input, 300 bytes, encodes to 400 characters and fits the 512-byte
    // reference buffers.
    for (size_t len = 0; len <= 300; ++len) {
        std::string in(len, '\0');
        for (char& c : in) c = static_cast<char>(rng() & 0xFF);
        std::string ours = encode(in);
        unsigned char ref[512];
        size_t refLen = 0;
        ASSERT_EQ(mbedtls_base64_encode(ref, sizeof ref, &refLen, reinterpret_cast<const unsigned char*>(in.data()),
                                        in.size()),
                  0);
        ASSERT_EQ(ours, std::string(reinterpret_cast<char*>(ref), refLen)) << "length " << len;
        EXPECT_EQ(ours.size(), base64_encoded_size(len));

        std::string back;
        ASSERT_EQ(decode(ours, &back), static_cast<int>(len));
        EXPECT_EQ(back, in) << "length " << len;
        unsigned char refBack[512];
        size_t refBackLen = 0;
        ASSERT_EQ(mbedtls_base64_decode(refBack, sizeof refBack, &refBackLen,
                                        reinterpret_cast<const unsigned char*>(ours.data()), ours.size()),
                  0);
        EXPECT_EQ(back, std::string(reinterpret_cast<char*>(refBack), refBackLen));
    }
}

TEST(Base64, RefusesBadLengthsAndShortOutputs)
{
    std::string out;
    EXPECT_EQ(decode("Zm9vY", &out), -1);    // 5 characters
    EXPECT_EQ(decode("Zm9vYmF", &out), -1);  // 7 characters
    // These 8 characters hold 6 bytes, one more than the room given.
    EXPECT_EQ(decode("Zm9vYmFy", &out, 5), -1);
    EXPECT_EQ(decode("Zm9vYmE=", &out, 5), 5);  // the padding shortens what is needed
    EXPECT_EQ(out, "fooba");
    EXPECT_EQ(encode("foobar", 7), "<-1>");
    // Exactly 8 characters of room is enough: no space for a terminator is asked for.
    EXPECT_EQ(encode("foobar", 8), "Zm9vYmFy");
}

TEST(Base64, CharactersOutsideTheAlphabetAreZeroBits)
{
    std::string a, b;
    // "Z" is 25, and "!" adds zero bits just as "A" does, so both texts decode to 25 * 4 = 100,
    // the letter "d".
    ASSERT_EQ(decode("Z!==", &a), 1);
    ASSERT_EQ(decode("ZA==", &b), 1);
    EXPECT_EQ(a, b);
}
