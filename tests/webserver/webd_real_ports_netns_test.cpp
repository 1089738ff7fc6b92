// The box's own start of the embedded web server on its real ports (80, and
// 443 with https on) inside tools/netns-run: the fixture identity in the
// box's "/mnt/mtd", the web credentials, "cgi-bin/*" protected, and the web
// command handler behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "app/main_services.h"
#include "httpd_cases.h"
#include "httpd_tree.h"
#include "platform/box_net.h"
#include "support/box_fixture.h"
#include "webserver/Webserver.h"

namespace {

class WebdRealPorts : public BoxRootTest {
protected:
    void SetUp() override
    {
        // Skipping returns from here, before the base fixture is set up. Binding ports 80 and 443
        // is left to the network namespace.
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
        // The server serves the box's web root.
        const std::string www = real("/mnt/mtd/web");
        mkdir(www.c_str(), 0755);
        httpd_put(www + "/.htpasswd", "cgi-bin/*:3\n");
        httpd_put(www + "/index.html", "index");
        webd_run(std::string(BOX_SOURCE_DIR) + "/tests/webserver/make-certs " + real("/mnt/mtd"));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp as well, and then there is no base
        // fixture to take down.
        if (IsSkipped()) return;
        // The server stops first, so the auth check is not taken away while requests may still be
        // served.
        Webserver_stop();
        HI_WEBD_RegisterAuthCheck(nullptr);
        BoxRootTest::TearDown();
    }
};

TEST_F(WebdRealPorts, RedirectCommandAndCredentials)
{
    // Set before the start; the "-u" option of the curl calls below must match these two values.
    snprintf(g_stMainWebAuthAttr.azUser, sizeof g_stMainWebAuthAttr.azUser, "dadev");
    snprintf(g_stMainWebAuthAttr.azPasswd, sizeof g_stMainWebAuthAttr.azPasswd, "dadev");
    // Read from the global settings and set before the start, so both ports open together.
    g_stConfigAttr.stMisc.u32Https = 1;
    MainNetConfig cfg{};
    cfg.u32HttpPort = 80;
    snprintf(cfg.azWebConfFile, sizeof cfg.azWebConfFile, "webd.conf");
    uint32_t started = 0;
    ASSERT_EQ(MAIN_Webserver_Start(&cfg, &started), 0);
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(webd_getport(), 80);
    EXPECT_EQ(webd_getsport(), 443);

    const HttpdReply redirect = httpd_split_reply(webd_run("timeout 10 curl -s -i 'http://127.0.0.1/a?x=1'"));
    EXPECT_EQ(redirect.status, 302);
    // No port is named because 443 is the default for https; on other ports the Location carries
    // the number. The path "/a" is dropped and the query kept.
    EXPECT_NE(redirect.head.find("Location: https://127.0.0.1/?x=1"), std::string::npos) << redirect.head;

    const HttpdReply cmd = httpd_split_reply(webd_run(
        "timeout 10 curl -s -i -k -u dadev:dadev --data '{\"comhead\":\"GetWeb\"}' https://127.0.0.1/cgi-bin/instr"));
    EXPECT_EQ(cmd.status, 200) << cmd.all;
    EXPECT_NE(cmd.body.find("\"comhead\":\"GetWeb\""), std::string::npos) << cmd.body;

    // A wrong password and missing credentials must both end in 401, on the same path that has
    // just answered 200.
    EXPECT_EQ(httpd_split_reply(webd_run("timeout 10 curl -s -i -k -u dadev:wrong https://127.0.0.1/cgi-bin/instr")).status, 401);
    EXPECT_EQ(httpd_split_reply(webd_run("timeout 10 curl -s -i -k https://127.0.0.1/cgi-bin/instr")).status, 401);
    // The settings are global to the process, so the switch is put back for whatever runs next.
    g_stConfigAttr.stMisc.u32Https = 0;
}

}  // namespace
