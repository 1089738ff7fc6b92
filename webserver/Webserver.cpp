// The web server bridge: Webserver_Start/stop run in the caller's thread;
// WebServerICGICommandProc runs on "webdmain", one request at a time, and
// calls the application's data callback. A command's body is read by the
// loop (its own state) before the handler is called again.
#include "Webserver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/image.h"

// Turns web commands into calls of one registered data callback and starts and stops the server
// around them. A request enters at WebServerICGICommandProc, which picks a code from the last part
// of the path and hands over to a helper that parses the query, waits for the body if it needs
// one, calls the callback and fills in the result. A helper short of body bytes sets body_dst,
// body_have and body_need on the connection and returns kIcgiNeedBody; the handler is later
// entered again from the top. The callback pointer and the upload buffer are shared state without
// a lock, so they rely on one request being handled at a time.
std::atomic<int> g_bWebdWebOn{1};
std::atomic<int> g_bWebServerStart{0};

namespace {

// A plain pointer read by the server thread without a lock, so register the callback before
// starting the server.
WebServerDataProc g_fpnDataProc = nullptr;
// "update_soc" bodies: one at a time, allocated on first use and freed once
// the callback took one.
std::vector<uint8_t> s_upload;
// The connection whose body is being collected in s_upload; null when no upload is under way.
const httpd_conn* s_uploadOwner = nullptr;

constexpr size_t kIcgiOutSize = 2048;
constexpr size_t kPvtSize = 18;
// Larger than kPvtSize, so a zeroed buffer filled with 18 bytes still ends in zeros and can be
// searched as a string.
constexpr size_t kPvtBufSize = 31;
constexpr size_t kCmdMax = 63;
constexpr int kCodeIrData = 1, kCodeUpdateSoc = 2, kCodeSubmit = 3, kCodeQuery = 4, kCodeInstr = 6,
              kCodeGetinfo = 7, kCodeUploadJpg = 8;

// Searched in this order and the first word found anywhere in the command wins: "/query_getinfo"
// gives getinfo. Mind the order when adding a word that contains another or may appear beside it.
const struct {
    const char* word;
    int code;
} kCommands[] = {
    {"getinfo", kCodeGetinfo}, {"instr", kCodeInstr},          {"submit", kCodeSubmit}, {"query", kCodeQuery},
    {"update_soc", kCodeUpdateSoc}, {"upload_jpg", kCodeUploadJpg}, {"ir_data", kCodeIrData},
};

void setResult(IcgiResult* r, uint32_t status, const char* title, const char* extra, const char* type)
{
    r->sendHeader = 1;
    r->lengthMode = 0;
    r->status = status;
    snprintf(r->title, sizeof r->title, "%s", title);
    snprintf(r->extraHeaders, sizeof r->extraHeaders, "%s", extra);
    // Copied through "%s", so the "%s" inside the type text is kept as a literal placeholder in
    // the result.
    snprintf(r->contentType, sizeof r->contentType, "%s", type);
}

int fail(IcgiResult* r)
{
    // The null check matters: the command handler also comes here when it was given no result at
    // all.
    if (r) setResult(r, 400, "badrequest Error", "", "text/html; charset=%s");
    printf("ICGI [Error]the command is badrequest \n");
    return -1;
}

int succeed(IcgiResult* r)
{
    setResult(r, 200, "OK", "", "text/html; charset=%s");
    return 0;
}

int call(int code, void* data, int len, char* out)
{
    // With no callback registered a command counts as successful, and its reply buffer stays as
    // the caller preset it.
    if (!g_fpnDataProc) return 0;
    return g_fpnDataProc(code, data, len, out);
}

size_t bodyOffset(const httpd_conn* hc) { return hc->checked_idx; }
// A negative length, like a missing body, counts as 0 so the unsigned sums that follow cannot
// wrap.
size_t contentLength(const httpd_conn* hc) { return hc->contentlength > 0 ? static_cast<size_t>(hc->contentlength) : 0; }
size_t received(const httpd_conn* hc)
{
    const size_t got = hc->read_idx > bodyOffset(hc) ? hc->read_idx - bodyOffset(hc) : 0;
    // Bytes beyond the declared length don't belong to this body. With a length of 10 and 25 bytes
    // after the headers, the result is 10.
    return std::min(got, contentLength(hc));
}

// The body in the read buffer: true when whole; otherwise the loop is asked
// to read the rest there (false, *need set).
bool bodyInReadBuf(httpd_conn* hc, bool* need)
{
    *need = false;
    // True on the second entry, after the loop has read the rest. This is tested first because
    // progress is then kept in body_have, while received() looks only at read_idx.
    if (hc->body_dst && hc->body_have >= hc->body_need) return true;
    const size_t cl = contentLength(hc);
    if (received(hc) >= cl) return true;
    printf("s32ReadLen=%d\n", static_cast<int>(cl - received(hc)));
    // The rest goes right behind the headers, so callers must first check that offset plus length
    // fits the read buffer.
    hc->body_dst = &hc->read_buf[bodyOffset(hc)];
    hc->body_have = received(hc);
    hc->body_need = cl;
    *need = true;
    return false;
}

// The bytes of "cmd=hex(...)", up to `count`, over a preset buffer.
bool parseHex(const httpd_conn* hc, uint8_t* out, size_t count, bool required)
{
    const char* q = strstr(hc->query.c_str(), "cmd=hex");
    if (!q) {
        if (required) {
            printf("ICGI [Error]the cmd(%s) is invalide \n", hc->query.c_str());
            return false;
        }
        // When the command word is optional, any "(" in the query may open the list; without one
        // the preset bytes stand.
        q = hc->query.c_str();
    }
    q = strchr(q, '(');
    if (!q) return true;
    ++q;
    for (size_t i = 0; i < count; ++i) {
        unsigned v;
        int used = 0;
        // Reads hex numbers without a prefix: "cmd=hex(50,56,54)" yields 0x50, 0x56, 0x54, the
        // letters "PVT". Parsing ends quietly at the first thing that is not a number or at a
        // missing comma, and the remaining bytes keep their preset values.
        if (sscanf(q, "%x%n", &v, &used) != 1) break;
        out[i] = static_cast<uint8_t>(v);
        q += used;
        if (*q != ',') break;
        ++q;
    }
    return true;
}

int textReply(httpd_conn* hc, IcgiWriter writer, IcgiResult* r, int code, void* data, int len)
{
    char out[kIcgiOutSize] = {};
    if (call(code, data, len, out) != 0) return fail(r);
    // The callback may fill the whole buffer; the last byte is forced to zero before the text is
    // printed with "%s".
    out[sizeof out - 1] = '\0';
    writer(hc, "%s\n\r", out);
    // getinfo gets no result here because its caller sets one with an extra header.
    return code == kCodeGetinfo ? 0 : succeed(r);
}

int pvt(httpd_conn* hc, IcgiWriter writer, IcgiResult* r, int code)
{
    uint8_t in[kPvtBufSize] = {};
    if (!parseHex(hc, in, kPvtSize, code == kCodeSubmit)) return fail(r);
    // submit is accepted only when the parsed bytes contain "PVT"; query takes whatever was given,
    // even nothing.
    if (code == kCodeSubmit && !strstr(reinterpret_cast<const char*>(in), "PVT")) return fail(r);
    uint8_t out[kPvtBufSize] = {};
    if (call(code, in, static_cast<int>(kPvtSize), reinterpret_cast<char*>(out)) != 0) return fail(r);
    writer(hc,
           "hex(%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x)\n\r",
           out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9], out[10], out[11], out[12],
           out[13], out[14], out[15], out[16], out[17]);
    return succeed(r);
}

