/*
 * Checks conversions among UTF-8, UTF-16 and wide strings, the helpers for wide text and the
 * messages of exceptions. Literals encoded by the compiler are the reference for both directions.
 * Malformed input mostly shows as an empty result, whereas a search outside its text throws.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/exception.h"
#include "corvana/text.h"

namespace kovix {
namespace {

TEST(Encoding, AgreesWithTheCompilerAtEveryLengthBoundary) {
    // The codes stand around each change in length: one to two bytes at 0x80, two to three at
    // 0x800, three to four at 0x10000, where UTF-16 goes over to surrogate pairs. U+D7FF and
    // U+E000 enclose the surrogates themselves.
    const std::string utf8 = "\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\U00010000\U0010FFFF";
    const std::u16string utf16 = u"\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\U00010000\U0010FFFF";
    const std::wstring wide = L"\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\U00010000\U0010FFFF";
    EXPECT_EQ(toUtf16(utf8), utf16);
    EXPECT_EQ(toUtf8(utf16), utf8);
    EXPECT_EQ(wstring_to_utf8(wide), utf8);
    EXPECT_EQ(wstring_to_utf16(wide), utf16);
    EXPECT_EQ(utf16_to_wstring(utf16), wide);
    EXPECT_EQ(locale_to_wstring(utf8, TextEncodingMode::Utf8), wide);
    EXPECT_EQ(locale_to_utf16("plain", TextEncodingMode::Locale), u"plain");
}

TEST(Encoding, MalformedInputGivesNothingAtAll) {
    // In order: a stray continuation byte, a sequence cut short, one broken by a plain character,
    // two overlong slashes, a surrogate and a code beyond U+10FFFF. The leading a is valid, so
    // keeping a good prefix would show.
    for (const char* bad :
         {"a\x80", "a\xC3", "a\xC3(", "a\xC0\xAF", "a\xE0\x80\xAF", "a\xED\xA0\x80", "a\xF4\x90\x80\x80"}) {
        EXPECT_EQ(toUtf16(bad), u"");
        // From UTF-8 to UTF-8 the bytes pass through unchecked.
        EXPECT_EQ(locale_to_utf8(bad, TextEncodingMode::Utf8), bad);
    }
    // The library's own conversions are iconv's, which takes a code beyond U+10FFFF as a wide character.
    for (const char* bad : {"a\x80", "a\xC3", "a\xC3(", "a\xC0\xAF", "a\xE0\x80\xAF", "a\xED\xA0\x80"})
        EXPECT_EQ(locale_to_wstring(bad, TextEncodingMode::Utf8), L"");
    for (const char16_t* bad : {u"a\xD800", u"a\xDC00", u"\xD800z"}) {
        EXPECT_EQ(toUtf8(bad), "");
        EXPECT_EQ(utf16_to_wstring(bad), L"");
    }
    EXPECT_EQ(utf16_to_ascii(u"caf\u00E9"), "");
    EXPECT_EQ(locale_to_ascii("caf\xE9", TextEncodingMode::Locale), "");
    // The result ends at the first zero, yet what follows it is still checked: a surrogate there
    // empties the result in the next test.
    EXPECT_EQ(wstring_to_utf8(std::wstring(L"a\0b", 3)), "a");
}

// As iconv converts them, which the library's conversions of file names keep to: a wide code beyond U+10FFFF takes
// the longer forms that UTF-8 first had, and a text is whole or nothing, also after its first zero.
TEST(Encoding, WideCodesBeyondUnicodeTakeTheLongerFormsOfUtf8) {
    EXPECT_EQ(wstring_to_utf8(std::wstring{wchar_t(0x110000)}), "\xF4\x90\x80\x80");
    // The largest codes of five and six bytes, with 26 and 31 bits. A wchar_t of -1 needs a 32nd
    // and is refused.
    EXPECT_EQ(wstring_to_utf8(std::wstring{wchar_t(0x3FFFFFF)}), "\xFB\xBF\xBF\xBF\xBF");
    EXPECT_EQ(wstring_to_utf8(std::wstring{wchar_t(0x7FFFFFFF)}), "\xFD\xBF\xBF\xBF\xBF\xBF");
    for (const wchar_t bad : {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(-1)})
        EXPECT_EQ(wstring_to_utf8(std::wstring{L'a', bad}), "");
    EXPECT_EQ(wstring_to_utf8(std::wstring(L"a\0\xD800", 3)), "");
    EXPECT_EQ(utf16_to_wstring(std::u16string(u"a\0\xD800", 3)), L"");
    EXPECT_EQ(utf16_to_wstring(u"\uFEFF\uFFFEa"), L"\uFEFF\uFFFEa");
}

TEST(Text, TrimsSplitsAndJoins) {
    EXPECT_EQ(wstring_trim(L" \t\r\n"), L"");
    EXPECT_EQ(wstring_trim(L" \fa b\n"), L"\fa b");
    EXPECT_EQ(wstring_to_upper(wstring_replace_char(L"-mp4", L'-', L'.')), L".MP4");

    std::vector<std::wstring> parts = {L"kept"};
    // Pieces are added after those already there and empty ones are dropped; a count past the end,
    // as the 9 below, is cut.
    wstring_split(L",,a,,b,", parts, L",");
    EXPECT_EQ(wstring_join(L"+", parts, 0, 9), L"kept+a+b");
    EXPECT_EQ(wstring_join(L"+", parts, 3, 9), L"");
}

TEST(Text, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // Each punctuation mark stands 32 from a letter, as a letter stands from its other case; é and É are Latin-1.
    constexpr Case kCases[] = {{"ipad.MP4.h264", "IPad.mp4.H264", true},
                               {"", "", true},
                               {"az", "AZ", true},
                               {"@[`{", "`{@[", false},
                               {"\xE9", "\xC9", false},
                               {"a", "A ", false}};
    for (const auto& [a, b, equal] : kCases) EXPECT_EQ(string_equal_ignoring_ascii_case(a, b), equal) << a << " " << b;
}

TEST(Text, FormatsWideArgumentsAndCutsLongResults) {
    EXPECT_EQ(format_wstring(L"%s %c %04X %%s", L"caf\u00E9", L'x', 255), L"caf\u00E9 x 00FF %s");
    EXPECT_EQ(format_wstring(L"%s", std::wstring(3000, L'a').c_str()), std::wstring(1023, L'a'));
}

TEST(Text, SearchesStayInsideTheirWindow) {
    EXPECT_EQ(wstring_index_of_char(L"abcabc", L'c', 1, 1), -1);
    EXPECT_EQ(wstring_index_of_char(L"abcabc", L'c', 1, 2), 2);
    // Three characters from 1 are bca, and the match at 3 would need one more.
    EXPECT_EQ(wstring_index_of(L"abcabc", L"ab", 1, 3), -1);
    EXPECT_EQ(wstring_index_of(L"abcabc", L"ab", 1), 3);
    EXPECT_EQ(wstring_index_of(L"abc", L"", 2), 2);
    // Backward from 3 the whole match must end by index 3, so the ab at 3 and 4 does not count.
    EXPECT_EQ(wstring_last_index_of(L"abcabc", L"ab", 3), 0);
    EXPECT_EQ(wstring_last_index_of(L"abcabc", L"ab", 6), 3);
    EXPECT_EQ(wstring_last_index_of(L"abcabc", L"ab", 3, 3), -1);
    EXPECT_EQ(wstring_last_index_of_char(L"abcabc", L'c', 4), 2);
    EXPECT_EQ(wstring_substring(L"abc", 3, 0), L"");

    EXPECT_THROW(wstring_index_of_char(L"abc", L'a', 2, 2), ArgumentOutOfRangeException);
    EXPECT_THROW(wstring_index_of(L"abc", L"a", 4), ArgumentOutOfRangeException);
    EXPECT_THROW(wstring_last_index_of(L"abc", L"a", 0, 2), ArgumentOutOfRangeException);
    EXPECT_THROW(wstring_substring(L"abc", 4), ArgumentOutOfRangeException);
}

TEST(Exceptions, ComposeTheirMessages) {
    EXPECT_EQ(ArgumentNullException(L"buffer").message(), L"Argument cannot be null.\nParameter name: buffer");
    EXPECT_EQ(ArgumentException(L"").message(), L"An invalid argument was specified.");
    EXPECT_EQ(IOException(EACCES, kOsErrorKind).message(), L"Permission denied");
    // Kind 0 leaves the code without a text, unlike kOsErrorKind, which reads it as an errno.
    EXPECT_EQ(SystemException(EACCES, 0).message(), L"");
}

}  // namespace
}  // namespace kovix
