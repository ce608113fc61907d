#include "media/mpeg2/decoder/mpeg2_video_decoder.h"

#include <algorithm>
#include <new>

#include "media/mpeg2/headers/levels.h"
#include "primitives/image/planes.h"

namespace kvx {
namespace {

using mpeg2::PictureCodingType;
using mpeg2::UnitReader;
namespace start_code = mpeg2::start_code;

/// Unless told otherwise. More threads don't bring a 1080p picture out sooner, as the caller's taking of the frame
/// before it takes as long, but cost more time in all, in the samples that they hand to each other between processors.
constexpr int kDefaultThreads = 4;
constexpr int kMostThreads = 8;
constexpr int kUnsupportedFlag = 0x100;
constexpr int kLargestSize = 65535;
constexpr size_t kMostUserDataUnits = 20;
constexpr size_t kMostUserDataBytes = 1024;

/// Memory for frames of more macroblocks than those of high level is only taken for an intra picture that has at
/// least a byte for each: each takes macroblock_type and, for each of its six blocks, at least a DC size and an end of
/// block (ISO/IEC 13818-2 6.2.5, Tables B-2, B-12 to B-15), 26 bits at the least.
constexpr const mpeg2::LevelLimits& kHighLevel = *mpeg2::find_level(mpeg2::level::kHigh);
constexpr int kUnquestionedMacroblocks = kHighLevel.width * kHighLevel.height / 256;

PictureStructure field_order_of(const mpeg2::PictureCodingExtension& coding, bool progressive_sequence) {
    if (progressive_sequence || coding.progressive_frame) return PictureStructure::kFrame;
    const bool is_frame = coding.picture_structure == mpeg2::PictureStructure::kFrame;
    const bool top_first = is_frame ? coding.top_field_first : mpeg2::parity_of(coding.picture_structure) == 0;
    return top_first ? PictureStructure::kTopFieldFirst : PictureStructure::kBottomFieldFirst;
}

/// Rows of macroblocks of the frame, clipped to the picture.
void copy_rows(const mpeg2::Frame& frame, int first_row, int end_row) {
    for (int index = 0; index < frame.output.PlaneCount(); ++index) {
        const Plane<uint8_t> target = frame.output.GetPlane(index);
        const int shift = index == 0 ? 0 : frame.picture.geometry().chroma_shift_y;
        const int first = (16 * first_row) >> shift, end = std::min((16 * end_row) >> shift, target.height);
        if (first >= end) continue;
        copy_plane_u8(frame.picture.plane(index).window(0, first, target.width, end - first),
                      target.window(0, first, target.width, end - first));
    }
}

/// A B picture is shown between its two references (ISO/IEC 13818-2 6.1.1.11): after the one shown before it, and
/// before the one that waits behind it. One timed after that reference follows a loss: the references it was predicted
/// from are gone, and the held one stands in for it.
bool follows_lost_references(PictureCodingType type, double time, const mpeg2::Frame* held) {
    return type == PictureCodingType::kB && time >= 0 && held && held->time >= 0 && time > held->time;
}

/// A B picture timed at or before its forward reference follows pictures lost without trace, which the times of the
/// stream didn't count; shown, it would go back in time.
bool is_out_of_place(PictureCodingType type, double time, const mpeg2::Frame* forward) {
    return type == PictureCodingType::kB && time >= 0 && forward && forward->time >= 0 && time <= forward->time;
}

/// The code of the last slice behind the headers that `units` stands behind.
uint8_t last_slice_code(UnitReader units) {
    uint8_t code = 0;
    for (; units.is_slice(); units.next()) code = units.code();
    return code;
}

}  // namespace

MPEG2VideoDecoder::State::State(int decoder_flags, int thread_count)
    : flags(decoder_flags),
      frames(decoder_flags & VideoDecoderParams::kReorder),
      pictures(thread_count == 0 ? kDefaultThreads : std::clamp(thread_count, 1, kMostThreads)) {}

Status MPEG2VideoDecoder::Init(BaseCodecParams* params) {
    Close();
    const VideoDecoderParams* settings = VideoDecoderParams::DynamicCast(params);
    if (!settings) return Status::kInvalidParams;
    KVX_TRY(VideoDecoder::Init(params));
    const Status status = start(*settings);
    if (status != Status::kOk) Close();
    return status;
}

Status MPEG2VideoDecoder::start(const VideoDecoderParams& params) {
    if (params.flags & kUnsupportedFlag) return Status::kUnsupported;
    state_ = std::make_unique<State>(params.flags, params.thread_count);
    if (!params.initial_data || params.initial_data->DataSize() == 0) {
        const auto [smaller, larger] = std::minmax(stream_info_.width, stream_info_.height);
        const bool described = stream_info_.stream_type != VideoStreamType::kUndefined && smaller > 0;
        return described && larger <= kLargestSize ? Status::kOk : Status::kOutOfRange;
    }

    UnitReader units(params.initial_data->Data());
    while (!units.at_end() && !units.is(start_code::kSequenceHeader)) units.next();
    if (units.at_end()) return Status::kNoSync;
    const Status status = read_sequence(units);
    if (status != Status::kOk) return status == Status::kUnsupported ? status : Status::kInvalidStream;
    return params.initial_data->AdvanceData(static_cast<ptrdiff_t>(units.position()));
}

Status MPEG2VideoDecoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!state_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    ForgetRefusal();
    try {
        return decode(in, *out);
    } catch (const std::bad_alloc&) {
        Reset();
        return Status::kAllocationFailed;
    }
}