// The magic has its low byte first but the index its high byte first: hex(34,12,1,0,5) gives magic
// 0x1234, flag 1, index 5. Both upload commands preset the five bytes to 0xFF, so an omitted index
// reads as 0xFFFF. The data pointer is borrowed, not copied.
UpdatePacket_S packet(const uint8_t hex[5], size_t length, const uint8_t* data)
{
    UpdatePacket_S p{};
    p.u16Magic = static_cast<uint16_t>(hex[0] | (hex[1] << 8));
    p.u8Flag = hex[2];
    p.u16Index = static_cast<uint16_t>((hex[3] << 8) | hex[4]);
    p.u32Length = static_cast<uint32_t>(length);
    p.pu8Data = data;
    return p;
}

// Runs once if the body came with the headers, otherwise twice: the first pass claims the buffer
// and asks for the rest, the second finds its claim and delivers the packet.
int updateSoc(httpd_conn* hc, IcgiResult* r)
{
    uint8_t hex[5];
    memset(hex, 0xFF, sizeof hex);
    if (!parseHex(hc, hex, sizeof hex, true)) return fail(r);
    const size_t cl = contentLength(hc);
    // Checked before anything is copied, since the loop later writes up to this many bytes into
    // the buffer.
    if (cl > kWebUploadBufSize) return fail(r);
    // Both owner and destination must match. A new request on the same connection whose body_dst
    // was reset therefore starts over and is not taken for a finished one.
    const bool mine = s_uploadOwner == hc && hc->body_dst == reinterpret_cast<char*>(s_upload.data());
    if (!mine) {
        // Another connection blocks this one only while its body_dst still points into the buffer;
        // otherwise its claim is stale and is taken over.
        if (s_uploadOwner && s_uploadOwner->body_dst && !s_upload.empty() &&
            s_uploadOwner->body_dst == reinterpret_cast<const char*>(s_upload.data())) {
            printf("update_soc: another upload is in progress\n");
            return fail(r);
        }
        try {
            // An upload that the callback refused leaves the buffer allocated, and the next one
            // reuses it here.
            if (s_upload.empty()) s_upload.assign(kWebUploadBufSize, 0);
        } catch (const std::bad_alloc&) {
            printf("update_soc malloc err\n");
            return fail(r);
        }
        memset(s_upload.data(), 0, 4);
        const size_t got = received(hc);
        memcpy(s_upload.data(), &hc->read_buf[bodyOffset(hc)], got);
        s_uploadOwner = hc;
        hc->body_dst = reinterpret_cast<char*>(s_upload.data());
        hc->body_have = got;
        hc->body_need = cl;
        if (got < cl) {
            printf("s32ReadLen=%d\n", static_cast<int>(cl - got));
            return kIcgiNeedBody;
        }
    }
    UpdatePacket_S p = packet(hex, cl, s_upload.data());
    // The claim is dropped before the callback runs, so a refusal cannot leave the buffer marked
    // as busy. The packet still points into s_upload, which is why the memory goes only after the
    // call; the callback must be finished with the data when it returns.
    hc->body_dst = nullptr;
    s_uploadOwner = nullptr;
    if (call(kCodeUpdateSoc, &p, static_cast<int>(sizeof p), nullptr) != 0) return fail(r);
    s_upload.clear();
    s_upload.shrink_to_fit();
    return succeed(r);
}

