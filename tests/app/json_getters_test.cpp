// The JSON getter additions: one table per getter over every JSON kind.
#include "app/app_up.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// Builds one object with a member for each kind the getters must tell apart. The returned pointer
// owns the whole tree and frees it through cJSON_Delete, so it must outlive every raw pointer
// taken from it.
JsonPtr kinds()
{
    return JsonPtr(cJSON_Parse(R"({"t": true, "f": false, "n": null, "num": 7, "big": 4e9, "neg": -1,
                                   "s": "text", "a": [1, 2, 300]})"),
                   cJSON_Delete);
}

struct Row {
    const char* key;
    int found;
    int64_t value;
};

}  // namespace

TEST(JsonGetters, IntVal)
{
    JsonPtr j = kinds();
    // Booleans count as numbers here, 1 and 0, and 4e9 saturates at INT_MAX. The other kinds and a
    // missing key report 0 and store 0.
    const Row rows[] = {{"t", 1, 1},   {"f", 1, 0},         {"n", 0, 0}, {"num", 1, 7},
                        {"big", 1, INT_MAX}, {"s", 0, 0}, {"a", 0, 0}, {"missing", 0, 0}};
    for (const Row& r : rows) {
        // Starts at 99 so that an expected 0 proves the getter wrote the output even when it found
        // nothing.
        int32_t v = 99;
        EXPECT_EQ(cJSON_GetIntVal(j.get(), r.key, &v), r.found) << r.key;
        EXPECT_EQ(v, r.value) << r.key;
    }
}

TEST(JsonGetters, NumberOnlyGettersCutToTheirWidth)
{
    JsonPtr j = kinds();
    struct W {
        const char* key;
        int found;
        uint32_t u8, u16, u32;
    };
    // Booleans are refused here, unlike in the int getter. The narrow results for 4e9 match the
    // low bits of the saturated 0x7FFFFFFF, giving 0xFF and 0xFFFF; the low bits of 4e9 itself,
    // 0xEE6B2800, would give 0 and 0x2800.
    const W rows[] = {
        {"t", 0, 0, 0, 0},   {"f", 0, 0, 0, 0},
        {"n", 0, 0, 0, 0},   {"num", 1, 7, 7, 7},
        {"big", 1, 0xFF, 0xFFFF, 4000000000u},  // the u32 getter keeps the full value
        {"neg", 1, 0xFF, 0xFFFF, 0xFFFFFFFFu},  {"s", 0, 0, 0, 0},
        {"a", 0, 0, 0, 0},
    };
    for (const W& r : rows) {
        uint8_t b = 9;
        uint16_t w = 9;
        uint32_t u = 9;
        EXPECT_EQ(cJSON_GetByteVal(j.get(), r.key, &b), r.found) << r.key;
        EXPECT_EQ(cJSON_GetWordVal(j.get(), r.key, &w), r.found) << r.key;
        EXPECT_EQ(cJSON_GetUintVal(j.get(), r.key, &u), r.found) << r.key;
        EXPECT_EQ(b, r.u8) << r.key;
        EXPECT_EQ(w, r.u16) << r.key;
        EXPECT_EQ(u, r.u32) << r.key;
    }
}

TEST(JsonGetters, StringAndArrays)
{
    JsonPtr j = kinds();
    for (const char* key : {"t", "f", "n", "num", "big", "s", "a"}) {
        // Prefilled without an early terminator, so the empty string expected for other kinds
        // shows that the getter clears the buffer.
        char s[8] = "xxxxxxx";
        EXPECT_EQ(cJSON_GetString(j.get(), key, s), std::string(key) == "s" ? 1 : 0) << key;
        EXPECT_STREQ(s, std::string(key) == "s" ? "text" : "") << key;
        uint8_t b[4] = {9, 9, 9, 9};
        uint32_t u[4] = {9, 9, 9, 9};
        int isArray = std::string(key) == "a" ? 1 : 0;
        EXPECT_EQ(cJSON_GetByteArray(j.get(), key, b, 4), isArray) << key;
        EXPECT_EQ(cJSON_GetUintArray(j.get(), key, u, 4), isArray) << key;
        if (isArray) {
            EXPECT_EQ(b[0], 1);
            EXPECT_EQ(b[2], 300 & 0xFF);
            EXPECT_EQ(b[3], 0);  // cleared beyond the array
            EXPECT_EQ(u[2], 300u);
        } else {
            EXPECT_EQ(b[0], 0);
            EXPECT_EQ(u[3], 0u);
        }
    }
    // Elements up to the first non-number stay stored; at most the maximum.
    JsonPtr m(cJSON_Parse(R"({"a": [5, "x", 6], "long": [1, 2, 3, 4, 5]})"), cJSON_Delete);
    uint32_t u[3] = {9, 9, 9};
    // The array [5, "x", 6] stops at the string, so 5 is stored, 6 is not, and the result is 0
    // although part of the output is filled.
    EXPECT_EQ(cJSON_GetUintArray(m.get(), "a", u, 3), 0);
    EXPECT_EQ(u[0], 5u);
    EXPECT_EQ(u[2], 0u);
    uint8_t b[2];
    EXPECT_EQ(cJSON_GetByteArray(m.get(), "long", b, 2), 1);
    EXPECT_EQ(b[1], 2);
}

