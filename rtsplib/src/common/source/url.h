// URL splitting for the RTSP connection and request routing: scheme, host,
// port, path and decoded query parameters. A URL object belongs to one thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct url_t;

enum {
    URL_PARAM_MAX = 128,      // query parameters kept
    URL_PARAM_TEXT_MAX = 2047, // decoded characters of a name or a value
    RTSP_URL_HOST_MAX = 45,   // host characters the RTSP layer takes
    RTSP_DEFAULT_PORT = 554,
};

// Splits `text`; none for a URL the client cannot use safely (a user part,
// a port that is not a number up to 65535), with a printed line.
url_t* url_parse(const char* text);
url_t* url_new();
void url_free(url_t* url);

const char* url_getscheme(const url_t* url);
const char* url_gethost(const url_t* url);
const char* url_getpath(const url_t* url);
int url_getport(const url_t* url); // 0 when the URL names none
int url_getparam_count(const url_t* url);
// Name and value of parameter `index`; they live as long as the URL. 0 or -1.
int url_getparam(const url_t* url, int index, const char** name, const char** value);

int url_setscheme(url_t* url, const char* scheme);
int url_sethost(url_t* url, const char* host);
int url_setpath(url_t* url, const char* path);
int url_setport(url_t* url, int port);
// Replaces the value of `name`, or adds the pair (at most URL_PARAM_MAX). 0 or -1.
int url_setparam(url_t* url, const char* name, const char* value);

// Write scheme "://" host [":" port] path ["?" query] (url_geturl) or path and
// query (url_geturlpath) into `buf`, NUL-terminated. Like snprintf they return
// the full length; a result >= `size` means it did not fit and nothing usable
// was written. -1 when a parameter cannot be encoded.
int url_geturl(const url_t* url, char* buf, size_t size);
int url_geturlpath(const url_t* url, char* buf, size_t size);

// The RTSP layer's view of a request URI: `transport` 1 for "rtspu" (UDP),
// else 2; a host of at most RTSP_URL_HOST_MAX characters; port 554 when the
// URL has none. 0, or -1 with a printed line.
int rtsp_url_parse(const char* uri, int* transport, char host[RTSP_URL_HOST_MAX + 1], uint16_t* port);
