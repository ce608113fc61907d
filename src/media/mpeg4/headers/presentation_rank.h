// Where each plane of a video object layer stands in the order of presentation, told by coding types alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg4 {

/// A B-VOP is shown at once, and a reference when the next reference comes (ISO/IEC 14496-2 6.3.5). Fed the planes in
/// the order of decoding, it gives ranks that increase in the order of presentation.
class PresentationRank {
public:
    int64_t next(VopCodingType type) {
        const bool is_b = type == VopCodingType::kB;
        if (!is_b) ++references_;
        return 2 * references_ - (is_b ? 1 : 0);
    }

    /// How many reference planes came so far.
    int64_t references() const { return references_; }

private:
    int64_t references_ = 0;
};

/// The samples of a track from a key sample on, in the order of decoding: `n` places after the key, all of the key's
/// bytes and at least the head of the others, empty for an entry without bytes, nothing past the end or where they
/// can't be read.
using SamplesFromKey = std::function<std::optional<ByteSpan>(size_t n)>;

/// For samples that hold a plane each in the order of decoding, packed B-VOPs and the uncoded VOPs that mark their
/// reference's time included: how many places after its own the key sample's reference is shown, one for each B-VOP
/// decoded behind it (ISO/IEC 14496-2 6.3.5). Nothing where the key's first VOP is not coded, as where a writer flags
/// the mark of an I-VOP as a key: it shows no picture to start from. The layer of the track's `configuration` reads
/// the VOP headers where the key brings none; without either, every VOP is taken as coded.
std::optional<size_t> places_until_shown(const SamplesFromKey& samples, ByteSpan configuration);

}  // namespace kvx::mpeg4
