#include "media/systems/frames/h264_frame_constructor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "media/h264/description.h"
#include "media/h264/rbsp.h"
#include "media/h264/sei.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using h264::NalUnitType;

/// Enough for the start code and all slice header fields that tell pictures apart.
constexpr size_t kSliceLookAhead = 32;
/// Enough for the whole header of most slices. One with the weights of many references, or with many operations on
/// them, is read from more of its unit.
constexpr size_t kSliceHeaderLookAhead = 128;
constexpr double kFrameRateWithoutTiming = 15;
constexpr int64_t kCountsPerFrame = 2;

h264::Structure structure_of(const h264::SliceHeader& slice) {
    return slice.field_pic_flag ? h264::field_of_parity(slice.bottom_field_flag) : h264::Structure::kFrame;
}

/// The pic_parameter_set_id of the slice `nal_unit`; nothing where the start of its header can't be read. The three
/// codes up to it take at most 87 bits where they read, which the look-ahead holds even where every third byte prevents
/// emulation.
std::optional<int> picture_set_named(ByteSpan nal_unit) {
    const auto slice =
        h264::parse_slice_start(nal_unit.first(std::min(nal_unit.size(), kSliceLookAhead - kStartCodePrefixSize)));
    return slice ? std::optional(slice->pic_parameter_set_id) : std::nullopt;
}

}  // namespace

H264FrameConstructor::H264FrameConstructor(TrackInfo& track)
    : VideoFrameConstructor(track, {.look_ahead = kSliceHeaderLookAhead}) {}

void H264FrameConstructor::DropUnparsedData() {
    VideoFrameConstructor::DropUnparsedData();
    open_unit_.reset();
    possible_end_.reset();
    awaits_second_field_ = false;
    carried_over_.clear();
}

void H264FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    sequence_sets_.clear();
    sequence_units_ = {};
    picture_sets_.clear();
    replaced_sets_.clear();
    refused_changes_.clear();
    entered_ = recovers_ = recovers_at_once_ = enters_in_group_ = sets_from_opening_ = false;
    pic_struct_.reset();
    entry_count_.reset();
    sets_before_entry_ = {};
    order_ = {};
    period_start_ = greatest_count_ = 0;
    least_count_step_ = {};
}

FrameConstructor::Offset H264FrameConstructor::unit_start(Offset start_code) const {
    return start_code > begin() && bytes_from(start_code - 1)[0] == 0 ? start_code - 1 : start_code;
}

std::optional<FrameConstructor::Offset> H264FrameConstructor::on_start_code(Offset offset, ByteSpan bytes) {
    const Offset start = unit_start(offset);
    if (open_unit_) finish_unit(start);
    if (sequence_sets_.empty() && !reads_from_start()) take_opening_sets();

    const ByteSpan nal_unit = bytes.subspan(kStartCodePrefixSize);
    const NalUnitType type = h264::nal_unit_type(nal_unit[0]);
    const bool is_slice =
        type == NalUnitType::kSlice || type == NalUnitType::kPartitionA || type == NalUnitType::kIdrSlice;
    if (sequence_sets_.empty() && type != NalUnitType::kSps) {
        // A delimiter may open the access unit whose parameter sets follow (7.4.1.2.3): the frame keeps it.
        if (type == NalUnitType::kAccessUnitDelimiter) {
            open_frame(start);
            possible_end_ = start;
            return std::nullopt;
        }
        possible_end_.reset();
        // A picture that is passed over must not leave its times to the next.
        if (is_slice) take_times(offset);
        if (frame_is_open()) open_frame(offset);
        return std::nullopt;
    }
    // After an end that was noticed late, the frame begins with the parameter sets that are still in the buffer.
    if (sequence_sets_.empty() || !frame_is_open())
        open_frame(std::exchange(possible_end_, std::nullopt).value_or(start));

    if (type == NalUnitType::kSps || type == NalUnitType::kPps) {
        open_unit_ = offset;
        if (has_picture() && !possible_end_) possible_end_ = start;
    } else if (type == NalUnitType::kSei || type == NalUnitType::kAccessUnitDelimiter) {
        if (has_picture() && !awaits_second_field_) return possible_end_.value_or(start);
        if (has_picture() && !possible_end_) possible_end_ = start;
        if (type == NalUnitType::kSei) open_unit_ = offset;
    } else if (is_slice) {
        settle_changed_set(nal_unit, type == NalUnitType::kIdrSlice);
        if (const auto slice = parse_slice_header(nal_unit)) return on_slice(offset, nal_unit, *slice);
        note_missing_set(nal_unit);
    }
    return std::nullopt;
}

