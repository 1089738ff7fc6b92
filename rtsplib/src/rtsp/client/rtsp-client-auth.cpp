// Authentication of the RTSP client: reading a WWW-Authenticate challenge
// and making the Basic or Digest (RFC 2617, no qop) Authorization value of
// each request. Used only by the stream connection thread.
#include "rtsplib/src/common/source/base64.h"
#include "rtsplib/src/common/source/md5.h"
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns a server's challenge into a scheme with its parameters, and later those parameters and the
// user's credentials into the header value for one request. The parser walks the text once, taking
// each token as a scheme or a parameter name by whether '=' follows. The Digest value depends on
// method and URI, so it has to be made anew for each different request.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The lower bound also keeps the terminating zero away from strchr, which would find it in any
// string.
bool isTokenChar(char c)
{
    return c > ' ' && c < 127 && !strchr("()<>@,;:\\\"/[]?={}", c);
}

// The lengths are compared first, as a view has no terminator and a mere prefix must not match.
bool same(std::string_view a, const char* b) { return strlen(b) == a.size() && strncasecmp(a.data(), b, a.size()) == 0; }

// Text that can stand inside a quoted value of the request as it is.
bool quotable(const std::string& s) { return s.find_first_of("\"\\\r\n") == std::string::npos; }

// The digits must be lower case, because the hex text of two digests is itself hashed for the
// response. Byte 0xA5 becomes "a5".
int md5Hex(const std::string& text, std::string* hex)
{
    MD5_CTX_RTSP ctx;
    uint8_t digest[16];
    if (md5_init_rtsp(&ctx) != 0) return -1;
    if (md5_update_rtsp(&ctx, text.data(), text.size()) != 0 || md5_final_rtsp(digest, &ctx) != 0) return -1;
    static const char kHex[] = "0123456789abcdef";
    hex->clear();
    for (uint8_t b : digest) {
        hex->push_back(kHex[b >> 4]);
        hex->push_back(kHex[b & 15]);
    }
    return 0;
}

} // namespace

int rtsp_client_challenge_parse(const char* value, rtsp_auth_challenge_t* challenge)
{
    if (!value || !challenge) return -1;
    // Filled locally and copied out only at the end, so a failed parse leaves the caller's
    // challenge unchanged.
    rtsp_auth_challenge_t c;
    int current = RTSP_AUTH_NONE; // scheme whose parameters are being read
    const char* p = value;
    for (;;) {
        while (isSpace(*p) || *p == ',') p++;
        if (!*p) break;
        const char* t = p;
        while (isTokenChar(*p)) p++;
        const std::string_view token(t, static_cast<size_t>(p - t));
        if (token.empty()) return -1;
        const char* q = p;
        while (*q == ' ' || *q == '\t') q++;
        if (*q != '=') {
            // A token not followed by '=' names a scheme.
            if (same(token, "Basic")) {
                c.scheme = RTSP_AUTH_BASIC;
                break; // Basic wins: nothing after it matters
            }
            // An unknown scheme resets this to none, so its realm or nonce cannot be taken for
            // Digest's.
            current = same(token, "Digest") ? RTSP_AUTH_DIGEST : RTSP_AUTH_NONE;
            if (current == RTSP_AUTH_DIGEST) c.scheme = RTSP_AUTH_DIGEST;
            continue;
        }
        // name=value, the value a token or a quoted string.
        p = q + 1;
        while (*p == ' ' || *p == '\t') p++;
        std::string v;
        if (*p == '"') {
            p++;
            while (*p && *p != '"') {
                // Drops the backslash and keeps the character behind it, so an escaped quote does
                // not end the string.
                if (*p == '\\' && p[1]) p++;
                v.push_back(*p++);
            }
            if (*p != '"') return -1; // unterminated
            p++;
        } else {
            const char* s = p;
            while (*p && *p != ',' && !isSpace(*p)) p++;
            v.assign(s, static_cast<size_t>(p - s));
        }
        // Parameters of other schemes are still read in full above, to find where the next token
        // begins.
        if (current != RTSP_AUTH_DIGEST) continue;
        if (same(token, "realm")) {
            // Refused, not cut: a shortened realm or nonce would give a wrong digest.
            if (v.size() > RTSP_AUTH_REALM_MAX) return -1;
            c.realm = v;
        } else if (same(token, "nonce")) {
            if (v.size() > RTSP_AUTH_NONCE_MAX) return -1;
            c.nonce = v;
        } else if (same(token, "algorithm")) {
            if (v.size() > RTSP_AUTH_ALGORITHM_MAX) return -1;
            c.algorithm = v;
        } else if (same(token, "stale")) {
            c.stale = same(v, "true");
        }
    }
    if (c.scheme == RTSP_AUTH_NONE) return -1;
    *challenge = c;
    return 0;
}

int rtsp_client_authorization(const rtsp_client_t* rtsp, const char* method, const std::string& uri,
                              std::string* value)
{
    const std::string user(rtsp->usr), pass(rtsp->pwd);
    if (rtsp->auth_scheme == RTSP_AUTH_BASIC) {
        const std::string plain = user + ":" + pass;
        // Room for both credentials and the colon: with 128-byte buffers at most 255 characters,
        // which encode to 340, in an array of 352.
        char b64[((RTSP_CLIENT_CREDENTIAL_SIZE * 2 + 2) / 3) * 4 + 8];
        if (base64_encode_rtsp(b64, sizeof b64, plain.data(), plain.size()) < 0) return -1;
        *value = std::string("Basic ") + b64;
        return 0;
    }
    if (rtsp->auth_scheme != RTSP_AUTH_DIGEST) return -1;
    // Such values are refused because they are written between quotes without escaping. The
    // password is not tested, as it enters only the hash.
    if (!quotable(user) || !quotable(rtsp->realm) || !quotable(rtsp->nonce) || !quotable(uri)) {
        printf("digest: a value cannot be quoted\n");
        return -1;
    }
    std::string ha1, ha2, response;
    if (md5Hex(user + ":" + rtsp->realm + ":" + pass, &ha1) != 0) return -1;
    printf("md_user %s\n", ha1.c_str());
    if (md5Hex(std::string(method) + ":" + uri, &ha2) != 0) return -1;
    printf("md_method %s\n", ha2.c_str());
    // Joins both hashes with the nonce. The URI hashed above must be the very text sent in the uri
    // field, since the server repeats the calculation.
    if (md5Hex(ha1 + ":" + rtsp->nonce + ":" + ha2, &response) != 0) return -1;
    *value = "Digest username=\"" + user + "\", realm=\"" + rtsp->realm + "\", nonce=\"" + rtsp->nonce +
             "\", uri=\"" + uri + "\", response=\"" + response + "\"";
    return 0;
}
