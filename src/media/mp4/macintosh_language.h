// QuickTime's media headers may name a language by its Macintosh language code in place of the packed letters of
// ISO/IEC 14496-12: a value below 0x400, numbered as in the QuickTime file format's table of language codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvx::mp4 {

/// The ISO 639-2/T code of the language that a Macintosh language code names; empty for a code that names none.
std::string_view macintosh_language(uint16_t code);

}  // namespace kvx::mp4
