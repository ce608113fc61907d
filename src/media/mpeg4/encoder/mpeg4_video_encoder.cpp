/*
 * Stands between the host and the layer's encoder: it turns the host's parameters into checked
 * settings and the pictures from display order into coding order. B-pictures wait until the
 * reference after them has arrived and then follow it in the queue of due pictures, from which a
 * call to `encode` codes at most one. A null source drains what is left. The layer exists from a
 * successful `Init` until `Close`, and a B-picture may be in work on another thread between two
 * calls, so whatever changes the queue or the rate has to mind it.
 */
#include "media/mpeg4/encoder/mpeg4_video_encoder.h"

#include <cmath>
#include <numeric>
#include <utility>

#include "media/h26x/encoding/parameter_check.h"

namespace kvx {
namespace {

using namespace h26x;

/// A time base that has the rate already is kept.
void set_time_base(Mpeg4EncoderSettings& settings, double rate) {
    constexpr double kMaxResolution = 65535;
    // Keeps the conversions to `int` in range; a rate that is cut still lies above the greatest
    // resolution.
    rate = std::min(rate, kMaxResolution + 1);
    // Finds rates of the form n * 1000 / 1001, even when given roughly. 29.97 * 1.001 = 29.99997
    // rounds to 30 and gives 30000/1001; 23.98 misses the tolerance but lies in the range from
    // 23.976 to 24, and gives 24000/1001.
    const double television_rate = std::round(rate * 1.001);
    const bool is_television = std::abs(rate * 1.001 - television_rate) < 0.001 || (rate >= 23.976 && rate < 24) ||
                               (rate >= 29.97 && rate < 30);
    if (rate == std::floor(rate)) {
        settings.TimeResolution = static_cast<int>(rate);
        settings.TimeIncrement = 1;
    } else if (is_television && within(static_cast<int>(television_rate), 1, 65)) {
        // At the greatest rate let in, 65, this is 65000 and still within the 65535 of a
        // resolution.
        settings.TimeResolution = 1000 * static_cast<int>(television_rate);
        settings.TimeIncrement = 1001;
    } else if (rate != settings.frame_rate()) {
        // For 12.5 the increment is 1000 and the resolution 12500, which reduce to 25/2. Higher
        // rates get a smaller increment so that the resolution stays within its limit, and rates
        // below 1 a larger one for precision.
        const auto increment = static_cast<int>(std::clamp(kMaxResolution / rate, 1.0, rate < 1 ? 60000.0 : 1000.0));
        const auto resolution = static_cast<int>(std::lround(rate * increment));
        settings.TimeResolution = resolution / std::gcd(resolution, increment);
        settings.TimeIncrement = increment / std::gcd(resolution, increment);
    }
}

/// On the luma lines from `first` to `end` and the chroma lines beside them.
void fill_padding(Picture& picture, uint8_t value, int first, int end) {
    for (int index = 0; index < PaddedPicture::kPlaneCount; ++index) {
        const Plane<uint8_t> plane = picture.samples.plane(index);
        // Chroma sizes are rounded up, so an odd last column or line of luma keeps its chroma
        // sample out of the padding.
        const int shift = index > 0, width = (picture.width + shift) >> shift,
                  height = (picture.height + shift) >> shift;
        // Lines of the picture are filled from its right edge on, those below it from their start.
        // The bound by the plane's height allows for an `end` past the last line.
        for (int y = first >> shift; y < std::min(end >> shift, plane.height); ++y)
            std::ranges::fill(plane.samples(y).subspan(y < height ? width : 0), value);
    }
}

}  // namespace

std::unique_ptr<MPEG4VideoEncoder> mpeg4_video_encoder_new() {
    return std::make_unique<MPEG4VideoEncoder>();
}

Status MPEG4VideoEncoder::Init(BaseCodecParams* params) {
    const VideoEncoderParams* given = VideoEncoderParams::DynamicCast(params);
    if (!given) return Status::kNullPointer;
    // Parameters of the wrong kind leave a running encoder alone; from here on, a failure leaves
    // it closed.
    Close();
    ForgetRefusal();
    Mpeg4EncoderSettings& settings = params_.settings;
    VideoStreamRecord& info = params_.info;
    if (const MPEG4EncoderParams* own = MPEG4EncoderParams::DynamicCast(params)) {
        params_ = *own;
    } else {
        static_cast<VideoEncoderParams&>(params_) = *given;
        // Clears what an earlier `Init` may have left, so that size and rate come from `info`
        // below.
        settings.Width = settings.Height = settings.RateControl = settings.BitRate = 0;
        // Written as a negation so that NaN becomes 30 as well.
        if (!(info.frame_rate > 0)) info.frame_rate = 30;
    }
    // The pictures that come in for a static sprite have the sprite's size.
    if (info.width != 0 && info.height != 0 && (settings.sprite_enable != 1 || settings.Width == 0)) {
        settings.Width = info.width;
        settings.Height = info.height;
    }
    if (info.frame_rate > 0) set_time_base(settings, info.frame_rate);
    if (info.bit_rate != 0) {
        // A bit rate switches the rate control on, but a higher mode that was chosen is kept.
        settings.RateControl = std::max(settings.RateControl, 1);
        settings.BitRate = info.bit_rate;
    }
    // Profile in the upper four bits, level in the lower: 1 and 3 give 0x13.
    settings.profile_and_level_indication = static_cast<uint8_t>(params_.profile << 4 | (params_.level & 15));
    const bool aspect_fits = within(info.aspect_width, 1, 255) && within(info.aspect_height, 1, 255);
    settings.par_width = static_cast<uint8_t>(aspect_fits ? info.aspect_width : 1);
    settings.par_height = static_cast<uint8_t>(aspect_fits ? info.aspect_height : 1);
    settings.video_range = info.full_range;
    settings.colour = info.colour;
    // Has to come after all the settings are filled in and before the layer is made, which relies
    // on checked settings.
    if (const char* broken = settings.check()) return Refuse(Status::kInvalidParams, broken);
    if (info.color_format != ColorFormat::kYuv420) return Status::kOutOfRange;

    info.width = settings.coded_width();
    info.height = settings.coded_height();
    if (!(info.frame_rate > 0)) info.frame_rate = settings.frame_rate();
    layer_.emplace(settings, params_.thread_count);
    return open(params, info);
}

Status MPEG4VideoEncoder::Close() {
    // Goes first: its workers may still be coding a picture of `due_` into `ahead_bits_`, and
    // their tasks end with it.
    layer_.reset();
    input_count_ = 0;
    has_written_headers_ = false;
    waiting_.clear();
    due_.clear();
    return PictureEncoderBase::Close();
}

Status MPEG4VideoEncoder::Reset() {
    // A copy, because `Init` writes to `params_` while it reads what it was given.
    MPEG4EncoderParams params = params_;
    return Init(&params);
}

Status MPEG4VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!is_open()) return Status::kNotInitialized;
    if (!params) return Status::kNullPointer;
    params_.info.stream_type = VideoStreamType::kMpeg4;
    // Falls as the quantiser rises: 10 gives 100 - 1000 / 33 = 70.
    params_.quality_measure = 100 - std::clamp(params_.settings.quantPVOP, kMinQuant, kMaxQuant) * 100 / 33;
    params_.suggested_output_size = largest_output();
    // The most derived type is tried first, or a caller with the full parameters would get just
    // the general part.
    if (MPEG4EncoderParams* own = MPEG4EncoderParams::DynamicCast(params)) {
        *own = params_;
    } else if (VideoEncoderParams* record = VideoEncoderParams::DynamicCast(params)) {
        *record = params_;
    } else {
        *params = params_;
    }
    return Status::kOk;
}

