/*
 * Checks conversion between UTF-8 bytes and wide characters, where bytes that are not valid UTF-8
 * are kept rather than replaced. Each such byte becomes the wide value 0xDC00 plus the byte, so
 * 0xFF turns into 0xDCFF and back again. The table checks its pairs both ways, and a last test
 * covers the variant that returns its result in task memory.
 */
#include "platform/com/TaskMemory.h"
#include "platform/com/WideText.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

struct TextCase {
    const char* name;
    std::string ansi;
    std::wstring wide;
};

class WideTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(WideTextTest, ConvertsBothWaysWithoutLoss)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
}

// Invalid sequences are carried over byte by byte, not as one unit: 0xE2 0x82 gives two values.
// The bytes 0xF4 0x90 0x80 0x80 would decode to 0x110000, one past the last code point 0x10FFFF,
// so they give four.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideTextTest,
    ::testing::Values(
        TextCase{"Empty", "", L""},
        TextCase{"Ascii", "mms://host:8080/live", L"mms://host:8080/live"},
        TextCase{"TwoByte", "caf\xC3\xA9", L"caf\u00E9"},
        TextCase{"ThreeByte", "\xE2\x82\xAC", L"\u20AC"},
        TextCase{"FourByte", "\xF0\x9F\x98\x80", L"\U0001F600"},
        TextCase{"LoneHighByte",
                 "a\xFF"
                 "b",
                 std::wstring{L'a', wchar_t(0xDCFF), L'b'}},
        TextCase{"StrayContinuation", "\x80", std::wstring{wchar_t(0xDC80)}},
        TextCase{"TruncatedSequence", "\xE2\x82", std::wstring{wchar_t(0xDCE2), wchar_t(0xDC82)}},
        TextCase{"Overlong", "\xC0\xAF", std::wstring{wchar_t(0xDCC0), wchar_t(0xDCAF)}},
        TextCase{"EncodedSurrogate", "\xED\xA0\x80",
                 std::wstring{wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)}},
        TextCase{"BeyondUnicode", "\xF4\x90\x80\x80",
                 std::wstring{wchar_t(0xDCF4), wchar_t(0xDC90), wchar_t(0xDC80), wchar_t(0xDC80)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideTextAlloc, CopiesIntoTaskMemoryAndChecksItsPointers)
{
    LPWSTR wide = nullptr;
    ASSERT_EQ(AnsiToWideAlloc("f\xC3\xBCr \xFF.asf", &wide), S_OK);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide),
              (std::wstring{L'f', L'\u00FC', L'r', L' ', wchar_t(0xDCFF), L'.', L'a', L's', L'f'}));
    CoTaskMemFree(wide);

    EXPECT_EQ(AnsiToWideAlloc("x", nullptr), E_POINTER);
    // Any non-null value will do: the failed call must reset it to null.
    wide = reinterpret_cast<LPWSTR>(&wide);
    EXPECT_EQ(AnsiToWideAlloc(nullptr, &wide), E_POINTER);
    EXPECT_EQ(wide, nullptr);
}

} // namespace
