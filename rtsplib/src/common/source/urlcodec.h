// Percent coding of URL query names and values for the stream client.
// Pure functions; safe from any thread.
#pragma once
#include <cstddef>

// Encodes `length` bytes of `text` (-1: up to its NUL) into `out` (NUL-terminated):
// letters, digits and "-._~" stay, a space becomes '+', every other byte %XX.
// Returns 0, or -1 when the result and its NUL do not fit in `size` bytes.
int url_encode(const char* text, int length, char* out, size_t size);

// Decodes '+' to a space and %XX (either case) to its byte; the result is
// NUL-terminated. Returns 0, or -1 for a '%' without two hex digits or when
// the result and its NUL do not fit in `size` bytes.
int url_decode(const char* text, int length, char* out, size_t size);

// As url_decode, giving the decoded length (a %00 may stand inside), or -1.
int url_decode_n(const char* text, int length, char* out, size_t size);