void H264FrameConstructor::note_missing_set(ByteSpan nal_unit) {
    if (!missing_set_.empty()) return;
    const std::optional<int> id = picture_set_named(nal_unit);
    if (!id) return;
    const auto pps = picture_sets_.find(*id);
    if (pps == picture_sets_.end()) {
        missing_set_ = "picture parameter set " + std::to_string(*id);
    } else if (!sequence_sets_.contains(pps->second.seq_parameter_set_id)) {
        missing_set_ = "sequence parameter set " + std::to_string(pps->second.seq_parameter_set_id);
    }
}

// A stream whose sets can't be read, or whose slices refer to sets that it doesn't hold, gives no picture: the sets
// are the cause, and the stream is not cut.
std::string H264FrameConstructor::WhyNoFrame() const {
    if (!invalid_set_.empty())
        return "Its " + invalid_set_ + " is invalid (ISO/IEC 14496-10 7.4.2), and no picture can be read without it.";
    if (!missing_set_.empty())
        return "Its pictures refer to " + missing_set_ +
               ", which it doesn't hold, and no picture can be read without it.";
    return {};
}

void H264FrameConstructor::finish_unit(Offset unit_end) {
    const Offset start_code = *std::exchange(open_unit_, std::nullopt);
    if (unit_end <= start_code + kStartCodePrefixSize) return;
    const Offset start = unit_start(start_code);
    const ByteSpan with_start_code = bytes_from(start).first(unit_end - start);
    const ByteSpan nal_unit = with_start_code.subspan(start_code - start + kStartCodePrefixSize);

    const NalUnitType type = h264::nal_unit_type(nal_unit[0]);
    if (type == NalUnitType::kSei) {
        h264::SeiMessages messages;
        messages.parse(nal_unit, sequence_sets_.begin()->second);
        recovers_ |= messages.recovery_point;
        recovers_at_once_ |= messages.recovery_point && messages.recovery_frame_cnt == 0;
        if (messages.pic_struct) pic_struct_ = messages.pic_struct;
        return;
    }
    if (type == NalUnitType::kSps && std::exchange(sets_from_opening_, false)) sets_before_entry_ = {};
    if (!keep_parameter_set(nal_unit)) return;
    std::vector<uint8_t>& first = type == NalUnitType::kSps ? first_sequence_set_ : first_picture_set_;
    if (first.empty()) first.assign(with_start_code.begin(), with_start_code.end());
}

