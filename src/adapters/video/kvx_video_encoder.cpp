#include "adapters/video/kvx_video_encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/least_bit_rate.h"
#include "adapters/bridge/pending_frame.h"
#include "adapters/bridge/sample_bridges.h"
#include "api/color_formats.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/uncompressed_form.h"
#include "api/video_frame.h"

namespace kovix::codecs {

KvxVideoEncoderImpl::~KvxVideoEncoderImpl() {
    KvxVideoEncoderImpl::close();
}

bool KvxVideoEncoderImpl::open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) {
    close();
    const Ref<VideoStreamInfo> frames = clone_of(as_video(input));
    if (!frames) return fail(CodecError::NullPointer);
    if (!acceptInput(*frames, params)) return false;
    if (!prepareInputPicture(*frames)) return fail(CodecError::InvalidParams);

    const std::unique_ptr<kvx::VideoEncoderParams> record = createEncoderParams(*frames, as_video(output), params);
    if (error().failed()) return false;
    if (!record) return fail(CodecError::Failed);
    if (!carriesFrameRate(*record)) return false;

    std::unique_ptr<kvx::VideoEncoder> encoder = createEncoder();
    if (const kvx::Status status = encoder->Init(record.get()); status != kvx::Status::kOk)
        return refuseSettings(status, *record, encoder->Refusal());
    if (!keepsBitRate(*frames, as_video(output), params, *record)) return false;
    if (!describeOutput(*encoder)) return false;
    input_info_ = frames;
    encoder_ = std::move(encoder);
    return true;
}

Ref<StreamInfo> KvxVideoEncoderImpl::inputFor(const StreamInfo& coded) const {
    return frame_form_of(coded, ColorFormat::YUV420);
}

bool KvxVideoEncoderImpl::process(MediaSample* input, MediaSample* output) {
    if (!isOpen()) return fail(CodecError::NotInitialized, name());
    if (!output || !output->buffer()) return fail(CodecError::NullPointer, name());
    if (output->buffer()->capacity() < output_buffer_size_) return fail(CodecError::InvalidParams, name());

    output->clear();
    const kvx::Status status = encode(has_data(input) ? input : nullptr, *output);
    output->setEndTime(kNoTime);
    if (has_data(output)) frame_ends_.restore(*output);
    return report(codec_error_of(status));
}

MediaBuffer* KvxVideoEncoderImpl::lendInputBuffer(bool another) {
    if (!isOpen()) return nullptr;
    const std::span<uint8_t> block = encoder_->LendFrame(picture_, another);
    if (block.size() < picture_.ImageSize() || block.size() > INT_MAX) return nullptr;
    const auto over_block = [&](const Ref<MediaBuffer>& buffer) { return buffer->start() == block.data(); };
    if (const auto found = std::ranges::find_if(lent_, over_block); found != lent_.end()) return found->get();
    // One that nobody holds is over a block that no frame is made in any more.
    auto spare = std::ranges::find_if(lent_, [](const Ref<MediaBuffer>& buffer) { return buffer->refCount() == 1; });
    if (spare == lent_.end()) {
        Ref<MediaBuffer> made = create_media_buffer(0);
        if (!made) return nullptr;
        spare = lent_.insert(lent_.end(), std::move(made));
    }
    if (!(*spare)->attach(block.data(), static_cast<int>(block.size()), false)) return nullptr;
    return spare->get();
}

bool KvxVideoEncoderImpl::whenInputTaken(std::function<void()> taken) {
    return isOpen() && encoder_->WhenFrameTaken(std::move(taken));
}

bool KvxVideoEncoderImpl::close() {
    error().reset();
    // The block before may still hold a buffer, over memory that goes with the encoder.
    for (const Ref<MediaBuffer>& buffer : lent_) buffer->detach();
    if (encoder_) encoder_->Close();
    encoder_.reset();
    frame_ends_.clear();
    forgetFormats();
    return true;
}

