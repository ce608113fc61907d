/*
 * Trims, splits, joins, formats and searches wide text. The searches take signed positions, check
 * them, search a window of the text with `std::wstring_view`, and have `position_of` turn the
 * result into a position in the whole text. The shorter overloads work out a count and leave the
 * search to the longer ones.
 */
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "base/encoding.h"
#include "base/exception.h"

namespace kovix {
namespace {

constexpr size_t kNotFound = std::wstring_view::npos;
constexpr size_t kMaxMessage = 1024;

// A signed length lets the range checks compare it with arguments that may be negative.
int length_of(std::wstring_view text) {
    return static_cast<int>(text.size());
}

/// The position in the whole text of what a search found in a window of it.
int position_of(size_t found, int window_start = 0) {
    return found == kNotFound ? -1 : window_start + static_cast<int>(found);
}

std::wstring with_wide_conversions(std::wstring_view format) {
    constexpr std::wstring_view kConversions = L"cCdiouxXeEfFgGaAnpsS%";
    std::wstring result;
    bool in_conversion = false;
    for (const wchar_t character : format) {
        // In wide `printf` functions a plain `%s` or `%c` takes narrow arguments; the added "l"
        // makes them wide, so "%-8s" becomes "%-8ls".
        if (in_conversion && (character == L'c' || character == L's')) result += L'l';
        // Flags, widths and precisions are not in the list, so they leave the conversion open. The
        // second "%" of "%%" closes it, and the "s" in "%%s" stays plain text.
        in_conversion = in_conversion ? kConversions.find(character) == kNotFound : character == L'%';
        result += character;
    }
    return result;
}

}  // namespace

std::wstring wstring_trim_start(std::wstring_view text) {
    // For blank text the search gives `npos`, on which `substr` would throw; limited to the size,
    // it gives an empty text.
    return std::wstring(text.substr(std::min(text.find_first_not_of(whitespace_chars), text.size())));
}

std::wstring wstring_trim_end(std::wstring_view text) {
    const size_t last = text.find_last_not_of(whitespace_chars);
    return std::wstring(text.substr(0, last == kNotFound ? 0 : last + 1));
}

std::wstring wstring_trim(std::wstring_view text) {
    return wstring_trim_end(wstring_trim_start(text));
}

std::wstring wstring_replace_char(std::wstring text, wchar_t old_character, wchar_t new_character) {
    std::ranges::replace(text, old_character, new_character);
    return text;
}

void wstring_to_upper_in_place(std::wstring& text) {
    // Maps character by character, so the length never changes; the mapping depends on the C
    // locale.
    for (wchar_t& character : text) character = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(character)));
}

std::wstring wstring_to_upper(std::wstring text) {
    wstring_to_upper_in_place(text);
    return text;
}

void string_to_upper_in_place(std::string& text) {
    // `toupper` is undefined for negative values other than `EOF`, which bytes above 127 would be
    // where `char` is signed.
    for (char& byte : text) byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
}

std::string string_to_upper(std::string text) {
    string_to_upper_in_place(text);
    return text;
}