bool H264FrameConstructor::keep_parameter_set(ByteSpan nal_unit) {
    if (h264::nal_unit_type(nal_unit[0]) == NalUnitType::kSps) {
        const auto sps = h264::parse_sps(nal_unit);
        if (!sps) {
            if (invalid_set_.empty()) invalid_set_ = "sequence parameter set";
            return false;
        }
        if (is_damaged_repeat(nal_unit, *sps)) {
            refused_sets_ = true;
            return false;
        }
        const int id = sps->seq_parameter_set_id;
        const ByteSpan unit = sequence_units_.unit_of(NalUnitType::kSps, id);
        if (const auto held = sequence_sets_.find(id); held != sequence_sets_.end() && held->second != *sps) {
            // A set that differs more from the one in force is another sequence's, spliced in, and is followed.
            const auto replaced = replaced_sets_.find(id);
            if (!h264::differs_in_one_bit(replaced != replaced_sets_.end() ? replaced->second.unit : unit, nal_unit)) {
                if (replaced != replaced_sets_.end()) replaced_sets_.erase(replaced);
            } else if (replaced == replaced_sets_.end()) {
                replaced_sets_.emplace(id, h264::HeldSequenceSet{std::make_shared<const h264::Sps>(held->second),
                                                                 {unit.begin(), unit.end()}});
            }
        }
        sequence_sets_[id] = *sps;
        sequence_units_.store(nal_unit);
        return true;
    }
    const auto ids = h264::parse_pps_ids(nal_unit);
    if (!ids && invalid_set_.empty()) invalid_set_ = "picture parameter set";
    if (!ids || sequence_sets_.empty()) return false;
    // A picture parameter set may come before the sequence's; the fields needed here don't depend on that.
    const auto sps = sequence_sets_.find(ids->seq_parameter_set_id);
    const auto pps = h264::parse_pps(nal_unit, (sps != sequence_sets_.end() ? sps : sequence_sets_.begin())->second);
    if (pps) picture_sets_[pps->pic_parameter_set_id] = *pps;
    if (!pps && invalid_set_.empty())
        invalid_set_ = "picture parameter set " + std::to_string(ids->pic_parameter_set_id);
    return pps.has_value();
}

bool H264FrameConstructor::is_damaged_repeat(ByteSpan nal_unit, const h264::Sps& sps) const {
    const auto held = sequence_sets_.find(sps.seq_parameter_set_id);
    return held != sequence_sets_.end() &&
           (h264::replaces_as_damage(held->second, sps, nal_unit) ||
            (held->second != sps && std::ranges::find(refused_changes_, sps) != refused_changes_.end()));
}

void H264FrameConstructor::settle_changed_set(ByteSpan nal_unit, bool idr) {
    constexpr size_t kMostRefusedChanges = 4;
    if (replaced_sets_.empty()) return;
    const std::optional<int> id = picture_set_named(nal_unit);
    const auto pps = id ? picture_sets_.find(*id) : picture_sets_.end();
    if (pps == picture_sets_.end()) return;
    const auto replaced = replaced_sets_.find(pps->second.seq_parameter_set_id);
    if (replaced == replaced_sets_.end()) return;
    if (!idr) {
        // A copy carries no set that a decoder refuses, for a player would decode by it.
        h264::Sps& changed = sequence_sets_[replaced->first];
        if (refused_changes_.size() == kMostRefusedChanges) refused_changes_.erase(refused_changes_.begin());
        refused_changes_.push_back(std::exchange(changed, *replaced->second.sps));
        sequence_units_.store(replaced->second.unit);
        refused_sets_ = true;
    }
    replaced_sets_.erase(replaced);
}

size_t H264FrameConstructor::cut_refused_sets(Frame& frame, size_t picture_offset) const {
    std::vector<std::pair<size_t, size_t>> cuts;
    ByteSpan headers = ByteSpan(frame.bytes).first(picture_offset);
    for (ByteSpan unit; !(unit = next_start_code_unit(headers)).empty();) {
        if (h264::nal_unit_type(unit[0]) != NalUnitType::kSps) continue;
        const std::optional<h264::Sps> sps = h264::parse_sps(unit);
        if (!sps || !is_damaged_repeat(unit, *sps)) continue;
        // With its start code, and the zero_byte in front of that.
        size_t start = static_cast<size_t>(unit.data() - frame.bytes.data()) - kStartCodePrefixSize;
        if (start > 0 && frame.bytes[start - 1] == 0) --start;
        cuts.emplace_back(start, static_cast<size_t>(unit.data() - frame.bytes.data()) + unit.size());
    }
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        frame.bytes.erase(frame.bytes.begin() + static_cast<std::ptrdiff_t>(cut->first),
                          frame.bytes.begin() + static_cast<std::ptrdiff_t>(cut->second));
        picture_offset -= cut->second - cut->first;
    }
    return picture_offset;
}

