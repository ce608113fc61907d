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

std::string wstring_to_utf8(std::wstring_view text) {
    return convert<char>(text, kWide, kUtf8, 6 * text.size());
}

std::u16string wstring_to_utf16(std::wstring_view text) {
    return convert<char16_t>(text, kWide, kUtf16, 4 * text.size());
}

std::string wstring_to_ascii(std::wstring_view text) {
    return convert<char>(text, kWide, kAscii, text.size());
}

std::wstring utf16_to_wstring(std::u16string_view text) {
    return convert<wchar_t>(text, kUtf16, kWide, 4 * text.size());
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
