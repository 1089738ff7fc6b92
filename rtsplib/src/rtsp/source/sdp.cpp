// Session description (SDP text) of a DESCRIBE reply, parsed once into an
// immutable object: one private copy of the text, every field a view into it.
// Built and read by the stream connection thread; no shared state.
#include "rtsplib/src/rtsp/source/sdp.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using sv = std::string_view;

// The words of one 'c' line. `present` separates a missing line from one whose words are empty.
struct Connection {
    bool present = false;
    sv network, addrtype, address;
};

struct Bandwidth {
    sv type, value;
};

struct Attribute {
    sv name, value;
};

// One 'r' line, owned by the timing it follows; its words are kept as text and not converted.
struct Repeat {
    sv interval, duration;
    std::vector<sv> offsets;
};

// One 't' line with the 'r' lines that follow it. `zone` holds the last 'z' line seen while this
// timing was the latest.
struct Timing {
    sv start, stop;
    std::vector<Repeat> repeats;
    sv zone;
};

// One 'm' line and the lines below it up to the next 'm'. Numbers stay as text here and are
// converted by the getters; takeLine has already checked that port and count convert.
struct Media {
    sv type, port, count, proto;
    std::vector<sv> formats;
    sv information;
    std::vector<Connection> connections;
    std::vector<Bandwidth> bandwidths;
    sv key;
    std::vector<Attribute> attributes;
};

// Line ends are deliberately not blanks: parseAll skips blanks around the '=' and must not run on
// into the next line.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

sv trimRight(sv v)
{
    while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
    return v;
}

sv trimLeft(sv v)
{
    while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
    return v;
}

// Splits off the next word (separated by spaces or tabs).
sv nextWord(sv* rest)
{
    // Leading blanks are dropped first, so an empty result means that the line has no more words.
    // The callers' loops rely on that to stop.
    sv v = trimLeft(*rest);
    size_t n = 0;
    while (n < v.size() && !isBlank(v[n])) n++;
    *rest = v.substr(n);
    return v.substr(0, n);
}

bool allDigits(sv v)
{
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// Decimal number of at most INT_MAX; -1 for anything else.
int toInt(sv v)
{
    // Refuses empty text and signs, so -1 cannot be mistaken for a parsed number.
    if (!allDigits(v)) return -1;
    long long n = 0;
    for (char c : v) {
        n = n * 10 + (c - '0');
        // Tested per digit, before the next multiplication could overflow: "2147483648" gives -1
        // at its last digit.
        if (n > INT_MAX) return -1;
    }
    return static_cast<int>(n);
}

// The comparison is case-sensitive, so "in" counts as unknown.
int networkCode(sv v) { return v == "IN" ? SDP_NETWORK_IN : SDP_NETWORK_UNKNOWN; }

int addrtypeCode(sv v)
{
    if (v == "IP4") return SDP_ADDRESS_IP4;
    if (v == "IP6") return SDP_ADDRESS_IP6;
    return SDP_ADDRESS_UNKNOWN;
}

// Missing words come out empty and the line still counts as present. A suffix such as "/127" stays
// part of the address.
Connection parseConnection(sv value)
{
    Connection c;
    c.present = true;
    c.network = nextWord(&value);
    c.addrtype = nextWord(&value);
    c.address = nextWord(&value);
    return c;
}

// "AS:500" gives type "AS" and value "500". Without a colon the whole text is the type, and the
// empty value later reads as -1.
Bandwidth parseBandwidth(sv value)
{
    const size_t colon = value.find(':');
    if (colon == sv::npos) return {value, sv()};
    return {trimRight(value.substr(0, colon)), trimLeft(value.substr(colon + 1))};
}

// Only the first colon splits, so later ones stay in the value. Blanks around it are kept, unlike
// in parseBandwidth.
Attribute parseAttribute(sv value)
{
    const size_t colon = value.find(':');
    // An attribute without a colon, such as "recvonly", gets an empty value that still points into
    // the text, at its end, so its data pointer is not null.
    if (colon == sv::npos) return {value, value.substr(value.size())};
    return {value.substr(0, colon), value.substr(colon + 1)};
}

} // namespace

// The parsed description, which owns the text that its views point into. Destroying it invalidates
// every non-empty view that a getter handed out.
struct sdp_t {
    std::unique_ptr<char[]> text; // never changed after the parse
    size_t length = 0;