// A stream of start codes may bring its parameter sets only at its start, and they stay in force until others replace
// them (7.4.1.2.1): a reading that a seek starts in the stream takes them from the track's description.
void H264FrameConstructor::take_opening_sets() {
    ByteSpan header = track().header;
    for (ByteSpan unit; !(unit = next_start_code_unit(header)).empty();) {
        const NalUnitType type = h264::nal_unit_type(unit[0]);
        if ((type == NalUnitType::kSps || type == NalUnitType::kPps) && keep_parameter_set(unit))
            sets_before_entry_.store(unit);
    }
    sets_from_opening_ = !sequence_sets_.empty() && !picture_sets_.empty();
    if (!sets_from_opening_) {
        sequence_sets_.clear();
        sequence_units_ = {};
        picture_sets_.clear();
        sets_before_entry_ = {};
    }
}

std::optional<h264::SliceHeader> H264FrameConstructor::parse_slice_header(ByteSpan nal_unit) const {
    return h264::parse_slice_picture_header(
        nal_unit.first(std::min(nal_unit.size(), kSliceLookAhead - kStartCodePrefixSize)), sequence_sets_,
        picture_sets_);
}

std::optional<FrameConstructor::Offset> H264FrameConstructor::on_slice(Offset offset, ByteSpan nal_unit,
                                                                       const h264::SliceHeader& slice) {
    const bool completes_field = has_picture() && awaits_second_field_ &&
                                 h264::may_complete_field_pair(last_slice_, slice) &&
                                 slice.frame_num == last_slice_.frame_num;
    std::optional<bool> unmarks = false;
    if (!has_picture() || completes_field) {
        unmarks = unmarks_all(nal_unit, slice);
        if (!unmarks) {
            look_further(nal_unit);
            return std::nullopt;
        }
    }
    if (!has_picture()) {
        const FrameType type = h264::frame_type_of(slice.slice_type);
        start_picture(offset, type);
        count_picture(slice, *unmarks);
        awaits_second_field_ = slice.field_pic_flag;
        picture_gives_access_ = type == FrameType::kI && (slice.idr || recovers_at_once_);
        // An I picture that is neither may be followed by pictures that predict from those before it, which a stream
        // that brought its parameter sets with it doesn't begin with.
        const bool enters = sets_from_opening_ ? slice.idr || recovers_ : type == FrameType::kI || recovers_;
        // Behind an IDR picture or a memory_management_control_operation 5, nothing predicts from what came before.
        enters_in_group_ = !entered_ && enters && !slice.idr && !*unmarks;
        entered_ = entered_ || enters;
        recovers_ = recovers_at_once_ = false;
        if (!described_) describe(slice);
        pic_struct_.reset();
    } else if (completes_field) {
        // The frame keeps the first field's type, which tells whether decoding can begin with it, and its times.
        take_times(possible_end_.value_or(unit_start(offset)));
        count_second_field(slice, *unmarks);
        awaits_second_field_ = false;
        possible_end_.reset();
    } else if (h264::starts_new_picture(last_slice_, slice) || (possible_end_ && slice.first_mb_in_slice == 0)) {
        return possible_end_.value_or(unit_start(offset));
    } else {
        raise_picture_type(h264::frame_type_of(slice.slice_type));
        possible_end_.reset();
    }
    last_slice_ = slice;
    return std::nullopt;
}

const h264::Sps& H264FrameConstructor::sequence_set_of(const h264::SliceHeader& slice) const {
    return sequence_sets_.at(picture_sets_.at(slice.pic_parameter_set_id).seq_parameter_set_id);
}

