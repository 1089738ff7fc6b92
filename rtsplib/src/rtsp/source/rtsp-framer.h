// Byte buffer of one RTSP connection that separates interleaved '$' frames
// from RTSP replies without losing a byte, whatever the split of the reads.
// The session and the TCP receive job read through the same framer, one
// thread at a time (the one that owns the connection at that moment).
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

struct rtsp_parser_t;

enum {
    RTSP_FRAMER_MORE = 0,         // need more bytes
    RTSP_FRAMER_FRAME = 1,        // a whole '$' frame
    RTSP_FRAMER_MESSAGE = 2,      // a whole reply, readable through parser()
    RTSP_FRAMER_BAD_MESSAGE = -1, // a malformed reply was dropped
    RTSP_FRAMER_TOO_LARGE = -12,  // a reply beyond the parser's size limit was dropped
};

struct RtspFrame {
    uint8_t channel;
    const uint8_t* data; // valid until the next call of any framer member
    size_t length;       // 0..65535
};

class RtspFramer {
public:
    RtspFramer();
    ~RtspFramer();
    RtspFramer(const RtspFramer&) = delete;
    RtspFramer& operator=(const RtspFramer&) = delete;

    // False when the reply parser could not be made.
    bool ok() const { return m_parser != nullptr; }

    // Room for at least `want` more bytes (receive into it, then commit the
    // count read); none when memory is short.
    uint8_t* prepare(size_t want);
    void commit(size_t n);
    // Copies bytes in. 0, or -1 when memory is short.
    int feed(const void* data, size_t length);

    // Gives the next whole item, in the order of the stream (RTSP_FRAMER_*).
    // A message is fed to the parser up to its end and no further; its
    // getters hold until the next call. Bytes that belong to neither kind are
    // skipped up to the next '$' or "RTSP/" and counted.
    int next(RtspFrame* frame);

    // With channels named, a '$' counts only when one of them follows it.
    void set_channels(const uint8_t* channels, size_t count);
    void clear_channels();

    rtsp_parser_t* parser() const { return m_parser; }
    size_t buffered() const { return m_end - m_start; }
    const uint8_t* buffered_data() const { return m_buf.data() + m_start; }
    uint64_t skipped() const { return m_skipped; }
    // Gives up a half-read reply (an exchange that failed) and keeps the
    // buffered bytes: reading goes on at the next '$' or "RTSP/".
    void drop_message();
    // Drops every buffered byte and any half-read reply.
    void reset();

private:
    std::vector<uint8_t> m_buf;
    size_t m_start = 0;
    size_t m_end = 0;
    rtsp_parser_t* m_parser = nullptr;
    bool m_inMessage = false;
    uint64_t m_messageBytes = 0; // taken by the parser for the current reply
    uint64_t m_skipped = 0;
    bool m_named = false;
    std::bitset<256> m_channels;
};
