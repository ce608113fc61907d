// The sample descriptions of H.264 and HEVC tracks: one for each set of parameter sets that the stream's pictures are
// decoded with (ISO/IEC 14496-15 5.3.2, 8.3.2).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs::mp4 {

/// Where the stream redefines a parameter set after samples used the one before, as where a broadcast joins
/// programmes coded otherwise, the samples from there on have a description of their own, whose sets are those
/// redefined; one whose sets return to those of an earlier description has that one. `Sets` tells whether a unit
/// `conflicts_with` one of the same type and id that it holds, and `store`s a unit in place of that one.
template <typename Sets>
class ParameterSetDescriptions {
public:
    /// Whether the unit begins a description anew, so that the first sample of it keeps the unit in band as well,
    /// for players that don't change their decoder's configuration with the sample entry.
    bool take(kvx::ByteSpan nal_unit) {
        if (descriptions_[current_].used && descriptions_[current_].sets.conflicts_with(nal_unit)) {
            descriptions_.push_back({descriptions_[current_].sets});
            current_ = static_cast<uint32_t>(descriptions_.size() - 1);
        }
        descriptions_[current_].sets.store(nal_unit);
        return current_ > 0 && !descriptions_[current_].used;
    }

    /// The description of a sample that is to be queued.
    uint32_t of_sample() {
        if (std::exchange(descriptions_[current_].used, true)) return current_;
        // A description not yet used is the last one.
        const auto same = std::ranges::find(descriptions_, descriptions_.back().sets, &Description::sets);
        if (same != descriptions_.end() - 1) {
            descriptions_.pop_back();
            current_ = static_cast<uint32_t>(same - descriptions_.begin());
        }
        return current_;
    }

    /// The descriptions, in the order in which `of_sample` counts them.
    size_t size() const { return descriptions_.size(); }
    const Sets& operator[](size_t description) const { return descriptions_[description].sets; }

private:
    struct Description {
        Sets sets;
        bool used = false;  ///< Whether a sample has it, so that a set redefined is described anew
    };

    std::vector<Description> descriptions_ = std::vector<Description>(1);
    uint32_t current_ = 0;  ///< In hand
};

}  // namespace kovix::codecs::mp4
