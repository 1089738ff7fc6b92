// Typed getters and file helpers on top of cJSON, used by the control
// protocol and the web command handler. Each call works on the caller's own
// tree; any thread.
#include "app/app_up.h"

#include "platform/box_path.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Callers hand the result straight to the cJSON_Is... tests, which answer false for null, so a
// missing member and a null argument end the same way. The lookup ignores the case of the key.
const cJSON* member(const cJSON* pObj, const char* pKey)
{
    if (pObj == nullptr || pKey == nullptr) return nullptr;
    return cJSON_GetObjectItem(pObj, pKey);
}

// The integer value of a number, cut to 32 bits as a C conversion through a
// 64-bit integer would; out-of-range values saturate first, so no
// conversion is undefined.
uint32_t number_bits32(const cJSON* p)
{
    // valueint stops at the int limits, so the double is the source here: 4294967295 comes out as
    // 0xFFFFFFFF, and -1 gives the same bits.
    double d = p->valuedouble;
    int64_t v;
    // NaN fails both range comparisons below and would reach the cast, so it is sorted out first.
    if (std::isnan(d)) v = 0;
    else if (d >= 9.2e18) v = INT64_MAX;
    else if (d <= -9.2e18) v = INT64_MIN;
    else v = static_cast<int64_t>(d);
    // Only the low 32 bits survive: 4294967297 gives 1.
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

}  // namespace

int cJSON_GetIntVal(const cJSON* pObj, const char* pKey, int32_t* ps32Val)
{
    if (ps32Val == nullptr) return 0;
    *ps32Val = 0;
    const cJSON* p = member(pObj, pKey);
    if (cJSON_IsNumber(p)) {
        *ps32Val = p->valueint;  // cJSON saturates it to the int range
        return 1;
    }
    // cJSON gives true and false item types of their own, so they fail the number test above.
    if (cJSON_IsBool(p)) {
        *ps32Val = cJSON_IsTrue(p) ? 1 : 0;
        return 1;
    }
    return 0;
}

int cJSON_GetString(const cJSON* pObj, const char* pKey, char* pOut, size_t size)
{
    if (pOut == nullptr || size == 0) return 0;
    pOut[0] = '\0';
    const cJSON* p = member(pObj, pKey);
    if (!cJSON_IsString(p) || p->valuestring == nullptr) return 0;
    // The "%s" format keeps percent signs in the text from being read as conversions. A text that
    // had to be cut still counts as success.
    snprintf(pOut, size, "%s", p->valuestring);
    return 1;
}

int cJSON_GetDecimalVal(const cJSON* pObj, const char* pKey, int32_t* ps32Val)
{
    if (ps32Val == nullptr) return 0;
    *ps32Val = 0;
    const cJSON* p = member(pObj, pKey);
    // A JSON number is refused here: "12" is accepted, 12 is not.
    if (!cJSON_IsString(p) || p->valuestring == nullptr) return 0;
    const char* c = p->valuestring;
    while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
    bool neg = false;
    // At most one sign is taken. "--5" therefore stops at the second minus and gives 0, still with
    // result 1.
    if (*c == '+' || *c == '-') neg = *c++ == '-';
    // Accumulated as a negative number, whose range holds INT32_MIN.
    int64_t v = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        v = v * 10 - (*c - '0');
        // Leaving at the first value below INT32_MIN keeps a long run of digits from overflowing
        // the 64-bit sum. The marker -2147483649 lies beyond both int limits, so either sign
        // saturates below.
        if (v < INT32_MIN) {
            v = INT32_MIN - int64_t{1};
            break;
        }
    }
    // "2147483648" arrives as -2147483648 without the marker: with a minus sign it is exact,
    // without one it becomes 2147483647.
    if (neg)
        *ps32Val = v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    else
        *ps32Val = v < -int64_t{INT32_MAX} ? INT32_MAX : static_cast<int32_t>(-v);
    return 1;
}

int cJSON_GetByteVal(const cJSON* pObj, const char* pKey, uint8_t* pu8Val)
{
    if (pu8Val == nullptr) return 0;
    *pu8Val = 0;
    const cJSON* p = member(pObj, pKey);
    // Unlike cJSON_GetIntVal, true and false are refused. A number outside the width is no error:
    // 300 is stored as 44.
    if (!cJSON_IsNumber(p)) return 0;
    *pu8Val = static_cast<uint8_t>(p->valueint);
    return 1;
}

