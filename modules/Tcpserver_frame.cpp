// Frame reader of the framed TCP server. A header is collected like the
// payload, so a frame split anywhere comes out whole. An announced length
// above 4096 is read and thrown away (its bytes never pose as headers); a
// first byte other than '$' means the stream is out of step, and only a new
// connection starts it clean. Runs on "TcpSrvThread" and in the fuzz target.
#include "modules/Tcpserver_frame.h"

#include "platform/le_codec.h"

#include <algorithm>

void tcp_frame_reset(TcpFrameReader* r)
{
    r->u32Fill = 0;
    r->u32Discard = 0;
    r->bReady = false;
}

namespace {

// Bytes that may come next: the rest of the header, of the payload or of the
// discarded run. While a payload is thrown away the whole buffer is free.
uint32_t wanted(const TcpFrameReader* r)
{
    if (r->u32Discard > 0) return std::min<uint32_t>(r->u32Discard, sizeof r->au8Buf);
    uint32_t u32End = TCP_FRAME_HEAD;
    uint16_t u16Len = 0;
    if (r->u32Fill >= TCP_FRAME_HEAD && le_get_u16(r->au8Buf, r->u32Fill, 2, u16Len)) u32End += u16Len;
    return u32End - r->u32Fill;
}

}  // namespace

uint8_t* tcp_frame_prepare(TcpFrameReader* r, uint32_t* pu32Want)
{
    if (r->bReady) tcp_frame_reset(r);
    *pu32Want = wanted(r);
    return r->u32Discard > 0 ? r->au8Buf : r->au8Buf + r->u32Fill;
}

TcpFrameResult tcp_frame_commit(TcpFrameReader* r, uint32_t u32Len)
{
    if (r->bReady) return TCP_FRAME_MORE;  // nothing was prepared
    u32Len = std::min(u32Len, wanted(r));
    if (u32Len == 0) return TCP_FRAME_MORE;
    if (r->u32Discard > 0) {
        r->u32Discard -= std::min(u32Len, r->u32Discard);
        return TCP_FRAME_MORE;
    }
    const bool bHadHead = r->u32Fill >= TCP_FRAME_HEAD;
    r->u32Fill += u32Len;
    if (r->au8Buf[0] != TCP_FRAME_MARKER) return TCP_FRAME_CLOSE;
    if (r->u32Fill < TCP_FRAME_HEAD) return TCP_FRAME_MORE;

    LeReader head(r->au8Buf, r->u32Fill);
    head.skip(2);
    const uint16_t u16Len = head.u16();
    if (!bHadHead && u16Len > TCP_FRAME_MAX_PAYLOAD) {
        r->u32Fill = 0;
        r->u32Discard = u16Len;
        return TCP_FRAME_MORE;
    }
    if (r->u32Fill < TCP_FRAME_HEAD + u16Len) return TCP_FRAME_MORE;
    r->bReady = true;
    return TCP_FRAME_READY;
}

TcpFrame tcp_frame_get(const TcpFrameReader* r)
{
    LeReader head(r->au8Buf, TCP_FRAME_HEAD);
    head.skip(1);
    TcpFrame f{};
    f.u8Cmd = head.u8();
    f.u32Len = head.u16();
    f.pu8Data = r->au8Buf + TCP_FRAME_HEAD;
    return f;
}

bool tcp_frame_open(const TcpFrameReader* r) { return !r->bReady && (r->u32Fill > 0 || r->u32Discard > 0); }
