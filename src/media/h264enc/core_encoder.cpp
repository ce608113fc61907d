#include "media/h264enc/core_encoder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "media/h264enc/sequence/slice_bands.h"

namespace kvx::h264::enc {
namespace {

/// One uncompressed frame, and enough for the headers of a tiny one. Lossless coding can't make a frame fit by coding
/// it more coarsely.
int suggested_output_size(const H264EncoderParams& params) {
    constexpr int64_t kLeast = 16 * 1024;
    const int64_t raw_size = raw_frame_size(params);
    const int64_t size = params.transform_bypass ? 2 * raw_size + kLeast : std::max(raw_size, kLeast);
    return static_cast<int>(std::min<int64_t>(size, std::numeric_limits<int>::max()));
}

/// A thread is woken for every picture and starts on it with cold caches. A picture under 1800 macroblocks stays on
/// the caller's thread, where it takes the least processor time: at 720x576 a second thread costs a tenth more. From
/// there on a thread for every 600 macroblocks: at 720p six threads take 0.79 of the wall time of four for 1.3 % more
/// processor time; eight take 0.72 of it for 5 % more, and twelve no less than eight, as the caller's reading and the
/// slowest slices hold the rest. Larger pictures get no more than eight: at 1080p on a loaded machine, thirteen took
/// no less wall time than eight and some 2 % more processor time, and each thread beyond eight adds about 0.5 %.
int useful_threads(const Sequence& sequence) {
    constexpr int kLeastMacroblocksForHelpers = 1800;
    constexpr int kMacroblocksPerThread = 600;
    constexpr int kMostUsefulThreads = 8;
    const int macroblocks = sequence.format.mb_cols * sequence.format.mb_rows;
    if (macroblocks < kLeastMacroblocksForHelpers) return 1;
    return std::clamp(macroblocks / kMacroblocksPerThread, 1,
                      std::min(sequence.params.thread_count, kMostUsefulThreads));
}

FrameType frame_type_of(PictureType type) {
    return type == PictureType::kI ? FrameType::kI : type == PictureType::kP ? FrameType::kP : FrameType::kB;
}

}  // namespace

H264CoreEncoder::H264CoreEncoder(const H264EncoderParams& checked_params)
    : sequence_(checked_params),
      operations_(sample_operations(sequence_.format)),
      pattern_(checked_params),
      queue_(checked_params),
      frame_encoder_(sequence_, workers_),
      workers_(useful_threads(sequence_)) {
    sequence_.params.suggested_output_size = suggested_output_size(checked_params);
}

void H264CoreEncoder::set_rates(int bit_rate, double frame_rate) {
    workers_.wait();
    sequence_.params.info.bit_rate = bit_rate;
    sequence_.params.info.frame_rate = frame_rate;
    sequence_.update_parameter_sets();
    frame_encoder_.restart_rate_control();
}

Status H264CoreEncoder::EncodeFrame(const VideoData* in, MediaData& out) {
    if (in) {
        KVX_TRY(admit(*in));
        if (frame_taken_) frame_taken_();
    } else
        queue_.end_stream();
    const std::optional<InputFrame> frame = queue_.pop();
    if (!frame) return in ? Status::kOk : Status::kEndOfStream;
    return code(*frame, out);
}

Status H264CoreEncoder::admit(const VideoData& in) {
    const bool forced_inter = in.frame_type == FrameType::kP || in.frame_type == FrameType::kB;
    if (forced_inter && !latest_anchor_) return Status::kNeedMoreInput;
    std::shared_ptr<SourceFrame> source =
        lent_.take([&](const auto& frame) { return lies_in(in, *frame); }).value_or(nullptr);
    if (!source) {
        const bool loadable = is_loadable(sequence_, in);
        if (!loadable) KVX_TRY(convert(in));
        source = pool_.acquire(sequence_.format, sequence_.pictures_per_frame());
        // The caller's thread copies all of it: the frame has just passed through its caches, and a helper would
        // first have to be woken and then fetch the rows from there.
        operations_.load_rows(sequence_, loadable ? in : converted_, *source, 0, sequence_.format.mb_rows);
    }

    // B pictures before a pause in the pictures would take their later reference from behind it, which a reader then
    // decodes a pause ahead of showing it, holding the stream through the pause: the run ends before the pause, and
    // the picture after it is a P picture or better.
    const double start = in.StartTime(), latest = std::exchange(latest_start_, start), step = start - latest;
    const bool after_pause =
        latest_anchor_ && latest >= 0 && least_step_ > 0 && step > kLongestReordering * least_step_;
    if (latest >= 0 && step > 0 && (least_step_ == 0 || step < least_step_)) least_step_ = step;
    if (after_pause) queue_.end_run();
    FrameRole role = queue_.admit(planned_role(in.frame_type));
    if (after_pause && role.type == PictureType::kB) {
        role = {PictureType::kP, true};
        pattern_.restart_run();
    }
    if (role.type != PictureType::kI)
        role = analyse_picture_type(*source, role);
    else
        for (SourcePicture& picture : *source) operations_.halve_picture(sequence_, picture);

    if (role.type != PictureType::kB) latest_anchor_ = source;
    if (role.reference) latest_reference_ = source;
    queue_.push({source, role, in.StartTime(), in.EndTime()});
    return Status::kOk;
}

std::span<uint8_t> H264CoreEncoder::lend_frame(const VideoData& layout, bool another) {
    const auto make = [&]() -> std::optional<std::shared_ptr<SourceFrame>> {
        const std::optional<std::array<ptrdiff_t, 2>> pitches = lendable_pitches(sequence_, layout);
        if (!pitches) return std::nullopt;
        return lent_pool_.acquire(sequence_.format, 1, (*pitches)[0], (*pitches)[1]);
    };
    const std::shared_ptr<SourceFrame>* frame = lent_.lend(another, make);
    return frame ? (*frame)->front().image.block() : std::span<uint8_t>{};
}

Status H264CoreEncoder::convert(const VideoData& in) {
    if (converted_.BufferSize() == 0) {
        const bool is_422 = sequence_.format.chroma_format == ChromaFormat::k422;
        KVX_TRY(converted_.InitForColorFormat(sequence_.params.info.width, sequence_.params.info.height,
                                              is_422 ? ColorFormat::kYuv422 : ColorFormat::kYuv420));
        KVX_TRY(converted_.AllocImage());
    }
    VideoData view;
    view.ShareFrom(in);
    return converter_.ProcessFrame(&view, &converted_);
}

/// A type that the caller forces leaves the pattern where it is, except that the first frame always starts it.
FrameRole H264CoreEncoder::planned_role(FrameType forced) {
    if (!latest_anchor_) return pattern_.next();
    switch (forced) {
        case FrameType::kI: return {PictureType::kI, true};
        case FrameType::kP: return {PictureType::kP, true};
        case FrameType::kB: return {PictureType::kB, false};
        default: return pattern_.next();
    }
}

FrameRole H264CoreEncoder::analyse_picture_type(SourceFrame& source, FrameRole planned) {
    const SourceFrame& earlier = planned.type == PictureType::kB ? *latest_reference_ : *latest_anchor_;
    const int slices = sequence_.params.num_slices;
    const int qp = frame_encoder_.qp(planned.type);
    // Every coding thread analyses the band that it is about to code, whose source rows and coarse vectors it then
    // holds. A slice's analysis takes about what waking a thread costs, yet three threads analysing for all left most
    // bands in the caches of others: at 720p and 1080p on 15 threads, 1 % more processor time.
    std::vector<SceneMeasures> measures(source.size() * slices);
    SliceBands bands(0, slices, workers_.thread_count());
    const auto analyse = [&](int slice) {
        for (size_t picture = 0; picture < source.size(); ++picture)
            measures[picture * slices + slice] = operations_.analyse_slice(sequence_, source[picture], earlier[picture],
                                                                           sequence_.slice_range(slice), qp);
    };
    workers_.parallel_for_loop(0, bands.count(), [&](int) { bands.run(analyse); });

    SceneMeasures total;
    for (const SceneMeasures& slice : measures) total += slice;
    const PictureType type = scene_cuts_.picture_type(total, planned.type);
    if (type == planned.type) return planned;
    if (type == PictureType::kI)
        pattern_.restart_at_scene_change();
    else
        pattern_.restart_run();
    return {type, true};
}

Status H264CoreEncoder::code(const InputFrame& frame, MediaData& out) {
    const Status status = frame_encoder_.CompressFrame(frame, out);
    out.SetTimeStamps(frame.start_time, frame.end_time);
    if (failed(status)) {
        if (frame.role.type != PictureType::kB) queue_.recover_from_loss(frame.display_index);
        return status;
    }
    out.frame_type = frame_type_of(frame.role.type);
    ++sequence_.params.encoded_frame_count;
    return Status::kOk;
}

}  // namespace kvx::h264::enc