TEST(JsonGetters, LongStringIsCutToItsBuffer)
{
    std::string longText(100, 'q');
    JsonPtr j(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(j.get(), "id", longText.c_str());
    char id[32];
    // Leaves no zero byte in the buffer, so the comparison below holds only if the getter writes
    // the terminator itself, at index 31.
    memset(id, 'z', sizeof id);
    EXPECT_EQ(cJSON_GetString(j.get(), "id", id), 1);
    EXPECT_EQ(std::string(id), longText.substr(0, 31));
}

TEST(JsonGetters, SetString)
{
    JsonPtr j(cJSON_Parse(R"({"s": "ab", "n": 1})"), cJSON_Delete);
    cJSON* s = cJSON_GetObjectItem(j.get(), "s");
    EXPECT_EQ(cJSON_SetString(s, "a much longer text than before"), 1);
    EXPECT_STREQ(s->valuestring, "a much longer text than before");
    EXPECT_EQ(cJSON_SetString(cJSON_GetObjectItem(j.get(), "n"), "x"), 0);
    EXPECT_EQ(cJSON_SetString(nullptr, "x"), 0);
    EXPECT_EQ(cJSON_SetString(s, nullptr), 0);
}

#include "support/box_fixture.h"

class JsonFiles : public BoxRootTest {};

TEST_F(JsonFiles, PrintAndParseThroughTheBoxRoot)
{
    JsonPtr j(cJSON_Parse(R"({"k": [1, "two"]})"), cJSON_Delete);
    // Format 0 prints without whitespace, which the exact text comparison relies on.
    EXPECT_EQ(cJSON_PrintToFile(j.get(), "/tmp/j.json", 0), 0);
    EXPECT_EQ(readFile("/tmp/j.json"), R"({"k":[1,"two"]})");
    JsonPtr back(cJSON_ParseFile("/tmp/j.json"), cJSON_Delete);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(cJSON_Compare(j.get(), back.get(), 1));
    // The result tells the failures apart: 1 for a null item, 2 for a path that cannot be opened.
    EXPECT_EQ(cJSON_PrintToFile(nullptr, "/tmp/j.json", 1), 1);
    EXPECT_EQ(cJSON_PrintToFile(j.get(), "/nodir/j.json", 1), 2);

    StdoutCapture out;
    writeFile("/tmp/empty.json", "");
    EXPECT_EQ(cJSON_ParseFile("/tmp/empty.json"), nullptr);
    EXPECT_EQ(cJSON_ParseFile("/tmp/none.json"), nullptr);
    std::string text = out.text();
    EXPECT_NE(text.find("file len error"), std::string::npos);
    EXPECT_NE(text.find("file /tmp/none.json not exits"), std::string::npos);
}

TEST(JsonDecimal, ReadAsAtoiSaturated)
{
    // Leading blanks and a sign are accepted and reading ends at the first non-digit, so " \t-7x"
    // gives -7 and no digits give 0. Out of range stops at the nearest limit: 2147483648 becomes
    // 2147483647.
    const std::pair<const char*, int32_t> texts[] = {
        {"42", 42},         {" \t-7x", -7},           {"+3", 3},        {"abc", 0},       {"", 0},
        {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN}, {"0012", 12},
    };
    for (const auto& t : texts) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "Count", t.first);
        int32_t v = -1;
        // The member is stored as "Count" and asked for as "count", so the lookup must ignore
        // case. Even "abc" counts as found.
        EXPECT_EQ(cJSON_GetDecimalVal(o, "count", &v), 1) << t.first;
        EXPECT_EQ(v, t.second) << t.first;
        cJSON_Delete(o);
    }
    cJSON* o = cJSON_Parse(R"({"n": 5, "b": true})");
    int32_t v = -1;
    // Only a string is read as a decimal; a real number, a boolean and a missing key give 0 and
    // store 0.
    for (const char* k : {"n", "b", "missing"}) {
        EXPECT_EQ(cJSON_GetDecimalVal(o, k, &v), 0) << k;
        EXPECT_EQ(v, 0) << k;
    }
    cJSON_Delete(o);
}