Status MPEG2VideoDecoder::decode(MediaData* in, MediaData& out) {
    State& state = *state_;
    const bool at_end = !in || !in->DataStart();
    if (!at_end) {
        UnitReader units(in->Data());
        if (units.at_end()) return Status::kNoSync;
        const Status status = decode_until_due(units, in->StartTime());
        in->AdvanceData(static_cast<ptrdiff_t>(units.position()));
        KVX_TRY(status);
    } else if (state.timed.empty()) {
        close_lone_field();
        if (!state.due) state.due = state.frames.take_held_frame();
        if (state.due) time_due_frame();
    }
    return can_hand_out(at_end) ? hand_out(out) : Status::kNeedMoreInput;
}

Status MPEG2VideoDecoder::decode_until_due(UnitReader& units, double input_time) {
    while (!units.at_end() && !state_->due) KVX_TRY(read_unit(units, input_time));
    if (state_->due) time_due_frame();
    return Status::kOk;
}

Status MPEG2VideoDecoder::read_unit(UnitReader& units, double input_time) {
    // Every unit may change what the slices in flight use.
    finish_slices();
    if (state_->open_frame && (units.is(start_code::kSequenceHeader) || units.is(start_code::kGroup))) {
        close_lone_field();
        return Status::kOk;
    }
    if (units.is(start_code::kSequenceHeader)) {
        const Status status = read_sequence(units);
        // A repetition of the header that is damaged does no harm.
        const bool is_damage = status == Status::kInvalidStream || status == Status::kOutOfRange;
        return is_damage && state_->sequence ? Status::kOk : status;
    }
    if (state_->sequence && units.is(start_code::kPicture)) return read_picture(units, input_time);
    if (units.is(start_code::kGroup)) {
        BitReader bits = units.bits();
        state_->skipper.start_group(mpeg2::parse_group_header(bits).value_or(mpeg2::GroupHeader{}));
        state_->clock.start_group();
    }
    units.next();
    if (state_->sequence) read_extensions_and_user_data(units);
    return Status::kOk;
}

Status MPEG2VideoDecoder::read_sequence(UnitReader& units) {
    const std::optional<mpeg2::Sequence> sequence = mpeg2::find_sequence(units.rest());
    if (!sequence) return Status::kNeedMoreInput;
    units.next();
    // A repeat whose extension's start code damage changed is passed over, as one that reads as MPEG-1 is: the
    // sequence in force stays.
    if (state_->sequence &&
        (sequence->extension_is_hidden || mpeg2::replaces_as_damage(state_->sequence->sequence(), *sequence)))
        return Status::kInvalidStream;
    KVX_TRY(mpeg2::SequenceState::check(*sequence));
    const VideoStreamType type = sequence->extension ? VideoStreamType::kMpeg2 : VideoStreamType::kMpeg1;
    if (stream_info_.stream_type != VideoStreamType::kUndefined && stream_info_.stream_type != type)
        return Status::kInvalidStream;

    state_->replaced_sequence = std::move(state_->sequence);
    state_->sequence.emplace(*sequence).describe(stream_info_);
    read_extensions_and_user_data(units);
    return Status::kOk;
}

