/*
 * Turns frames into coded pictures, at most one for each call. A frame is copied, converted or
 * taken over from lent memory, then waits in the scheduler, which decides what is coded next; the
 * coded picture waits in `coded_` until the caller's buffer takes it. Init has to come before any
 * frame, as it builds the `Core` that holds settings, scheduler and encoder. A null input drains
 * what is left and ends the sequence. A further Init first encodes the waiting frames with the old
 * settings, whereas Close drops them.
 */
#include "media/mpeg2/encoder/mpeg2_video_encoder.h"

#include <new>
#include <utility>

#include "media/mpeg2/encoder/frame_encoder.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/video/processing/video_processing.h"

namespace kvx {
namespace {

constexpr uint8_t kSequenceEnd[] = {0, 0, 1, mpeg2::start_code::kSequenceEnd};

// A progressive sequence gives false whatever the frame says. Otherwise the frame's own field
// order wins, and a frame that names none follows the sequence, where anything but bottom field
// first counts as top field first.
bool shows_top_field_first(const VideoData& frame, InterlaceType sequence) {
    if (sequence == InterlaceType::kProgressive || frame.picture_structure == PictureStructure::kBottomFieldFirst)
        return false;
    return frame.picture_structure == PictureStructure::kTopFieldFirst || sequence != InterlaceType::kBottomFieldFirst;
}

/// Where the rows of each plane follow each other without a gap, as do the planes.
PictureGeometry lendable_geometry(const mpeg2::SequenceSettings& sequence) {
    PictureGeometry geometry = sequence.format().geometry();
    geometry.odd_lines = false;
    return geometry;
}

}  // namespace

// Members are built in the order of their declaration, and the scheduler and the encoder are built
// from `sequence`, so it has to stay ahead of them.
struct MPEG2VideoEncoder::Core {
    explicit Core(const MPEG2EncoderParams& params) : sequence(params), scheduler(sequence), encoder(sequence) {}

    mpeg2::SequenceSettings sequence;
    mpeg2::FrameScheduler scheduler;
    mpeg2::FrameEncoder encoder;
    VideoProcessing converter;
    int frames_coded = 0;
};

// Gives 0 for settings that the check refuses; `SequenceSettings` is built only from those that
// pass.
int MPEG2VideoEncoder::LeastBitRate(const MPEG2EncoderParams& wanted) {
    if (failed(mpeg2::SequenceSettings::check(wanted).status)) return 0;
    return mpeg2::SequenceSettings(wanted).least_bit_rate();
}

int MPEG2VideoEncoder::CodedBitRate(const MPEG2EncoderParams& wanted) {
    if (failed(mpeg2::SequenceSettings::check(wanted).status)) return 0;
    return mpeg2::SequenceSettings(wanted).usable_bit_rate();
}

MPEG2VideoEncoder::MPEG2VideoEncoder() = default;
MPEG2VideoEncoder::~MPEG2VideoEncoder() = default;

// A null `params` only resets. The most derived type is tried first, because an
// `MPEG2EncoderParams` is a `VideoEncoderParams` too. A plainer type replaces just its own part of
// `wanted_`, so the MPEG-2 settings of the last start stay in force.
Status MPEG2VideoEncoder::Init(BaseCodecParams* params) {
    if (!params) return Reset();
    ForgetRefusal();
    KVX_TRY(BaseCodec::Init(params));
    MPEG2EncoderParams wanted = wanted_;
    if (const auto* own = MPEG2EncoderParams::DynamicCast(params)) {
        wanted = *own;
    } else if (const auto* plain = VideoEncoderParams::DynamicCast(params)) {
        static_cast<VideoEncoderParams&>(wanted) = *plain;
    } else {
        static_cast<BaseCodecParams&>(wanted) = *params;
    }
    // Checked before `start`, so that refused settings leave the running core and its waiting
    // frames in place.
    if (mpeg2::SequenceRefusal refusal = mpeg2::SequenceSettings::check(wanted); failed(refusal.status))
        return Refuse(refusal.status, std::move(refusal.reason));
    try {
        return start(wanted);
    } catch (const std::bad_alloc&) {
        core_.reset();
        return Status::kAllocationFailed;
    }
}

Status MPEG2VideoEncoder::start(const MPEG2EncoderParams& params) {
    // The frames still waiting belong to the old settings and are encoded with them. No output
    // buffer is at hand, so the old suggested size stands in for its room, and the pictures stay
    // in `coded_` for later calls of ProcessFrame.
    if (core_) core_->scheduler.flush();
    while (core_ && core_->scheduler.has_next()) encode_next_frame(core_->sequence.params().suggested_output_size);
    wanted_ = params;
    core_ = std::make_unique<Core>(params);
    return Status::kOk;
}

Status MPEG2VideoEncoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!core_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    try {
        VideoData* frame = VideoData::DynamicCast(in);
        if (frame || !in) return encode_and_deliver(frame, *out);
        // Data that isn't a frame is user data for the next picture to be encoded. It replaces
        // what was waiting, and the call puts nothing in `out`.
        user_data_.assign(in->Data().begin(), in->Data().end());
        return Status::kOk;
    } catch (const std::bad_alloc&) {
        return Status::kAllocationFailed;
    }
}

