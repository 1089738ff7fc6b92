// The recording fake's trampolines, one per slot of the list.
#include "protocol_fake.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string arg_text(int v) { return std::to_string(v); }
std::string arg_text(unsigned char v) { return std::to_string(v); }
std::string arg_text(const char* v) { return v ? std::string(v) : std::string("<null>"); }
std::string arg_text(char*) { return "<out>"; }
std::string arg_text(int*) { return "<out>"; }
template <class T>
std::string arg_text(T*)
{
    return "<ptr>";
}

template <class... T>
std::vector<std::string> args_text(void*, T... rest)
{
    return {arg_text(rest)...};
}

// Without a behaviour a slot returns its scripted result; slot 0 also
// answers the fake's identity.
template <class... T>
int fallback(ProtocolServerFake* f, int slot, T...)
{
    return f->results[static_cast<size_t>(slot)];
}
int fallback(ProtocolServerFake* f, int slot, void*, char* azType, char* azId, int* ps32Id)
{
    snprintf(azType, 32, "%s", f->devtype.c_str());
    snprintf(azId, 32, "%s", f->deviceid.c_str());
    *ps32Id = f->numericId;
    return f->results[static_cast<size_t>(slot)];
}

#define PROTOCOL_FAKE_UNPAREN(...) __VA_ARGS__
#define PROTOCOL_FAKE_TRAMPOLINE(I, N, P, A)                        \
    int fake_##N P                                                  \
    {                                                               \
        auto* f = static_cast<ProtocolServerFake*>(pUser);          \
        f->record(I, #N, args_text A);                              \
        if (f->N) return f->N A;                                    \
        return fallback(f, I, PROTOCOL_FAKE_UNPAREN A);             \
    }
PROTOCOL_SERVER_SLOTS(PROTOCOL_FAKE_TRAMPOLINE)
#undef PROTOCOL_FAKE_TRAMPOLINE
#undef PROTOCOL_FAKE_UNPAREN

}  // namespace

ProtocolServerCallbacks ProtocolServerFake::table() const
{
    ProtocolServerCallbacks t;
#define PROTOCOL_FAKE_SET(I, N, P, A) t.N = fake_##N;
    PROTOCOL_SERVER_SLOTS(PROTOCOL_FAKE_SET)
#undef PROTOCOL_FAKE_SET
    return t;
}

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

void ProtocolServerFake::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool ProtocolServerFake::waitCalls(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_calls.size() >= count; });
}

void ProtocolServerFake::record(int slot, const char* name, std::vector<std::string> args)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({slot, name, std::move(args)});
    }
    m_cv.notify_all();
}
