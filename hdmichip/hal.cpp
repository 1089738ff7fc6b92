// Field operations over the board's I2C hooks, hook forwarders and small
// utilities of the chip stack. Runs in the thread that holds the stack lock.
#include "hdmichip/hal.h"

#include "hdmichip/uapi.h"

#include <cstring>

namespace {
// The fits checks compare against this size, and AvHalI2cWrMultiField sizes its local copy by it,
// so the two have to change together.
constexpr uint32_t kPageSize = 256;

// A page word without a device address is a core the port does not have
// (its page map gives 0). It never reaches the bus, where address 0 would
// be the general call to every device on it.
bool no_page(uint32_t u32Page) { return ((u32Page >> 8) & 0xFF) == 0; }

// The field, multi-field and raw reads below end here. A missing hook or a page word without a
// device address gives -1 and a zeroed buffer, without touching the bus.
int hook_read(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count)
{
    if (AvHookI2cRead == nullptr || no_page(u32Page)) {
        memset(pu8Buf, 0, u16Count);
        return -1;
    }
    int r = AvHookI2cRead(u32Page, u32Reg, pu8Buf, u16Count);
    // The hook may have filled part of the buffer before it failed, so the whole run is cleared
    // rather than handed on half read.
    if (r != 0) memset(pu8Buf, 0, u16Count);
    return r;
}

// Writes get the same page test as reads, and the hook's own result passes through unchanged.
int hook_write(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count)
{
    return AvHookI2cWrite == nullptr || no_page(u32Page) ? -1 : AvHookI2cWrite(u32Page, u32Reg, pu8Buf, u16Count);
}

// A run of registers must stay inside its page: the chip's index would carry
// into the next page.
bool fits_page(uint32_t u32Reg, uint32_t u32Count, const char* pWhat)
{
    // Only the low 8 bits count, since the register word may carry AV_MULTI_REG. Two registers
    // from 0xFE end at 256 and pass, three give 257 and are refused. The limit of 1 to 4 matches
    // the 4-byte buffers of the 32-bit field calls and keeps their n - 1 from wrapping at 0.
    if (u32Count >= 1 && u32Count <= 4 && (u32Reg & 0xFF) + u32Count <= kPageSize) return true;
    AvUapiOuputDbgMsg("%s: %u registers from 0x%02x do not fit the page", pWhat, static_cast<unsigned>(u32Count),
                      static_cast<unsigned>(u32Reg & 0xFF));
    return false;
}

// The same page test for raw runs, without the limit of four: any count up to 256 that stays in
// the page passes, and so does 0.
bool fits_page_raw(uint32_t u32Reg, uint32_t u32Count, const char* pWhat)
{
    if ((u32Reg & 0xFF) + u32Count <= kPageSize) return true;
    AvUapiOuputDbgMsg("%s: %u registers from 0x%02x do not fit the page", pWhat, static_cast<unsigned>(u32Count),
                      static_cast<unsigned>(u32Reg & 0xFF));
    return false;
}

// Position of byte i of an n-byte field, in bits from the least significant
// end, before the shift.
unsigned byte_pos(uint8_t u8Order, unsigned i, unsigned n) { return u8Order == 1 ? (n - 1 - i) * 8 : i * 8; }
}  // namespace

// The mask applies before the shift: byte 0xB4 with mask 0x70 and shift 4 gives 0x30, then 3.
// After a failed read the field is 0, so the result is the only sign of failure.
int AvHalI2cReadField8(uint32_t u32Page, uint32_t u32Reg, uint8_t u8Mask, uint8_t u8Shift, uint8_t* pu8Out)
{
    uint8_t u8Byte = 0;
    int r = hook_read(u32Page, u32Reg, &u8Byte, 1);
    *pu8Out = static_cast<uint8_t>((u8Byte & u8Mask) >> u8Shift);
    return r;
}

int AvHalI2cWriteField8(uint32_t u32Page, uint32_t u32Reg, uint8_t u8Mask, uint8_t u8Shift, uint8_t u8Value)
{
    uint8_t u8Byte = u8Value;
    // A full mask leaves no old bits to keep, so the read is skipped and the value goes out as
    // given, without u8Shift applied.
    if (u8Mask != 0xFF) {
        uint8_t u8Old = 0;
        int r = hook_read(u32Page, u32Reg, &u8Old, 1);
        if (r != 0) return r;
        // Old byte 0xB4, mask 0x70, shift 4 and value 5: 0x84 is kept, 0x50 is merged in, and 0xD4
        // is written. Value bits outside the mask are dropped.
        u8Byte = static_cast<uint8_t>((u8Old & ~u8Mask) | ((u8Value << u8Shift) & u8Mask));
    }
    return hook_write(u32Page, u32Reg, &u8Byte, 1);
}

