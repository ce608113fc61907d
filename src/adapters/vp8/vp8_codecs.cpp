#include "adapters/vp8/vp8_codecs.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapters/bridge/fraction.h"
#include "adapters/bridge/least_bit_rate.h"
#include "adapters/bridge/pending_frame.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/uncompressed_form.h"
#include "api/video_frame.h"
#include "media/vp8/frame_header.h"

namespace kovix::codecs {
namespace {

/// Neither direction holds frames back, so each result belongs to the input of the same call.
class VpxCodec : public CodecBase {
public:
    ~VpxCodec() override { VpxCodec::close(); }

    bool close() override {
        if (isOpen()) vpx_codec_destroy(&context_);
        next_time_ = 0;
        forgetFormats();
        return report(CodecError::Success);
    }
    bool isOpen() const override { return static_cast<bool>(input_info_); }

protected:
    explicit VpxCodec(const char* name) : CodecBase(name, name, CodecFlags::ProvidesOutputBuffer) {}

    bool finish_open(vpx_codec_err_t result, const StreamInfo& input, int output_type) {
        if (result != VPX_CODEC_OK) return fail(CodecError::InitFailed);
        input_info_ = clone_of(&input);
        output_info_ = clone_of(&input);
        output_info_->setStreamType(output_type);
        return true;
    }

    bool begin_process(const MediaSample* input, MediaSample* output) {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::NullPointer);
        output->clear();
        return has_data(input) || fail(CodecError::NoOutput);
    }

    double time_of(const MediaSample& input) {
        const double frame_rate = as_video(input_info_.get())->frameRate();
        const double time = input.startTime() >= 0 || frame_rate <= 0 ? input.startTime() : next_time_;
        if (frame_rate > 0) next_time_ = time + 1 / frame_rate;
        return time;
    }

    vpx_codec_ctx_t context_{};

private:
    double next_time_ = 0;
};

/// libvpx allocates and clears whatever a key frame declares. A huge picture needs at least a bit for each macroblock:
/// why a frame that declares more than its bytes can code is damaged, or nothing.
std::optional<std::string> unjustified_size(const MediaBuffer& frame) {
    constexpr int64_t kPlausibleMacroblocks = 36864, kMacroblockPixels = 256;
    vpx_codec_stream_info_t info{.sz = sizeof(info)};
    vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), frame.data(), frame.dataSize(), &info);
    const int64_t macroblocks = int64_t{info.w} * info.h / kMacroblockPixels;
    if (macroblocks <= std::max(kPlausibleMacroblocks, 8 * int64_t{frame.dataSize()})) return std::nullopt;
    return "A key frame of " + std::to_string(frame.dataSize()) + " bytes declares " + std::to_string(info.w) + "x" +
           std::to_string(info.h) + " pixels (" + std::to_string(macroblocks) +
           " macroblocks), more than so few bytes code: it is damaged.";
}

class VP8Decoder final : public VpxCodec {
public:
    VP8Decoder() : VpxCodec("vp8-dec") {}

    bool open(const StreamInfo* input, const StreamInfo*, const CodecParams* params) override {
        if (!as_video(input)) return fail(input ? CodecError::InvalidParams : CodecError::NullPointer);
        close();
        const auto* settings = dynamic_cast<const VideoDecoderParams*>(params);
        conceal_defects_ = !settings || settings->concealDefects;
        has_shown_ = false;
        if (!finish_open(vpx_codec_dec_init(&context_, vpx_codec_vp8_dx(), nullptr, 0), *input,
                         StreamType::UncompressedVideo))
            return false;
        as_video(output_info_.get())->setColorFormat(ColorFormat::YUV420);
        as_video(output_info_.get())->setStride(0);
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!begin_process(input, output)) return false;
        MediaBuffer& frame = *input->buffer();
        if (const std::optional<std::string> fault = unjustified_size(frame)) {
            // Behind pictures that the stream has shown, such a key frame is damage, which costs that frame alone.
            if (!conceal_defects_ || !has_shown_) return fail(CodecError::InvalidStream, *fault);
            frame.clear();
            return fail(CodecError::NoOutput);
        }
        bool decoded = vpx_codec_decode(&context_, frame.data(), frame.dataSize(), nullptr, 0) == VPX_CODEC_OK;
        if (!decoded && conceal_defects_) decoded = decode_with_zeros_behind(frame);
        frame.clear();
        // A damaged frame is passed over, and those that refer to it are decoded from what their references hold.
        if (!decoded)
            return conceal_defects_ ? fail(CodecError::NoOutput) : fail(CodecError::Failed, "The picture is damaged.");
        vpx_codec_iter_t iterator = nullptr;
        const vpx_image_t* image = vpx_codec_get_frame(&context_, &iterator);
        if (!image) return fail(CodecError::NoOutput);  // It only serves as a reference.
        output->setStartTime(time_of(*input));
        has_shown_ = true;
        return copy_image(*image, *output);
    }