Status MPEG2VideoEncoder::encode_and_deliver(VideoData* in, MediaData& out) {
    mpeg2::FrameScheduler& scheduler = core_->scheduler;
    const size_t room = out.FreeSpace().size();
    if (!in) scheduler.flush();
    // Asks for room for two average pictures before the frame is taken, so the caller can offer
    // the same frame again with a larger buffer. At 200,000 bits per frame, that is 50,000 bytes.
    if ((in || scheduler.has_next()) && 8 * static_cast<double>(room) < 2 * core_->sequence.bits_per_frame())
        return Status::kBufferTooSmall;
    if (in) {
        KVX_TRY(take_frame(*in));
        // An emptied input tells the caller that the frame was taken; a refused one keeps its
        // size.
        in->SetDataSize(0);
    }
    // Pictures left from an earlier call or from before a restart go out first, so nothing new is
    // encoded while one waits.
    if (coded_.empty() && scheduler.has_next()) encode_next_frame(room);

    // The sequence end code belongs to the access unit of the last picture (ISO/IEC 13818-1 2.1.1); it comes on its
    // own only where that picture left it no room.
    if (coded_.empty()) {
        // With a frame given, no output means that the scheduler is still holding frames back.
        // While draining, it means the end, unless the end code is still to come.
        if (in || !end_owed_) return Status::kNeedMoreInput;
        return end_sequence(out);
    }
    // The picture is removed only after it was appended, so one that doesn't fit stays in front
    // for the next call.
    KVX_TRY(out.Append(coded_.front().bytes));
    out.frame_type = coded_.front().type;
    out.SetTimeStamps(coded_.front().time, coded_.front().decode_time);
    coded_.pop_front();
    end_owed_ = true;
    // The result is ignored on purpose of the order here: the picture is already delivered, and if
    // the end code doesn't fit, `end_owed_` stays set and the next draining call tries again.
    if (!in && coded_.empty() && !scheduler.has_next()) end_sequence(out);
    return Status::kOk;
}

Status MPEG2VideoEncoder::end_sequence(MediaData& out) {
    if (out.Append(kSequenceEnd) != Status::kOk) return Status::kNeedMoreInput;
    // Cleared only once the code is written. What follows it is a new sequence, hence the restart
    // of the scheduler.
    end_owed_ = false;
    core_->scheduler.restart();
    return Status::kOk;
}

// All checks come before a picture is taken from the scheduler or the lent ones. A frame without a
// type is accepted only where the encoder chooses the types.
Status MPEG2VideoEncoder::take_frame(VideoData& in) {
    const VideoStreamRecord& info = core_->sequence.params().info;
    const bool has_type = in.frame_type >= FrameType::kI && in.frame_type <= FrameType::kB;
    if (!has_type && !core_->sequence.chooses_types()) return Status::kOutOfRange;
    if (in.Width() != info.width || in.Height() != info.height) return Status::kOutOfRange;
    if (in.PlaneCount() == 0 || !in.Planes().front().data) return Status::kNullPointer;

    std::optional<PaddedPicture> lent = take_lent(in);
    // A lent picture moves in without a copy; a free one is filled below. The input's end time
    // travels as the decode time and comes out with the coded picture.
    mpeg2::SourceFrame frame{.picture = lent ? std::move(*lent) : core_->scheduler.free_picture(),
                             .top_field_first = shows_top_field_first(in, info.interlace_type),
                             .time = in.StartTime(),
                             .decode_time = in.EndTime()};
    // The cast needs both enumerations to number I, P and B alike; `encode_next_frame` casts back
    // the same way.
    if (has_type) frame.type = static_cast<mpeg2::PictureCodingType>(in.frame_type);
    if (!lent) KVX_TRY(load_picture(in, frame.picture));
    core_->scheduler.add(std::move(frame));
    return Status::kOk;
}

// Samples of one byte in the stream's own colour format are copied; anything else goes through the
// converter.
Status MPEG2VideoEncoder::load_picture(VideoData& in, PaddedPicture& picture) {
    if (in.GetColorFormat() == core_->sequence.params().info.color_format && in.Planes().front().sample_size == 1) {
        picture.copy_from(in);
        return Status::kOk;
    }
    VideoData view;
    // `view` describes the picture's own memory, so the converter writes straight into it.
    KVX_TRY(picture.describe(view, in.Width(), in.Height()));
    view.picture_structure = in.picture_structure;
    KVX_TRY(core_->converter.ProcessFrame(&in, &view));
    // The converter was given only the visible size, so the samples beyond it are filled in
    // afterwards.
    picture.extend_borders(in.Width(), in.Height());
    return Status::kOk;
}