int uploadJpg(httpd_conn* hc, IcgiResult* r)
{
    uint8_t hex[5];
    memset(hex, 0xFF, sizeof hex);
    if (!parseHex(hc, hex, sizeof hex, true)) return fail(r);
    bool need;
    // The packet is built only once the body is whole, because its length field states the full
    // content length.
    if (!bodyInReadBuf(hc, &need)) return need ? kIcgiNeedBody : fail(r);
    UpdatePacket_S p = packet(hex, contentLength(hc), reinterpret_cast<const uint8_t*>(&hc->read_buf[bodyOffset(hc)]));
    if (call(kCodeUploadJpg, &p, static_cast<int>(sizeof p), nullptr) != 0) return fail(r);
    return succeed(r);
}

}  // namespace

int Webserver_Init()
{
    g_bWebServerStart = 0;
    return 0;
}

int Webserver_DeInit() { return 0; }

int Webserver_RegisterProc(WebServerDataProc proc)
{
    g_fpnDataProc = proc;
    return 0;
}

int Webserver_StartWith(const char* configPath, int port, const WebdOptions& options)
{
    // A second start reports success but ignores the new port and options; stop the server first
    // to change them.
    if (g_bWebServerStart) {
        printf("Webserver is running!\n");
        return 0;
    }
    if (HI_WEBD_RegisterInternalCgiProc(WebServerICGICommandProc) != 0) {
        printf("HI_WEBD_RegisterInternalCgiProc failed!\n");
        return -1;
    }
    char conf[128], portText[16];
    snprintf(conf, sizeof conf, "%s", configPath ? configPath : "");
    snprintf(portText, sizeof portText, "%d", port);
    // Set before the thread runs, so a fast set-up never meets a cleared flag.
    g_bWebServerStart = 1;
    s_uploadOwner = nullptr;
    if (webd_server_start({"webd", "-C", conf, "-p", portText}, options) != 0) {
        // Takes back the early flag, so that a failed start can be tried again.
        g_bWebServerStart = 0;
        return -1;
    }
    printf("INIT WEB SERVER[OK]\n");
    return 0;
}