private:
    /// Damage in a frame's coefficients or modes can leave its boolean decoder (RFC 6386 7) reading past the end of
    /// its partition. The decoder that we call refuses such a key frame, and with it every picture up to the next key
    /// frame, where one flipped bit of a key frame is all it takes. Offered again with zeros behind each partition, the
    /// frame decodes, damaged where the damage lies. As many zeros as the frame has bytes, and 4 KiB at least, carried
    /// every such key frame that we tried.
    bool decode_with_zeros_behind(const MediaBuffer& frame) {
        constexpr size_t kLeastZeros = 4096, kMostFirstSize = (1 << 19) - 1, kMostTokensSize = (1 << 24) - 1;
        const kvx::ByteSpan bytes(frame.data(), static_cast<size_t>(frame.dataSize()));
        const std::optional<kvx::vp8::FramePartitions> partitions = kvx::vp8::find_partitions(bytes);
        if (!partitions) return false;
        // The sizes are of 19 and 24 bits, which the zeros may fill.
        const size_t zeros = std::max(bytes.size(), kLeastZeros);
        const size_t first_zeros = std::min(zeros, kMostFirstSize - partitions->first.size);
        const auto tokens_zeros = [&](const kvx::vp8::Extent& tokens) {
            return std::min(zeros, kMostTokensSize - tokens.size);
        };
        const auto append = [&](const kvx::vp8::Extent& extent, size_t zeros_behind) {
            padded_.insert(padded_.end(), bytes.begin() + extent.offset, bytes.begin() + extent.offset + extent.size);
            padded_.resize(padded_.size() + zeros_behind, 0);
        };
        const auto append_size = [&](size_t size) {
            for (int i = 0; i < 3; ++i) padded_.push_back(static_cast<uint8_t>(size >> 8 * i));
        };
        // The frame tag, whose top 19 bits give the size of the first partition.
        padded_.clear();
        append_size(kvx::vp8::load_le24(bytes.data()) + (first_zeros << 5));
        padded_.insert(padded_.end(), bytes.begin() + 3, bytes.begin() + partitions->first.offset);
        append(partitions->first, first_zeros);
        for (size_t i = 0; i + 1 < partitions->tokens.size(); ++i)
            append_size(partitions->tokens[i].size + tokens_zeros(partitions->tokens[i]));
        for (const kvx::vp8::Extent& tokens : partitions->tokens) append(tokens, tokens_zeros(tokens));
        return vpx_codec_decode(&context_, padded_.data(), static_cast<unsigned>(padded_.size()), nullptr, 0) ==
               VPX_CODEC_OK;
    }

    bool copy_image(const vpx_image_t& image, MediaSample& output) {
        VideoStreamInfo& description = *as_video(output_info_.get());
        description.setFrameWidth(static_cast<int>(image.d_w));
        description.setFrameHeight(static_cast<int>(image.d_h));
        const std::optional<FrameLayout> layout = layout_frame(description);
        const MediaBuffer* buffer = layout ? allocate_data(output, layout->total_size) : nullptr;
        if (!buffer) return fail(CodecError::OutOfMemory);
        for (int i = 0; i < layout->plane_count; ++i) {
            const PlaneLayout& plane = layout->planes[i];
            for (int y = 0; y < plane.height; ++y)
                std::copy_n(image.planes[i] + y * image.stride[i], plane.width,
                            buffer->data() + plane.offset + y * plane.pitch);
        }
        return true;
    }

    bool conceal_defects_ = true;
    bool has_shown_ = false;  ///< A picture since the opening.
    std::vector<uint8_t> padded_;
};