bool KvxVideoEncoderImpl::reset() {
    for (const Ref<MediaBuffer>& buffer : lent_) buffer->detach();
    frame_ends_.clear();
    return requireOpen() && report(codec_error_of(encoder_->Reset()));
}

/// The hint names the values that a host most often gets wrong, and the encoder's own reason where it tells one. A
/// reason is that of a setting, which the job's values decide, so the code is then that of a parameter, whatever
/// status the encoder's own checks give it.
bool KvxVideoEncoderImpl::refuseSettings(kvx::Status status, const kvx::VideoEncoderParams& record,
                                         std::string_view reason) {
    report(reason.empty() ? codec_error_of(status) : CodecError::InvalidParams);
    if (*error().hint() != u'\0') return false;
    std::ostringstream hint;
    hint << name() << " refuses " << record.info.width << 'x' << record.info.height << " at " << record.info.frame_rate
         << " frames a second";
    // Without a bit rate an encoder takes one of its own, or none.
    if (record.info.bit_rate > 0) hint << " and " << record.info.bit_rate << " bits a second";
    if (reason.empty()) {
        hint << ", or one of its settings.";
    } else {
        hint << ": " << reason << '.';
    }
    error().setHintUtf8(hint.str());
    error().setComponentUtf8(name());
    return false;
}

std::unique_ptr<kvx::VideoEncoderParams> KvxVideoEncoderImpl::progressiveOnly(
    std::unique_ptr<kvx::VideoEncoderParams> record) {
    const kvx::InterlaceType scan = record->info.interlace_type;
    if (scan == kvx::InterlaceType::kProgressive) return record;
    // The output's scan, or else the input's: pictures that the output asks to be progressive come here converted.
    fail(CodecError::Unsupported, std::string(name()) + " codes progressive pictures only, not " +
                                      (scan == kvx::InterlaceType::kTopFieldFirst ? "top" : "bottom") +
                                      " field first ones.");
    error().setComponentUtf8(name());
    return nullptr;
}

bool KvxVideoEncoderImpl::carriesFrameRate(const kvx::VideoEncoderParams& record) {
    const double most = highestFrameRate(record);
    if (record.info.frame_rate <= most) return true;
    fail(CodecError::InvalidParams, frame_rate_beyond(record.info.frame_rate, most, std::string(name()) + " carries"));
    error().setComponentUtf8(name());
    return false;
}

namespace {

struct LeastBitRate {
    int64_t bits_per_second = 0;
    /// The rate that the encoder codes, which may be the nearest that its stream's clock counts.
    double frame_rate = 0;
};

/// What copies of a still picture of one colour take, and its I pictures where they come within a trial of
/// `kTrialFrames`, as `encoder` codes them; 0 bit/s where it codes none.
LeastBitRate least_bit_rate_of(kvx::VideoEncoder& encoder, const kvx::VideoEncoderParams& record) {
    constexpr int kTrialFrames = 16;
    kvx::VideoData grey;
    if (failed(grey.InitForColorFormat(record.info.width, record.info.height, kvx::ColorFormat::kYuv420)) ||
        failed(grey.AllocImage()))
        return {};
    std::ranges::fill(grey.Data(), uint8_t{128});
    kvx::VideoEncoderParams actual;
    if (failed(encoder.GetInfo(&actual))) return {};
    // Pictures of one colour take a few bits a macroblock: where one doesn't fit, the trial shows nothing.
    constexpr int kTrialRoom = 1 << 20;
    kvx::MediaData out(kTrialRoom);
    std::vector<std::pair<int64_t, bool>> pictures;  // bits, and whether intra
    for (int frame = 0; frame <= kTrialFrames; ++frame) {
        out.SetDataSize(0);
        grey.SetTimeStamps(frame / record.info.frame_rate);
        const kvx::Status status = encoder.ProcessFrame(frame < kTrialFrames ? &grey : nullptr, &out);
        if (out.DataSize() > 0)
            pictures.emplace_back(8 * static_cast<int64_t>(out.DataSize()), out.frame_type == kvx::FrameType::kI);
        if (status == kvx::Status::kEndOfStream || (failed(status) && status != kvx::Status::kNeedMoreInput)) break;
    }
    if (pictures.size() < 2) return {};
    // From the first I picture to the next, where one comes; else the cheapest copy alone, as the I pictures come
    // further apart than the trial shows.
    const double mean_bits = mean_bits_to_next_key(pictures).value_or(
        static_cast<double>(std::min_element(pictures.begin() + 1, pictures.end())->first));
    const double frame_rate = actual.info.frame_rate > 0 ? actual.info.frame_rate : record.info.frame_rate;
    return {static_cast<int64_t>(std::ceil(mean_bits * frame_rate)), frame_rate};
}

}  // namespace