    sv version;
    bool hasOrigin = false;
    sv origin[6]; // username, session id, session version, network, address type, address
    sv name, information, uri;
    std::vector<sv> emails, phones;
    Connection connection;
    std::vector<Bandwidth> bandwidths;
    std::vector<Timing> timings;
    sv key;
    std::vector<Attribute> attributes;
    std::vector<Media> media;
};

namespace {

// One line's letter and value into the description; false ends the parse
// with no result.
bool takeLine(sdp_t* sdp, char letter, sv value)
{
    // Lines after an 'm' line belong to the latest media. The pointer is fetched anew for each
    // line, because adding a media may move the elements of the vector.
    Media* m = sdp->media.empty() ? nullptr : &sdp->media.back();
    switch (letter) {
    case 'v': sdp->version = value; break;
    case 'o': {
        sv rest = value;
        sv words[6];
        for (sv& w : words) w = nextWord(&rest);
        // A malformed origin is skipped: nothing in the client reads it.
        if (!words[5].empty() && trimLeft(rest).empty()) {
            // Copied only once all six words are there and nothing is left over, so `origin` is
            // either complete or untouched.
            for (int i = 0; i < 6; i++) sdp->origin[i] = words[i];
            sdp->hasOrigin = true;
        }
        break;
    }
    case 's': sdp->name = value; break;
    case 'i':
        if (m)
            m->information = value;
        else
            sdp->information = value;
        break;
    // Unlike 'i', 'c', 'b', 'k' and 'a', the letters 'u', 'e' and 'p' go to the session even after
    // an 'm' line.
    case 'u': sdp->uri = value; break;
    case 'e': sdp->emails.push_back(value); break;
    case 'p': sdp->phones.push_back(value); break;
    // A media collects all its 'c' lines, while at session level a later line replaces the earlier
    // one.
    case 'c':
        if (m)
            m->connections.push_back(parseConnection(value));
        else
            sdp->connection = parseConnection(value);
        break;
    case 'b':
        if (m)
            m->bandwidths.push_back(parseBandwidth(value));
        else
            sdp->bandwidths.push_back(parseBandwidth(value));
        break;
    // Missing words leave start or stop empty, and extra words are ignored.
    case 't': {
        Timing t;
        sv rest = value;
        t.start = nextWord(&rest);
        t.stop = nextWord(&rest);
        sdp->timings.push_back(std::move(t));
        break;
    }
    case 'r': {
        // A repeat before any timing belongs to nothing: skipped.
        if (sdp->timings.empty()) break;
        Repeat r;
        sv rest = value;
        r.interval = nextWord(&rest);
        r.duration = nextWord(&rest);
        for (sv w = nextWord(&rest); !w.empty(); w = nextWord(&rest)) r.offsets.push_back(w);
        sdp->timings.back().repeats.push_back(std::move(r));
        break;
    }
    // Attached to the latest timing; with no timing yet the line is dropped without failing the
    // parse.
    case 'z':
        if (!sdp->timings.empty()) sdp->timings.back().zone = value;
        break;
    case 'k':
        if (m)
            m->key = value;
        else
            sdp->key = value;
        break;
    case 'a':
        if (m)
            m->attributes.push_back(parseAttribute(value));
        else
            sdp->attributes.push_back(parseAttribute(value));
        break;
    // The media is built in a local and added only after its checks, so lines that follow cannot
    // attach to a half-read one.
    case 'm': {
        Media nm;
        sv rest = value;
        nm.type = nextWord(&rest);
        sv port = nextWord(&rest);
        nm.proto = nextWord(&rest);
        // "49170/2" is split into port "49170" and count "2".
        const size_t slash = port.find('/');
        if (slash != sv::npos) {
            nm.count = port.substr(slash + 1);
            port = port.substr(0, slash);
            // Also refuses "49170/", as an empty count does not convert. An empty `count` in a
            // stored media therefore means that no slash was given.
            if (toInt(nm.count) < 0) return false;
        }
        nm.port = port;
        if (nm.type.empty() || toInt(nm.port) < 0 || nm.proto.empty()) return false;
        // Formats are not checked, since they need not be numbers; there may also be none.
        for (sv w = nextWord(&rest); !w.empty(); w = nextWord(&rest)) nm.formats.push_back(w);
        sdp->media.push_back(std::move(nm));
        break;
    }
    default:
        // Letters this client has no use for (and future ones) are skipped.
        break;
    }
    return true;
}

// Reads one "letter=value" line per pass and hands it to takeLine. Blanks are allowed before the
// letter and around the '='. Text with no lines at all succeeds and gives an empty description.
bool parseAll(sdp_t* sdp)
{
    const char* p = sdp->text.get();
    const char* const end = p + sdp->length;
    while (p < end) {
        if (*p == '\r' || *p == '\n') return true; // a blank line ends the description
        const char* q = p;
        while (q < end && isBlank(*q)) q++;
        if (q >= end) return true; // trailing blanks at the end of the text
        const char letter = *q++;
        // A malformed line fails the whole parse, whereas a well-formed line with an unused letter
        // is skipped by takeLine.
        if (letter < 'a' || letter > 'z') return false;
        while (q < end && isBlank(*q)) q++;
        if (q >= end || *q != '=') return false;
        q++;
        while (q < end && isBlank(*q)) q++;
        const char* v = q;
        while (q < end && *q != '\r' && *q != '\n') q++;
        // The view excludes the line end and trailing blanks. It may be empty, as for "s=".
        const sv value = trimRight(sv(v, static_cast<size_t>(q - v)));
        if (q < end) {
            if (*q == '\r') {
                // A CR counts as a line end only together with LF; a lone LF is accepted too, and
                // the last line may have no end at all.
                if (q + 1 >= end || q[1] != '\n') return false;
                q += 2;
            } else {
                q++;
            }
        }
        if (!takeLine(sdp, letter, value)) return false;
        p = q;
    }
    return true;
}

// Index check shared by the media getters: a null description, a negative index or one past the
// end gives null.
const Media* mediaAt(const sdp_t* sdp, int media)
{
    if (!sdp || media < 0 || static_cast<size_t>(media) >= sdp->media.size()) return nullptr;
    return &sdp->media[static_cast<size_t>(media)];
}

// The media's first 'c' line wins, and the session's is the fallback. A bad index gives null and
// does not fall back.
const Connection* mediaConnection(const sdp_t* sdp, int media)
{
    const Media* m = mediaAt(sdp, media);
    if (!m) return nullptr;
    if (!m->connections.empty()) return &m->connections.front();
    return sdp->connection.present ? &sdp->connection : nullptr;
}

// The pointer goes into the vector, so it lives as long as the description; null for an index out
// of range.
template <typename T>
const T* at(const std::vector<T>& v, int idx)
{
    return idx >= 0 && static_cast<size_t>(idx) < v.size() ? &v[static_cast<size_t>(idx)] : nullptr;
}

// Returns the first match, compared case-sensitively. No value at all means absent, while a
// present attribute without a colon gives an empty value.
std::optional<sv> findAttr(const std::vector<Attribute>& list, sv name)
{
    for (const Attribute& a : list)
        if (a.name == name) return a.value;
    return std::nullopt;
}

// An empty name selects every attribute. A nonzero result from the callback stops the walk and is
// returned as is, so a callback that returns -1 looks the same as a missing callback.
int listAttrs(const std::vector<Attribute>& list, sv name, sdp_attr_fn onattr, void* param)
{
    if (!onattr) return -1;
    for (const Attribute& a : list) {
        if (!name.empty() && a.name != name) continue;
        const int r = onattr(param, a.name, a.value);
        if (r != 0) return r;
    }
    return 0;
}

int bandwidthValue(const Bandwidth* b) { return b ? toInt(b->value) : -1; }

} // namespace