// The header is read from a doubling part of the unit, so that a long slice is not copied whole for it.
std::optional<bool> H264FrameConstructor::unmarks_all(ByteSpan nal_unit, const h264::SliceHeader& slice) const {
    if (slice.idr || !slice.is_reference()) return false;
    const size_t unit_size = std::min(nal_unit.size(), find_start_code(nal_unit));
    const bool complete = unit_size < nal_unit.size() || ended();
    const h264::Pps& pps = picture_sets_.at(slice.pic_parameter_set_id);
    const h264::Sps& sps = sequence_set_of(slice);
    for (size_t size = kSliceHeaderLookAhead;; size *= 2) {
        const ByteSpan part = nal_unit.first(std::min(size, unit_size));
        const h264::Rbsp rbsp(part);
        BitReader bits = rbsp.reader();
        h264::SliceHeader header;
        if (h264::parse_slice_start(bits, nal_unit[0], header) &&
            h264::parse_slice_picture_fields(bits, sps, pps, header) && h264::parse_slice_tail(bits, sps, pps, header))
            return std::ranges::any_of(header.marking_operations, [](const h264::MarkingOperation& operation) {
                return operation.kind == h264::MarkingOperation::Kind::kUnmarkAll;
            });
        if (!bits.overrun()) return false;
        if (part.size() == unit_size) return complete ? std::optional(false) : std::nullopt;
    }
}

// An IDR picture has the count 0 (8.2.1), and so has a picture with a memory_management_control_operation 5 once it
// is decoded; the counts after it follow on from there. Either is shown after all that came before it (C.4.4): one
// frame after the greatest, a step that the stream doesn't state.
void H264FrameConstructor::count_picture(const h264::SliceHeader& slice, bool unmarks_all) {
    const h264::Sps& sps = sequence_set_of(slice);
    greatest_before_picture_ = greatest_count_;
    if (slice.idr || unmarks_all) {
        period_start_ = greatest_count_ + kCountsPerFrame;
        note_clock_restart();
    }
    h264::OrderCounts counts = order_.next(sps, slice);
    if (unmarks_all) restart_counts(counts, structure_of(slice));
    picture_count_ = counts.of(structure_of(slice));
    display_count_ = period_start_ + picture_count_;
    greatest_count_ = std::max(greatest_count_, display_count_);
    least_count_step_.next(display_count_);
    // A frame's count rises by 2, a field's by 1 (8.2.1): a unit is half a frame period.
    // Where the sequence states no rate, the time stamps measure the count.
    const double frame_rate = sps.picture_rate();
    count_duration_ = frame_rate > 0 ? 1 / (kCountsPerFrame * frame_rate) : 0;
    clock_without_rate_ = sps.vui.timing_info_present_flag && frame_rate == 0;
}

// A second field with a memory_management_control_operation 5 takes its own count off the counts of the pair, so the
// first field's follows it (8.2.1), and the pair is shown one frame after all that came before it.
void H264FrameConstructor::count_second_field(const h264::SliceHeader& slice, bool unmarks_all) {
    h264::OrderCounts counts = order_.next(sequence_set_of(slice), slice);
    if (!unmarks_all) return;
    picture_count_ -= restart_counts(counts, structure_of(slice));
    period_start_ = greatest_before_picture_ + kCountsPerFrame - picture_count_;
    note_clock_restart();
    display_count_ = period_start_ + picture_count_;
    greatest_count_ = display_count_;
}

int32_t H264FrameConstructor::restart_counts(h264::OrderCounts& counts, h264::Structure structure) {
    // tempPicOrderCnt is taken off both fields' counts.
    const int32_t base = counts.of(structure);
    for (int32_t& count : counts.of_field) count -= base;
    order_.restart_after(counts, structure);
    return base;
}

void H264FrameConstructor::describe(const h264::SliceHeader& slice) {
    const h264::Sps& sps = sequence_set_of(slice);
    VideoStreamRecord& record = *track().video();
    // A rate that the reader measured from the time stamps, for a sequence that states none, stands.
    const double unstated_rate = track().frame_rate_unstated ? record.frame_rate : 0;
    h264::describe_sequence(sps, record);
    track().frame_rate_unstated = record.frame_rate == 0 && !clock_without_rate_;
    track().frame_rate_may_vary = sps.vui.timing_info_present_flag && !sps.vui.fixed_frame_rate_flag;
    if (record.frame_rate == 0) record.frame_rate = unstated_rate > 0 ? unstated_rate : kFrameRateWithoutTiming;
    record.interlace_type = h264::field_order_of(sps, slice, pic_struct_);

    if (std::vector<uint8_t>& header = track().header; header.empty()) {
        header = first_sequence_set_;
        header.insert(header.end(), first_picture_set_.begin(), first_picture_set_.end());
    }
    described_ = true;
}