/// Below what copies of a still picture of one colour take at the coarsest step, rate control has nothing left to take
/// away, and the stream would run over the rate. A trial of such pictures measures that least; it is left out where
/// the rate lies above all that copies and the I pictures of one colour could take.
bool KvxVideoEncoderImpl::keepsBitRate(const VideoStreamInfo& frames, const VideoStreamInfo* output,
                                       const CodecParams* params, const kvx::VideoEncoderParams& record) {
    const char* coding = codingWithLeastBitRate();
    if (!coding || !output || record.info.bit_rate <= 0) return true;
    // Pictures beyond those of cinema 4K get no trial, which would take more memory at open than only their first
    // picture can justify.
    constexpr int64_t kMostTrialPixels = int64_t{4096} * 2160;
    if (int64_t{record.info.width} * record.info.height > kMostTrialPixels) return true;
    // Copies take a bit or so a macroblock, and the pictures' headers a few hundred bits.
    constexpr int64_t kBoundBitsPerMacroblock = 2, kBoundBitsPerPicture = 2048;
    const int64_t macroblocks = int64_t{(record.info.width + 15) / 16} * ((record.info.height + 15) / 16);
    const double bound = (kBoundBitsPerMacroblock * macroblocks + kBoundBitsPerPicture) * record.info.frame_rate;
    if (record.info.bit_rate >= bound) return true;

    // A rate of nothing, a byte a picture, takes rate control to its coarsest step at once.
    const Ref<VideoStreamInfo> nothing = clone_of(output);
    if (!nothing) return true;
    nothing->setBitrate(static_cast<int>(std::ceil(8 * record.info.frame_rate)));
    const std::unique_ptr<kvx::VideoEncoderParams> trial = createEncoderParams(frames, nothing.get(), params);
    if (!trial) return true;
    const std::unique_ptr<kvx::VideoEncoder> encoder = createEncoder();
    if (failed(encoder->Init(trial.get()))) return true;
    const LeastBitRate least = least_bit_rate_of(*encoder, *trial);
    encoder->Close();
    if (record.info.bit_rate >= least.bits_per_second) return true;
    // The pictures are named at the rate that they are coded at, as H.261 codes 25 a second at 29.97.
    std::ostringstream stream;
    stream << std::setprecision(10) << record.info.width << 'x' << record.info.height << " at " << least.frame_rate
           << " frames a second";
    fail(CodecError::InvalidParams,
         below_least_bit_rate(coding, record.info.bit_rate, stream.str(), "its copies of a still picture of one colour",
                              least.bits_per_second));
    error().setComponentUtf8(name());
    return false;
}

