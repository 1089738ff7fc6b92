// Recording fake of the control-protocol callback table, generated from the
// same slot list as the table: every slot records its call (slot, name,
// arguments as text, records field by field) and then runs the test's
// behaviour for that slot, or fills its out-argument from the fixture and
// returns the scripted result. Slot 0 answers the fake's identity by default.
// Calls arrive on the server's thread; the record is guarded for the test's.
#pragma once
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Protocolserver_callbacks.h"
#include "protocol/Protocolserver_records.h"

// What the get slots answer when the test gives no behaviour.
struct ProtocolFakeFixture {
    ProtocolFakeFixture();
    ProtocolDeviceInfo stDeviceInfo;    // slot 1 (deviceid "a0b1c2d3e4f5")
    ProtocolNetParams stNet;            // slot 41
    ProtocolEncodeParams stEncode;      // slot 37
    ProtocolDecodeParams stDecode;      // slot 39
    ProtocolSerialParams stSerial;      // slot 49
    ProtocolMatrixSource stMatrix;      // slots 43, 51, 57, 63 (valid 1, txid "7")
    std::string alias;                  // slot 2
    std::array<unsigned char, 256> edid;  // slot 73
    // What each int* out slot answers: 1000 + the slot number by default.
    std::array<int, PROTOCOL_SERVER_SLOT_COUNT> ints;
};

// Text of a record as the fake logs it: "name=value" per field, in order.
std::string protocol_fake_text(const ProtocolDeviceInfo& r);
std::string protocol_fake_text(const ProtocolNetParams& r);
std::string protocol_fake_text(const ProtocolEncodeParams& r);
std::string protocol_fake_text(const ProtocolDecodeParams& r);
std::string protocol_fake_text(const ProtocolSerialParams& r);
std::string protocol_fake_text(const ProtocolUpdateChunk& r);
std::string protocol_fake_text(const ProtocolMatrixSource& r);
std::string protocol_fake_text(const ProtocolVideoWall& r);
std::string protocol_fake_text(const ProtocolVideoWallBezel& r);

struct ProtocolFakeCall {
    int slot;
    std::string name;
    std::vector<std::string> args;  // after the user argument; out-arguments show as "<out>",
                                    // records as protocol_fake_text as they came in, tunnel
                                    // data as its bytes in hexadecimal, then their count
};

class ProtocolServerFake {
public:
    // Every slot set; attach it with this fake as the user argument.
    ProtocolServerCallbacks table() const;

    // A slot's behaviour (the user argument comes first, as in the table).
#define PROTOCOL_FAKE_HOOK(I, N, P, A) std::function<int P> N;
    PROTOCOL_SERVER_SLOTS(PROTOCOL_FAKE_HOOK)
#undef PROTOCOL_FAKE_HOOK

    // What a slot without behaviour returns.
    std::array<int, PROTOCOL_SERVER_SLOT_COUNT> results{};
    // What a get slot without behaviour fills in.
    ProtocolFakeFixture fixture;
    // What slot 0 answers without behaviour.
    std::string devtype = "RX";
    std::string deviceid = "a0b1c2d3e4f5";
    int numericId = 12;

    std::vector<ProtocolFakeCall> calls() const;
    std::vector<int> slots() const;  // slots called, in order
    void clear();
    // Waits until at least `count` calls are recorded; false on time-out.
    bool waitCalls(size_t count, int timeoutMs) const;

    void record(int slot, const char* name, std::vector<std::string> args);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<ProtocolFakeCall> m_calls;
};
