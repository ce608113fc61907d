#include "media/h264dec/stream/stream_decoder.h"

#include <utility>

#include "media/h264/levels.h"
#include "media/video/left_behind.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {
namespace {

/// The slice outlives the caller's buffer, so it gets a copy: the one that removing emulation prevention makes anyway.
std::vector<uint8_t> copy_payload(ByteSpan unit) {
    std::vector<uint8_t> storage;
    const ByteSpan payload = remove_emulation_prevention(unit.subspan(1), storage);
    if (payload.data() != storage.data()) return {payload.begin(), payload.end()};
    storage.resize(payload.size());
    return storage;
}

int frames_kept(const OutputDelay& delay, const Sps& sps) {
    if (delay.trick_play) return 0;
    // The caller's number counts the picture that has just been decoded.
    if (delay.frames >= 0) return std::clamp(delay.frames - 1, 0, kMaxReferenceFrames);
    const uint32_t stated = sps.vui.max_dec_frame_buffering;
    return stated != 0 ? std::min<uint32_t>(stated, kMaxReferenceFrames) : level_buffer_size(sps);
}

}  // namespace

OutputBounds OutputDelay::output_bounds(const Sps& sps) const {
    const int frames = frames_kept(*this, sps);
    // A stream that states no bound on reordering may need every frame that the buffer keeps.
    if (!sps.vui.bitstream_restriction_flag) return {frames, frames};
    return {frames, static_cast<int>(std::min<uint32_t>(sps.vui.max_num_reorder_frames, frames))};
}

Status StreamDecoder::decode(ByteSpan unit, double time) {
    if (unit.empty()) return Status::kOk;
    if (time >= 0) latest_time_ = time;
    primary_.keep_times_of_arrival(delay.trick_play);
    // Once the stream is under way, a unit that damage spoilt is passed over: the sets in use stay, and what would
    // have used the spoilt ones is lost. So it is behind the end of a sequence, where the next picture is awaited as
    // at the start. A sequence set is passed over so also where one is there to decode by, as a configuration record
    // gives before the first picture repeats it. Only the Extended profile partitions its slices (ISO/IEC 14496-10
    // A.2.3).
    const auto unless_damage = [this](Status status, bool of_sequence = false) {
        const bool has_sets = under_way_ || (of_sequence && parameter_sets_.current().sps);
        return status == Status::kInvalidStream && has_sets ? Status::kOk : status;
    };
    switch (nal_unit_type(unit[0])) {
        case NalUnitType::kSlice:
        case NalUnitType::kIdrSlice:
        case NalUnitType::kAuxiliarySlice: return decode_slice(unit, time);
        case NalUnitType::kPartitionA:
        case NalUnitType::kPartitionB:
        case NalUnitType::kPartitionC:
            if (const auto& sps = parameter_sets_.current().sps; sps && sps->profile_idc != profile::kExtended) break;
            unsupported_tool_ = "data partitioning";
            return Status::kUnsupported;
        case NalUnitType::kSps: return unless_damage(parameter_sets_.add_sps(unit), true);
        case NalUnitType::kPps: return unless_damage(parameter_sets_.add_pps(unit));
        case NalUnitType::kSpsExtension: return unless_damage(parameter_sets_.add_sps_extension(unit));
        case NalUnitType::kSubsetSps: parameter_sets_.add_subset_sps(unit); break;
        case NalUnitType::kSei:
            if (const auto& sps = parameter_sets_.current().sps) messages_.parse(unit, *sps);
            break;
        case NalUnitType::kEndOfSequence:
        case NalUnitType::kEndOfStream: awaits_random_access_ = true; [[fallthrough]];
        case NalUnitType::kAccessUnitDelimiter: end_access_unit(); break;
        default: break;
    }
    return Status::kOk;
}

