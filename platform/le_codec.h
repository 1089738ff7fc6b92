// Little-endian fields of fixed binary layouts, read and written one by one
// with bounds checks. Every wire and file format of the box goes through here.
#pragma once
#include <cstddef>
#include <cstdint>

// Each returns false (and leaves `out`/the buffer untouched) when the field
// does not lie wholly inside the buffer.
bool le_get_u16(const uint8_t* buf, size_t len, size_t off, uint16_t& out);
bool le_get_u32(const uint8_t* buf, size_t len, size_t off, uint32_t& out);
bool le_put_u16(uint8_t* buf, size_t len, size_t off, uint16_t value);
bool le_put_u32(uint8_t* buf, size_t len, size_t off, uint32_t value);

// A cursor over a buffer; after the first field that does not fit, ok() is
// false and every further read gives 0.
class LeReader {
public:
    LeReader(const uint8_t* buf, size_t len) : m_buf(buf), m_len(len) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    bool bytes(void* out, size_t n);
    bool skip(size_t n);
    size_t pos() const { return m_pos; }
    bool ok() const { return m_ok; }

private:
    const uint8_t* m_buf;
    size_t m_len;
    size_t m_pos = 0;
    bool m_ok = true;
};

class LeWriter {
public:
    LeWriter(uint8_t* buf, size_t len) : m_buf(buf), m_len(len) {}
    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void bytes(const void* in, size_t n);
    size_t pos() const { return m_pos; }
    bool ok() const { return m_ok; }

private:
    uint8_t* m_buf;
    size_t m_len;
    size_t m_pos = 0;
    bool m_ok = true;
};
