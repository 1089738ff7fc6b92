// URL splitting, query coding and the RTSP layer's view of a request URI.
#include "rtsplib/src/common/source/url.h"
#include "rtsplib/src/common/source/urlcodec.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct UrlRow {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    std::vector<std::pair<std::string, std::string>> params;
};

std::string manyParams(int n)
{
    std::string s = "rtsp://h/s?";
    for (int i = 0; i < n; i++) s += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
    return s;
}

} // namespace

TEST(Url, ParseTable)
{
    const std::string long2047(2047, 'n');
    const std::string long2048(2048, 'n');
    const std::string atLimit = "rtsp://h/?" + long2047 + "=v";
    const std::string overLimit = "rtsp://h/?" + long2048 + "=v&ok=1";
    const UrlRow rows[] = {
        {"rtsp://10.0.0.5:8554/live?x=1", true, "rtsp", "10.0.0.5", 8554, "/live", {{"x", "1"}}},
        {"rtsp://10.0.0.5", true, "rtsp", "10.0.0.5", 0, "/", {}},
        {"rtsp://h/p?name%20a=v%2Fb&c=d+e", true, "rtsp", "h", 0, "/p", {{"name a", "v/b"}, {"c", "d e"}}},
        {"rtsp://h/p?a=%zz&noeq&=x&b=%41", true, "rtsp", "h", 0, "/p", {{"b", "A"}}},
        {"10.0.0.5:554", true, "", "10.0.0.5", 554, "/", {}},
        {"cam/live/main", true, "", "cam", 0, "/live/main", {}},
        {"rtsp://h:0/s", true, "rtsp", "h", 0, "/s", {}},
        {"rtsp://h:65535/s", true, "rtsp", "h", 65535, "/s", {}},
        {atLimit.c_str(), true, "rtsp", "h", 0, "/", {{long2047, "v"}}},
        {overLimit.c_str(), true, "rtsp", "h", 0, "/", {{"ok", "1"}}},
        // Refused: a user part would send the client to host "user".
        {"rtsp://user:pass@10.0.0.5/s", false, nullptr, nullptr, 0, nullptr, {}},
        {"user@10.0.0.5", false, nullptr, nullptr, 0, nullptr, {}},
        {"rtsp://h:99999/s", false, nullptr, nullptr, 0, nullptr, {}},
        {"rtsp://h:80x/s", false, nullptr, nullptr, 0, nullptr, {}},
        {"rtsp://h:/s", false, nullptr, nullptr, 0, nullptr, {}},
        {"rtsp://h:-1/s", false, nullptr, nullptr, 0, nullptr, {}},
    };
    for (const UrlRow& row : rows) {
        SCOPED_TRACE(std::string(row.text).substr(0, 60));
        url_t* url = url_parse(row.text);
        if (!row.ok) {
            EXPECT_EQ(nullptr, url);
            continue;
        }
        ASSERT_NE(nullptr, url);
        EXPECT_STREQ(row.scheme, url_getscheme(url));
        EXPECT_STREQ(row.host, url_gethost(url));
        EXPECT_EQ(row.port, url_getport(url));
        EXPECT_STREQ(row.path, url_getpath(url));
        ASSERT_EQ(static_cast<int>(row.params.size()), url_getparam_count(url));
        for (size_t i = 0; i < row.params.size(); i++) {
            const char* name = nullptr;
            const char* value = nullptr;
            ASSERT_EQ(0, url_getparam(url, static_cast<int>(i), &name, &value));
            EXPECT_EQ(row.params[i].first, name);
            EXPECT_EQ(row.params[i].second, value);
        }
        EXPECT_EQ(-1, url_getparam(url, static_cast<int>(row.params.size()), nullptr, nullptr));
        url_free(url);
    }
}

TEST(Url, KeepsAtMost128Parameters)
{
    url_t* url = url_parse(manyParams(129).c_str());
    ASSERT_NE(nullptr, url);
    EXPECT_EQ(128, url_getparam_count(url));
    const char* name = nullptr;
    ASSERT_EQ(0, url_getparam(url, 127, &name, nullptr));
    EXPECT_STREQ("p127", name);
    EXPECT_EQ(-1, url_setparam(url, "extra", "1"));
    EXPECT_EQ(0, url_setparam(url, "p0", "changed"));
    url_free(url);
}

TEST(Url, WritesBackEncodedAndReportsNeededSize)
{
    url_t* url = url_parse("rtsp://h:8554/live?x=1&y=a%20b%2F");
    ASSERT_NE(nullptr, url);
    char buf[64];
    const std::string want = "rtsp://h:8554/live?x=1&y=a+b%2F";
    EXPECT_EQ(static_cast<int>(want.size()), url_geturl(url, buf, sizeof buf));
    EXPECT_EQ(want, buf);
    EXPECT_EQ(static_cast<int>(want.size()), url_geturl(url, buf, want.size())); // no room for the NUL
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, url_setpath(url, "rel"));
    EXPECT_EQ(17, url_geturlpath(url, buf, sizeof buf));
    EXPECT_STREQ("/rel?x=1&y=a+b%2F", buf) << "a relative path gets its '/'";
    url_free(url);
}

TEST(Url, Coding)
{
    char out[32];
    EXPECT_EQ(0, url_decode("a%2Fb+c", -1, out, sizeof out));
    EXPECT_STREQ("a/b c", out);
    EXPECT_EQ(0, url_decode("%4a%4A", -1, out, sizeof out));
    EXPECT_STREQ("JJ", out);
    EXPECT_EQ(-1, url_decode("a%2", -1, out, sizeof out));
    EXPECT_EQ(-1, url_decode("a%g0", -1, out, sizeof out));
    EXPECT_EQ(-1, url_decode("abcd", -1, out, 4)) << "no room for the NUL";
    EXPECT_EQ(0, url_decode("abcd", 2, out, 4));
    EXPECT_STREQ("ab", out);

    EXPECT_EQ(0, url_encode("a b/\xC3\xA9-._~", -1, out, sizeof out));
    EXPECT_STREQ("a+b%2F%C3%A9-._~", out);
    EXPECT_EQ(-1, url_encode("a/", -1, out, 4)) << "%2F and its NUL need 5 bytes after 'a'";
    EXPECT_EQ(0, url_encode("a/", -1, out, 5));
}

TEST(Url, RtspView)
{
    char host[RTSP_URL_HOST_MAX + 1];
    uint16_t port = 0;
    int transport = 0;
    EXPECT_EQ(0, rtsp_url_parse("rtsp://cam.local/live", &transport, host, &port));
    EXPECT_STREQ("cam.local", host);
    EXPECT_EQ(554, port);
    EXPECT_EQ(2, transport);
    EXPECT_EQ(0, rtsp_url_parse("RTSPU://10.1.1.1:8554/x", &transport, host, &port));
    EXPECT_EQ(8554, port);
    EXPECT_EQ(1, transport);

    const std::string h45(45, 'h');
    EXPECT_EQ(0, rtsp_url_parse(("rtsp://" + h45 + "/s").c_str(), &transport, host, &port));
    EXPECT_EQ(h45, host);
    EXPECT_EQ(-1, rtsp_url_parse(("rtsp://" + h45 + "x/s").c_str(), &transport, host, &port));
    EXPECT_EQ(-1, rtsp_url_parse("/only/a/path", &transport, host, &port));
    EXPECT_EQ(-1, rtsp_url_parse("rtsp://u:p@h/s", &transport, host, &port));
}
