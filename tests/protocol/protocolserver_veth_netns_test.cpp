// The server on a real link (tools/netns-run --veth): the box's "eth0" is one
// end of a veth pair, the test's peer sits in the peer namespace behind it.
#include "protocol/Protocolserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/box_net.h"
#include "protocol/test_table.h"
#include "support/net_peer.h"
#include "support/protocol_fake.h"

using testtable::request;

TEST(NetServerVeth, PeerBehindTheLinkIsAnswered)
{
    if (!box_net_real() || peer_netns() == nullptr) GTEST_SKIP() << "runs inside tools/netns-run --veth";
    const char* peerAddr = getenv("BOX_PEER_ADDR");
    ASSERT_NE(peerAddr, nullptr);
    char ip[32];
    ASSERT_EQ(getEthIP("eth0", ip, sizeof ip), 0);
    EXPECT_STRNE(ip, "127.0.0.1");

    ProtocolServerFake fake;
    ProtocolServer* srv = nullptr;
    ASSERT_EQ(protocol_server_init(&srv, "eth0", "239.255.255.250", 8002), 0);
    protocol_server_attach(srv, fake.table(), &fake);
    protocol_server_set_table(srv, testtable::table());
    ASSERT_EQ(protocol_server_start(srv), 0);

    NetPeer peer(peerAddr, 0, peer_netns());
    NetPeer group(peerAddr, 8003, peer_netns());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(group.ok() && group.join("239.255.255.250"));

    // A query comes back from the box's address by unicast.
    ASSERT_TRUE(peer.sendJson("239.255.255.250", 8002, request("config get osd", {"All_RX"}, "c0ffee000001", 3)));
    std::string datagram, json;
    size_t zeros = 0;
    sockaddr_in from{};
    ASSERT_TRUE(peer.recv(&datagram, 3000, &from));
    char src[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
    EXPECT_STREQ(src, ip);
    ASSERT_TRUE(testtable::decode_ack(datagram, &json, &zeros));
    EXPECT_NE(json.find("\"seq\":\t3"), std::string::npos) << json;

    // "config get device" reaches the group on the peer's side.
    ASSERT_TRUE(peer.sendJson("239.255.255.250", 8002, request("config get device", {"All"}, "c0ffee000001", 4)));
    ASSERT_TRUE(group.recv(&datagram, 3000));
    ASSERT_TRUE(testtable::decode_ack(datagram, &json, &zeros));
    EXPECT_NE(json.find("config get device"), std::string::npos);

    EXPECT_EQ(protocol_server_stop(srv), 0);
    EXPECT_EQ(protocol_server_deinit(srv), 0);
}
