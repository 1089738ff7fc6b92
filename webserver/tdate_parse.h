// HTTP dates (If-Modified-Since and the like) to seconds since the epoch.
// Any bytes; never reads past the string. Pure; any thread.
#pragma once
#include <ctime>

// -1 for anything that is not fully one of the known forms, a field out of
// range, or a date that does not fit time_t (on the box: after 19 January 2038).
time_t tdate_parse(const char* str);