Status MPEG4VideoEncoder::SetParams(BaseCodecParams* params) {
    if (!is_open()) return Status::kNotInitialized;
    const VideoEncoderParams* record = VideoEncoderParams::DynamicCast(params);
    if (!record) return Status::kUnsupported;
    const int bit_rate = record->info.bit_rate;
    const double frame_rate = record->info.frame_rate;
    // Bit rate and frame rate are all that can change while open; a call that changes neither is
    // refused.
    if (bit_rate == params_.info.bit_rate && frame_rate == params_.info.frame_rate) return Status::kUnsupported;
    constexpr double kLeastFrameRate = 1.0 / 65536;
    // The negation refuses NaN too. Under rate control there has to be at least one bit for each
    // picture.
    if (!(frame_rate >= kLeastFrameRate) || (layer_->settings().RateControl && bit_rate < frame_rate))
        return Status::kInvalidParams;
    params_.info.bit_rate = bit_rate;
    params_.info.frame_rate = frame_rate;
    layer_->restart_rate_control(bit_rate, frame_rate);
    // The restart discards a picture coded ahead, so it has to take the ordinary path; otherwise
    // `encode` would append bits made at the old rate.
    for (Input& input : due_) input.is_ahead = false;
    return Status::kOk;
}

Status MPEG4VideoEncoder::SetWarping(std::span<const int> du, std::span<const int> dv, int brightness_change_factor) {
    if (!is_open()) return Status::kNotInitialized;
    const Mpeg4EncoderSettings& settings = params_.settings;
    if (settings.sprite_enable != 1) return Status::kUnsupported;
    const size_t count = settings.no_of_sprite_warping_points;
    if (du.size() < count || dv.size() < count || !within(brightness_change_factor, -112, 1648))
        return Status::kInvalidParams;
    // Filled apart from the layer, so that a point out of range leaves the earlier warp in force.
    // Points beyond `count` stay zero.
    SpriteTrajectory trajectory{};
    for (size_t point = 0; point < count; ++point) {
        if (!within(du[point], -16383, 16383) || !within(dv[point], -16383, 16383)) return Status::kInvalidParams;
        trajectory[point] = {du[point], dv[point]};
    }
    layer_->set_warping(trajectory, brightness_change_factor);
    return Status::kOk;
}

