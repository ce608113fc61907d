// File names, error texts and tag values cross the interface as zero-terminated UTF-16. These functions convert
// between that and UTF-8. Malformed input gives an empty text, never a part of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovix {
namespace unicode {

inline constexpr char32_t kMalformed = 0xFFFFFFFF;
inline constexpr char32_t kHighSurrogates = 0xD800;
inline constexpr char32_t kLowSurrogates = 0xDC00;
inline constexpr char32_t kSurrogatesEnd = 0xE000;
inline constexpr char32_t kSupplementary = 0x10000;

constexpr bool isScalarValue(char32_t code) {
    return code < kHighSurrogates || (code >= kSurrogatesEnd && code <= 0x10FFFF);
}

/// Removes one unit from the front of a text that is not empty.
template <typename Unit>
char32_t takeUnit(std::basic_string_view<Unit>& text) {
    const auto unit = std::char_traits<Unit>::to_int_type(text.front());
    text.remove_prefix(1);
    return static_cast<char32_t>(unit);
}

/// Removes one character from the front of a text that is not empty and returns its code point.
inline char32_t take(std::string_view& text) {
    const char32_t lead = takeUnit(text);
    if (lead < 0x80) return lead;
    if (lead < 0xC0 || lead >= 0xF8) return kMalformed;

    const std::size_t trailing = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    if (text.size() < trailing) return kMalformed;
    char32_t code = lead & (0x3Fu >> trailing);
    for (std::size_t i = 0; i < trailing; ++i) {
        const char32_t unit = takeUnit(text);
        if ((unit & 0xC0) != 0x80) return kMalformed;
        code = code << 6 | (unit & 0x3F);
    }
    constexpr char32_t kShortestForm[] = {0, 0x80, 0x800, kSupplementary};
    return code >= kShortestForm[trailing] ? code : kMalformed;
}

inline char32_t take(std::u16string_view& text) {
    const char32_t high = text.front();
    text.remove_prefix(1);
    if (high < kHighSurrogates || high >= kLowSurrogates) return high;
    if (text.empty()) return kMalformed;
    const char32_t low = takeUnit(text);
    if (low < kLowSurrogates || low >= kSurrogatesEnd) return kMalformed;
    return kSupplementary + ((high - kHighSurrogates) << 10) + (low - kLowSurrogates);
}

inline char32_t take(std::wstring_view& text) {
    return takeUnit(text);
}

/// Appends one scalar value in the text's encoding.
inline void put(std::string& text, char32_t code) {
    const int trailing = code < 0x80 ? 0 : code < 0x800 ? 1 : code < kSupplementary ? 2 : 3;
    constexpr char32_t kLeadBits[] = {0, 0xC0, 0xE0, 0xF0};
    text += static_cast<char>(kLeadBits[trailing] | code >> (6 * trailing));
    for (int i = trailing - 1; i >= 0; --i) text += static_cast<char>(0x80 | (code >> (6 * i) & 0x3F));
}

inline void put(std::u16string& text, char32_t code) {
    if (code < kSupplementary) {
        text += static_cast<char16_t>(code);
    } else {
        text += static_cast<char16_t>(kHighSurrogates + ((code - kSupplementary) >> 10));
        text += static_cast<char16_t>(kLowSurrogates + (code & 0x3FF));
    }
}

inline void put(std::wstring& text, char32_t code) {
    text += static_cast<wchar_t>(code);
}

/// Converts between UTF-8 (`char`), UTF-16 (`char16_t`) and UTF-32 (`wchar_t`). The result ends at the first zero.
template <typename To, typename From>
std::basic_string<To> convert(std::basic_string_view<From> text) {
    std::basic_string<To> result;
    while (!text.empty()) {
        const char32_t code = take(text);
        if (!isScalarValue(code)) return {};
        put(result, code);
    }
    result.resize(std::char_traits<To>::length(result.c_str()));
    return result;
}

}  // namespace unicode

inline std::u16string toUtf16(std::string_view utf8) {
    return unicode::convert<char16_t>(utf8);
}

inline std::string toUtf8(std::u16string_view utf16) {
    return unicode::convert<char>(utf16);
}

/// For texts as the library returns them: null gives an empty text.
inline std::string toUtf8(const char16_t* utf16) {
    return utf16 ? toUtf8(std::u16string_view(utf16)) : std::string();
}

}  // namespace kovix
