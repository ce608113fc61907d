// Conversions between wide text, UTF-8, UTF-16, ASCII and the locale's code set. A text that can't be converted as a
// whole gives an empty text, and a result ends at its first zero.
#pragma once

#include <string>
#include <string_view>

namespace kovix {

/// What the bytes given to a `locale_to_` function are.
enum class TextEncodingMode { Locale, Ascii, Utf8 };

std::string wstring_to_utf8(std::wstring_view text);
std::u16string wstring_to_utf16(std::wstring_view text);
std::string wstring_to_ascii(std::wstring_view text);
std::wstring utf16_to_wstring(std::u16string_view text);
std::string utf16_to_ascii(std::u16string_view text);

// Where the mode names the target itself, the bytes are copied unchecked.
std::wstring locale_to_wstring(std::string_view text, TextEncodingMode mode);
std::string locale_to_ascii(std::string_view text, TextEncodingMode mode);
std::string locale_to_utf8(std::string_view text, TextEncodingMode mode);
std::u16string locale_to_utf16(std::string_view text, TextEncodingMode mode);

}  // namespace kovix
