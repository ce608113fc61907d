#include "containers/mp4/writer/nal_converters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "media/h264/levels.h"
#include "media/h264/sei.h"
#include "media/h264/slice_header.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/byte_writer.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs::mp4 {
namespace {

using kvx::h264::NalUnitType;

constexpr size_t kLengthSize = 4;
constexpr size_t kMaxSequenceSets = 31, kMaxOtherSets = 255;
constexpr size_t kReservedLengthBytes = 64;

void append_with_length(ByteSpan nal_unit, std::vector<uint8_t>& sample) {
    uint8_t length[kLengthSize];
    kvx::store_be<uint32_t>(length, static_cast<uint32_t>(nal_unit.size()));
    sample.insert(sample.end(), std::begin(length), std::end(length));
    sample.insert(sample.end(), nal_unit.begin(), nal_unit.end());
}

bool holds_slice_data(NalUnitType type) {
    return kvx::h264::is_coded_slice(type) || type == NalUnitType::kAuxiliarySlice;
}

/// The recovery_frame_cnt of the unit's recovery point, if it holds one. The message's reading needs no parameter set.
std::optional<uint32_t> recovery_frames(ByteSpan sei) {
    kvx::h264::SeiMessages messages;
    messages.parse(sei, kvx::h264::Sps{});
    return messages.recovery_point ? std::optional(messages.recovery_frame_cnt) : std::nullopt;
}

/// Whether the slice is coded without prediction from other pictures, I or SI (Table 7-6). The start of its header
/// needs no parameter set.
bool is_intra_slice(ByteSpan nal_unit) {
    const auto slice =
        kvx::h264::parse_slice_start(nal_unit.first(std::min(nal_unit.size(), kvx::h264::kSliceStartBytes)));
    return slice && (slice->slice_type == kvx::h264::SliceType::kI || slice->slice_type == kvx::h264::SliceType::kSi);
}

/// The count shares its byte with reserved bits where `max_count` leaves room for them.
void write_units(std::vector<ByteSpan> units, size_t max_count, kvx::ByteWriter& record) {
    units.resize(std::min(units.size(), max_count));
    record.u8(static_cast<uint8_t>(~max_count | units.size()));
    for (const ByteSpan unit : units) {
        record.be16(static_cast<uint16_t>(unit.size()));
        record.append(unit);
    }
}

// 5.3.3.1.2
std::vector<uint8_t> build_avc_config_record(const kvx::h264::ParameterSetUnits& sets) {
    std::vector<ByteSpan> sequence_sets = sets.of_type(NalUnitType::kSps);
    const std::vector<ByteSpan> extensions = sets.of_type(NalUnitType::kSpsExtension);
    const kvx::h264::Sps sps =
        kvx::h264::parse_sps(sequence_sets.empty() ? ByteSpan{} : sequence_sets[0]).value_or(kvx::h264::Sps{});
    using namespace kvx::h264::profile;
    const bool high_profile = std::ranges::count(std::array{kHigh, kHigh10, kHigh422, kHigh444}, sps.profile_idc) > 0;
    if (!high_profile) sequence_sets.insert(sequence_sets.end(), extensions.begin(), extensions.end());

    kvx::ByteWriter record;
    record.u8(1);  // configurationVersion
    record.u8(sps.profile_idc);
    record.u8(sps.constraint_flags);
    record.u8(sps.level_idc);
    record.u8(0xFC | (kLengthSize - 1));
    write_units(sequence_sets, kMaxSequenceSets, record);
    write_units(sets.of_type(NalUnitType::kPps), kMaxOtherSets, record);
    if (high_profile) {
        record.u8(0xFC | static_cast<int>(sps.chroma_format));
        record.u8(0xF8 | (sps.bit_depth_luma - 8));
        record.u8(0xF8 | (sps.bit_depth_chroma - 8));
        write_units(extensions, kMaxOtherSets, record);
    }
    return record.release();
}

}  // namespace

