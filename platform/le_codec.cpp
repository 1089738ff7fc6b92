// Little-endian field codec shared by every fixed layout.
#include "le_codec.h"

#include <cstring>

// Testing off first keeps len - off from wrapping, and comparing n with what remains avoids off +
// n, which could overflow. With len 10 and off 8, n = 2 fits and n = 3 does not; off equal to len
// still admits n = 0.
static bool fits(size_t len, size_t off, size_t n) { return off <= len && n <= len - off; }

bool le_get_u16(const uint8_t* buf, size_t len, size_t off, uint16_t& out)
{
    if (buf == nullptr || !fits(len, off, 2)) return false;
    out = static_cast<uint16_t>(buf[off] | (buf[off + 1] << 8));
    return true;
}

bool le_get_u32(const uint8_t* buf, size_t len, size_t off, uint32_t& out)
{
    if (buf == nullptr || !fits(len, off, 4)) return false;
    // Each byte is widened before its shift: left alone it would become a signed int, and 0x80 or
    // more shifted by 24 would reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
    out = static_cast<uint32_t>(buf[off]) | (static_cast<uint32_t>(buf[off + 1]) << 8) |
          (static_cast<uint32_t>(buf[off + 2]) << 16) | (static_cast<uint32_t>(buf[off + 3]) << 24);
    return true;
}

bool le_put_u16(uint8_t* buf, size_t len, size_t off, uint16_t value)
{
    if (buf == nullptr || !fits(len, off, 2)) return false;
    buf[off] = static_cast<uint8_t>(value);
    buf[off + 1] = static_cast<uint8_t>(value >> 8);
    return true;
}

bool le_put_u32(uint8_t* buf, size_t len, size_t off, uint32_t value)
{
    if (buf == nullptr || !fits(len, off, 4)) return false;
    for (int i = 0; i < 4; ++i) buf[off + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

uint8_t LeReader::u8()
{
    if (!m_ok || !fits(m_len, m_pos, 1)) { m_ok = false; return 0; }
    return m_buf[m_pos++];
}

uint16_t LeReader::u16()
{
    uint16_t v = 0;
    // A failed read leaves m_pos where it was and m_ok is never set again, so a caller can read a
    // whole record and test ok() once at the end.
    if (!m_ok || !le_get_u16(m_buf, m_len, m_pos, v)) { m_ok = false; return 0; }
    m_pos += 2;
    return v;
}

uint32_t LeReader::u32()
{
    uint32_t v = 0;
    if (!m_ok || !le_get_u32(m_buf, m_len, m_pos, v)) { m_ok = false; return 0; }
    m_pos += 4;
    return v;
}

bool LeReader::bytes(void* out, size_t n)
{
    if (!m_ok || !fits(m_len, m_pos, n)) { m_ok = false; return false; }
    // memcpy must not be given a null pointer even for zero bytes, so an empty copy skips it.
    if (n) std::memcpy(out, m_buf + m_pos, n);
    m_pos += n;
    return true;
}

bool LeReader::skip(size_t n)
{
    if (!m_ok || !fits(m_len, m_pos, n)) { m_ok = false; return false; }
    m_pos += n;
    return true;
}

void LeWriter::u8(uint8_t v)
{
    if (!m_ok || !fits(m_len, m_pos, 1)) { m_ok = false; return; }
    m_buf[m_pos++] = v;
}

void LeWriter::u16(uint16_t v)
{
    if (!m_ok || !le_put_u16(m_buf, m_len, m_pos, v)) { m_ok = false; return; }
    m_pos += 2;
}

void LeWriter::u32(uint32_t v)
{
    if (!m_ok || !le_put_u32(m_buf, m_len, m_pos, v)) { m_ok = false; return; }
    m_pos += 4;
}

void LeWriter::bytes(const void* in, size_t n)
{
    // A block is written whole or not at all.
    if (!m_ok || !fits(m_len, m_pos, n)) { m_ok = false; return; }
    if (n) std::memcpy(m_buf + m_pos, in, n);
    m_pos += n;
}
