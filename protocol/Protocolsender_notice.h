// When the server says so about a datagram it drops because a development
// machine answers loopback only: once a minute per sender, and never for
// this machine's own addresses (the box's own group requests come back to it
// with the interface's source address). The server's receive thread only.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// The senders told about lately; a fixed table, so a flood of forged
// sources costs nothing but the oldest entry.
struct ProtocolSenderNotices {
    static constexpr size_t kSenders = 16;
    struct Entry {
        uint32_t u32Addr = 0;
        uint64_t u64LastMs = 0;
        bool bUsed = false;
    };
    Entry astEntries[kSenders];
};

constexpr uint64_t PROTOCOL_SENDER_NOTICE_MS = 60000;

// Whether `stAddr` is one of this machine's own IPv4 addresses.
bool protocol_address_is_own(in_addr stAddr);

// Whether the drop of a datagram from `stAddr` is to be printed at `u64NowMs`
// (a foreign sender not told about within the last minute); notes it if so.
bool protocol_sender_notice_due(ProtocolSenderNotices* pNotices, in_addr stAddr, uint64_t u64NowMs);
