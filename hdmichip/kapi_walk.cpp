// Walks over the chip's video and audio routing trees, and taking a port out
// of its tree. Every walk is bounded, so broken links end it rather than
// loop. Called under the stack lock.
#include "hdmichip/kapi.h"

namespace {
constexpr int kMaxSteps = 256;  // far more ports than the chip has

// One family of routing links.
struct Links {
    AvPort* AvPort::*from;  // source
    AvPort* AvPort::*next;  // next sink of the same source
    AvPort* AvPort::*to;    // first sink
};
constexpr Links kVideo{&AvPort::pstVideoFrom, &AvPort::pstVideoNext, &AvPort::pstVideoTo};
constexpr Links kAudio{&AvPort::pstAudioFrom, &AvPort::pstAudioNext, &AvPort::pstAudioTo};

// The port after `cur` in depth-first order below `root` (first sink, its
// subtree, then the next sibling); null at the end. A cursor that is not
// below `root` ends the walk.
AvPort* next_node(AvPort* root, AvPort* cur, const Links& l)
{
    if (root == nullptr) return nullptr;
    if (cur == nullptr) return root->*l.to;
    if (cur->*l.to != nullptr) return cur->*l.to;
    for (int n = 0; cur != nullptr && cur != root && n < kMaxSteps; ++n) {
        if (cur->*l.next != nullptr) return cur->*l.next;
        cur = cur->*l.from;
    }
    return nullptr;
}

int find_next_node(AvPort* root, AvPort* cur, AvPort** ppOut, const Links& l)
{
    AvPort* p = next_node(root, cur, l);
    if (p == nullptr) return -3;
    *ppOut = p;
    return 0;
}

int find_next_leaf(AvPort* root, AvPort* cur, AvPort** ppOut, const Links& l)
{
    AvPort* p = cur;
    for (int n = 0; n < kMaxSteps; ++n) {
        p = next_node(root, p, l);
        if (p == nullptr) return -3;
        if (p->*l.to == nullptr) {
            *ppOut = p;
            return 0;
        }
    }
    return -3;
}

int find_front(AvPort* pstPort, AvPort** ppOut, const Links& l)
{
    if (pstPort == nullptr || pstPort->*l.from == nullptr) return -3;
    AvPort* p = pstPort;
    for (int n = 0; p->*l.from != nullptr && n < kMaxSteps; ++n) p = p->*l.from;
    *ppOut = p;
    return 0;
}

// Every link of the tree that points at the port takes the port's next
// sibling instead, so the siblings after it stay in the tree.
void unlink(AvPort* pstPort, const Links& l)
{
    AvPort* top = pstPort;
    for (int n = 0; top->*l.from != nullptr && n < kMaxSteps; ++n) top = top->*l.from;
    AvPort* const after = pstPort->*l.next;
    AvPort* q = top;
    for (int n = 0; q != nullptr && n < kMaxSteps; q = next_node(top, q, l), ++n) {
        if (q->*l.to == pstPort) q->*l.to = after;
        if (q->*l.next == pstPort) q->*l.next = after;
    }
    pstPort->*l.from = nullptr;
    pstPort->*l.next = nullptr;
}
}  // namespace

int KfunFindVideoNextTxEnd(AvPort* p, AvPort* c, AvPort** o) { return find_next_leaf(p, c, o, kVideo); }
int KfunFindAudioNextTxEnd(AvPort* p, AvPort* c, AvPort** o) { return find_next_leaf(p, c, o, kAudio); }
int KfunFindVideoNextNode(AvPort* p, AvPort* c, AvPort** o) { return find_next_node(p, c, o, kVideo); }
int KfunFindAudioNextNode(AvPort* p, AvPort* c, AvPort** o) { return find_next_node(p, c, o, kAudio); }
int KfunFindVideoRxFront(AvPort* p, AvPort** o) { return find_front(p, o, kVideo); }
int KfunFindAudioRxFront(AvPort* p, AvPort** o) { return find_front(p, o, kAudio); }

void ClearVideoFromPort(AvPort* pstPort) { unlink(pstPort, kVideo); }
void ClearAudioFromPort(AvPort* pstPort) { unlink(pstPort, kAudio); }

AvPort* KfunLookupFromPort(AvPort* p)
{
    return (p->u32Kind == AvKindAudioOnly || p->u32Kind == AvKindAudioOut) ? p->pstAudioFrom : p->pstVideoFrom;
}

AvPort* KfunLookupHdcpSource(AvPort* p) { return p->pstHdcpUpstream; }
