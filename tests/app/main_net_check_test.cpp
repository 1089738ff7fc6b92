// Address checks shared by the front ends.
#include <gtest/gtest.h>

#include <string>

#include "app/main_net.h"
#include "support/box_fixture.h"

// Feeds address, mask and gateway triples to checkIPMASKGW and checks the return value together
// with the printed reason, then tries lone masks on IsSubnetMask. Standard output is captured anew
// for each triple, so a reason printed for one cannot satisfy the next.
TEST(AddressCheck, TriplesAndTheirReason)
{
    struct Case {
        const char *ip, *mask, *gw;
        const char* reason;  // nullptr: valid
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", nullptr},
        {"10.1.2.3", "255.0.0.0", "10.0.0.1", nullptr},
        {"169.254.86.68", "255.255.0.0", "169.254.100.1", nullptr},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", "IP and gateway combination error"},
        {"192.168.1.0", "255.255.255.0", "192.168.1.1", "IP can not be the first IP"},
        {"192.168.1.255", "255.255.255.0", "192.168.1.1", "IP can not be the last IP"},
        {"192.168.1.10", "255.255.255.0", "192.168.1.0", "gw can not be the first IP"},
        {"192.168.1.10", "255.255.255.0", "192.168.1.255", "gw can not be the last IP"},
        {"127.0.0.5", "255.0.0.0", "10.0.0.1", "IP error,1-126,127-223"},
        {"224.0.0.1", "255.0.0.0", "10.0.0.1", "IP error,1-126,127-223"},
        {"0.1.2.3", "255.0.0.0", "10.0.0.1", "IP error,1-126,127-223"},
        {"10.0.0.5", "255.0.0.0", "127.0.0.1", "gw error,1-126,127-223"},
        {"192.168.1.10", "255.0.255.0", "192.168.1.1", "mask error,not contiue 1"},
        {"192.168.1.10", "0.0.0.0", "192.168.1.1", "IP and mask combination error"},
        {"192.168.1.10", "255.255.255.255", "192.168.1.10", "IP can not be the first IP"},
        {"192.168.1", "255.255.255.0", "192.168.1.1", "gw fail,not valid_ipv4_address"},
        {"192.168.1.10", "255.255.255.0x", "192.168.1.1", "mask fail,not valid_ipv4_address"},
        {"192.168.1.10", "255.255.255.0", "", "gw fail,not valid_ipv4_address"},
        {"192.168.1.10", "255.255.255.0", nullptr, "gw fail,not valid_ipv4_address"},
    };
    for (const Case& c : cases) {
        StdoutCapture out;
        int r = checkIPMASKGW(c.ip, c.mask, c.gw);
        std::string text = out.text();
        // The null gateway needs a text of its own, because appending a null char pointer to a
        // std::string is undefined.
        std::string what = std::string(c.ip) + " " + c.mask + " " + (c.gw ? c.gw : "(null)");
        if (c.reason == nullptr) {
            EXPECT_EQ(r, 0) << what << ": " << text;
        } else {
            EXPECT_EQ(r, -1) << what;
            // Searched as a substring, so further output around the reason does not matter.
            EXPECT_NE(text.find(c.reason), std::string::npos) << what << ": " << text;
        }
    }
    StdoutCapture quiet;
    for (const char* m : {"0.0.0.0", "255.255.255.255", "255.255.254.0", "128.0.0.0"}) EXPECT_EQ(IsSubnetMask(m), 1) << m;
    for (const char* m : {"255.0.255.0", "0.0.0.1", "255.255.255.256", "255.255.255", "x"}) EXPECT_EQ(IsSubnetMask(m), 0) << m;
}