int cJSON_GetWordVal(const cJSON* pObj, const char* pKey, uint16_t* pu16Val)
{
    if (pu16Val == nullptr) return 0;
    *pu16Val = 0;
    const cJSON* p = member(pObj, pKey);
    // The low 16 bits are kept, so 70000 is stored as 4464.
    if (!cJSON_IsNumber(p)) return 0;
    *pu16Val = static_cast<uint16_t>(p->valueint);
    return 1;
}

int cJSON_GetUintVal(const cJSON* pObj, const char* pKey, uint32_t* pu32Val)
{
    if (pu32Val == nullptr) return 0;
    *pu32Val = 0;
    const cJSON* p = member(pObj, pKey);
    if (!cJSON_IsNumber(p)) return 0;
    // valueint stops at INT_MAX; the full unsigned range needs the double.
    *pu32Val = number_bits32(p);
    return 1;
}

int cJSON_GetByteArray(const cJSON* pObj, const char* pKey, uint8_t* pu8Out, uint32_t u32Max)
{
    if (pu8Out == nullptr) return 0;
    memset(pu8Out, 0, u32Max);
    const cJSON* p = member(pObj, pKey);
    if (!cJSON_IsArray(p)) return 0;
    uint32_t i = 0;
    // A cJSON array is a linked list, so following next avoids searching from the head for each
    // index. Elements beyond u32Max are neither stored nor checked, and the result is still 1.
    for (const cJSON* e = p->child; e != nullptr && i < u32Max; e = e->next, ++i) {
        if (!cJSON_IsNumber(e)) return 0;
        pu8Out[i] = static_cast<uint8_t>(e->valueint);
    }
    return 1;
}

int cJSON_GetUintArray(const cJSON* pObj, const char* pKey, uint32_t* pu32Out, uint32_t u32Max)
{
    if (pu32Out == nullptr) return 0;
    // u32Max counts elements, not bytes. A short array leaves zeros behind it, which the caller
    // cannot tell from zeros that were sent.
    memset(pu32Out, 0, sizeof(uint32_t) * u32Max);
    const cJSON* p = member(pObj, pKey);
    if (!cJSON_IsArray(p)) return 0;
    uint32_t i = 0;
    for (const cJSON* e = p->child; e != nullptr && i < u32Max; e = e->next, ++i) {
        if (!cJSON_IsNumber(e)) return 0;
        pu32Out[i] = number_bits32(e);
    }
    return 1;
}

int cJSON_SetString(cJSON* pItem, const char* pText)
{
    if (pItem == nullptr || pText == nullptr || !cJSON_IsString(pItem)) return 0;
    // cJSON copies the text, so the caller keeps ownership of pText.
    return cJSON_SetValuestring(pItem, pText) != nullptr ? 1 : 0;
}

cJSON* cJSON_ParseFile(const char* pPath)
{
    if (pPath == nullptr) return nullptr;
    std::string real = box_path(pPath);
    FILE* fp = real.empty() ? nullptr : fopen(real.c_str(), "rb");
    if (fp == nullptr) {
        printf("file %s not exits\n", pPath);
        return nullptr;
    }
    std::vector<char> text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.insert(text.end(), buf, buf + n);
    fclose(fp);
    if (text.empty()) {
        printf("file len error\n");
        return nullptr;
    }
    // The buffer has no terminating zero, so the length must be passed. The caller owns the
    // returned tree and frees it with cJSON_Delete; text that is not valid JSON gives null.
    return cJSON_ParseWithLength(text.data(), text.size());
}

int cJSON_PrintToFile(const cJSON* pItem, const char* pPath, int bFormatted)
{
    if (pItem == nullptr || pPath == nullptr) return 1;
    std::string real = box_path(pPath);
    FILE* fp = real.empty() ? nullptr : fopen(real.c_str(), "w");
    if (fp == nullptr) {
        printf("open file error\n");
        return 2;
    }
    char* text = bFormatted ? cJSON_Print(pItem) : cJSON_PrintUnformatted(pItem);
    int s32Ret = 0;
    if (text == nullptr || fputs(text, fp) < 0) s32Ret = 2;
    cJSON_free(text);
    // Buffered text may reach the disk only at the close, so a write error can first show here.
    if (fclose(fp) != 0) s32Ret = 2;
    return s32Ret;
}