int Webserver_Start(const char* configPath, int port, const uint32_t* pHttpsOn)
{
    WebdOptions o;
    o.https_on = pHttpsOn;
    return Webserver_StartWith(configPath, port, o);
}

int Webserver_stop()
{
    if (!g_bWebServerStart) {
        printf("WebServer is not running!\n");
        return 0;
    }
    g_bWebServerStart = 0;
    webd_server_stop();
    s_uploadOwner = nullptr;
    printf("WebServer is stopped !\n");
    return 0;
}

// Returns 0 when handled, -1 with a 400 result when refused, or kIcgiNeedBody to be called again
// with more body. The path and query are parsed anew on each entry, so nothing before that return
// may have an effect that must not happen twice; the callback is called only after it.
int WebServerICGICommandProc(httpd_conn* hc, IcgiWriter writer, IcgiResult* r, int httpsOn)
{
    (void)httpsOn;  // the connection's own TLS flag decides how its body is read
    if (!hc || !r) {
        printf("pstRequest & pstReponse can not be null\n\n");
        return fail(r);
    }
    if (hc->origfilename.empty()) {
        printf("origfilename can not be null\n\n");
        return fail(r);
    }
    const size_t slash = hc->origfilename.rfind('/');
    // The count includes the slash, so at most 62 characters may follow it.
    if (slash == std::string::npos || hc->origfilename.size() - slash > kCmdMax) {
        printf("ICGI [Error]the command is invalide \n");
        return fail(r);
    }
    const std::string cmd = hc->origfilename.substr(slash);
    int code = 0;
    for (const auto& c : kCommands) {
        if (cmd.find(c.word) != std::string::npos) {
            code = c.code;
            break;
        }
    }
    const size_t off = bodyOffset(hc), cl = contentLength(hc);
    bool need = false;
    switch (code) {
    case kCodeGetinfo: {
        // Does not wait for a body: the callback gets whatever part of it came with the headers.
        const int rc = textReply(hc, writer, r, kCodeGetinfo, &hc->read_buf[off], static_cast<int>(received(hc)));
        if (rc == 0) setResult(r, 200, "OK", "Access-Control-Allow-Origin: *\r\n", "text/plain; charset=%s");
        return rc;
    }
    case kCodeInstr:
        // The whole request must fit the read buffer.
        if (off + cl > kHttpdReadBufSize) return fail(r);
        if (!bodyInReadBuf(hc, &need)) return need ? kIcgiNeedBody : fail(r);
        return textReply(hc, writer, r, kCodeInstr, &hc->read_buf[off], static_cast<int>(cl));
    case kCodeSubmit:
    case kCodeQuery: return pvt(hc, writer, r, code);
    case kCodeUpdateSoc: return updateSoc(hc, r);
    case kCodeUploadJpg:
        if (off + cl > kHttpdReadBufSize) return fail(r);
        return uploadJpg(hc, r);
    case kCodeIrData:
        // The body is completed inside the read buffer, so one that cannot fit is refused before
        // the loop is asked to read it.
        if (off + cl > kHttpdReadBufSize) return fail(r);
        if (!bodyInReadBuf(hc, &need)) return need ? kIcgiNeedBody : fail(r);
        if (call(kCodeIrData, &hc->read_buf[off], static_cast<int>(cl), nullptr) != 0) return fail(r);
        // Succeeds without touching the result, unlike the other commands.
        return 0;
    default: return fail(r);
    }
}
