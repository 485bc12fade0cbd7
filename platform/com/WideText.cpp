/*
 * Converts between UTF-8 and wide text, one code point to a wide character, without losing bytes
 * that are not valid UTF-8. AnsiToWide decodes through DecodeUtf8 and turns each undecodable byte
 * into an escape character; WideToAnsi turns escapes back into bytes and encodes the rest through
 * AppendUtf8. AnsiToWideAlloc puts the same result in a task-allocator block. This relies on a
 * 32-bit wchar_t, since one character must hold values up to 0x10FFFF.
 */
#include "platform/com/WideText.h"

#include "platform/com/TaskMemory.h"

#include <cstring>

namespace {

// The escapes are low surrogates, which DecodeUtf8 refuses, so decoded text cannot be mistaken for
// one. Byte 0xFF becomes 0xDCFF.
constexpr wchar_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at s (at most n bytes), or 0 when it is not valid.
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* out)
{
    unsigned char c = s[0];
    size_t len;
    char32_t cp;
    // The first byte's high bits give the length and its low bits start the value. For E2 82 AC,
    // len is 3 and cp goes from 0x02 to 0x82 to 0x20AC.
    if (c < 0x80) {
        *out = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Keeps the loop from reading past the end when the text stops in mid-sequence.
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The smallest value that needs each length, indexed by len. C0 80 decodes to 0, below 0x80,
    // and is refused; accepted, it would come back as one byte and break the round trip.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *out = cp;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::wstring AnsiToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t len = DecodeUtf8(s + i, text.size() - i, &cp);
        if (len == 0) {
            out += static_cast<wchar_t>(kEscapeBase + s[i]);
            // Gives up one byte only, so decoding resumes at the next: E2 41 becomes 0xDCE2 and
            // then "A".
            ++i;
        } else {
            out += static_cast<wchar_t>(cp);
            i += len;
        }
    }
    return out;
}

std::string WideToAnsi(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<char32_t>(wc);
        // Escapes start at 0x80 because lower bytes always decode. This test must precede the
        // surrogate test, whose range includes the escapes and would replace them with 0xFFFD.
        if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF)
            out += static_cast<char>(cp - kEscapeBase);
        else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            AppendUtf8(out, 0xFFFD);
        else
            AppendUtf8(out, cp);
    }
    return out;
}

HRESULT AnsiToWideAlloc(LPCSTR source, LPWSTR* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (source == nullptr)
        return E_POINTER;
    std::wstring wide = AnsiToWide(source);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    // The extra character is the terminator that c_str supplies.
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    *result = copy;
    return S_OK;
}
