// The recording fake's trampolines, one per slot of the list, and the
// fixture its get slots answer from.
#include "protocol_fake.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Field texts, never read past the field.
template <size_t N>
std::string field(const char (&a)[N])
{
    // A field filled to its last byte has no terminator; strnlen() then stops at N.
    return std::string(a, strnlen(a, N));
}

// Builds the "name=value" text by chained calls: Fields()("valid", 1)("txid", "7").str() gives
// "valid=1 txid=7".
class Fields {
public:
    // Taking the value by const reference keeps a char array's length in its type, which text()
    // needs to bound the read.
    template <class T>
    Fields& operator()(const char* name, const T& v)
    {
        m_s += (m_s.empty() ? "" : " ") + std::string(name) + "=" + text(v);
        return *this;
    }
    std::string str() const { return m_s; }

private:
    static std::string text(int v) { return std::to_string(v); }
    // Without this conversion to a number, a byte field would be appended as a character.
    static std::string text(unsigned char v) { return std::to_string(v); }
    template <size_t N>
    static std::string text(const char (&a)[N])
    {
        return field(a);
    }
    std::string m_s;
};

// The arg_text overloads choose a parameter's log text by its type alone. A new parameter type in
// the slot list needs a fitting overload here.
std::string arg_text(int v) { return std::to_string(v); }
std::string arg_text(const char* v) { return v ? std::string(v) : std::string("<null>"); }
// A non-const pointer is a buffer the slot is to fill. It is not read, because the call is logged
// before anything has been written to it.
std::string arg_text(char*) { return "<out>"; }
std::string arg_text(int*) { return "<out>"; }
// Records are logged with the contents the caller passed in, so for a get slot this is the state
// before the fixture is copied over it.
std::string arg_text(ProtocolDeviceInfo* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolNetParams* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolEncodeParams* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolDecodeParams* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolSerialParams* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolUpdateChunk* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolMatrixSource* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolVideoWall* p) { return p ? protocol_fake_text(*p) : "<null>"; }
std::string arg_text(ProtocolVideoWallBezel* p) { return p ? protocol_fake_text(*p) : "<null>"; }

// Two lowercase digits per byte, high half first: 0x0a 0xff gives "0aff". A null pointer gives an
// empty string whatever the count.
std::string hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; p != nullptr && i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
// Catches pointer types without an overload of their own, and never reads through them. A
// non-template overload wins when both match equally well.
template <class T>
std::string arg_text(T*)
{
    return "<ptr>";
}

// Drops the user pointer and turns the other arguments into text. The braces guarantee
// left-to-right order, so the log follows the parameter list.
template <class... T>
std::vector<std::string> args_text(void*, T... rest)
{
    return {arg_text(rest)...};
}
// Tunnel data: the bytes, then their count.
std::vector<std::string> args_text(void*, const unsigned char* pu8Data, unsigned char u8Len)
{
    // The count is logged separately, so it still shows when the data pointer is null and the
    // hexadecimal text is empty.
    return {hex(pu8Data, u8Len), std::to_string(u8Len)};
}

