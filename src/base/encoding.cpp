#include "base/encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cstdint>

#include "corvana/text.h"

namespace kovix {
namespace {

/// The Unicode forms are converted by hand, so that file names do not depend on the system's conversion modules.
std::wstring iconv_to_wstring(std::string_view text, const char* code_set) {
    std::wstring result(text.size(), L'\0');
    const iconv_t converter = iconv_open("WCHAR_T", code_set);
    if (reinterpret_cast<intptr_t>(converter) == -1) return {};

    char* input = const_cast<char*>(text.data());
    size_t input_left = text.size();
    char* output = reinterpret_cast<char*>(result.data());
    size_t output_left = result.size() * sizeof(wchar_t);
    const bool converted = iconv(converter, &input, &input_left, &output, &output_left) != static_cast<size_t>(-1);
    iconv_close(converter);

    result.resize(converted ? std::wstring::traits_type::length(result.c_str()) : 0);
    return result;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char byte) { return byte < 0x80; });
}

}  // namespace

std::string wstring_to_utf8(std::wstring_view text) {
    return unicode::convert<char>(text);
}

std::u16string wstring_to_utf16(std::wstring_view text) {
    return unicode::convert<char16_t>(text);
}

std::string wstring_to_ascii(std::wstring_view text) {
    const std::string utf8 = wstring_to_utf8(text);
    return is_ascii(utf8) ? utf8 : std::string();
}

std::wstring utf16_to_wstring(std::u16string_view text) {
    return unicode::convert<wchar_t>(text);
}

std::string utf16_to_ascii(std::u16string_view text) {
    return wstring_to_ascii(utf16_to_wstring(text));
}

std::wstring locale_to_wstring(std::string_view text, TextEncodingMode mode) {
    if (mode == TextEncodingMode::Locale) return iconv_to_wstring(text, nl_langinfo(CODESET));
    if (mode == TextEncodingMode::Ascii && !is_ascii(text)) return {};
    return unicode::convert<wchar_t>(text);
}

std::string locale_to_ascii(std::string_view text, TextEncodingMode mode) {
    return mode == TextEncodingMode::Ascii ? std::string(text) : wstring_to_ascii(locale_to_wstring(text, mode));
}

std::string locale_to_utf8(std::string_view text, TextEncodingMode mode) {
    return mode == TextEncodingMode::Utf8 ? std::string(text) : wstring_to_utf8(locale_to_wstring(text, mode));
}

std::u16string locale_to_utf16(std::string_view text, TextEncodingMode mode) {
    return wstring_to_utf16(locale_to_wstring(text, mode));
}

}  // namespace kovix