// Gives a new description that the caller must release with sdp_destroy, or null for null text, a
// malformed line or lack of memory.
sdp_t* sdp_parse(const char* text, size_t length)
{
    if (!text) return nullptr;
    // The text ends at its first NUL even when `length` goes further, so buffers with padding can
    // be passed.
    const void* nul = memchr(text, '\0', length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
    try {
        std::unique_ptr<sdp_t> sdp(new sdp_t);
        sdp->text.reset(new char[length + 1]);
        // Copied before parsing, because the views must point into the private copy and not into
        // the caller's buffer.
        memcpy(sdp->text.get(), text, length);
        sdp->text[length] = '\0';
        sdp->length = length;
        // On failure the unique_ptr frees the partly filled description.
        if (!parseAll(sdp.get())) return nullptr;
        return sdp.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

sdp_t* sdp_parse(const char* text)
{
    return text ? sdp_parse(text, strlen(text)) : nullptr;
}

// Null is allowed, since deleting a null pointer does nothing.
void sdp_destroy(sdp_t* sdp)
{
    delete sdp;
}

// Tries the exact names first, then guesses from the first letters: "aud" gives audio, "app" gives
// application. Other text must be a number, so "3" gives 3 and "image" gives -1.
int sdp_media_format_value(sv type)
{
    if (type == "audio") return SDP_M_MEDIA_AUDIO;
    if (type == "video") return SDP_M_MEDIA_VIDEO;
    if (type == "text") return SDP_M_MEDIA_TEXT;
    if (type == "application") return SDP_M_MEDIA_APPLICATION;
    if (type == "message") return SDP_M_MEDIA_MESSAGE;
    if (type.empty()) return -1;
    switch (type[0]) {
    case 'a': return type.size() > 1 && type[1] == 'u' ? SDP_M_MEDIA_AUDIO : SDP_M_MEDIA_APPLICATION;
    case 'm': return SDP_M_MEDIA_MESSAGE;
    case 't': return SDP_M_MEDIA_TEXT;
    case 'v': return SDP_M_MEDIA_VIDEO;
    default: return toInt(type);
    }
}

int sdp_version_get(const sdp_t* sdp) { return sdp ? toInt(sdp->version) : -1; }

// Null outputs are skipped, and nothing is written when no complete 'o' line was found.
int sdp_origin_get(const sdp_t* sdp, sv* username, sv* session, sv* version, sv* network, sv* addrtype,
                   sv* address)
{
    if (!sdp || !sdp->hasOrigin) return -1;
    sv* out[6] = {username, session, version, network, addrtype, address};
    for (int i = 0; i < 6; i++)
        if (out[i]) *out[i] = sdp->origin[i];
    return 0;
}

int sdp_origin_get_network(const sdp_t* sdp)
{
    return sdp && sdp->hasOrigin ? networkCode(sdp->origin[3]) : SDP_NETWORK_UNKNOWN;
}

int sdp_origin_get_addrtype(const sdp_t* sdp)
{
    return sdp && sdp->hasOrigin ? addrtypeCode(sdp->origin[4]) : SDP_ADDRESS_UNKNOWN;
}

// Empty stands for a null description, a missing line and an empty value alike.
sv sdp_session_get_name(const sdp_t* sdp) { return sdp ? sdp->name : sv(); }
sv sdp_session_get_information(const sdp_t* sdp) { return sdp ? sdp->information : sv(); }
sv sdp_uri_get(const sdp_t* sdp) { return sdp ? sdp->uri : sv(); }
int sdp_email_count(const sdp_t* sdp) { return sdp ? static_cast<int>(sdp->emails.size()) : 0; }

sv sdp_email_get(const sdp_t* sdp, int idx)
{
    const sv* v = sdp ? at(sdp->emails, idx) : nullptr;
    return v ? *v : sv();
}

int sdp_phone_count(const sdp_t* sdp) { return sdp ? static_cast<int>(sdp->phones.size()) : 0; }

sv sdp_phone_get(const sdp_t* sdp, int idx)
{
    const sv* v = sdp ? at(sdp->phones, idx) : nullptr;
    return v ? *v : sv();
}

// Reads the session's own 'c' line only; the sdp_media_get_connection_* getters add the fallback
// from media to session.
int sdp_connection_get(const sdp_t* sdp, sv* network, sv* addrtype, sv* address)
{
    if (!sdp || !sdp->connection.present) return -1;
    if (network) *network = sdp->connection.network;
    if (addrtype) *addrtype = sdp->connection.addrtype;
    if (address) *address = sdp->connection.address;
    return 0;
}

sv sdp_connection_get_address(const sdp_t* sdp) { return sdp ? sdp->connection.address : sv(); }
int sdp_connection_get_network(const sdp_t* sdp) { return sdp ? networkCode(sdp->connection.network) : 0; }
int sdp_connection_get_addrtype(const sdp_t* sdp) { return sdp ? addrtypeCode(sdp->connection.addrtype) : 0; }
int sdp_bandwidth_count(const sdp_t* sdp) { return sdp ? static_cast<int>(sdp->bandwidths.size()) : 0; }

sv sdp_bandwidth_get_type(const sdp_t* sdp, int idx)
{
    const Bandwidth* b = sdp ? at(sdp->bandwidths, idx) : nullptr;
    return b ? b->type : sv();
}

int sdp_bandwidth_get_value(const sdp_t* sdp, int idx)
{
    return bandwidthValue(sdp ? at(sdp->bandwidths, idx) : nullptr);
}

int sdp_timing_count(const sdp_t* sdp) { return sdp ? static_cast<int>(sdp->timings.size()) : 0; }
int sdp_attribute_count(const sdp_t* sdp) { return sdp ? static_cast<int>(sdp->attributes.size()) : 0; }

int sdp_attribute_get(const sdp_t* sdp, int idx, sv* name, sv* value)
{
    const Attribute* a = sdp ? at(sdp->attributes, idx) : nullptr;
    if (!a) return -1;
    if (name) *name = a->name;
    if (value) *value = a->value;
    return 0;
}

std::optional<sv> sdp_attribute_find(const sdp_t* sdp, sv name)
{
    return sdp ? findAttr(sdp->attributes, name) : std::nullopt;
}

int sdp_attribute_list(const sdp_t* sdp, sv name, sdp_attr_fn onattr, void* param)
{
    return sdp ? listAttrs(sdp->attributes, name, onattr, param) : -1;
}

int sdp_media_count(const sdp_t* sdp) { return sdp ? static_cast<int>(sdp->media.size()) : 0; }

sv sdp_media_type(const sdp_t* sdp, int media)
{
    const Media* m = mediaAt(sdp, media);
    return m ? m->type : sv();
}

// Returns how many entries were written. For "49170/2" that is 2, with port[0] 49170 and port[1]
// the count 2, not a second port number. When 1 is returned, port[1] is left untouched.
int sdp_media_port(const sdp_t* sdp, int media, int port[2])
{
    const Media* m = mediaAt(sdp, media);
    if (!m || !port) return -1;
    port[0] = toInt(m->port);
    if (m->count.empty()) return 1;
    port[1] = toInt(m->count);
    return 2;
}

sv sdp_media_proto(const sdp_t* sdp, int media)
{
    const Media* m = mediaAt(sdp, media);
    return m ? m->proto : sv();
}

// Returns the number of formats in the media, which may exceed `count`, so a call with null
// `formats` asks for the size needed. A format that is not a number is stored as -1.
int sdp_media_formats(const sdp_t* sdp, int media, int* formats, int count)
{
    const Media* m = mediaAt(sdp, media);
    if (!m) return -1;
    for (int i = 0; formats && i < count && static_cast<size_t>(i) < m->formats.size(); i++)
        formats[i] = toInt(m->formats[static_cast<size_t>(i)]);
    return static_cast<int>(m->formats.size());
}

sv sdp_media_get_connection_address(const sdp_t* sdp, int media)
{
    const Connection* c = mediaConnection(sdp, media);
    return c ? c->address : sv();
}

int sdp_media_get_connection_network(const sdp_t* sdp, int media)
{
    const Connection* c = mediaConnection(sdp, media);
    return c ? networkCode(c->network) : SDP_NETWORK_UNKNOWN;
}

int sdp_media_get_connection_addrtype(const sdp_t* sdp, int media)
{
    const Connection* c = mediaConnection(sdp, media);
    return c ? addrtypeCode(c->addrtype) : SDP_ADDRESS_UNKNOWN;
}

int sdp_media_bandwidth_count(const sdp_t* sdp, int media)
{
    const Media* m = mediaAt(sdp, media);
    return m ? static_cast<int>(m->bandwidths.size()) : 0;
}

sv sdp_media_bandwidth_get_type(const sdp_t* sdp, int media, int idx)
{
    const Media* m = mediaAt(sdp, media);
    const Bandwidth* b = m ? at(m->bandwidths, idx) : nullptr;
    return b ? b->type : sv();
}

int sdp_media_bandwidth_get_value(const sdp_t* sdp, int media, int idx)
{
    const Media* m = mediaAt(sdp, media);
    return bandwidthValue(m ? at(m->bandwidths, idx) : nullptr);
}

// Looks at this media's attributes only. An attribute given at session level is not found here and
// needs sdp_attribute_find.
std::optional<sv> sdp_media_attribute_find(const sdp_t* sdp, int media, sv name)
{
    const Media* m = mediaAt(sdp, media);
    return m ? findAttr(m->attributes, name) : std::nullopt;
}

// Returns -1 for a bad media index and otherwise what listAttrs gives: 0 after a full walk, or the
// nonzero result that stopped it.
int sdp_media_attribute_list(const sdp_t* sdp, int media, sv name, sdp_attr_fn onattr, void* param)
{
    const Media* m = mediaAt(sdp, media);
    return m ? listAttrs(m->attributes, name, onattr, param) : -1;
}
