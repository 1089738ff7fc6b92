/* The core's records header of the stream client must stay C: this file
 * includes it in a C translation unit and fills a table the C way. Built
 * with the test helpers; no thread touches it. */
#include "rtsplib/src/rtsp/client/rtsp-client-app.h"

#include <stddef.h>

static int onState(const RTSP_CLIENT_STREAM_FUNC_S* pstFunc, uint32_t u32State, uint32_t u32Reserved)
{
    (void)pstFunc;
    (void)u32Reserved;
    return u32State == RTSP_CLIENT_STATE_NO_DATA ? 0 : -1;
}

/* The table's size as C lays it out, for the C++ side to compare. */
size_t rtsp_client_app_c_table_size(void)
{
    RTSP_CLIENT_STREAM_FUNC_S stFunc = {0};
    stFunc.onState = onState;
    return sizeof stFunc + (stFunc.onState(&stFunc, RTSP_CLIENT_STATE_NO_DATA, 0) == 0 ? 0 : 1);
}