bool H264FrameConstructor::accept(Frame& frame, size_t picture_offset) {
    // A copy carries no set that a decoder refuses, for a player would decode by it.
    if (refused_sets_) picture_offset = cut_refused_sets(frame, picture_offset);
    if (!entered_) {
        ByteSpan headers = ByteSpan(frame.bytes).first(picture_offset);
        for (ByteSpan unit; !(unit = next_start_code_unit(headers)).empty();)
            if (h264::is_parameter_set(h264::nal_unit_type(unit[0]))) sets_before_entry_.store(unit);
        return false;
    }
    if (std::exchange(enters_in_group_, false)) {
        entry_count_ = display_count_;
    } else if (entry_count_ && display_count_ >= *entry_count_) {
        entry_count_.reset();
    }
    const bool leads_entry = entry_count_ && display_count_ < *entry_count_;
    if (leads_entry || (frame.type != FrameType::kI && (rate() < 0 || rate() > 1))) {
        carried_over_.insert(carried_over_.end(), frame.bytes.begin(), frame.bytes.begin() + picture_offset);
        return false;
    }
    insert_sets_before_entry(frame);
    frame.bytes.insert(frame.bytes.begin(), carried_over_.begin(), carried_over_.end());
    frame.random_access = picture_gives_access_ && frame.type == FrameType::kI;
    carried_over_.clear();
    frame.is_field = awaits_second_field_;
    note_display_time(display_count_, count_duration_);
    // The rate of a sequence whose timing is a clock is the one at which the stamps show the pictures.
    if (clock_without_rate_ && measured_tick() > 0 && least_count_step_.ticks() > 0)
        track().video()->frame_rate = 1 / (static_cast<double>(least_count_step_.ticks()) * measured_tick());
    describe_rate_of_stamps();
    return true;
}

// Stamps that lie further apart, step after step, than the sequence's rate shows its pictures were stretched by their
// writer, and the pictures play at the rate of the stamps. The least step of the counts is a frame period however a
// stream steps its counts, so a stream that counts frames by 1 is not taken for one stretched twice.
void H264FrameConstructor::describe_rate_of_stamps() {
    double& described_rate = track().video()->frame_rate;
    const double stretch = stamp_stretch(), step = static_cast<double>(least_count_step_.ticks()) * count_duration_;
    const double stamped_rate = stretch > 0 && step > 0 ? 1 / (step * stretch) : 0;
    const double stated_rate = stated_rate_.value_or(described_rate);
    if (stamped_rate > 0 && stamped_rate * kLeastStretch < stated_rate) {
        stated_rate_ = stated_rate;
        described_rate = stamped_rate;
    } else if (stated_rate_) {
        described_rate = *std::exchange(stated_rate_, std::nullopt);
    }
}

void H264FrameConstructor::insert_sets_before_entry(Frame& frame) {
    std::vector<uint8_t> sets;
    for (const NalUnitType type : {NalUnitType::kSps, NalUnitType::kSpsExtension, NalUnitType::kPps}) {
        for (const ByteSpan unit : sets_before_entry_.of_type(type)) {
            sets.insert(sets.end(), kFourByteStartCode.begin(), kFourByteStartCode.end());
            sets.insert(sets.end(), unit.begin(), unit.end());
        }
    }
    if (sets.empty()) return;
    sets_before_entry_ = {};
    frame.has_opening_sets = sets_from_opening_;
    // Behind the delimiter that opens the access unit (7.4.1.2.3).
    ByteSpan rest = frame.bytes;
    const ByteSpan first = next_start_code_unit(rest);
    const bool delimited = !first.empty() && h264::nal_unit_type(first[0]) == NalUnitType::kAccessUnitDelimiter;
    const size_t at = delimited ? static_cast<size_t>(rest.data() - frame.bytes.data()) : 0;
    frame.bytes.insert(frame.bytes.begin() + static_cast<std::ptrdiff_t>(at), sets.begin(), sets.end());
}

}  // namespace kvx
