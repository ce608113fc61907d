#include "adapters/h264enc/h264_encoder.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/least_bit_rate.h"
#include "adapters/video/kvx_video_encoder.h"
#include "media/h264enc/h264_video_encoder.h"
#include "media/h264enc/least_bit_rate.h"
#include "media/h264enc/sequence/parameter_check.h"

namespace kovix::codecs {
namespace {

namespace profile = kvx::h264::profile;

std::string size_and_rate(const kvx::H264EncoderParams& record) {
    std::ostringstream text;
    // Ten significant digits, as frame_rate_beyond gives them, so that a rate just below a limit doesn't read as it.
    text << std::setprecision(10) << record.info.width << 'x' << record.info.height << " at " << record.info.frame_rate
         << " frames a second";
    return text.str();
}

/// Names the size and the frame rate of settings that no level holds.
std::optional<std::string> level_excess(const kvx::H264EncoderParams& record) {
    kvx::H264EncoderParams checked = record;
    if (kvx::h264::enc::CheckParams(checked) != kvx::Status::kInvalidParams) return std::nullopt;
    const std::optional<std::string> excess = kvx::h264::enc::level_excess(checked);
    if (!excess) return std::nullopt;
    return size_and_rate(record) + ": " + *excess + '.';
}

/// The least bit rates measured for an encoder's settings. A job opens an encoder once to learn what it makes and
/// again to code, with the same settings, and each measure codes trial pictures at the full size: at the largest,
/// most of the time that the job takes to open.
class LeastRates {
public:
    /// Of settings with `slices` slices a picture, or of those that they have where 0.
    int64_t of(const kvx::H264EncoderParams& checked, int slices = 0) {
        kvx::H264EncoderParams trial = checked;
        if (slices > 0) trial.num_slices = static_cast<int16_t>(slices);
        const auto measured = std::ranges::find(measured_, trial, &Measured::settings);
        if (measured != measured_.end()) return measured->least;
        const int64_t least = kvx::h264::enc::least_bit_rate(trial);
        measured_.push_back({trial, least});
        return least;
    }

private:
    struct Measured {
        kvx::H264EncoderParams settings;
        int64_t least;
    };
    std::vector<Measured> measured_;
};

/// A number of slices a picture and the least rate of settings with that many.
struct SlicesAndLeast {
    int slices;
    int64_t least;
};

/// The most slices between `fitting`, whose least rate is at most `target`, and `beyond`, whose least lies above it.
/// The least grows with the slices, by nearly the same for each, their headers: a guess between the two leasts
/// brackets the answer in about two trials, where halving took four of 15 slices.
int most_slices_within(LeastRates& leasts, const kvx::H264EncoderParams& checked, int64_t target,
                       SlicesAndLeast fitting, SlicesAndLeast beyond) {
    while (beyond.slices - fitting.slices > 1) {
        const double share =
            static_cast<double>(target - fitting.least) / static_cast<double>(beyond.least - fitting.least);
        const int guess = std::clamp(fitting.slices + static_cast<int>(share * (beyond.slices - fitting.slices)),
                                     fitting.slices + 1, beyond.slices - 1);
        const int64_t least = leasts.of(checked, guess);
        (least <= target ? fitting : beyond) = {guess, least};
    }
    return fitting.slices;
}

/// Whether a trial is to measure the least rate: not where the rate lies above all that copies and the I pictures of
/// one colour could take, a few hundred bits a slice and a picture, half a bit a copied macroblock and 16 an intra
/// one, nor for pictures beyond those of cinema 4K, whose trial would take more memory at open than only their first
/// picture can justify. Beyond what their slices and pictures take, copies needed nothing more and intra
/// macroblocks to 6 bits at most, with CAVLC; a trial at 1080p takes some 40 ms.
bool needs_trial(const kvx::H264EncoderParams& checked) {
    constexpr int64_t kMostTrialPixels = int64_t{4096} * 2160;
    constexpr double kBitsPerCopiedMacroblock = 0.5, kBitsPerIntraMacroblock = 16, kBitsPerSlice = 256,
                     kBitsPerPicture = 2048;
    if (int64_t{checked.info.width} * checked.info.height > kMostTrialPixels) return false;
    const double macroblocks = ((checked.info.width + 15) / 16) * ((checked.info.height + 15) / 16);
    const double slices = checked.num_slices * (checked.codes_fields() ? 2 : 1);
    const double bits_per_macroblock =
        kBitsPerCopiedMacroblock + kBitsPerIntraMacroblock / std::max(checked.key_frame_interval, 1);
    const double bound =
        (bits_per_macroblock * macroblocks + kBitsPerSlice * slices + kBitsPerPicture) * checked.info.frame_rate;
    return checked.info.bit_rate < bound;
}

/// Names a bit rate below what rate control can reach, where it would have the stream run over it. Each slice brings
/// a header of its own, and without a number of slices from the host there is one for each processor: where their
/// copies, what the least rate measures, would take more than half of the rate, the pictures have as many slices as
/// keep to that half, so that the least rate doesn't depend on the machine and the content keeps the rest. At twice the
/// least of one slice, copies of CIF in two slices took 26 bytes where one takes 14, and 720p in two 47 where one
/// takes 36, and the I frames of moving content were left too little to be paid back.
std::optional<std::string> settle_slices_for_rate(LeastRates& leasts, kvx::H264EncoderParams& record) {
    kvx::H264EncoderParams checked = record;
    if (failed(kvx::h264::enc::CheckParams(checked)) || checked.info.bit_rate <= 0 ||
        checked.rate_control_method == kvx::H264EncoderParams::kConstantQp)
        return std::nullopt;
    const int64_t rate = checked.info.bit_rate;
    if (!needs_trial(checked)) return std::nullopt;
    int64_t least = leasts.of(checked);
    if (record.num_slices == 0 && checked.num_slices > 1) {
        const int64_t affordable = rate / 2;
        if (least <= affordable) return std::nullopt;
        const int64_t least_of_one = leasts.of(checked, 1);
        if (rate >= least_of_one) {
            // What the slices take grows with their number: where one slice's copies take more than the half, so
            // would more.
            record.num_slices = static_cast<int16_t>(
                least_of_one > affordable
                    ? 1
                    : most_slices_within(leasts, checked, affordable, {1, least_of_one}, {checked.num_slices, least}));
            return std::nullopt;
        }
        least = least_of_one;
        checked.num_slices = 1;
    }
    if (rate >= least) return std::nullopt;
    const std::string slices =
        checked.num_slices > 1 ? ", in " + std::to_string(checked.num_slices) + " slices each," : std::string();
    return below_least_bit_rate("H.264", rate, size_and_rate(record),
                                "its still pictures of one colour at the coarsest quantiser" + slices, least);
}

void complete_description(VideoStreamInfo& input) {
    constexpr double kLeastFrameRate = 0.0001;
    if (input.scanType() == ScanType::Unknown) input.setScanType(ScanType::Progressive);
    if (input.streamType() == StreamType::Unknown) input.setStreamType(StreamType::UncompressedVideo);
    if (input.frameRate() < kLeastFrameRate) input.setFrameRate(kvx::VideoStreamRecord::kDefaultFrameRate);
    input.setDisplayRatioWidth(std::max(input.displayRatioWidth(), 0));
    input.setDisplayRatioHeight(std::max(input.displayRatioHeight(), 0));
}

/// A profile that the host names switches off the tools that it lacks; without one, the tools choose it.
/// A host that asks for a constant or an average bit rate gets the controller that steers each picture towards it from
/// the last few; the one that looks back over a hundred, and leaves I pictures out of the mean size, keeps only a
/// variable rate near it: with an I picture every 12 pictures it came out 16 % over the rate.
void settle_rate_control(kvx::H264EncoderParams& record, const VideoStreamInfo& output) {
    constexpr int kConstantRate = 1, kVariableRate = 2;
    const int mode = output.bitrateMode();
    if (record.rate_control_method == kVariableRate && (mode == BitrateMode::Cbr || mode == BitrateMode::Abr))
        record.rate_control_method = kConstantRate;
}

void settle_profile(kvx::H264EncoderParams& record, bool progressive) {
    if (record.profile_idc == profile::kBaseline) {
        record.entropy_coding_mode = 0;
        record.num_b_frames = 0;
    }
    if (record.profile_idc == profile::kBaseline || record.profile_idc == profile::kMain) record.transform_8x8_mode = 0;
    if (record.profile_idc != 0) return;
    const bool baseline = record.num_b_frames <= 0 && progressive && record.entropy_coding_mode == 0;
    record.profile_idc = record.transform_8x8_mode ? profile::kHigh : baseline ? profile::kBaseline : profile::kMain;
}

class H264Encoder final : public KvxVideoEncoderImpl {
public:
    H264Encoder() : KvxVideoEncoderImpl("h264-enc", "h264-enc") {}

private:
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return kvx::create_h264_video_encoder(); }
    /// The VUI's video_full_range_flag (ISO/IEC 14496-10 E.2.1).
    bool codesFullRange() const override { return true; }

