// Round trip between the two ends of the control protocol: every request of
// the client that a decoder serves, captured at the client's transport seam,
// goes through the server's per-datagram step with the box's table and the
// recording fake, and reaches its slot with the values sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/Protocolclient.h"
#include "protocol/box_table_fixture.h"
#include "support/quiet_output.h"

namespace {

class ClientServerRoundTrip : public boxtable::BoxTableTest {
protected:
    void SetUp() override
    {
        boxtable::BoxTableTest::SetUp();
        m_client.state = PROTOCOL_CLIENT_READY;
        // Another box: its host id is not the fake's device id.
        snprintf(m_client.azHostId, sizeof m_client.azHostId, "c0ffee000009");
        snprintf(m_client.azEthName, sizeof m_client.azEthName, "eth0");
        m_client.pfnSend = [this](const char* data, size_t len) {
            m_sent.emplace_back(data, len);
            return 0;
        };
    }

    // The datagram the client sent last, through the server's step; where
    // its acknowledgement goes (no datagram: Dest::None).
    boxtable::Dest serve()
    {
        if (m_sent.empty()) return boxtable::Dest::None;
        const std::string& d = m_sent.back();
        EXPECT_LE(d.size(), PROTOCOL_DATAGRAM_MAX);
        memcpy(m_work->azRecv, d.data(), d.size());
        sockaddr_in dest{};
        int n = server_process_datagram(&m_srv, m_work.get(), d.size(), &m_from, &dest);
        return n > 0 ? boxtable::Dest::Sender : boxtable::Dest::None;
    }

    ProtocolClient m_client;
    std::vector<std::string> m_sent;
};

}  // namespace

TEST_F(ClientServerRoundTrip, EveryServedSenderReachesItsSlot)
{
    ASSERT_NE(std::string(m_client.azHostId), m_fake.deviceid);
    ASSERT_EQ(m_fake.numericId, 12);
    ProtocolClient* c = &m_client;
    const uint8_t at[] = {'A', 'T', '\r', '\n'};
    const uint8_t ir[] = {0x01, 0x02, 0xFF, 0x00, 0x80};
    struct Row {
        const char* what;
        std::function<int()> send;
        int slot;
        std::string args;  // the slot's arguments, joined by "|"
    };
    const std::vector<Row> rows = {
        {"matrix set", [&] { return Protocol_client_matrix_setDecodeId(c, 12, 6); }, 44, "valid=1 txid=6"},
        {"matrix set v2", [&] { return Protocol_client_matrix_setDecodeId_v2(c, 12, 7); }, 45, "valid=1 txid=7"},
        {"matrix set v3", [&] { return Protocol_client_matrix_setDecodeId_v3(c, 12, 762); }, 46,
         "valid=1 txid=762"},
        {"serial matrix set", [&] { return Protocol_client_serial_matrix_setDecodeId(c, 12, 8); }, 52,
         "valid=1 txid=8"},
        {"serial matrix set v2", [&] { return Protocol_client_serial_matrix_setDecodeId_v2(c, 12, 0); }, 53,
         "valid=1 txid=0"},
        {"ir matrix set", [&] { return Protocol_client_ir_matrix_setDecodeId(c, 12, 9); }, 58, "valid=1 txid=9"},
        {"ir matrix set v2", [&] { return Protocol_client_ir_matrix_setDecodeId_v2(c, 12, 10); }, 59,
         "valid=1 txid=10"},
        {"usb matrix set", [&] { return Protocol_client_usb_matrix_setDecodeId(c, 12, 11); }, 64, "valid=1 txid=11"},
        {"usb matrix set v2", [&] { return Protocol_client_usb_matrix_setDecodeId_v2(c, 12, 1); }, 65,
         "valid=1 txid=1"},
        {"serial data", [&] { return Protocol_client_serial_sendData(c, "12", at, sizeof at); }, 56, "41540d0a|4"},
        // Addressed by the box's own device id.
        {"ir data", [&] { return Protocol_client_ir_sendData(c, "a0b1c2d3e4f5", ir, sizeof ir); }, 62,
         "0102ff0080|5"},
        {"config set rxid", [&] { return Protocol_client_setRxId(c, 12, 30); }, 10, "30"},
        {"config set rx scale", [&] { return Protocol_client_setRxScale(c, 12, 19); }, 12, "19"},
        {"config set rx permission", [&] { return Protocol_client_setRxPermission(c, 12, 4); }, 13, "4"},
        {"device rx reboot", [&] { return Protocol_client_setRxReboot(c, 12); }, 76, ""},
        {"device rx reboot to All", [&] { return Protocol_client_setRxReboot(c, 0); }, 76, ""},
    };
    QuietUnlessFailed quiet;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        m_fake.clear();
        size_t before = m_sent.size();
        ASSERT_EQ(r.send(), 0);
        ASSERT_EQ(m_sent.size(), before + 1);
        // None of these answers, so nothing goes back to the sender.
        EXPECT_EQ(serve(), boxtable::Dest::None);
        EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, r.slot, 1}));
        std::vector<ProtocolFakeCall> calls = m_fake.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(boxtable::join(calls[1].args), r.args);
    }
}
