// Byte buffer of one RTSP connection that separates interleaved '$' frames
// from RTSP replies without losing a byte, whatever the split of the reads.
// The session and the TCP receive job read through the same framer, one
// thread at a time (the one that owns the connection at that moment).
#include "rtsplib/src/rtsp/source/rtsp-framer.h"

#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstring>
#include <exception>

namespace {

const char kReplyStart[] = "RTSP/";
constexpr size_t kReplyStartLen = 5;
constexpr size_t kFrameHeader = 4;

} // namespace

RtspFramer::RtspFramer() : m_parser(rtsp_parser_create(0)) {}

RtspFramer::~RtspFramer()
{
    rtsp_parser_destroy(m_parser);
}

uint8_t* RtspFramer::prepare(size_t want)
{
    if (want == 0) want = 1; // always a real address to write to
    if (m_start > 0 && m_buf.size() - m_end < want) {
        // Move the unread bytes to the front before growing.
        memmove(m_buf.data(), m_buf.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_buf.size() - m_end < want) {
        try {
            m_buf.resize(m_end + want);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return m_buf.data() + m_end;
}

void RtspFramer::commit(size_t n)
{
    m_end += n <= m_buf.size() - m_end ? n : m_buf.size() - m_end;
}

int RtspFramer::feed(const void* data, size_t length)
{
    if (length == 0) return 0;
    uint8_t* p = prepare(length);
    if (!p || !data) return -1;
    memcpy(p, data, length);
    commit(length);
    return 0;
}

void RtspFramer::set_channels(const uint8_t* channels, size_t count)
{
    m_channels.reset();
    for (size_t i = 0; channels && i < count; i++) m_channels.set(channels[i]);
    m_named = count > 0;
}

void RtspFramer::clear_channels()
{
    m_channels.reset();
    m_named = false;
}

void RtspFramer::drop_message()
{
    if (m_inMessage) m_skipped += m_messageBytes;
    m_inMessage = false;
    m_messageBytes = 0;
    rtsp_parser_clear(m_parser);
}

void RtspFramer::reset()
{
    m_start = m_end = 0;
    m_inMessage = false;
    m_messageBytes = 0;
    rtsp_parser_clear(m_parser);
}

int RtspFramer::next(RtspFrame* frame)
{
    if (!m_parser) return RTSP_FRAMER_MORE;
    for (;;) {
        const uint8_t* p = m_buf.data() + m_start;
        const size_t avail = m_end - m_start;
        if (m_inMessage) {
            if (avail == 0) return RTSP_FRAMER_MORE;
            size_t left = avail;
            const int r = rtsp_parser_input(m_parser, p, &left);
            m_start += avail - left;
            m_messageBytes += avail - left;
            if (r == RTSP_PARSER_MORE) return RTSP_FRAMER_MORE;
            m_inMessage = false;
            if (r == RTSP_PARSER_DONE) return RTSP_FRAMER_MESSAGE;
            // The reply's bytes belong to nothing we can deliver.
            m_skipped += m_messageBytes;
            return r == RTSP_PARSER_NOMEM ? RTSP_FRAMER_TOO_LARGE : RTSP_FRAMER_BAD_MESSAGE;
        }
        if (avail == 0) return RTSP_FRAMER_MORE;
        if (p[0] == '$') {
            if (avail < 2) return RTSP_FRAMER_MORE;
            if (!m_named || m_channels.test(p[1])) {
                if (avail < kFrameHeader) return RTSP_FRAMER_MORE;
                const size_t len = (static_cast<size_t>(p[2]) << 8) | p[3];
                if (avail < kFrameHeader + len) return RTSP_FRAMER_MORE;
                if (frame) {
                    frame->channel = p[1];
                    frame->data = p + kFrameHeader;
                    frame->length = len;
                }
                m_start += kFrameHeader + len;
                return RTSP_FRAMER_FRAME;
            }
        } else if (p[0] == 'R') {
            const size_t k = avail < kReplyStartLen ? avail : kReplyStartLen;
            if (memcmp(p, kReplyStart, k) == 0) {
                if (k < kReplyStartLen) return RTSP_FRAMER_MORE;
                rtsp_parser_clear(m_parser);
                m_inMessage = true;
                m_messageBytes = 0;
                continue;
            }
        }
        // Not the start of anything: skip to the next candidate.
        size_t j = 1;
        while (j < avail && p[j] != '$' && p[j] != 'R') j++;
        m_start += j;
        m_skipped += j;
    }
}