Status StreamDecoder::decode_slice(ByteSpan unit, double time) {
    Slice slice = {.payload = copy_payload(unit)};
    SliceHeader& header = slice.header;
    BitReader bits(slice.payload);
    if (!parse_slice_start(bits, unit[0], header)) return Status::kOk;
    const bool is_auxiliary = nal_unit_type(unit[0]) == NalUnitType::kAuxiliarySlice;
    const std::optional<ParameterSets::Active> sets =
        parameter_sets_.activate(header.pic_parameter_set_id, is_auxiliary ? primary_is_idr_ : header.idr);
    if (!sets) return Status::kOk;
    // Only the Extended profile has SP and SI slices (ISO/IEC 14496-10 A.2): in another, damage made the slice type.
    // The slices of an IDR picture are I or SI slices (7.4.3), so such an SI slice is an I slice, as a flipped bit of
    // slice_type 7 makes 9 of it, a code as long.
    const bool is_extended = sets->sps->profile_idc == profile::kExtended;
    if (!is_extended && header.idr && header.slice_type == SliceType::kSi) header.slice_type = SliceType::kI;
    if (header.slice_type == SliceType::kSp || header.slice_type == SliceType::kSi) {
        if (!is_extended) return Status::kOk;
        unsupported_tool_ = "SP or SI slices";
        return Status::kUnsupported;
    }

    const std::shared_ptr<const Sps> sps = is_auxiliary ? parameter_sets_.auxiliary_sps(*sets->sps) : sets->sps;
    if (is_auxiliary) header.idr = primary_is_idr_;
    if (!sps || !parse_slice_picture_fields(bits, *sps, *sets->pps, header) || header.redundant_pic_cnt != 0 ||
        !parse_slice_tail(bits, *sps, *sets->pps, header)) {
        return Status::kOk;
    }
    slice.pps = sets->pps;
    slice.data_position = bits.position();

    if (is_auxiliary) {
        add_auxiliary_slice(std::move(slice), sps);
    } else if (may_start_with(header)) {
        // An auxiliary picture follows all slices of its primary picture.
        auxiliary_.end_picture();
        primary_is_idr_ = header.idr;
        FrameNotes notes = {time, sps->vui.pic_struct_present_flag ? messages_.pic_struct : std::nullopt,
                            std::move(messages_.user_data), delay.output_bounds(*sps)};
        primary_.add_slice(std::move(slice), sps, notes, &skipping);
        messages_.user_data = std::move(notes.user_data);
    }
    return Status::kOk;
}

/// Decoding begins at an I slice, or behind a recovery point.
bool StreamDecoder::may_start_with(const SliceHeader& header) {
    if (header.slice_type == SliceType::kI || std::exchange(messages_.recovery_point, false))
        awaits_random_access_ = false;
    under_way_ = under_way_ || !awaits_random_access_;
    return !awaits_random_access_;
}

void StreamDecoder::add_auxiliary_slice(Slice slice, const std::shared_ptr<const Sps>& sps) {
    const CodedPicture* const picture = primary_.open_picture();
    if (!picture || !picture->frame || picture->sps->coded_width() != sps->coded_width() ||
        picture->sps->coded_height() != sps->coded_height()) {
        return;
    }
    FrameNotes notes;
    auxiliary_.add_slice(std::move(slice), sps, notes, nullptr);
    auxiliary_.output().clear();
    primary_.open_frame()->output->alpha = auxiliary_.open_frame()->frame;
}

void StreamDecoder::end_access_unit() {
    primary_.end_picture();
    auxiliary_.end_picture();
}

void StreamDecoder::end_of_input() {
    primary_.keep_times_of_arrival(delay.trick_play);
    const CodedPicture* const picture = primary_.open_picture();
    if (picture && delay.is_immediate(*picture->sps)) end_access_unit();
}

void StreamDecoder::end_of_stream() {
    primary_.keep_times_of_arrival(delay.trick_play);
    primary_.flush();
    auxiliary_.flush();
}

std::optional<OutputPicture> StreamDecoder::take_picture(bool wait) {
    std::deque<OutputPicture>& queue = primary_.output();
    if (queue.empty()) return std::nullopt;
    // One picture more than the threads stays queued, so that the thread that finishes the next one to go out starts
    // another at once, not once the caller is back from delivering it.
    // A picture that the input has left far behind waits no longer.
    if (!wait && !is_left_behind(queue.front().time, latest_time_) && std::ssize(queue) <= threads_.count() &&
        !queue.front().complete())
        return std::nullopt;

    OutputPicture picture = std::move(queue.front());
    queue.pop_front();
    // A field that the auxiliary picture still lacks won't come any more.
    if (picture.alpha && auxiliary_.open_frame() && auxiliary_.open_frame()->frame == picture.alpha)
        auxiliary_.end_frame();
    for (const auto& frame : {picture.frame, picture.alpha})
        if (frame) frame->progress.wait(Structure::kFrame, FrameProgress::kComplete);
    return picture;
}

void StreamDecoder::reset() {
    threads_.cancel();
    primary_.reset();
    auxiliary_.reset();
    parameter_sets_ = {};
    messages_ = {};
    skipping.reset();
    awaits_random_access_ = true;
    under_way_ = false;
    latest_time_ = kNoTime;
}

}  // namespace kvx::h264