void MPEG4VideoEncoder::take_source(Picture& source, int first_row, int end_row) const {
    const Mpeg4EncoderSettings& settings = layer_->settings();
    source.samples.copy_from(*host_picture(), 16 * first_row, 16 * end_row);
    if (settings.padType != 0) fill_padding(source, settings.padType == 1 ? 128 : 0, 16 * first_row, 16 * end_row);
}

void MPEG4VideoEncoder::accept(PictureRef source, double time) {
    const Mpeg4EncoderSettings& settings = layer_->settings();
    source->ticks = input_count_++;
    // A negative time means that none was given: input 50 at 25 pictures a second gets 2.0.
    if (time < 0) time = static_cast<double>(source->ticks) / settings.frame_rate();
    // With a `BVOPdist` of 2, inputs 0, 3 and 6 are references and the two after each are
    // B-pictures.
    const bool is_b_picture = source->ticks % (settings.BVOPdist + 1) != 0;
    // The host's picture is at hand only in this call, so only the picture that it codes is copied as it goes.
    if (is_b_picture || !due_.empty()) take_source(*source, 0, source->rows());
    (is_b_picture ? waiting_ : due_).push_back({std::move(source), time, is_b_picture});
    if (is_b_picture) return;
    // With a `BVOPdist` of 2, inputs 1 and 2 wait and yield nothing; input 3 makes the queue 3, 1,
    // 2. Calls 4 and 5 then code 1 and 2, so the queue is empty again when reference 6 arrives.
    due_.insert(due_.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
}

auto MPEG4VideoEncoder::encode(PictureRef source, double time, BitWriter& bits) -> Outcome {
    if (!std::exchange(has_written_headers_, true)) layer_->write_sequence_headers(bits);
    const bool is_draining = !source;
    // Taken before the move below empties `source`, to tell later whether the picture being coded
    // is the one from this call.
    const Picture* const given = source.get();
    if (source) accept(std::move(source), time);
    if (is_draining && due_.empty() && !waiting_.empty()) {
        // No future reference will come, so each picture becomes one.
        due_.swap(waiting_);
        for (Input& input : due_) input.is_b_picture = false;
    }
    // `kOk` without a picture asks for more input, `kEndOfStream` says that all is coded.
    if (due_.empty()) return {is_draining ? Status::kEndOfStream : Status::kOk};

    const Input input = std::move(due_.front());
    due_.pop_front();
    if (input.is_ahead) {
        // The bits come from an earlier call and are appended only now, in the picture's turn.
        layer_->end_b_picture(*input.picture, ahead_bits_);
        bits.append(ahead_bits_);
    } else if (input.is_b_picture) {
        // The next B-picture is started first, since coding this one keeps the calling thread
        // busy. Being neighbours in the queue, both lie between the same references. `ahead_bits_`
        // is a member because the work may outlast this call.
        if (!due_.empty() && due_.front().is_b_picture && layer_->codes_b_pictures_at_once()) {
            ahead_bits_.clear();
            due_.front().is_ahead = true;
            layer_->start_b_picture(*due_.front().picture, ahead_bits_);
        }
        layer_->encode_b_picture(*input.picture, bits);
    } else if (input.picture.get() == given) {
        // The samples are still with the host, and the layer calls back for the rows as it needs
        // them, within this call.
        layer_->encode_reference(input.picture, bits, [this](Picture& picture, int first_row, int end_row) {
            take_source(picture, first_row, end_row);
        });
    } else {
        layer_->encode_reference(input.picture, bits);
    }
    reconstruction_ = input.picture;
    // Type and time are those of the picture coded, which needn't be the one handed in; the type
    // is known only after coding.
    return {Status::kOk, input.picture->type, input.time};
}

}  // namespace kvx