// Without a behaviour a slot returns its scripted result; slot 0 also
// answers the fake's identity.
template <class... T>
int fallback(ProtocolServerFake* f, int slot, T...)
{
    // Reached by argument lists that no overload below fits better, such as those of setters
    // taking plain values. The result is 0 unless the test changed it.
    return f->results[static_cast<size_t>(slot)];
}
// Both text buffers must hold 32 bytes: longer fixture strings are cut to 31 characters and a
// terminator. All three pointers must be valid.
int fallback(ProtocolServerFake* f, int slot, void*, char* azType, char* azId, int* ps32Id)
{
    snprintf(azType, 32, "%s", f->devtype.c_str());
    snprintf(azId, 32, "%s", f->deviceid.c_str());
    *ps32Id = f->numericId;
    return f->results[static_cast<size_t>(slot)];
}
// Serves each slot whose only argument after the user pointer is an int*. With the default fixture
// slot 7 answers 1007, so a mixed-up slot shows in the value.
int fallback(ProtocolServerFake* f, int slot, void*, int* p)
{
    *p = f->fixture.ints[static_cast<size_t>(slot)];
    return f->results[static_cast<size_t>(slot)];
}
// Only a writable char* lands here; a const char* cannot convert to it and takes the general
// fallback.
int fallback(ProtocolServerFake* f, int slot, void*, char* azAlias)
{
    snprintf(azAlias, 32, "%s", f->fixture.alias.c_str());
    return f->results[static_cast<size_t>(slot)];
}
int fallback(ProtocolServerFake* f, int slot, void*, unsigned char* au8Edid)
{
    // Copies the whole 256-byte array, so the caller's buffer must be at least that large.
    memcpy(au8Edid, f->fixture.edid.data(), f->fixture.edid.size());
    return f->results[static_cast<size_t>(slot)];
}
// Get and set slots share record types; only the get slots are filled.
template <class R>
int fill(ProtocolServerFake* f, int slot, int getSlot, R* p, const R& from)
{
    // In a set slot the record is the caller's input and must stay untouched.
    if (slot == getSlot) *p = from;
    return f->results[static_cast<size_t>(slot)];
}
int fallback(ProtocolServerFake* f, int slot, void*, ProtocolDeviceInfo* p)
{
    return fill(f, slot, PROTOCOL_SLOT_ongetDeviceinfo, p, f->fixture.stDeviceInfo);
}
int fallback(ProtocolServerFake* f, int slot, void*, ProtocolNetParams* p)
{
    return fill(f, slot, PROTOCOL_SLOT_ongetNet, p, f->fixture.stNet);
}
int fallback(ProtocolServerFake* f, int slot, void*, ProtocolEncodeParams* p)
{
    return fill(f, slot, PROTOCOL_SLOT_ongetEncodeparams, p, f->fixture.stEncode);
}
int fallback(ProtocolServerFake* f, int slot, void*, ProtocolDecodeParams* p)
{
    return fill(f, slot, PROTOCOL_SLOT_ongetDecodeparams, p, f->fixture.stDecode);
}
int fallback(ProtocolServerFake* f, int slot, void*, ProtocolSerialParams* p)
{
    return fill(f, slot, PROTOCOL_SLOT_ongetSerialparams, p, f->fixture.stSerial);
}
// Four get slots share this record type, so the single comparison in fill() is not enough.
int fallback(ProtocolServerFake* f, int slot, void*, ProtocolMatrixSource* p)
{
    if (slot == PROTOCOL_SLOT_ongetMatrix || slot == PROTOCOL_SLOT_ongetSerialMatrix ||
        slot == PROTOCOL_SLOT_ongetIrMatrix || slot == PROTOCOL_SLOT_ongetUsbMatrix)
        *p = f->fixture.stMatrix;
    return f->results[static_cast<size_t>(slot)];
}

// A is an argument list with its parentheses. "args_text A" is thus already a call, while
// fallback() needs them stripped to put f and the slot first: (pUser, p) becomes fallback(f, I,
// pUser, p).
#define PROTOCOL_FAKE_UNPAREN(...) __VA_ARGS__
// Recording comes first, so a call is logged even if the behaviour blocks, and the log holds the
// arguments as they arrived. record() has released the mutex by then, so a behaviour may itself
// use calls() or clear().
#define PROTOCOL_FAKE_TRAMPOLINE(I, N, P, A)                        \
    int fake_##N P                                                  \
    {                                                               \
        auto* f = static_cast<ProtocolServerFake*>(pUser);          \
        f->record(I, #N, args_text A);                              \
        if (f->N) return f->N A;                                    \
        return fallback(f, I, PROTOCOL_FAKE_UNPAREN A);             \
    }
// Expanded after the helpers above, because overloads declared later might not be found by the
// trampolines.
PROTOCOL_SERVER_SLOTS(PROTOCOL_FAKE_TRAMPOLINE)
#undef PROTOCOL_FAKE_TRAMPOLINE
#undef PROTOCOL_FAKE_UNPAREN

}  // namespace

ProtocolFakeFixture::ProtocolFakeFixture()
{
    // Zeroes whole records, so fields not set below read as 0 or as empty text.
    memset(&stDeviceInfo, 0, sizeof stDeviceInfo);
    memset(&stNet, 0, sizeof stNet);
    memset(&stEncode, 0, sizeof stEncode);
    memset(&stDecode, 0, sizeof stDecode);
    memset(&stSerial, 0, sizeof stSerial);
    memset(&stMatrix, 0, sizeof stMatrix);
    stMatrix.valid = 1;
    snprintf(stMatrix.txid, sizeof stMatrix.txid, "7");
    snprintf(stDeviceInfo.deviceid, sizeof stDeviceInfo.deviceid, "a0b1c2d3e4f5");
    edid.fill(0);
    // Gives each slot a different value, for example ints[7] = 1007.
    for (size_t i = 0; i < ints.size(); ++i) ints[i] = 1000 + static_cast<int>(i);
}