/// Gives the picture the pitches of a public frame, so that it can lie over an input sample.
bool KvxVideoEncoderImpl::prepareInputPicture(const VideoStreamInfo& input) {
    const auto layout = layout_frame(input);
    const kvx::ColorFormat format = map_public_color_format_to_kvx(input.colorFormat());
    if (!layout || picture_.InitForColorFormat(layout->width, layout->height, format) != kvx::Status::kOk) return false;
    for (int index = 0; index < layout->plane_count; ++index)
        picture_.SetPlanePitch(layout->planes[index].pitch, index);
    picture_.picture_structure = map_scan_type_to_kvx_picture_structure(input.scanType());

    const Fraction aspect = pixel_aspect_of_stream_info(input);
    picture_.aspect_width = aspect.numerator;
    picture_.aspect_height = aspect.denominator;
    // The same geometry, whose planes are pointed at a decoder's picture frame by frame.
    in_place_ = kvx::VideoData();
    if (in_place_.InitForColorFormat(layout->width, layout->height, format) != kvx::Status::kOk) return false;
    in_place_.picture_structure = picture_.picture_structure;
    in_place_.aspect_width = picture_.aspect_width;
    in_place_.aspect_height = picture_.aspect_height;
    const bool has_ratio = input.displayRatioWidth() != 0 && input.displayRatioHeight() != 0;
    return !has_ratio || (input.displayRatioWidth() > 0 && input.displayRatioHeight() > 0);
}

/// A decoder's picture that is still pending is read where it lies, rather than copied into the sample's memory first:
/// the encoders behind this one take what they keep of a frame before `ProcessFrame` returns, and the picture lives
/// until the decoder's next call. Points `in_place_` at its planes where they have the frame's geometry.
bool KvxVideoEncoderImpl::readsInPlace(const MediaSample& input) {
    const auto* frame = dynamic_cast<const PendingFrame*>(input.buffer());
    if (!frame) return false;
    const PendingFrame::Planes planes = frame->picture();
    if (std::ssize(planes) != in_place_.PlaneCount()) return false;
    for (int index = 0; index < std::ssize(planes); ++index) {
        const kvx::Plane<uint8_t> expected = in_place_.GetPlane(index);
        const kvx::Plane<const uint8_t>& plane = planes[index];
        if (plane.width != expected.width || plane.height != expected.height || plane.stride < plane.width ||
            in_place_.SetPlane(plane, index) != kvx::Status::kOk) {
            return false;
        }
    }
    return true;
}

bool KvxVideoEncoderImpl::describeOutput(kvx::VideoEncoder& encoder) {
    kvx::VideoEncoderParams actual;
    if (!report(codec_error_of(encoder.GetInfo(&actual)))) return false;
    const Ref<VideoStreamInfo> description = create_video_stream_info();
    if (!fill_video_stream_info_from_kvx(actual.info, *description)) return fail(CodecError::Failed);
    if (reportsDisplayRatio()) set_display_ratio(*description, actual.info.aspect_width, actual.info.aspect_height);

    constexpr int64_t kMostBytesPerPixel = 4;
    const int64_t worst_case = std::min<int64_t>(kMostBytesPerPixel * picture_.Width() * picture_.Height(), INT_MAX);
    output_buffer_size_ = actual.suggested_output_size ? actual.suggested_output_size : static_cast<int>(worst_case);
    input_buffer_size_ = actual.suggested_input_size;
    output_info_ = description;
    return true;
}

kvx::Status KvxVideoEncoderImpl::encode(MediaSample* input, MediaSample& output) {
    OutSampleMediaData coded(output);
    if (!input) return encoder_->ProcessFrame(nullptr, coded.get());

    kvx::VideoData* const frame = readsInPlace(*input) ? &in_place_ : &picture_;
    if (frame == &picture_) {
        const std::span<uint8_t> frames = bytes_of(input);
        KVX_TRY(picture_.SetBuffer(frames.data(), frames.size()));
    }
    frame->SetTimeStamps(input->startTime(), kvx::kNoTime);
    frame_ends_.note(*input);
    const kvx::Status status = encoder_->ProcessFrame(frame, coded.get());
    if (status == kvx::Status::kOk || status == kvx::Status::kNeedMoreInput) {
        input->buffer()->consume(static_cast<int>(picture_.ImageSize()));
    }
    return status;
}

}  // namespace kovix::codecs
