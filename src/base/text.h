// Helpers for wide text. A position that was not found is -1; a position or count that does not fit the text throws
// `ArgumentOutOfRangeException`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovix {

inline constexpr std::wstring_view whitespace_chars = L" \t\r\n";

/// The kind of error code that is an `errno` value.
inline constexpr int kOsErrorKind = 4;

std::wstring wstring_trim_start(std::wstring_view text);
std::wstring wstring_trim_end(std::wstring_view text);
std::wstring wstring_trim(std::wstring_view text);
std::wstring wstring_replace_char(std::wstring text, wchar_t old_character, wchar_t new_character);

std::wstring wstring_to_upper(std::wstring text);
void wstring_to_upper_in_place(std::wstring& text);
std::string string_to_upper(std::string text);
void string_to_upper_in_place(std::string& text);
/// Whether the texts differ at most in the case of ASCII letters: unlike `toupper`'s, the same in every locale.
bool string_equal_ignoring_ascii_case(std::string_view a, std::string_view b);

/// Appends the runs of characters between separators to `parts`; none of them is empty.
void wstring_split(std::wstring_view text, std::vector<std::wstring>& parts, std::wstring_view separators);
/// Joins the entry at `first` with those after it and before `end`.
std::wstring wstring_join(std::wstring_view separator, const std::vector<std::wstring>& parts, size_t first,
                          size_t end);

/// `printf` whose `%s` and `%c` take wide arguments. The result is cut at 1023 characters.
std::wstring format_wstring(const wchar_t* format, ...);

/// The system's text for an `errno` value; empty unless `kind` is `kOsErrorKind`.
std::wstring system_error_text(int error_number, int kind);

// The first match that lies wholly in the `count` characters from `start`, or in all of them.
int wstring_index_of_char(std::wstring_view text, wchar_t character, int start = 0);
int wstring_index_of_char(std::wstring_view text, wchar_t character, int start, int count);
int wstring_index_of(std::wstring_view text, std::wstring_view value, int start = 0);
int wstring_index_of(std::wstring_view text, std::wstring_view value, int start, int count);
int wstring_index_of_any(std::wstring_view text, std::wstring_view characters);

// The last match that lies wholly in the `count` characters that end with the one at `start`, or in all of them.
int wstring_last_index_of_char(std::wstring_view text, wchar_t character, int start);
int wstring_last_index_of(std::wstring_view text, std::wstring_view value, int start);
int wstring_last_index_of(std::wstring_view text, std::wstring_view value, int start, int count);

std::wstring wstring_substring(std::wstring_view text, int start);
std::wstring wstring_substring(std::wstring_view text, int start, int length);

}  // namespace kovix