std::optional<ByteSpan> AvcSampleConverter::lengths_in_place(std::span<uint8_t> access_unit) const {
    static_assert(kvx::kFourByteStartCode.size() == kLengthSize);
    if (kept_units_.empty()) return std::nullopt;
    const size_t first = static_cast<size_t>(kept_units_.front().data() - access_unit.data());
    if (first < kLengthSize) return std::nullopt;
    size_t next = first - kLengthSize;
    for (const ByteSpan nal_unit : kept_units_) {
        if (nal_unit.data() != access_unit.data() + next + kLengthSize ||
            !std::ranges::equal(access_unit.subspan(next, kLengthSize), kvx::kFourByteStartCode))
            return std::nullopt;
        next += kLengthSize + nal_unit.size();
    }
    if (next != access_unit.size()) return std::nullopt;
    for (const ByteSpan nal_unit : kept_units_)
        kvx::store_be<uint32_t>(access_unit.data() + (nal_unit.data() - access_unit.data()) - kLengthSize,
                                static_cast<uint32_t>(nal_unit.size()));
    return access_unit.subspan(first - kLengthSize);
}

std::optional<ByteSpan> AvcSampleConverter::packed_in_place(std::span<uint8_t> access_unit) const {
    size_t end = 0;
    for (const ByteSpan nal_unit : kept_units_) {
        if (end + kLengthSize > static_cast<size_t>(nal_unit.data() - access_unit.data())) return std::nullopt;
        end += kLengthSize + nal_unit.size();
    }
    // Each unit moves towards the front, over bytes that the units before it have left.
    size_t next = 0;
    for (const ByteSpan nal_unit : kept_units_) {
        kvx::store_be<uint32_t>(access_unit.data() + next, static_cast<uint32_t>(nal_unit.size()));
        std::memmove(access_unit.data() + next + kLengthSize, nal_unit.data(), nal_unit.size());
        next += kLengthSize + nal_unit.size();
    }
    return access_unit.first(next);
}

bool AvcSampleConverter::take(ByteSpan unit, std::span<uint8_t> writable, double time, SampleQueue& samples) {
    if (std::exchange(length_prefixed_, false)) {
        // The first unit of a length-prefixed stream is its configuration record; without one, start codes follow.
        units_ = kvx::h264::LengthPrefixedUnits::from_record(unit);
        if (units_) return true;
        if (kvx::find_start_code(unit) == unit.size()) {
            refusal_ = kvx::h264::LengthPrefixedUnits::refusal_of(unit);
            return false;
        }
    }
    // A damaged sample may hold no unit, and then no picture: of a stream of start codes, one that damage took from
    // it, as a decoder passes over the picture.
    if (units_ && !units_->split(unit)) return true;
    const bool has_start_code = units_ || kvx::find_start_code(unit) < unit.size();
    if (!has_start_code && had_start_codes_) return true;
    had_start_codes_ = had_start_codes_ || has_start_code;
    if (!has_start_code) {
        refusal_ =
            "A sample of H.264 holds no start code (ISO/IEC 14496-10 B.1), and the stream began with no "
            "configuration record that would give its units lengths: it holds no NAL unit.";
        return false;
    }
    bool has_slice = false, has_idr_slice = false, recovers_at_once = false, all_intra = true;
    kept_units_.clear();
    const auto take = [&](ByteSpan nal_unit) {
        const NalUnitType type = kvx::h264::nal_unit_type(nal_unit[0]);
        if (kvx::h264::is_parameter_set(type)) {
            if (take_parameter_set(nal_unit)) kept_units_.push_back(nal_unit);
            picture_order_.take_parameter_set(nal_unit);
        } else if (type == NalUnitType::kSei) {
            // Captions, timing and the encoder's own notes belong to the picture; the sample entry carries none of
            // them.
            kept_units_.push_back(nal_unit);
            if (const std::optional<uint32_t> frames = recovery_frames(nal_unit)) recovers_at_once |= *frames == 0;
        } else if (holds_slice_data(type)) {
            if (!has_slice && type != NalUnitType::kAuxiliarySlice) picture_order_.take_first_slice(nal_unit);
            kept_units_.push_back(nal_unit);
            has_slice = true;
            has_idr_slice |= type == NalUnitType::kIdrSlice;
            all_intra = all_intra && (type == NalUnitType::kAuxiliarySlice || is_intra_slice(nal_unit));
        }
    };
    const ByteSpan access_unit = unit;
    // Decoding may begin at an IDR picture, and at an I picture that a recovery point announces right at once (D.2.8),
    // as the key pictures of open groups are marked; a copy that starts in such a group begins with one. Behind a later
    // recovery point, the pictures between are shown wrong: a player that seeks there begins at an earlier one.
    const auto is_sync = [&] { return has_idr_slice || (recovers_at_once && all_intra); };
    if (units_) {
        for (const ByteSpan nal_unit : units_->units()) take(nal_unit);
    } else {
        for (ByteSpan nal_unit; !(nal_unit = kvx::next_start_code_unit(unit)).empty();) take(nal_unit);
    }
    // A sample that keeps every unit behind the length it came with is the access unit as it stands.
    if (has_slice && next_sample_.empty() && units_ && kept_units_.size() == units_->units().size() &&
        units_->lie_behind_lengths_of_4(access_unit)) {
        samples.push_back(
            {.time = time, .sync = is_sync(), .unit = access_unit, .description = descriptions_.of_sample()});
        return true;
    }
    if (has_slice && next_sample_.empty() && !units_ && !writable.empty()) {
        if (const std::optional<ByteSpan> in_place = lengths_in_place(writable)) {
            samples.push_back(
                {.time = time, .sync = is_sync(), .unit = *in_place, .description = descriptions_.of_sample()});
            return true;
        }
    }
    if (has_slice && next_sample_.empty() && !writable.empty()) {
        if (const std::optional<ByteSpan> packed = packed_in_place(writable)) {
            samples.push_back(
                {.time = time, .sync = is_sync(), .unit = *packed, .description = descriptions_.of_sample()});
            return true;
        }
    }
    // A length takes one byte more than a short start code, and units are seldom many.
    next_sample_.reserve(next_sample_.size() + access_unit.size() + kReservedLengthBytes);
    for (const ByteSpan nal_unit : kept_units_) append_with_length(nal_unit, next_sample_);
    if (has_slice) {
        samples.push_back({.bytes = std::exchange(next_sample_, {}),
                           .time = time,
                           .sync = is_sync(),
                           .description = descriptions_.of_sample()});
    }
    return true;
}