std::string protocol_fake_text(const ProtocolDeviceInfo& r)
{
    // The chain works on a temporary that lives until the end of this statement; str() returns a
    // copy that outlives it. Tests comparing this text depend on names and order.
    return Fields()("deviceid", r.deviceid)("alias", r.alias)("chip", r.chip)("id", r.id)("devtype", r.devtype)(
               "status", r.status)("version", r.version)("up0", r.up[0])("up1", r.up[1])("up2", r.up[2])(
               "reserved", r.reserved)("voltage", r.voltage)("lcd", r.lcd)("led", r.led)("edid", r.edid)(
               "audioinput", r.audioinput)("tx", r.tx)("scale", r.scale)("videomode", r.videomode)("rotate", r.rotate)(
               "button", r.button)("ir", r.ir)("osd", r.osd)("videooutput", r.videooutput)("videomute", r.videomute)(
               "videopause", r.videopause)("osp", r.osp)("stretch", r.stretch)("protocol", r.protocol)("color", r.color)(
               "videolosttimeout", r.videolosttimeout)("osdmode", r.osdmode)
        .str();
}

std::string protocol_fake_text(const ProtocolNetParams& r)
{
    return Fields()("hdcpserver", r.hdcpserver)("static", r.static_)("devaddr", r.devaddr)("devnetmask", r.devnetmask)(
               "devgateway", r.devgateway)("devmac", r.devmac)("httpport", r.httpport)
        .str();
}

std::string protocol_fake_text(const ProtocolEncodeParams& r)
{
    return Fields()("enctype", r.enctype)("encres", r.encres)("fps", r.fps)("ratecontrol", r.ratecontrol)(
               "bitrate", r.bitrate)("audioinput", r.audioinput)("audiocodec", r.audiocodec)("audiofreq", r.audiofreq)(
               "audiobitrate", r.audiobitrate)("videoresstatus", r.videoresstatus)("hdcpstatus", r.hdcpstatus)
        .str();
}

std::string protocol_fake_text(const ProtocolDecodeParams& r)
{
    return Fields()("luma", r.luma)("contrast", r.contrast)("hue", r.hue)("saturation", r.saturation)(
               "videoformat", r.videoformat)("videoresstatus", r.videoresstatus)("hdcpstatus", r.hdcpstatus)(
               "osd", r.osd)("rotate", r.rotate)("voltage", r.voltage)("lcd", r.lcd)("led", r.led)("button", r.button)(
               "ir", r.ir)
        .str();
}

std::string protocol_fake_text(const ProtocolSerialParams& r)
{
    return Fields()("baudrate", r.baudrate)("databits", r.databits)("parity", r.parity)("stopbits", r.stopbits).str();
}

std::string protocol_fake_text(const ProtocolUpdateChunk& r)
{
    std::string s = Fields()("count", r.count)("length", r.length).str() + " data=";
    static const char hex[] = "0123456789abcdef";
    // Stops at the record's capacity even if `length` claims more; the "length" text still shows
    // the claimed number. A negative length prints no bytes.
    for (int i = 0; r.data != nullptr && i < r.length && i < PROTOCOL_CHUNK_MAX; ++i) {
        s += hex[r.data[i] >> 4];
        s += hex[r.data[i] & 15];
    }
    return s;
}

std::string protocol_fake_text(const ProtocolMatrixSource& r)
{
    return Fields()("valid", r.valid)("txid", r.txid).str();
}

std::string protocol_fake_text(const ProtocolVideoWall& r)
{
    return Fields()("width", r.width)("height", r.height)("horcut", r.horcut)("vercut", r.vercut)("row", r.row)(
               "column", r.column)("x", r.x)("y", r.y)("txid", r.txid)("deviceid", r.deviceid)
        .str();
}

std::string protocol_fake_text(const ProtocolVideoWallBezel& r)
{
    return Fields()("view_width", r.view_width)("outer_width", r.outer_width)("view_height", r.view_height)(
               "outer_height", r.outer_height)("deviceid", r.deviceid)
        .str();
}

// The trampolines are plain functions shared by all fakes, and the user argument selects the
// instance. They look up the behaviour at call time, so hooks assigned after table() still take
// effect.
ProtocolServerCallbacks ProtocolServerFake::table() const
{
    ProtocolServerCallbacks t;
#define PROTOCOL_FAKE_SET(I, N, P, A) t.N = fake_##N;
    PROTOCOL_SERVER_SLOTS(PROTOCOL_FAKE_SET)
#undef PROTOCOL_FAKE_SET
    return t;
}

// Returns a copy, so the test can walk it while the server's thread keeps recording.
std::vector<ProtocolFakeCall> ProtocolServerFake::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<int> ProtocolServerFake::slots() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> v;
    for (const auto& c : m_calls) v.push_back(c.slot);
    return v;
}

// Empties only the log; behaviours, results and fixture stay. waitCalls() counts from zero again
// afterwards.
void ProtocolServerFake::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool ProtocolServerFake::waitCalls(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before sleeping too, so calls that arrived earlier count and no
    // wake-up is lost.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_calls.size() >= count; });
}

void ProtocolServerFake::record(int slot, const char* name, std::vector<std::string> args)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({slot, name, std::move(args)});
    }
    // Signalled after the lock is released, so a woken waiter can take the mutex at once.
    m_cv.notify_all();
}
