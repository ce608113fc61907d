/*
 * Finds the sample description boxes by searching the bytes for their type, without walking the
 * boxes around them, and steps through the entries of each by the size that every entry begins
 * with.
 */
#include "jobs/support/sample_entries.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace jobs {

std::vector<std::vector<std::string>> sample_entries(std::span<const uint8_t> file) {
    const auto be = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | file[at + i];
        return value;
    };
    std::vector<std::vector<std::string>> tracks;
    constexpr std::string_view kBox = "stsd";
    for (auto at = file.begin(); (at = std::search(at, file.end(), kBox.begin(), kBox.end())) != file.end(); ++at) {
        std::vector<std::string>& entries = tracks.emplace_back();
        // Behind the type lie 4 bytes of version and flags and 4 of entry_count, so the first
        // entry begins 12 bytes after the match.
        size_t entry = static_cast<size_t>(at - file.begin()) + 12;
        // 36 bytes reach to the end of the height, the furthest field read below.
        for (uint32_t count = be(entry - 4, 4); count > 0 && entry + 36 <= file.size();
             --count, entry += be(entry, 4)) {
            std::string named(file.begin() + static_cast<ptrdiff_t>(entry) + 4,
                              file.begin() + static_cast<ptrdiff_t>(entry) + 8);
            if (named == "avc1" || named == "hev1" || named == "hvc1")
                named += " " + std::to_string(be(entry + 32, 2)) + "x" + std::to_string(be(entry + 34, 2));
            entries.push_back(named);
        }
    }
    return tracks;
}

}  // namespace jobs
