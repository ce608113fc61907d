#include "base/encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstdint>
#include <vector>

namespace kovix {
namespace {

constexpr const char* kAscii = "ASCII";
constexpr const char* kUtf8 = "UTF8";
constexpr const char* kUtf16 = "UTF-16LE";
constexpr const char* kWide = "WCHAR_T";

constexpr char32_t kHighSurrogates = 0xD800, kLowSurrogates = 0xDC00, kSurrogatesEnd = 0xE000;

constexpr bool is_surrogate(char32_t code) {
    return code >= kHighSurrogates && code < kSurrogatesEnd;
}

const char* code_set_name(TextEncodingMode mode) {
    if (mode == TextEncodingMode::Ascii) return kAscii;
    if (mode == TextEncodingMode::Utf8) return kUtf8;
    return nl_langinfo(CODESET);
}

/// Converts the whole of `text` with one iconv call into at most `capacity` bytes. An unknown code set, a sequence
/// that is invalid or cut off, or a result that doesn't fit gives the empty text; a result ends at its first zero.
template <typename To, typename From>
std::basic_string<To> convert(std::basic_string_view<From> text, const char* from, const char* to, size_t capacity) {
    // Made before the converter, so that running out of memory leaves nothing open.
    std::vector<To> scratch(capacity / sizeof(To) + 1, To{});
    const iconv_t converter = iconv_open(to, from);
    if (reinterpret_cast<intptr_t>(converter) == -1) return {};
    char* input = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t input_left = text.size() * sizeof(From);
    char* output = reinterpret_cast<char*>(scratch.data());
    size_t output_left = capacity;
    const bool converted = iconv(converter, &input, &input_left, &output, &output_left) != static_cast<size_t>(-1);
    iconv_close(converter);
    return converted ? std::basic_string<To>(scratch.data()) : std::basic_string<To>();
}

}  // namespace

// The two conversions that every file name takes are made here, as iconv makes them: its first use in a process
// loads a table of code sets and a module, which cost a probe more than the rest of its start-up.
std::string wstring_to_utf8(std::wstring_view text) {
    // iconv writes a code beyond U+10FFFF as the first form of UTF-8 did (RFC 2279), in up to six bytes: a lead byte
    // with a one for each byte, then six bits a byte.
    constexpr uint32_t kLargest = 0x7FFFFFFF;
    constexpr int kMostBytes = 6;
    std::string utf8;
    utf8.reserve(text.size());
    for (const wchar_t character : text) {
        const auto code = static_cast<uint32_t>(character);
        if (code > kLargest || is_surrogate(code)) return {};
        if (code < 0x80) {
            utf8.push_back(static_cast<char>(code));
            continue;
        }
        int bytes = 2;  // Of n bytes, 5n + 1 bits are the code's
        while (bytes < kMostBytes && code >> (5 * bytes + 1)) ++bytes;
        utf8.push_back(static_cast<char>((0xFF00 >> bytes) | code >> (6 * (bytes - 1))));
        for (int rest = bytes - 2; rest >= 0; --rest)
            utf8.push_back(static_cast<char>(0x80 | (code >> (6 * rest) & 0x3F)));
    }
    return utf8.substr(0, utf8.find('\0'));
}

std::u16string wstring_to_utf16(std::wstring_view text) {
    return convert<char16_t>(text, kWide, kUtf16, 4 * text.size());
}

std::string wstring_to_ascii(std::wstring_view text) {
    return convert<char>(text, kWide, kAscii, text.size());
}

std::wstring utf16_to_wstring(std::u16string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (!is_surrogate(unit)) {
            wide.push_back(static_cast<wchar_t>(unit));
            continue;
        }
        // A surrogate stands only first in a pair, before one of the second half (RFC 2781 2.2).
        if (unit >= kLowSurrogates || i + 1 == text.size() || !is_surrogate(text[i + 1]) ||
            text[i + 1] < kLowSurrogates)
            return {};
        wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - kHighSurrogates) << 10) + (text[++i] - kLowSurrogates)));
    }
    return wide.substr(0, wide.find(L'\0'));
}

std::string utf16_to_ascii(std::u16string_view text) {
    return convert<char>(text, kUtf16, kAscii, text.size());
}

std::wstring locale_to_wstring(std::string_view text, TextEncodingMode mode) {
    return convert<wchar_t>(text, code_set_name(mode), kWide, 4 * text.size());
}

std::string locale_to_ascii(std::string_view text, TextEncodingMode mode) {
    return mode == TextEncodingMode::Ascii ? std::string(text)
                                           : convert<char>(text, code_set_name(mode), kAscii, text.size());
}

std::string locale_to_utf8(std::string_view text, TextEncodingMode mode) {
    return mode == TextEncodingMode::Utf8 ? std::string(text)
                                          : convert<char>(text, code_set_name(mode), kUtf8, 6 * text.size());
}

std::u16string locale_to_utf16(std::string_view text, TextEncodingMode mode) {
    return convert<char16_t>(text, code_set_name(mode), kUtf16, 4 * text.size());
}

}  // namespace kovix
