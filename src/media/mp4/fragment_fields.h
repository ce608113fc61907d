// The fields of a track fragment header and of a track run, which their flags name (ISO/IEC 14496-12 8.8.7, 8.8.8):
// the reader of fragments walks them, and the mending of a damaged box size takes their size.
#pragma once

#include <bit>
#include <cstdint>

namespace kvx::mp4 {

// tf_flags (8.8.7)
constexpr uint32_t kBaseDataOffsetPresent = 0x1, kSampleDescriptionIndexPresent = 0x2;
constexpr uint32_t kDefaultDurationPresent = 0x8, kDefaultSizePresent = 0x10, kDefaultFlagsPresent = 0x20;
constexpr uint32_t kDefaultBaseIsMoof = 0x20000;

/// Of a track fragment header's payload, the bytes of its version and flags, its track_ID and the fields that its
/// flags name: a base data offset of 8 bytes, and defaults of 4.
constexpr uint64_t header_fields_size(uint32_t tf_flags) {
    constexpr uint32_t kWords =
        kSampleDescriptionIndexPresent | kDefaultDurationPresent | kDefaultSizePresent | kDefaultFlagsPresent;
    return 8 + (tf_flags & kBaseDataOffsetPresent ? 8 : 0) + 4 * uint64_t(std::popcount(tf_flags & kWords));
}

// tr_flags (8.8.8)
constexpr uint32_t kDataOffsetPresent = 0x1, kFirstSampleFlagsPresent = 0x4;
constexpr uint32_t kDurationPresent = 0x100, kSizePresent = 0x200, kFlagsPresent = 0x400;
constexpr uint32_t kCompositionOffsetPresent = 0x800;
constexpr uint32_t kSampleFields = kDurationPresent | kSizePresent | kFlagsPresent | kCompositionOffsetPresent;

/// How the fields of a track run lie in its box: as its flags name them, for each of its samples.
struct RunLayout {
    uint32_t flags = 0;
    uint32_t sample_count = 0;

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    uint64_t sample_size() const { return 4 * uint64_t(std::popcount(flags & kSampleFields)); }
    /// Of each sample's fields, the bytes in front of `field`, one of the sample fields: they stand in the order of
    /// their flags.
    uint64_t bytes_before(uint32_t field) const {
        return 4 * uint64_t(std::popcount(flags & kSampleFields & (field - 1)));
    }
    /// Of the fields behind the flags.
    uint64_t size() const {
        return 4 * (1 + uint64_t{has(kDataOffsetPresent)} + uint64_t{has(kFirstSampleFlagsPresent)}) +
               sample_count * sample_size();
    }
};

}  // namespace kvx::mp4