void MPEG2VideoDecoder::read_extensions_and_user_data(UnitReader& units) {
    for (; units.is(start_code::kExtension) || units.is(start_code::kUserData); units.next()) {
        if (units.is(start_code::kExtension)) {
            if (!state_->sequence->is_mpeg1()) state_->sequence->read_extension(units.bits());
        } else if (state_->user_data.size() < kMostUserDataUnits) {
            const ByteSpan kept = units.unit().first(std::min(units.unit().size(), kMostUserDataBytes));
            state_->user_data.emplace_back(kept.begin(), kept.end());
        }
    }
}

std::optional<MPEG2VideoDecoder::PictureHeaders> MPEG2VideoDecoder::read_picture_headers(UnitReader& units) const {
    BitReader bits = units.bits();
    const auto header = mpeg2::parse_picture_header(bits);
    units.next();
    const bool is_mpeg1 = state_->sequence->is_mpeg1();
    if (!header || units.is_extension(mpeg2::ExtensionId::kPictureCoding) == is_mpeg1) return std::nullopt;

    const PictureCodingType type = header->picture_coding_type;
    PictureHeaders picture{*header, {}};
    if (is_mpeg1) {
        for (int s = 0; s < direction_count(type); ++s) {
            if (header->f_code[s] == 0) return std::nullopt;
            picture.coding.f_code[s].fill(header->f_code[s]);
        }
        return picture;
    }

    bits = units.bits();
    bits.skip(4);
    const auto coding = mpeg2::parse_picture_coding_extension(bits);
    if (!coding || coding->picture_structure == mpeg2::PictureStructure::kReserved || type == PictureCodingType::kD)
        return std::nullopt;
    picture.coding = *coding;
    picture.header.full_pel_vector = {};
    return picture;
}

/// A start code that damage made inside a slice, or of a slice's start code, reads as the header of a picture with no
/// coding extension behind it. Behind it come the slices of the picture before that follow, if any: below the top,
/// from the row of the damaged slice or one or two rows under it. A picture whose own extension damage took has slices
/// behind it, from the top unless damage took that slice too (ISO/IEC 13818-2 6.2.3, 6.2.4). Units that damage made of
/// an extension's start code may stand in between.
bool MPEG2VideoDecoder::is_false_picture(UnitReader units) const {
    const auto begins_picture = [&units] {
        return units.is(start_code::kPicture) || units.is(start_code::kGroup) ||
               units.is(start_code::kSequenceHeader) || units.is(start_code::kSequenceEnd);
    };
    while (!units.at_end() && !units.is_slice() && !begins_picture()) units.next();
    if (!units.is_slice()) {
        if (units.at_end()) return false;
        if (!units.is(start_code::kPicture)) return true;
        // Behind the picture that comes next stands its coding extension, unless damage made a picture's start code
        // of this picture's extension's, as it turns into a picture followed by slices.
        units.next();
        return units.is_extension(mpeg2::ExtensionId::kPictureCoding);
    }
    const int row = units.code(), last_row = state_->last_slice_code;
    return row != start_code::kFirstSlice && row >= last_row && row <= last_row + 2;
}

/// Of a picture whose header damage left readable, but not its coding extension: the header, with the coding of the
/// frame picture before it, which tells how long it is shown. Its slices can't be read without its own, so it is
/// concealed from the references, where there are any of the sequence's size.
std::optional<MPEG2VideoDecoder::PictureHeaders> MPEG2VideoDecoder::headers_to_conceal(const UnitReader& units) const {
    const std::optional<mpeg2::PictureCodingExtension>& coding = state_->last_coding;
    if (!coding || coding->picture_structure != mpeg2::PictureStructure::kFrame ||
        !state_->frames.has_references(state_->sequence->format()))
        return std::nullopt;
    BitReader bits = units.bits();
    const auto header = mpeg2::parse_picture_header(bits);
    if (!header || header->picture_coding_type == PictureCodingType::kD) return std::nullopt;
    return PictureHeaders{*header, *coding};
}