class VP8Encoder final : public VpxCodec {
public:
    VP8Encoder() : VpxCodec("vp8-enc") {}

    /// RFC 6386 has no fields.
    bool codesFields(const VideoStreamInfo&) const override { return false; }

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        if (!input || !output) return fail(CodecError::NullPointer);
        const VideoStreamInfo* video = as_video(input);
        if (!video || !as_video(output)) return fail(CodecError::InvalidParams);
        if (!carries(*video) || !keeps_key_frame_order(dynamic_cast<const VP8EncoderParams*>(params))) return false;
        close();
        layout_ = layout_frame(*video);
        frame_number_ = 0;
        vpx_codec_enc_cfg_t config;
        if (!layout_ || layout_->color_format != ColorFormat::YUV420 ||
            vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
            return fail(CodecError::InitFailed);
        configure(*video, output->bitrate(), dynamic_cast<const VP8EncoderParams*>(params), config);
        if (!keeps_bit_rate(*video, output->bitrate(), config)) return false;
        vpx_codec_err_t result = vpx_codec_enc_init(&context_, vpx_codec_vp8_cx(), &config, 0);
        // Against the real-time deadline the encoder would choose its speed from how long the frames before it took,
        // and so code the same pictures differently on a busy machine. A negative value fixes the speed: 4, where it
        // settles on an idle one.
        if (result == VPX_CODEC_OK &&
            (result = vpx_codec_control(&context_, VP8E_SET_CPUUSED, -kSpeed)) != VPX_CODEC_OK)
            vpx_codec_destroy(&context_);
        // Where every frame or every other one is a key frame, each would get the boost of a key frame that the inter
        // frames after it pay back, and the stream would come out at up to twice its rate: none takes more than the
        // mean frame. Elsewhere the first key frame is coded before the rate control knows what the pictures cost: on
        // noise it took 2.3 s of the rate, the first second came out at 2.9 times it and 3 s at 1.3 times. It takes
        // six frames' bits at most, and the key frames after it, planned from what the stream has cost, as many as
        // libvpx gives them.
        const bool close_key_frames = config.kf_max_dist <= kCloseKeyFrames;
        lifts_intra_cap_ = !close_key_frames;
        if (result == VPX_CODEC_OK &&
            (result = vpx_codec_control(&context_, VP8E_SET_MAX_INTRA_BITRATE_PCT,
                                        close_key_frames ? 100u : kFirstKeyFramePercent)) != VPX_CODEC_OK)
            vpx_codec_destroy(&context_);
        if (!finish_open(result, *input, StreamType::Vp8)) return false;
        // VP8 codes frames, and a frame of two fields becomes one picture (RFC 6386 has no fields).
        as_video(output_info_.get())->setScanType(ScanType::Progressive);
        return true;
    }

