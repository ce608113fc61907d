/*
 * Finds samples that are single H.264 fields and joins them in twos in the track index. The
 * configuration record and the first sample decide whether the track is looked at; then one pass
 * compares the first slice header of each entry with that of a field still waiting for its
 * partner. The marks left in the index are what the frame rate is counted from, so pairing has to
 * come first.
 */
#include "media/mp4/field_pairs.h"

#include <algorithm>

#include "media/h264/avc_configuration.h"
#include "media/h264/parameter_set_table.h"
#include "media/index/index_splitter.h"

namespace kvx::mp4 {
namespace {

/// The fields that tell pictures apart lie in the first few bytes of a slice.
constexpr size_t kHeaderBytes = 64;
/// Delimiters, parameter sets and SEI that may stand before the first slice of a sample.
constexpr int kMostUnitsBeforeSlice = 16;

// The unit must hold at least one byte; both callers rule out empty ones before.
bool is_slice(ByteSpan nal_unit) {
    const h264::NalUnitType type = h264::nal_unit_type(nal_unit[0]);
    return type == h264::NalUnitType::kSlice || type == h264::NalUnitType::kIdrSlice;
}

/// The header of the sample's first slice, read a unit's head at a time.
std::optional<h264::SliceHeader> first_slice(DataReader& reader, const IndexEntry& entry, int length_size,
                                             const h264::ParameterSetTable& sets) {
    std::vector<uint8_t> head;
    const uint64_t end = entry.offset + entry.size;
    uint64_t at = entry.offset;
    // Goes on only while at least one byte can follow the length field.
    for (int unit = 0; unit < kMostUnitsBeforeSlice && at + length_size < end; ++unit) {
        if (read_at(reader, at, std::min<uint64_t>(end - at, length_size + kHeaderBytes), head) != Status::kOk)
            return std::nullopt;
        ByteSpan bytes = head;
        const auto nal_unit = h264::take_length_prefixed_unit(bytes, length_size);
        if (!nal_unit || nal_unit->empty()) return std::nullopt;
        if (is_slice(*nal_unit)) return sets.parse_slice(*nal_unit);
        uint64_t length = 0;
        // The unit taken holds no more than the head that was read, so the step to the next one
        // needs the stated length, big-endian: 00 00 01 2C moves on by 4 + 300 bytes.
        for (int byte = 0; byte < length_size; ++byte) length = length << 8 | head[byte];
        at += length_size + length;
    }
    return std::nullopt;
}

/// Whether the sample holds a field alone: its slices all belong to one field picture.
bool holds_one_field(ByteSpan sample, int length_size, const h264::ParameterSetTable& sets) {
    std::optional<h264::SliceHeader> first;
    while (const auto nal_unit = h264::take_length_prefixed_unit(sample, length_size)) {
        if (nal_unit->empty() || !is_slice(*nal_unit)) continue;
        const auto slice = sets.parse_slice(nal_unit->first(std::min(nal_unit->size(), kHeaderBytes)));
        // A sample with both fields of a frame fails here, at the first slice of its second field.
        if (!slice || (first && h264::starts_new_picture(*first, *slice))) return false;
        if (!first) first = slice;
    }
    return first && first->field_pic_flag;
}

}  // namespace

bool pair_fields(const TrackBox& track, DataReader& reader, TrackIndex& index) {
    const auto record = track.entry.object_type == ObjectType::kAvc
                            ? h264::parse_avc_configuration(track.entry.configuration)
                            : std::nullopt;
    std::span<IndexEntry> entries = index.MutableEntries();
    if (!record || entries.empty()) return false;
    h264::ParameterSetTable sets;
    for (const ByteSpan unit : record->sequence_parameter_sets) sets.take(unit);
    for (const ByteSpan unit : record->picture_parameter_sets) sets.take(unit);
    // Also true where no sequence set was taken, which ends the work too.
    if (std::ranges::all_of(sets.sequence_sets, [](const auto& sps) { return sps.second.frame_mbs_only_flag; }))
        return false;
    std::vector<uint8_t> sample;
    if (read_at(reader, entries[0].offset, entries[0].size, sample) != Status::kOk ||
        !holds_one_field(sample, record->length_size, sets))
        return false;

    bool paired = false;
    // Set only while the entry just before is an unpaired field, so entry i - 1 exists wherever a
    // pair is found.
    std::optional<h264::SliceHeader> first_field;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto slice = first_slice(reader, entries[i], record->length_size, sets);
        if (slice && first_field && h264::may_complete_field_pair(*first_field, *slice) &&
            slice->frame_num == first_field->frame_num) {
            entries[i].joins_previous = paired = true;
            entries[i].presentation_time = entries[i - 1].presentation_time;
            // A third field can't join the same frame; it starts a pair of its own.
            first_field.reset();
        } else {
            first_field = slice && slice->field_pic_flag ? slice : std::nullopt;
        }
    }
    return paired;
}

double frame_rate_of_pairs(const TrackIndex& index) {
    double first = 0, last = 0;
    size_t frames = 0;
    for (const IndexEntry& entry : index.entries()) {
        if (entry.joins_previous) continue;
        // Entries need not stand in order of presentation, hence the smallest and largest times.
        first = frames == 0 ? entry.presentation_time : std::min(first, entry.presentation_time);
        last = frames == 0 ? entry.presentation_time : std::max(last, entry.presentation_time);
        ++frames;
    }
    // Four frames shown from 0 to 0.12 s span three intervals, which gives 25. One frame, or equal
    // times, gives 0.
    return frames > 1 && last > first ? static_cast<double>(frames - 1) / (last - first) : 0;
}

}  // namespace kvx::mp4