int AvHalI2cReadField32(uint32_t u32Page, uint32_t u32Reg, uint8_t u8MsMask, uint8_t u8LsMask, uint8_t u8Shift,
                        uint8_t u8Order, uint8_t u8Count, uint32_t* pu32Out)
{
    *pu32Out = 0;
    if (!fits_page(u32Reg, u8Count, "AvHalI2cReadField32")) return -1;
    uint8_t au8B[4] = {};
    int r = hook_read(u32Page, u32Reg, au8B, u8Count);
    const unsigned n = u8Count;
    // The most significant byte is the first in big-endian order.
    const unsigned ms = u8Order == 1 ? 0 : n - 1;
    // With a single byte, ms and ls are both 0, so both masks apply to that byte.
    const unsigned ls = n - 1 - ms;
    au8B[ms] &= u8MsMask;
    au8B[ls] &= u8LsMask;
    uint64_t v = 0;
    // Big-endian bytes 12 34 56 (hex) with masks 0x0F and 0xF0 become 02 34 50, join to 0x023450,
    // and a shift of 4 gives 0x2345.
    for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(au8B[i]) << byte_pos(u8Order, i, n);
    *pu32Out = static_cast<uint32_t>(v >> u8Shift);
    return r;
}

// The inverse of AvHalI2cReadField32: the value is shifted into place, split into bytes by the
// same order rule and merged over the bytes now in the registers. Big-endian 12 34 56 (hex) with
// masks 0x0F and 0xF0, shift 4 and value 0xABC becomes 10 AB C6.
int AvHalI2cWriteField32(uint32_t u32Page, uint32_t u32Reg, uint8_t u8MsMask, uint8_t u8LsMask, uint8_t u8Shift,
                         uint8_t u8Order, uint8_t u8Count, uint32_t u32Value)
{
    if (!fits_page(u32Reg, u8Count, "AvHalI2cWriteField32")) return -1;
    uint8_t au8B[4] = {};
    int r = hook_read(u32Page, u32Reg, au8B, u8Count);
    if (r != 0) return r;
    const unsigned n = u8Count;
    const unsigned ms = u8Order == 1 ? 0 : n - 1;
    const unsigned ls = n - 1 - ms;
    const uint64_t v = static_cast<uint64_t>(u32Value) << u8Shift;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t u8New = static_cast<uint8_t>(v >> byte_pos(u8Order, i, n));
        // Bytes between the two ends are replaced whole; only the end bytes keep bits outside
        // their masks.
        uint8_t u8Mask = 0xFF;
        if (i == ms) u8Mask &= u8MsMask;
        if (i == ls) u8Mask &= u8LsMask;
        au8B[i] = static_cast<uint8_t>((au8B[i] & ~u8Mask) | (u8New & u8Mask));
    }
    return hook_write(u32Page, u32Reg, au8B, u8Count);
}

int AvHalI2cRdMultiField(uint32_t u32Page, uint32_t u32Reg, uint16_t u16Count, uint8_t* pu8Buf)
{
    // A refused run returns before hook_read, so pu8Buf keeps its contents, whereas a failed bus
    // read clears it.
    if (!fits_page_raw(u32Reg, u16Count, "AvHalI2cRdMultiField")) return -1;
    return hook_read(u32Page, u32Reg, pu8Buf, u16Count);
}

int AvHalI2cWrMultiField(uint32_t u32Page, uint32_t u32Reg, uint16_t u16Count, const uint8_t* pu8Buf)
{
    if (!fits_page_raw(u32Reg, u16Count, "AvHalI2cWrMultiField")) return -1;
    // The write hook takes a non-const buffer, so the caller's const bytes are copied first. The
    // page check above holds the count to 256, which is what this array can take.
    uint8_t au8Copy[kPageSize];
    memcpy(au8Copy, pu8Buf, u16Count);
    return hook_write(u32Page, u32Reg, au8Copy, u16Count);
}

// Unlike AvHalI2cRdMultiField, this makes no page check; keeping the run inside one page is up to
// the caller.
int AvHalI2cRead(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count)
{
    return hook_read(u32Page, u32Reg, pu8Buf, u16Count);
}

int AvHalI2cWrite(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count)
{
    return hook_write(u32Page, u32Reg, pu8Buf, u16Count);
}

// In each of these five forwarders an unset hook gives -1 and leaves any output argument
// untouched.
int AvHalGetMilliSecond(uint32_t* pu32Ms) { return AvHookGetMilliSecond ? AvHookGetMilliSecond(pu32Ms) : -1; }
int AvHalUartSendByte(uint8_t u8Byte) { return AvHookUartTxByte ? AvHookUartTxByte(u8Byte) : -1; }
int AvHalUartGetByte(uint8_t* pu8Byte) { return AvHookUartRxByte ? AvHookUartRxByte(pu8Byte) : -1; }
int AvHalGetKey(uint8_t* pu8Key) { return AvHookGetKey ? AvHookGetKey(pu8Key) : -1; }
int AvHalGetIrda(uint8_t* pu8Code) { return AvHookGetIrda ? AvHookGetIrda(pu8Code) : -1; }