Status MPEG2VideoDecoder::read_picture(UnitReader& units, double input_time) {
    State& state = *state_;
    UnitReader behind_headers = units;
    std::optional<PictureHeaders> picture = read_picture_headers(behind_headers);
    bool is_concealed = !picture;
    if (is_concealed) {
        if (behind_headers.is_last()) return Status::kNeedMoreInput;
        picture = headers_to_conceal(units);
        // No picture stands there, and the rest of the slices of the picture before are lost.
        if (picture && is_false_picture(behind_headers)) {
            for (units = behind_headers; units.is_slice();) units.next();
            return Status::kOk;
        }
    }
    // With nothing to conceal it from, the picture is decoded by what its damaged headers still tell, where they leave
    // no doubt; it had been lost, and the pictures that refer to it with it.
    if (UnitReader behind_recovered = units; !picture && !state.sequence->is_mpeg1()) {
        picture = mpeg2::recover_picture_headers(behind_recovered, state.sequence->is_progressive());
        if (picture) {
            behind_headers = behind_recovered;
            is_concealed = false;
        }
    }
    // A picture whose headers damage made unreadable otherwise is lost. The next frame tells of the loss.
    if (!picture) {
        units = behind_headers;
        state.picture_lost = true;
        return Status::kOk;
    }

    const mpeg2::PictureStructure structure = picture->coding.picture_structure;
    const PictureCodingType type = picture->header.picture_coding_type;
    const bool is_field = structure != mpeg2::PictureStructure::kFrame;
    const std::optional<OpenFrame> first_field = state.open_frame;
    if (first_field && (!is_field || structure == first_field->structure ||
                        (type == PictureCodingType::kB) != (first_field->type == PictureCodingType::kB))) {
        close_lone_field();
        return Status::kOk;
    }

    units = behind_headers;
    read_extensions_and_user_data(units);
    state.last_slice_code = last_slice_code(units);
    if (is_concealed) {
        // A picture without slices is concealed whole, as one whose slices are damaged is where they are.
        while (units.is_slice() || units.is(start_code::kSequenceError)) units.next();
    } else {
        state.last_coding = picture->coding;
    }
    KVX_TRY(settle_sequence(units, type == PictureCodingType::kI || type == PictureCodingType::kD));

    const bool skipped = first_field ? first_field->skipped : !start_frame(*picture, input_time);
    if (!skipped) decode_slices(*picture, first_field.has_value(), units);
    state.open_frame.reset();
    if (is_field && !first_field) {
        state.open_frame = {structure, type, skipped};
    } else if (!skipped) {
        if (std::exchange(state.picture_lost, false)) state.frames.current().damaged = true;
        state.due = state.frames.finish_frame();
    }
    return Status::kOk;
}

/// Where the picture at `units` has no references to be concealed by, an intra picture must have room for every
/// macroblock of its sequence: damage may have enlarged a repeated sequence header, which is then passed over, and
/// otherwise the picture is refused.
Status MPEG2VideoDecoder::settle_sequence(const UnitReader& units, bool is_intra) {
    State& state = *state_;
    const auto has_room = [&units](const mpeg2::SequenceState& sequence) {
        return sequence.format().mb_count() <= std::max<ptrdiff_t>(kUnquestionedMacroblocks, std::ssize(units.rest()));
    };
    if (is_intra && !state.frames.has_references(state.sequence->format()) && !has_room(*state.sequence) &&
        state.replaced_sequence && has_room(*state.replaced_sequence)) {
        // A repeated sequence header holds the values of the first (ISO/IEC 13818-2 6.1.1.6). One whose size damage
        // enlarged beyond what the picture behind it can code is passed over: the header before it stays.
        state.sequence = std::move(state.replaced_sequence);
        state.replaced_sequence.reset();
        state.sequence->describe(stream_info_);
    }
    if (state.sequence->is_data_partitioned()) return Status::kUnsupported;
    const mpeg2::FrameFormat& format = state.sequence->format();
    if (state.frames.has_references(format)) return Status::kOk;
    state.skipper.restart();
    if (!is_intra || has_room(*state.sequence)) return Status::kOk;
    return Refuse(Status::kInvalidStream,
                  "An intra picture of at most " + std::to_string(units.rest().size()) + " bytes can't code the " +
                      std::to_string(stream_info_.width) + "x" + std::to_string(stream_info_.height) + " pixels (" +
                      std::to_string(format.mb_count()) +
                      " macroblocks) that its sequence header declares: each macroblock takes at least a byte.");
}

