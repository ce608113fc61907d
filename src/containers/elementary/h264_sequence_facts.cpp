#include "containers/elementary/h264_sequence_facts.h"

#include "media/h264/nal_unit.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {

std::span<const uint8_t> H264SequenceFacts::restated(std::span<const uint8_t> bytes) {
    using kvx::h264::NalUnitType;
    restated_.clear();
    size_t copied = 0;  // Of `bytes`, into `restated_`.
    // Parameter sets precede the slices of their access unit (7.4.1.2.3), so the search ends at the first slice,
    // without reading through it.
    for (size_t start = kvx::find_start_code(bytes); start + kvx::kStartCodeSize <= bytes.size();) {
        const size_t unit = start + kvx::kStartCodePrefixSize;
        const NalUnitType type = kvx::h264::nal_unit_type(bytes[unit]);
        if (kvx::h264::is_coded_slice(type)) break;
        start = kvx::find_start_code(bytes, unit);
        if (type != NalUnitType::kSps) continue;
        size_t end = start;
        while (end > unit && bytes[end - 1] == 0) --end;  // The zero_byte of the next start code.
        const auto stated = kvx::h264::stating(bytes.subspan(unit, end - unit), facts_);
        if (!stated) continue;
        restated_.insert(restated_.end(), bytes.begin() + copied, bytes.begin() + unit);
        restated_.insert(restated_.end(), stated->begin(), stated->end());
        copied = end;
    }
    if (copied == 0) return bytes;
    restated_.insert(restated_.end(), bytes.begin() + copied, bytes.end());
    return restated_;
}

}  // namespace kovix::codecs