    /// Planar 4:2:0, the pictures that VP8 codes (RFC 6386 2).
    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override {
        return frame_form_of(coded, ColorFormat::YUV420);
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!begin_process(input, output)) return false;
        MediaBuffer& frame = *input->buffer();
        if (frame.dataSize() < layout_->total_size) return fail(CodecError::NoOutput);
        // A decoder's picture that the frame still stands for is read where it lies: libvpx copies the image before
        // vpx_codec_encode returns, and the picture lives until the decoder's next call.
        const auto* pending = dynamic_cast<const PendingFrame*>(&frame);
        const PendingFrame::Planes picture = pending ? pending->picture() : PendingFrame::Planes();
        const bool in_place = std::ssize(picture) == layout_->plane_count;
        vpx_image_t image;
        uint8_t* const samples = in_place ? const_cast<uint8_t*>(picture[0].data) : frame.data();
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, layout_->width, layout_->height, 1, samples);
        for (int i = 0; i < layout_->plane_count; ++i) {
            if (in_place) {
                image.planes[i] = const_cast<uint8_t*>(picture[i].data);
                image.stride[i] = static_cast<int>(picture[i].stride);
            } else {
                image.planes[i] = frame.data() + layout_->planes[i].offset;
                image.stride[i] = layout_->planes[i].pitch;
            }
        }
        if (vpx_codec_encode(&context_, &image, frame_number_++, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return fail(CodecError::InitFailed);
        constexpr unsigned kUnbounded = 0;
        if (std::exchange(lifts_intra_cap_, false) &&
            vpx_codec_control(&context_, VP8E_SET_MAX_INTRA_BITRATE_PCT, kUnbounded) != VPX_CODEC_OK)
            return fail(CodecError::InitFailed);
        frame.consume(layout_->total_size);
        const double start = time_of(*input);
        output->setStartTime(start);
        // The frame's end tells how long the last picture lasts, where the steps before it don't.
        if (input->startTime() >= 0 && input->endTime() > input->startTime())
            output->setEndTime(start + (input->endTime() - input->startTime()));
        return take_packet(*output);
    }

private:
    /// Of libvpx's speeds from 0, the slowest, to 16.
    static constexpr int kSpeed = 4;
    /// The greatest distance between key frames at which they are coded at the mean frame's size.
    static constexpr unsigned kCloseKeyFrames = 2;
    /// What the first key frame may take, in percent of the mean frame.
    static constexpr unsigned kFirstKeyFramePercent = 600;
    /// The fewest frames a second that the rate control plans for.
    static constexpr double kLeastPlannedFrameRate = 1;
    /// The rate control counts bits a second in an int.
    static constexpr int64_t kMostKbits = 2'000'000;
    /// WebM, VP8's container, counts time in milliseconds.
    static constexpr double kHighestFrameRate = 1000;
    /// The largest picture of ISO/IEC 14496-10 Table A-1, 8192x4352. The encoder's buffers grow with the area, by about
    /// 30 bytes a pixel, so the largest pictures that VP8 can describe would take 8 GB.
    static constexpr int64_t kMostMacroblocks = 139264;
    /// The key frame header gives each side in 14 bits (RFC 6386, 9.1).
    static constexpr int kLongestSide = 16383;

    /// The encoder refuses a least distance between key frames beyond the greatest.
    bool keeps_key_frame_order(const VP8EncoderParams* params) {
        if (!params) return true;
        const std::string least =
            std::string(Param::EncoderVp8KeyFrameMinDistance) + " of " + std::to_string(params->keyFrameMinDistance);
        const std::string most =
            std::string(Param::EncoderVp8KeyFrameMaxDistance) + " of " + std::to_string(params->keyFrameMaxDistance);
        if (params->keyFrameMinDistance > params->keyFrameMaxDistance)
            return fail(CodecError::InvalidParams, least + " is beyond " + most + ".");
        // The encoder places key frames where it sees fit up to the greatest distance, or else at that distance
        // exactly; it knows no least distance between the two.
        if (params->keyFrameMinDistance != 0 && params->keyFrameMinDistance != params->keyFrameMaxDistance)
            return fail(CodecError::InvalidParams,
                        least + " is neither 0 nor " + most + ": key frames come at most that far apart, or exactly.");
        return true;
    }

    /// Below what copies of a still picture of one colour take at the coarsest quantiser, the rate control has nothing
    /// left to take away, and the stream runs over the rate: at 1 kbit/s CIF came to 22 kbit/s of grey, and to 70 to
    /// 94 of moving patterns. A trial of such pictures measures that least where the rate comes near it.
    bool keeps_bit_rate(const VideoStreamInfo& video, int bit_rate, const vpx_codec_enc_cfg_t& config) {
        // Pictures beyond those of cinema 4K get no trial, which would take as long as a second's worth of them.
        constexpr int64_t kMostTrialPixels = int64_t{4096} * 2160;
        if (bit_rate <= 0 || int64_t{video.frameWidth()} * video.frameHeight() > kMostTrialPixels) return true;
        // A key frame of one colour takes some eight bits a macroblock at most, and a copy one: at the coarsest
        // quantiser they came to 3.5 and to 0.05 at 1080p, 5.6 and 3.3 with their headers at QCIF. A key frame comes
        // once in the greatest distance between them at the most often, and a trial of 16 frames at 1080p takes a
        // quarter of a second.
        constexpr double kBoundBitsPerKeyMacroblock = 8, kBoundBitsPerCopiedMacroblock = 1, kBoundBitsPerPicture = 2048;
        const double macroblocks =
            static_cast<double>((int64_t{video.frameWidth()} + 15) / 16 * ((int64_t{video.frameHeight()} + 15) / 16));
        const double key_share = 1.0 / std::max(config.kf_max_dist, 1u);
        const double bits_per_macroblock =
            kBoundBitsPerKeyMacroblock * key_share + kBoundBitsPerCopiedMacroblock * (1 - key_share);
        if (bit_rate >= (bits_per_macroblock * macroblocks + kBoundBitsPerPicture) * video.frameRate()) return true;
        const int64_t least = least_bit_rate(config, video.frameRate());
        if (bit_rate >= least) return true;
        std::ostringstream stream;
        stream << std::setprecision(10) << video.frameWidth() << 'x' << video.frameHeight() << " at "
               << video.frameRate() << " frames a second";
        return fail(
            CodecError::InvalidParams,
            below_least_bit_rate("VP8", bit_rate, stream.str(), "its copies of a still picture of one colour", least));
    }

    /// What grey pictures take at the coarsest quantiser, in bit/s: from the first key frame to the next where the
    /// trial reaches one, else a key frame with its cheapest copies up to the greatest distance between key frames.
    /// 0 where the trial fails.
    static int64_t least_bit_rate(vpx_codec_enc_cfg_t config, double frame_rate) {
        constexpr int kTrialFrames = 16;
        config.rc_target_bitrate = 1;
        vpx_codec_ctx_t trial;
        if (vpx_codec_enc_init(&trial, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) return 0;
        std::vector<std::pair<int64_t, bool>> pictures;  // bits, and whether a key frame
        vpx_image_t* grey = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, config.g_w, config.g_h, 1);
        bool coded = grey && vpx_codec_control(&trial, VP8E_SET_CPUUSED, -kSpeed) == VPX_CODEC_OK;
        if (coded) {
            for (int plane = 0; plane < 3; ++plane) {
                const unsigned height = plane == 0 ? config.g_h : (config.g_h + 1) / 2;
                std::fill_n(grey->planes[plane], size_t{height} * grey->stride[plane], uint8_t{128});
            }
        }
        for (int frame = 0; coded && frame <= kTrialFrames; ++frame) {
            coded = vpx_codec_encode(&trial, frame < kTrialFrames ? grey : nullptr, frame, 1, 0, VPX_DL_REALTIME) ==
                    VPX_CODEC_OK;
            vpx_codec_iter_t iterator = nullptr;
            while (const vpx_codec_cx_pkt_t* packet = coded ? vpx_codec_get_cx_data(&trial, &iterator) : nullptr)
                if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
                    pictures.emplace_back(8 * static_cast<int64_t>(packet->data.frame.sz),
                                          (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
        }
        vpx_img_free(grey);
        vpx_codec_destroy(&trial);
        if (!coded || pictures.size() < 2) return 0;
        if (const std::optional<double> mean_bits = mean_bits_to_next_key(pictures))
            return static_cast<int64_t>(std::ceil(*mean_bits * frame_rate));
        // The key frame and the copies up to the greatest distance, where the next one comes at the latest.
        const double copy = static_cast<double>(std::min_element(pictures.begin() + 1, pictures.end())->first);
        const double distance = std::max(config.kf_max_dist, 1u);
        const double mean_bits = (static_cast<double>(pictures.front().first) + (distance - 1) * copy) / distance;
        return static_cast<int64_t>(std::ceil(mean_bits * frame_rate));
    }

    bool carries(const VideoStreamInfo& video) {
        std::ostringstream hint;
        const int64_t macroblocks =
            (int64_t{video.frameWidth()} + 15) / 16 * ((int64_t{video.frameHeight()} + 15) / 16);
        if (std::max(video.frameWidth(), video.frameHeight()) > kLongestSide) {
            hint << video.frameWidth() << 'x' << video.frameHeight() << " has a side beyond the " << kLongestSide
                 << " pixels that " << name() << " codes.";
        } else if (macroblocks > kMostMacroblocks) {
            hint << video.frameWidth() << 'x' << video.frameHeight() << " has " << macroblocks
                 << " macroblocks, beyond the " << kMostMacroblocks << " that " << name() << " takes.";
        } else if (video.frameRate() > kHighestFrameRate) {
            hint << frame_rate_beyond(video.frameRate(), kHighestFrameRate, std::string(name()) + " carries");
        } else {
            return true;
        }
        return fail(CodecError::InvalidParams, hint.str());
    }

    static void configure(const VideoStreamInfo& video, int bit_rate, const VP8EncoderParams* params,
                          vpx_codec_enc_cfg_t& config) {
        const VP8EncoderParams defaults;
        config.kf_max_dist = (params ? params : &defaults)->keyFrameMaxDistance;
        config.kf_min_dist = (params ? params : &defaults)->keyFrameMinDistance;
        // Without a rate, the default's share for this frame area, in kbit/s. A rate of 0 would drop every frame, and
        // one below 1 kbit/s gets the least that the encoder takes.
        const int64_t area = int64_t{video.frameWidth()} * video.frameHeight();
        const int64_t share = area * config.rc_target_bitrate / config.g_w / config.g_h;
        int64_t kbits = bit_rate > 0 ? std::max(bit_rate / 1000, 1) : std::max<int64_t>(share, 1);
        config.g_w = video.frameWidth();
        config.g_h = video.frameHeight();
        // The rate control gives the first key frame at most about 1.5 s of the rate and keeps its buffers in
        // milliseconds: at fewer frames a second than one, as in a slideshow, the first picture got a fraction of its
        // share (of a picture every 5 s at 4277 bit/s, 789 bytes where each picture's share is 2673). It is told of
        // one frame a second at the rate that gives each frame the same bits, and the stream keeps its rate.
        double frame_rate = video.frameRate();
        if (frame_rate > 0 && frame_rate < kLeastPlannedFrameRate) {
            kbits = std::min(std::llround(static_cast<double>(kbits) * kLeastPlannedFrameRate / frame_rate),
                             static_cast<long long>(kMostKbits));
            frame_rate = kLeastPlannedFrameRate;
        }
        config.rc_target_bitrate = static_cast<unsigned>(kbits);
        // One unit of time is one frame: the rate control has no other way to learn the frame rate.
        if (const auto [frames, seconds] = frame_rate_to_fraction(frame_rate); frames > 0 && seconds > 0)
            config.g_timebase = {seconds, frames};
    }

    bool take_packet(MediaSample& output) {
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&context_, &iterator)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            output.setFlags(packet->data.frame.flags & VPX_FRAME_IS_KEY ? SampleFlags::KeyFrame : 0);
            return assign_data(output, {static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz}) ||
                   fail(CodecError::OutOfMemory);
        }
        return true;
    }

    std::optional<FrameLayout> layout_;
    vpx_codec_pts_t frame_number_ = 0;
    bool lifts_intra_cap_ = false;  ///< The first key frame's bound, until that frame is coded.
};

}  // namespace

Ref<Codec> create_vp8_decoder() {
    return make_ref<VP8Decoder>();
}

Ref<Codec> create_vp8_encoder() {
    return make_ref<VP8Encoder>();
}

}  // namespace kovix::codecs