bool AvcSampleConverter::take_parameter_set(ByteSpan nal_unit) {
    sets_in_band_ |= nal_unit.size() > UINT16_MAX;
    return sets_in_band_ || descriptions_.take(nal_unit);
}

/// The pictures of a later description are given the size that its sequence parameter set states.
std::vector<SampleDescription> AvcSampleConverter::describe() const {
    std::vector<SampleDescription> descriptions;
    for (size_t i = 0; i < descriptions_.size(); ++i) {
        SampleDescription& entry = descriptions.emplace_back(SampleDescription{
            .format = kvx::fourcc("avc1"), .configuration = build_avc_config_record(descriptions_[i])});
        const std::vector<ByteSpan> sequence_sets = descriptions_[i].of_type(NalUnitType::kSps);
        if (i == 0 || sequence_sets.empty()) continue;
        if (const std::optional<kvx::h264::Sps> sps = kvx::h264::parse_sps(sequence_sets[0])) {
            entry.width = sps->width();
            entry.height = sps->height();
        }
    }
    return descriptions;
}

bool HevcSampleConverter::convert(ByteSpan unit, double time, SampleQueue& samples) {
    using kvx::hevc::NalUnitType;
    Sample sample{.time = time, .sync = false};
    for (ByteSpan nal_unit; !(nal_unit = kvx::next_start_code_unit(unit)).empty();) {
        const NalUnitType type = kvx::hevc::nal_unit_type(nal_unit[0]);
        // Every random access point picture, BLA, IDR or CRA, is a sync sample (ISO/IEC 14496-15; H.265
        // Table 7-1): a decoder that starts at one drops the leading pictures that it can't decode.
        sample.sync |= type >= NalUnitType::kBrokenLinkWithLeading && type <= NalUnitType::kLastRandomAccessPoint;
        descriptions_.take(nal_unit);
        append_with_length(nal_unit, sample.bytes);
    }
    if (sample.bytes.empty()) return false;
    sample.description = descriptions_.of_sample();
    samples.push_back(std::move(sample));
    return true;
}

/// As for H.264, the pictures of a later description are given the size that its sequence parameter set states.
std::vector<SampleDescription> HevcSampleConverter::describe() const {
    std::vector<SampleDescription> descriptions;
    for (size_t i = 0; i < descriptions_.size(); ++i) {
        SampleDescription& entry = descriptions.emplace_back(SampleDescription{
            .format = kvx::fourcc("hev1"), .configuration = kvx::hevc::build_hevc_config_record(descriptions_[i])});
        if (i == 0) continue;
        if (const std::optional<kvx::hevc::PictureSize> size = kvx::hevc::picture_size(descriptions_[i].sps)) {
            entry.width = size->width;
            entry.height = size->height;
        }
    }
    return descriptions;
}

}  // namespace kovix::codecs::mp4