/// False if the frame is not to be decoded.
bool MPEG2VideoDecoder::start_frame(const PictureHeaders& picture, double input_time) {
    constexpr double kFastestGroupwiseReverse = -4;
    using enum mpeg2::FrameSkipper::Verdict;
    State& state = *state_;
    const mpeg2::SequenceState& sequence = *state.sequence;
    const PictureCodingType type = picture.header.picture_coding_type;
    const double brought = state.clock.claim(input_time);
    const double duration =
        mpeg2::fields_shown(picture.coding, sequence.is_progressive()) / (2 * sequence.frame_rate());
    state.lead = state.clock.count_frame(picture.header.temporal_reference) / sequence.frame_rate();

    // Played backwards, a group doesn't follow on from the one that was decoded before it.
    if (type == PictureCodingType::kI && state.playback_rate < 0 && state.playback_rate > kFastestGroupwiseReverse)
        state.skipper.restart();
    const mpeg2::Frame* held = state.frames.held_frame();
    if (state.playback_rate > 0 && type == PictureCodingType::kB && held) state.clock.learn_order(brought, held->time);
    const bool in_decoding_order = state.clock.in_decoding_order();
    // A time of decoding is the presentation time of the frame that comes out next, whatever this one is.
    const double time = in_decoding_order ? kNoTime : brought;
    auto verdict = state.skipper.judge(type);
    if (type != PictureCodingType::kB) state.stand_in = nullptr;
    // A B picture that follows the loss of its references keeps its place, shown as the reference held for it, as do
    // the B pictures behind it up to the next reference.
    if (verdict == kDecode && state.playback_rate > 0 &&
        (state.stand_in ? type == PictureCodingType::kB && time >= 0 : follows_lost_references(type, time, held))) {
        show_stand_in(time, duration);
        return false;
    }
    if (state.playback_rate > 0 && is_out_of_place(type, time, state.frames.forward_reference_frame())) verdict = kSkip;
    if (verdict == kSkip && type == PictureCodingType::kB) state.clock.show(time, duration, 0);
    if (verdict != kDecode) return false;

    if (type != PictureCodingType::kB && !state.frames.holds_frame())
        state.clock.synchronise(brought, in_decoding_order ? 0 : state.lead);
    mpeg2::Frame& frame = state.frames.start_frame(sequence.format(), type);
    frame.description = stream_info_;
    sequence.describe(frame.description);
    frame.field_order = field_order_of(picture.coding, sequence.is_progressive());
    frame.time = time;
    frame.duration = duration;
    borrow_output(frame, picture.coding.picture_structure == mpeg2::PictureStructure::kFrame);
    return true;
}

/// A B frame picture is written into memory that the caller lends, if it does, and its rows that the memory can't take
/// whole are copied there as its slices finish. A reference keeps its border, and goes out from its own memory, from
/// which a raw file takes its rows; whoever needs them in a frame copies them once. Field pictures are left to the
/// caller's copy: their frame is whole only after the second field, and a lone field is copied into its partner's rows
/// afterwards.
void MPEG2VideoDecoder::borrow_output(mpeg2::Frame& frame, bool is_frame_picture) {
    VideoData& output = frame.output;
    output.FreeBuffer();
    if (!picture_lender_ || !is_frame_picture || frame.is_reference()) return;
    const int width = frame.description.width, height = frame.description.height;
    std::shared_ptr<LentImage> image;
    if (!failed(frame.picture.describe(output, width, height)) &&
        !failed(output.InitForColorFormat(width, height, output.GetColorFormat())))
        image = picture_lender_->lend(output);
    if (!image || failed(output.AttachImage(std::move(image)))) output.FreeBuffer();
}