    std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                 const VideoStreamInfo* output,
                                                                 const CodecParams* params) override {
        auto record = std::make_unique<kvx::H264EncoderParams>();
        const auto* settings = dynamic_cast<const H264EncoderParams*>(params);
        if (settings) settings->copy_to(*record);
        if (!(settings && settings->rateControlMethodGiven) && output) settle_rate_control(*record, *output);
        settle_profile(*record, input.scanType() == ScanType::Progressive);
        record->info = fill_kvx_encoder_video_info(input, output, false);
        if (const std::optional<std::string> excess = level_excess(*record)) {
            refuse(CodecError::InvalidParams, *excess);
            return nullptr;
        }
        if (const std::optional<std::string> shortfall = settle_slices_for_rate(least_rates_, *record)) {
            refuse(CodecError::InvalidParams, *shortfall);
            return nullptr;
        }
        return record;
    }

    bool acceptInput(VideoStreamInfo& input, const CodecParams* params) override {
        complete_description(input);
        const auto* settings = dynamic_cast<const H264EncoderParams*>(params);
        if (input.streamType() != StreamType::UncompressedVideo) {
            return refuse(CodecError::InvalidParams,
                          "H264 encoder supports only input stream type StreamType::UncompressedVideo.");
        }
        if (input.frameWidth() <= 0 || input.frameHeight() <= 0)
            return refuse(CodecError::InvalidParams, refusal_of(input, "Frame width and height must be positive."));
        // 4:2:0 pictures of whole chroma samples (ISO/IEC 14496-10 6.2, SubWidthC and SubHeightC).
        if (input.frameWidth() % 2 != 0 || input.frameHeight() % 2 != 0)
            return refuse(CodecError::InvalidParams, refusal_of(input, "Frame width and height must be even."));
        if (settings && settings->profile == profile::kBaseline && input.scanType() != ScanType::Progressive)
            return refuse(CodecError::InvalidParams, "Baseline profile does not support interlaced video.");
        // A field of 4:2:0 holds a quarter of the frame's rows in chroma, and a frame coded as fields is cropped in
        // steps of 4 rows (7.4.2.1.1, CropUnitY): any other height would gain rows of padding.
        const bool fields = input.scanType() != ScanType::Progressive ||
                            (settings && settings->picCodingType == kvx::H264EncoderParams::kFieldPairs);
        if (fields && input.frameHeight() % 4 != 0)
            return refuse(CodecError::InvalidParams,
                          refusal_of(input, "Pictures coded as fields must have a height that is a multiple of 4."));
        if (input.colorFormat() != ColorFormat::YUV420)
            return refuse(CodecError::Unsupported, "Supported input color formats are: YUV420");
        return true;
    }

    /// Names the size and the frame rate, as the other video encoders do.
    std::string refusal_of(const VideoStreamInfo& input, std::string_view reason) const {
        std::ostringstream text;
        text << std::setprecision(10) << name() << " refuses " << input.frameWidth() << 'x' << input.frameHeight()
             << " at " << input.frameRate() << " frames a second: " << reason;
        return text.str();
    }

    bool refuse(int code, std::string_view hint) {
        fail(code, hint);
        error().setComponentUtf8(name());
        return false;
    }

    LeastRates least_rates_;
};

}  // namespace

Ref<Codec> create_h264_encoder() {
    return make_ref<H264Encoder>();
}

}  // namespace kovix::codecs
