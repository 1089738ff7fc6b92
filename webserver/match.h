// The web server's shell-style pattern match for URL patterns such as
// "cgi-bin/**": '|' separates alternatives, '?' is one character, '*' a run
// without '/', "**" any run. Any bytes; never reads past either string.
#pragma once

// 1 when one alternative of `pattern` matches the whole of `string`, else 0.
int match(const char* pattern, const char* string);
