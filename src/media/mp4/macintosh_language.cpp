#include "media/mp4/macintosh_language.h"

#include <array>

namespace kvx::mp4 {
namespace {

// Two runs of the table, 0 to 94 and 128 to 150. Where it tells a language's script apart (Chinese, Malay,
// Azerbaijani, Mongolian, Greek, Irish), both scripts share the language's code; Flemish is Dutch's, Moldavian
// Romanian's, and Saami takes the code of the Sami languages.
constexpr std::array<std::string_view, 95> kFirstRun = {
    "eng", "fra", "deu", "ita", "nld", "swe", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin", "ell", "isl",
    "mlt", "tur", "hrv", "zho", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "smi", "fao", "fas",
    "rus", "zho", "nld", "gle", "sqi", "ron", "ces", "slk", "slv", "yid", "srp", "mkd", "bul", "ukr", "bel", "uzb",
    "kaz", "aze", "aze", "hye", "kat", "ron", "kir", "tgk", "tuk", "mon", "mon", "pus", "kur", "kas", "snd", "bod",
    "nep", "san", "mar", "ben", "asm", "guj", "pan", "ori", "mal", "kan", "tam", "tel", "sin", "mya", "khm", "lao",
    "vie", "ind", "tgl", "msa", "msa", "amh", "tir", "orm", "som", "swa", "kin", "run", "nya", "mlg", "epo",
};

constexpr uint16_t kSecondRunStart = 128;
constexpr std::array<std::string_view, 23> kSecondRun = {
    "cym", "eus", "cat", "lat", "que", "grn", "aym", "tat", "uig", "dzo", "jav", "sun",
    "glg", "afr", "bre", "iku", "gla", "glv", "gle", "ton", "ell", "kal", "aze",
};

}  // namespace

std::string_view macintosh_language(uint16_t code) {
    if (code < kFirstRun.size()) return kFirstRun[code];
    if (code >= kSecondRunStart && size_t{code} - kSecondRunStart < kSecondRun.size())
        return kSecondRun[code - kSecondRunStart];
    return {};
}

}  // namespace kvx::mp4