void MPEG2VideoDecoder::decode_slices(const PictureHeaders& picture, bool second_field, UnitReader& units) {
    State& state = *state_;
    mpeg2::Frame& frame = state.frames.current();
    const mpeg2::Samples samples = mpeg2::Samples::of(frame.picture);
    const mpeg2::PictureStructure structure = picture.coding.picture_structure;
    mpeg2::PictureContext context{
        .sequence = *state.sequence,
        .type = picture.header.picture_coding_type,
        .coding = picture.coding,
        .full_pel = picture.header.full_pel_vector,
        .target = samples.picture(structure),
        .predictor = {state.sequence->format(), structure, state.frames.forward_reference(),
                      state.frames.backward_reference()},
    };
    if (second_field && frame.is_reference()) context.predictor.refer_to_first_field(samples);
    mpeg2::PictureDecoder::RowsFinished copy;
    if (frame.output.GetLentImage()) {
        // Of a picture written directly, only the rows of macroblocks below the last whole row of the lent memory.
        const int first_copied = write_directly(frame, context) ? context.direct_rows / 16 : 0;
        copy = [&frame, first_copied](int first, int end) { copy_rows(frame, std::max(first, first_copied), end); };
    }
    const bool in_background = state.pictures.start(context, units, std::move(copy));
    state.decoding = &frame;
    if (!in_background) finish_slices();
}

/// Waits for the slices in flight, if there are any.
void MPEG2VideoDecoder::finish_slices() {
    mpeg2::Frame* const frame = std::exchange(state_->decoding, nullptr);
    if (frame && !state_->pictures.finish()) frame->damaged = true;
}

/// A picture that no other refers to, and whose macroblocks fit the rows of the lent memory, is written there, but for
/// the last row of macroblocks if the picture ends within it. References keep their borders.
bool MPEG2VideoDecoder::write_directly(const mpeg2::Frame& frame, mpeg2::PictureContext& context) {
    const VideoData& output = frame.output;
    const mpeg2::FrameFormat& format = state_->sequence->format();
    if (output.Width() != 16 * format.mb_width || output.Height() < 16) return false;
    context.direct = {{output.GetPlane(0).data, output.GetPlane(1).data, output.GetPlane(2).data},
                      output.GetPlane(0).stride,
                      output.GetPlane(1).stride,
                      frame.picture.geometry().chroma_shift_x,
                      frame.picture.geometry().chroma_shift_y};
    context.direct_rows = output.Height() / 16 * 16;
    return true;
}

/// A field whose partner is lost stands in for it.
void MPEG2VideoDecoder::close_lone_field() {
    finish_slices();
    const std::optional<OpenFrame> field = std::exchange(state_->open_frame, std::nullopt);
    if (!field || field->skipped) return;
    mpeg2::Frame& frame = state_->frames.current();
    const int parity = mpeg2::parity_of(field->structure);
    for (int index = 0; index < PaddedPicture::kPlaneCount; ++index)
        copy_plane_u8(frame.picture.plane(index).field(parity), frame.picture.plane(index).field(1 - parity));
    frame.damaged = true;
    state_->due = state_->frames.finish_frame();
}

/// When a frame falls due its time is told, in the order of the pictures that the clock counts.
void MPEG2VideoDecoder::time_due_frame() {
    State& state = *state_;
    std::shared_ptr<mpeg2::Frame> frame = std::move(state.due);
    const double lead = state.flags & VideoDecoderParams::kReorder ? 0 : state.lead;
    // Frames timed before the clock learnt that the stream's times are those of decoding take its own times.
    const double time =
        state.clock.show(state.clock.in_decoding_order() ? kNoTime : frame->time, frame->duration, lead);
    state.timed.push_back({std::move(frame), time});
}

void MPEG2VideoDecoder::show_stand_in(double time, double duration) {
    State& state = *state_;
    if (!state.stand_in) {
        state.stand_in = state.due = state.frames.take_held_frame();
        time_due_frame();
    }
    const double lead = state.flags & VideoDecoderParams::kReorder ? 0 : state.lead;
    state.timed.push_back({state.stand_in, state.clock.show(time, duration, lead), true});
}

/// The oldest timed frame, once the picture after it is in flight, or at the end.
bool MPEG2VideoDecoder::can_hand_out(bool at_end) const {
    const std::deque<TimedFrame>& timed = state_->timed;
    return !timed.empty() && (at_end || timed.size() > 1 || timed.front().frame.get() != state_->decoding);
}