std::optional<PaddedPicture> MPEG2VideoEncoder::take_lent(const VideoData& in) {
    // A frame of whole macroblocks fills its picture, whose samples then need nothing more.
    if (in.GetColorFormat() != core_->sequence.params().info.color_format || in.Planes().front().sample_size != 1)
        return std::nullopt;
    const PictureGeometry geometry = lendable_geometry(core_->sequence);
    return lent_.take(
        [&](PaddedPicture& picture) {
            // The planes' addresses identify a lent picture. The geometry is compared as well,
            // since `lent_` outlives a new Init and may hold pictures of another size.
            return picture.geometry() == geometry &&
                   planes_are(in, picture.plane(0), picture.plane(1), picture.plane(2));
        },
        [&](PaddedPicture&& picture) { core_->scheduler.recycle({.picture = std::move(picture)}); });
}

// The caller fills the memory and passes it to ProcessFrame as a frame, which saves the copy. The
// span is empty if there is no core, the layout doesn't match the picture's exactly, or memory
// runs out.
std::span<uint8_t> MPEG2VideoEncoder::LendFrame(const VideoData& layout, bool another) {
    if (!core_) return {};
    const PictureGeometry geometry = lendable_geometry(core_->sequence);
    const std::span<const VideoData::PlaneInfo> planes = layout.Planes();
    if (layout.GetColorFormat() != core_->sequence.params().info.color_format || layout.Width() != geometry.width ||
        layout.Height() != geometry.height || planes.size() != PaddedPicture::kPlaneCount)
        return {};
    // The planes of a frame follow each other as they do here.
    const auto make = [&]() -> std::optional<PaddedPicture> {
        PaddedPicture picture = core_->scheduler.free_picture(geometry);
        // Counts where each plane must start. With strides of 720 and 360 and heights of 576 and
        // 288, the second starts at 414,720 and the third at 518,400.
        ptrdiff_t offset = 0;
        for (int index = 0; index < PaddedPicture::kPlaneCount; ++index) {
            const Plane<uint8_t> plane = picture.plane(index);
            if (planes[index].sample_size != 1 || planes[index].pitch != static_cast<size_t>(plane.stride) ||
                plane.data - picture.plane(0).data != offset) {
                // Returned to the scheduler, so that a layout that doesn't match costs no picture.
                core_->scheduler.recycle({.picture = std::move(picture)});
                return std::nullopt;
            }
            offset += plane.stride * plane.height;
        }
        return picture;
    };
    try {
        PaddedPicture* picture = lent_.lend(another, make);
        return picture ? picture->block() : std::span<uint8_t>{};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void MPEG2VideoEncoder::encode_next_frame(size_t room) {
    mpeg2::SourceFrame frame = core_->scheduler.take_next();
    const ByteSpan bytes = core_->encoder.encode(frame, user_data_, room);
    // The bytes are copied, so the queue doesn't depend on the encoder's output when the next
    // picture is encoded.
    coded_.push_back({{bytes.begin(), bytes.end()}, static_cast<FrameType>(frame.type), frame.time, frame.decode_time});
    // User data goes with one picture only.
    user_data_.clear();
    ++core_->frames_coded;
    if (frame.type == mpeg2::PictureCodingType::kI) core_->scheduler.note_intra(frame);
    // Comes last, because the frame is moved away and its type and times are needed above.
    core_->scheduler.recycle(std::move(frame));
}

Status MPEG2VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (!core_) return Status::kNotInitialized;
    MPEG2EncoderParams actual = core_->sequence.params();
    actual.thread_count = core_->encoder.thread_count();
    // Adds to the count that the settings came with: 100 there and 20 pictures coded by this core
    // give 120.
    actual.encoded_frame_count += core_->frames_coded;
    actual.quality_measure = core_->encoder.quality();
    // As in Init, the most derived type comes first; a plainer one receives only its own part.
    if (auto* own = MPEG2EncoderParams::DynamicCast(params)) {
        *own = actual;
    } else if (auto* plain = VideoEncoderParams::DynamicCast(params)) {
        *plain = actual;
    } else {
        *params = actual;
    }
    return Status::kOk;
}

// Undelivered pictures are lost, and lent memory is given up. Everything is cleared even if no
// core exists, which only changes the status.
Status MPEG2VideoEncoder::Close() {
    const bool was_open = core_ != nullptr;
    core_.reset();
    lent_.clear();
    coded_.clear();
    user_data_.clear();
    end_owed_ = false;
    BaseCodec::Close();
    return was_open ? Status::kOk : Status::kNullPointer;
}

// Restarts the scheduler alone: coded pictures, user data and an owed end code stay.
Status MPEG2VideoEncoder::Reset() {
    if (!core_) return Status::kNullPointer;
    core_->scheduler.restart();
    return Status::kOk;
}

Status MPEG2VideoEncoder::SetBitRate(int bit_rate) {
    if (!core_) return Status::kNotInitialized;
    // The rate control restarts without being given a rate, so the new one has to be in the
    // settings first.
    core_->sequence.set_bit_rate(bit_rate);
    core_->encoder.restart_rate_control();
    return Status::kOk;
}

Status MPEG2VideoEncoder::GetReconstruction(VideoData& view) const {
    if (!core_) return Status::kNotInitialized;
    const VideoStreamRecord& info = core_->sequence.params().info;
    // Describes the picture at the stream's size, without the padding around it.
    return core_->encoder.last_reference().describe(view, info.width, info.height);
}

}  // namespace kvx