bool string_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char letter) { return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

void wstring_split(std::wstring_view text, std::vector<std::wstring>& parts, std::wstring_view separators) {
    // "/a//b/" split at "/" gives "a" and "b". After the last part `end` is `npos`, so the next
    // search finds nothing and the loop ends. Without separators the whole text is one part.
    for (size_t start = text.find_first_not_of(separators); start != kNotFound;) {
        const size_t end = text.find_first_of(separators, start);
        parts.emplace_back(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
}

std::wstring wstring_join(std::wstring_view separator, const std::vector<std::wstring>& parts, size_t first,
                          size_t end) {
    if (first >= parts.size()) return {};
    // The entry at `first` is taken whatever `end` is; an `end` beyond the list is cut to its
    // size.
    std::wstring result = parts[first];
    for (size_t i = first + 1; i < std::min(end, parts.size()); ++i) result.append(separator).append(parts[i]);
    return result;
}

std::wstring format_wstring(const wchar_t* format, ...) {
    const std::wstring wide_format = with_wide_conversions(format);
    wchar_t result[kMaxMessage] = {};
    va_list arguments;
    va_start(arguments, format);
    // On text that is too long `vswprintf` returns a negative number and not the size needed, so
    // the buffer is fixed. Its zeros and the terminator set below keep the result terminated in
    // that case too.
    std::vswprintf(result, kMaxMessage, wide_format.c_str(), arguments);
    va_end(arguments);
    result[kMaxMessage - 1] = L'\0';
    return result;
}

std::wstring system_error_text(int error_number, int kind) {
    if (kind != kOsErrorKind) return {};
    char buffer[kMaxMessage];
    // This is the GNU `strerror_r`, which may return a text of its own and leave the buffer
    // untouched, so the returned pointer is what counts.
    return locale_to_wstring(strerror_r(error_number, buffer, sizeof buffer), TextEncodingMode::Locale);
}

int wstring_index_of_char(std::wstring_view text, wchar_t character, int start) {
    if (start < 0) throw ArgumentOutOfRangeException(L"startIndex", L"< 0");
    // A start equal to the length passes and finds nothing.
    if (start > length_of(text)) throw ArgumentOutOfRangeException(L"startIndex", L"startIndex > this.length");
    return wstring_index_of_char(text, character, start, length_of(text) - start);
}

int wstring_index_of_char(std::wstring_view text, wchar_t character, int start, int count) {
    if (start < 0 || start > length_of(text)) {
        throw ArgumentOutOfRangeException(L"startIndex", L"Cannot be negative and must be < this.length");
    }
    if (count < 0) throw ArgumentOutOfRangeException(L"count", L"< 0");
    // Written as a subtraction because `start + count` could overflow.
    if (start > length_of(text) - count)
        throw ArgumentOutOfRangeException(L"count", L"startIndex + count > this.length");
    // In "banana", looking for "n" with start 3 and count 3 searches "ana", finds 1 and returns 4.
    return position_of(text.substr(start, count).find(character), start);
}

int wstring_index_of(std::wstring_view text, std::wstring_view value, int start) {
    // For a negative start the limit keeps the subtraction from overflowing; the overload called
    // then rejects the start itself.
    return wstring_index_of(text, value, start, length_of(text) - std::max(start, 0));
}

int wstring_index_of(std::wstring_view text, std::wstring_view value, int start, int count) {
    if (start < 0 || start > length_of(text)) {
        throw ArgumentOutOfRangeException(L"startIndex",
                                          L"Cannot be negative, and should not exceed length of string.");
    }
    if (count < 0 || start > length_of(text) - count) {
        throw ArgumentOutOfRangeException(L"count", L"Cannot be negative, and should point to location in string.");
    }
    // An empty value is found at `start`.
    return position_of(text.substr(start, count).find(value), start);
}

int wstring_index_of_any(std::wstring_view text, std::wstring_view characters) {
    return position_of(text.find_first_of(characters));
}

int wstring_last_index_of_char(std::wstring_view text, wchar_t character, int start) {
    // Empty text has no valid start, so 0 is let through here before the check below would reject
    // it.
    if (start == 0 && text.empty()) return -1;
    if (start < 0 || start >= length_of(text))
        throw ArgumentOutOfRangeException(L"startIndex", L"< 0 || >= str.length()");
    return position_of(text.rfind(character, start));
}

int wstring_last_index_of(std::wstring_view text, std::wstring_view value, int start) {
    // Counts back to the text's beginning. A start equal to the length is allowed and stands for
    // one less character than `start + 1`.
    return wstring_last_index_of(text, value, start, start < length_of(text) ? start + 1 : start);
}

int wstring_last_index_of(std::wstring_view text, std::wstring_view value, int start, int count) {
    const int length = length_of(text);
    // Empty text is answered before the arguments are checked, so no start or count throws for it.
    if (length == 0) return value.empty() ? 0 : -1;
    if (start < -1 || start > length) throw ArgumentOutOfRangeException(L"startIndex", L"< 0 || > this.Length");
    if (count < 0 || count > length) throw ArgumentOutOfRangeException(L"count", L"< 0 || > this.Length");
    // Keeps the window below from beginning before the text.
    if (start - count < -1) throw ArgumentOutOfRangeException(L"startIndex - count + 1 < 0");
    if (value.empty()) return std::min(start, length - 1);

    // In "banana" with start 4 and count 3 the window begins at 5 - 3 = 2 and is "nan"; "an" is
    // found there at 1, so the result is 3.
    const int window_start = std::min(start + 1, length) - count;
    return position_of(text.substr(window_start, count).rfind(value), window_start);
}

std::wstring wstring_substring(std::wstring_view text, int start) {
    if (start < 0 || start > length_of(text)) throw ArgumentOutOfRangeException(L"startIndex");
    return std::wstring(text.substr(start));
}

std::wstring wstring_substring(std::wstring_view text, int start, int length) {
    if (length < 0) throw ArgumentOutOfRangeException(L"length", L"< 0");
    if (start < 0) throw ArgumentOutOfRangeException(L"startIndex", L"< 0");
    // If `length` exceeds the text the right side is negative, so any start that got this far is
    // rejected.
    if (start > length_of(text) - length) throw ArgumentOutOfRangeException(L"startIndex + length > this.length");
    return std::wstring(text.substr(start, length));
}

}  // namespace kovix