// The start is only read, so repeated calls measure from the same point. A start of 0xFFFFFFF0 and
// a clock of 0x10 give 32.
int AvHalGetElapsedMilliSecond(uint32_t* pu32Start, uint32_t* pu32Elapsed)
{
    uint32_t u32Now = 0;
    AvHalGetMilliSecond(&u32Now);
    *pu32Elapsed = u32Now - *pu32Start;  // unsigned: wraps modulo 2^32
    return 0;
}

// A reading of 90061000 ms gives 90061 seconds, 1501 minutes, 25 hours and 1 day. The 32-bit clock
// limits the days to 49.
int AvHalGetTime(uint32_t* pu32Days, uint32_t* pu32Hours, uint32_t* pu32Minutes, uint32_t* pu32Seconds)
{
    uint32_t u32Ms = 0;
    AvHalGetMilliSecond(&u32Ms);
    *pu32Seconds = u32Ms / 1000;
    *pu32Minutes = u32Ms / 60000;
    *pu32Hours = u32Ms / 3600000;
    *pu32Days = u32Ms / 86400000;
    return 0;
}

// The result is a byte offset, not an entry number: a match in the third entry at stride 3 gives
// 6. The loop has no length limit, so the table must hold the end value at a stride position. The
// caller looks at the byte found to tell a match from the end.
uint16_t LookupValue8(const uint8_t* pu8Table, uint8_t u8End, uint8_t u8Key, uint8_t u8Stride)
{
    uint16_t i = 0;
    while (pu8Table[i] != u8Key && pu8Table[i] != u8End) i = static_cast<uint16_t>(i + u8Stride);
    return i;
}

// 1 means done and 0 refused, the reverse of the register calls. A count of 0 succeeds even with
// null pointers.
int AvMemcpy(void* pDst, const void* pSrc, uint32_t u32Count)
{
    if (u32Count == 0) return 1;
    if (pDst == nullptr || pSrc == nullptr) return 0;
    memcpy(pDst, pSrc, u32Count);
    return 1;
}

int AvMemset(void* pDst, uint8_t u8Value, uint32_t u32Count)
{
    if (u32Count == 0) return 1;
    if (pDst == nullptr) return 0;
    memset(pDst, u8Value, u32Count);
    return 1;
}

// The difference at the first unequal byte is cut to 16 bits, so 1 against 2 gives 0xFFFF. Test it
// for zero, not for sign.
uint16_t AvMemcmp(const uint8_t* pu8A, const uint8_t* pu8B, uint32_t u32Count)
{
    for (uint32_t i = 0; i < u32Count; ++i)
        if (pu8A[i] != pu8B[i]) return static_cast<uint16_t>((pu8A[i] - pu8B[i]) & 0xFFFF);
    return 0;
}

uint8_t AvCheckSum(uint8_t* pu8Buf, uint32_t u32Count, uint32_t u32Pos)
{
    // The old checksum must not count towards the new one.
    pu8Buf[u32Pos] = 0;
    uint8_t u8Sum = 0;
    for (uint32_t i = 0; i < u32Count; ++i) u8Sum = static_cast<uint8_t>(u8Sum + pu8Buf[i]);
    // The buffer then sums to 0 modulo 256: data 0x10 and 0x20 sum to 0x30, so 0xD0 is stored. A
    // sum of 0 stores 0.
    pu8Buf[u32Pos] = static_cast<uint8_t>(0x100 - u8Sum);
    return pu8Buf[u32Pos];
}

// Returns the accepted character in upper case, or 0 for anything else, so the result serves as
// both a test and a folded value.
char IsLetter(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '?') return c;
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return 0;
}

int16_t AvStrcmp(const char* pA, const char* pB)
{
    for (;; ++pA, ++pB) {
        const char a = IsLetter(*pA);
        const char b = IsLetter(*pB);
        // The first character IsLetter rejects, on either side, ends the comparison as equal. Case
        // is ignored and a prefix matches: "ab" against "ABC" gives 0.
        if (a == 0 || b == 0) return 0;
        if (a != b) return static_cast<int16_t>(a - b);
    }
}

bool IsBackSpace(char c) { return c == 8; }
bool IsCR(char c) { return c == 13; }
bool IsSpace(char c) { return c == 32; }

// Reads exactly u8Count hex digits, so "1A" gives 26. One other character makes the whole result
// 0, the same as a real zero.
uint32_t AsciiToNumber(const char* pText, uint8_t u8Count)
{
    uint32_t v = 0;
    for (uint8_t i = 0; i < u8Count; ++i) {
        const char c = pText[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return 0;
        // Four bits per digit: beyond eight digits the earliest ones are shifted out.
        v = (v << 4) | d;
    }
    return v;
}
