#include "media/mpeg4/headers/presentation_rank.h"

#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg4 {
namespace {

/// More B-VOPs than any stream puts between two references.
constexpr size_t kMostSamplesAhead = 64;

}  // namespace

std::optional<size_t> places_until_shown(const SamplesFromKey& samples, ByteSpan configuration) {
    const std::optional<ByteSpan> key = samples(0);
    if (!key) return 0;
    std::optional<VideoObjectLayer> layer;
    for (const ByteSpan headers : {*key, configuration}) {
        if (VideoObjectLayer found; !layer && find_video_object_layer(headers, found)) layer = found;
    }
    if (const size_t at = find_vop(*key); at < key->size() && layer) {
        BitReader bits(key->subspan(at + kStartCodeSize));
        if (const auto header = parse_vop_header_start(bits, *layer); header && !header->vop_coded) return std::nullopt;
    }
    // Packed B-VOPs follow the key's own VOP in its sample. The key's bytes are read only once: a later sample may take
    // their place.
    PresentationRank rank;
    std::optional<int64_t> key_rank;
    size_t shown_before = 0;
    for (size_t n = 0; n <= kMostSamplesAhead; ++n) {
        const std::optional<ByteSpan> sample = n == 0 ? key : samples(n);
        if (!sample) break;
        for (size_t at = find_vop(*sample); at < sample->size(); at = find_vop(*sample, at + 1)) {
            const int64_t next = rank.next(vop_coding_type((*sample)[at + kStartCodeSize]));
            if (!key_rank) {
                key_rank = next;
            } else if (next > *key_rank) {
                return shown_before;
            } else {
                ++shown_before;
            }
        }
    }
    return shown_before;
}

}  // namespace kvx::mpeg4
