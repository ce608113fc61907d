#include "media/h264/recovery_start.h"

#include <algorithm>

#include "media/h264/avc_configuration.h"
#include "media/h264/rbsp.h"
#include "media/h264/sei.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {

namespace {

/// Enough for any slice header but one of long tables of weights, which stays as it is.
constexpr size_t kHeaderBytesRead = 512;

bool is_slice(NalUnitType type) {
    return type == NalUnitType::kSlice || type == NalUnitType::kIdrSlice || type == NalUnitType::kPartitionA;
}

}  // namespace

RecoveryStart::RecoveryStart(ByteSpan configuration) {
    if (configuration.empty()) return;
    const auto record = parse_avc_configuration(configuration);
    if (!record) {
        done_ = true;
        return;
    }
    length_size_ = record->length_size;
    for (const ByteSpan unit : record->sequence_parameter_sets) sets_.take(unit);
    for (const ByteSpan unit : record->picture_parameter_sets) sets_.take(unit);
}

std::optional<std::vector<uint8_t>> RecoveryStart::mend(ByteSpan access_unit) {
    if (done_) return std::nullopt;
    std::vector<ByteSpan> units;
    if (length_size_ > 0) {
        for (ByteSpan remaining = access_unit; const auto unit = take_length_prefixed_unit(remaining, length_size_);)
            units.push_back(*unit);
    } else {
        for (ByteSpan remaining = access_unit, unit; !(unit = next_start_code_unit(remaining)).empty();)
            units.push_back(unit);
    }
    std::vector<std::optional<std::vector<uint8_t>>> mended(units.size());
    bool changed = false;
    const bool first = !first_frame_num_ && std::ranges::none_of(units, [](ByteSpan unit) {
        return !unit.empty() && nal_unit_type(unit[0]) == NalUnitType::kIdrSlice;
    });
    for (size_t i = 0; i < units.size() && !done_; ++i) {
        if (units[i].empty()) continue;
        const NalUnitType type = nal_unit_type(units[i][0]);
        if (first && type == NalUnitType::kSei) {
            mended[i] = breakLink(units[i]);
            changed |= mended[i].has_value();
        } else if (is_slice(type)) {
            mended[i] = mendSlice(units[i]);
            changed |= mended[i].has_value();
        } else {
            sets_.take(units[i]);
        }
    }
    if (!changed) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(access_unit.size() + 16);
    for (size_t i = 0; i < units.size(); ++i) {
        const ByteSpan unit = mended[i] ? ByteSpan(*mended[i]) : units[i];
        if (length_size_ < 4 && length_size_ > 0 && unit.size() >> 8 * length_size_ != 0) return std::nullopt;
        if (length_size_ > 0) {
            for (int shift = 8 * (length_size_ - 1); shift >= 0; shift -= 8)
                out.push_back(static_cast<uint8_t>(unit.size() >> shift));
        } else {
            out.insert(out.end(), {0, 0, 0, 1});
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::optional<std::vector<uint8_t>> RecoveryStart::breakLink(ByteSpan sei_unit) {
    const Rbsp rbsp(sei_unit);
    const std::optional<size_t> flag = broken_link_flag_position(rbsp.bytes());
    if (!flag) return std::nullopt;
    std::vector<uint8_t> payload(rbsp.bytes().begin(), rbsp.bytes().end());
    uint8_t& byte = payload[*flag / 8];
    const auto bit = static_cast<uint8_t>(0x80 >> *flag % 8);
    if (byte & bit) return std::nullopt;
    byte |= bit;
    std::vector<uint8_t> unit{sei_unit[0]};
    append_with_emulation_prevention(payload, unit);
    return unit;
}

std::optional<RecoveryStart::ReadSlice> RecoveryStart::readSlice(const Rbsp& rbsp, uint8_t nal_header) const {
    BitReader bits = rbsp.reader();
    ReadSlice read;
    if (!parse_slice_start(bits, nal_header, read.header)) return std::nullopt;
    const auto pps = sets_.picture_sets.find(read.header.pic_parameter_set_id);
    if (pps == sets_.picture_sets.end()) return std::nullopt;
    const auto sps = sets_.sequence_sets.find(pps->second.seq_parameter_set_id);
    if (sps == sets_.sequence_sets.end()) return std::nullopt;
    if (!parse_slice_picture_fields(bits, sps->second, pps->second, read.header) ||
        !parse_slice_tail(bits, sps->second, pps->second, read.header))
        return std::nullopt;
    read.header_end = bits.position();
    read.max_frame_num = sps->second.max_frame_num();
    read.cabac = pps->second.entropy_coding_mode_flag;
    return read;
}

std::vector<MarkingOperation> RecoveryStart::keptOperations(const SliceHeader& slice) {
    using Kind = MarkingOperation::Kind;
    // picNumX = CurrPicNum - difference_of_pic_nums (8.2.4.1, 8.2.5.4.1). A frame's PicNum is its FrameNumWrap; a
    // field's is 2 * FrameNumWrap + 1 for its own parity and 2 * FrameNumWrap for the other, with CurrPicNum
    // = 2 * frame_num + 1. So a difference names the frame that many frame_num steps back, or for a field half as many.
    const auto frames_back = [&](int difference) { return slice.field_pic_flag ? difference / 2 : difference; };
    // LongTermPicNum is LongTermFrameIdx for a frame, 2 * LongTermFrameIdx + 1 or 2 * LongTermFrameIdx for a field.
    const auto long_term_index = [&](int pic_num) { return slice.field_pic_flag ? pic_num / 2 : pic_num; };
    std::vector<MarkingOperation> kept;
    std::bitset<kMaxReferenceFrames> after = long_term_held_;
    for (const MarkingOperation& operation : slice.marking_operations) {
        switch (operation.kind) {
            case Kind::kUnmarkShortTerm:
                if (frames_back(operation.difference_of_pic_nums) > frames_since_first_) continue;
                break;
            case Kind::kShortTermToLongTerm:
                if (frames_back(operation.difference_of_pic_nums) > frames_since_first_) continue;
                after.set(operation.long_term_frame_idx);
                break;
            case Kind::kUnmarkLongTerm: {
                const int index = long_term_index(operation.long_term_pic_num);
                if (index >= kMaxReferenceFrames || !long_term_held_.test(index)) continue;
                // One field of a long-term frame may stay marked.
                if (!slice.field_pic_flag) after.reset(index);
                break;
            }
            case Kind::kCurrentToLongTerm: after.set(operation.long_term_frame_idx); break;
            case Kind::kLimitLongTermIndices:
                for (int index = operation.max_long_term_frame_idx_plus1; index < kMaxReferenceFrames; ++index)
                    after.reset(index);
                break;
            default: break;
        }
        kept.push_back(operation);
    }
    long_term_after_ = after;
    return kept;
}

std::optional<std::vector<uint8_t>> RecoveryStart::mendSlice(ByteSpan nal_unit) {
    using Kind = MarkingOperation::Kind;
    // The header is read from the front of the unit; the whole is taken apart only where it changes.
    const std::optional<ReadSlice> read =
        readSlice(Rbsp(nal_unit.first(std::min(nal_unit.size(), kHeaderBytesRead))), nal_unit[0]);
    if (!read) return std::nullopt;
    const SliceHeader& slice = read->header;
    // An IDR picture or operation 5 holds the frames that follow it alone.
    const bool resets = std::ranges::any_of(
        slice.marking_operations, [](const MarkingOperation& operation) { return operation.kind == Kind::kUnmarkAll; });
    if (slice.idr || resets) {
        done_ = true;
        return std::nullopt;
    }
    if (!first_frame_num_) first_frame_num_ = previous_frame_num_ = slice.frame_num;
    frames_since_first_ += (slice.frame_num - previous_frame_num_ + read->max_frame_num) % read->max_frame_num;
    previous_frame_num_ = slice.frame_num;
    if (frames_since_first_ >= read->max_frame_num) {
        done_ = true;
        return std::nullopt;
    }
    // The slices of a picture repeat its marking (7.4.3.3), so each is judged by the long-term frames held before it.
    if (!previous_slice_ || starts_new_picture(*previous_slice_, slice)) long_term_held_ = long_term_after_;
    previous_slice_ = slice;
    const std::vector<MarkingOperation> kept = keptOperations(slice);
    if (kept.size() == slice.marking_operations.size()) return std::nullopt;

    const Rbsp rbsp(nal_unit);
    // The slice data follows as it stands: from a byte boundary under CABAC (cabac_alignment_one_bit, 7.3.4), else
    // from the header's last bit, up to rbsp_stop_one_bit.
    const size_t data_begin = read->cabac ? (read->header_end + 7) & ~size_t{7} : read->header_end;
    const size_t stop = stop_bit_position(rbsp.bytes());
    if (stop < data_begin) return std::nullopt;
    BitReader bits = rbsp.reader();
    BitWriter out;
    out.write_bits_of(bits, slice.marking_begin);
    // Without operations the picture marks by the sliding window (8.2.5.3). That takes the place of operations that
    // named frames before the first alone: the frames that the copy holds number fewer than those of the whole
    // stream, among which the operations made room, so the window removes none of them. A decoder that infers frames
    // for those before the first (8.2.5.2) holds them as the oldest, and the window removes those first, where the
    // operations would have named some that it never held.
    write_marking(out, kept);
    bits.seek(slice.marking_end);
    out.write_bits_of(bits, read->header_end - slice.marking_end);
    if (read->cabac) out.align(true);
    bits.seek(data_begin);
    out.write_bits_of(bits, stop + 1 - data_begin);
    out.align();
    std::vector<uint8_t> unit{nal_unit[0]};
    append_with_emulation_prevention(out.bytes(), unit);
    return unit;
}

}  // namespace kvx::h264