Status MPEG2VideoDecoder::hand_out(MediaData& out) {
    State& state = *state_;
    TimedFrame next = std::move(state.timed.front());
    state.timed.pop_front();
    if (next.frame.get() == state.decoding) finish_slices();
    state.shown = std::move(next.frame);
    mpeg2::Frame& frame = *state.shown;
    stream_info_ = frame.description;

    if (frame.output.GetLentImage()) {
        // The caller's view holds the lent memory now.
        last_picture_.ShareFrom(frame.output);
        frame.output.FreeBuffer();
    } else {
        KVX_TRY(frame.picture.describe(last_picture_, stream_info_.width, stream_info_.height));
    }
    last_picture_.frame_type = frame.type == PictureCodingType::kD ? FrameType::kI : static_cast<FrameType>(frame.type);
    last_picture_.picture_structure = frame.field_order;
    last_picture_.aspect_width = stream_info_.aspect_width;
    last_picture_.aspect_height = stream_info_.aspect_height;
    last_picture_.SetTimeStamps(next.time);
    const Status status = DeliverPicture(&out);
    out.frame_attribute = frame.damaged || next.repeated;
    return status;
}

Status MPEG2VideoDecoder::GetInfo(BaseCodecParams* params) {
    if (!state_) return Status::kNotInitialized;
    if (!params) return Status::kNullPointer;
    params->profile = state_->sequence ? stream_info_.profile : mpeg2::profile::kMain;
    params->level = state_->sequence ? stream_info_.level : mpeg2::level::kMain;
    if (VideoDecoderParams* settings = VideoDecoderParams::DynamicCast(params)) {
        settings->info = stream_info_;
        settings->flags = state_->flags;
        settings->allocator = nullptr;
        settings->post_processor = post_processor_;
        settings->thread_count = state_->pictures.thread_count();
    }
    return Status::kOk;
}

Status MPEG2VideoDecoder::Close() {
    state_.reset();
    return VideoDecoder::Close();
}

Status MPEG2VideoDecoder::Reset() {
    if (!state_) return Status::kNotInitialized;
    State& state = *state_;
    try {
        finish_slices();
    } catch (const std::bad_alloc&) {
        // The picture is forgotten with the rest.
    }
    state.frames.forget_references();
    state.frames.take_held_frame();
    state.skipper.start_group({});
    state.skipper.skip_types(false, false);
    state.clock.restart();
    state.open_frame.reset();
    state.picture_lost = false;
    state.due = state.shown = state.stand_in = nullptr;
    state.timed.clear();
    state.user_data.clear();
    return Status::kOk;
}

Status MPEG2VideoDecoder::SetParams(BaseCodecParams* params) {
    if (!state_) return Status::kNotInitialized;
    const VideoDecoderParams* settings = VideoDecoderParams::DynamicCast(params);
    if (!settings) return Status::kNullPointer;
    const int mode = settings->trick_mode;
    state_->skipper.skip_types(mode == kIntraPicturesOnly, mode == kIntraPicturesOnly || mode == kSkipBPictures);
    if (mode == kChangeRate) state_->playback_rate = settings->playback_rate;
    state_->clock.set_backwards(state_->playback_rate <= 0);
    return Status::kOk;
}

Status MPEG2VideoDecoder::ResetSkipMode() {
    constexpr int kResetStep = -10;
    return SetSkipMode(kResetStep);
}

Status MPEG2VideoDecoder::SetSkipMode(int step) {
    if (!state_) return Status::kNotInitialized;
    state_->skipper.change_level(step);
    return Status::kOk;
}

int MPEG2VideoDecoder::SkippedFrameCount() {
    return state_ ? state_->skipper.skipped_count() : -1;
}

Status MPEG2VideoDecoder::ConvertOutput(MediaData* out, BaseCodec* converter) {
    if (!state_) return Status::kNotInitialized;
    return state_->shown ? VideoDecoder::ConvertOutput(out, converter) : Status::kNeedMoreInput;
}

Status MPEG2VideoDecoder::GetUserData(MediaData* out) {
    if (!state_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    if (state_->user_data.empty()) return Status::kNeedMoreInput;
    state_->lent_user_data = std::move(state_->user_data.front());
    state_->user_data.pop_front();
    out->ShareFrom(MediaData(ByteSpan(state_->lent_user_data)));
    return Status::kOk;
}

}  // namespace kvx
