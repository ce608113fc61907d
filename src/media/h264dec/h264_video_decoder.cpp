/*
 * Turns H.264 input into delivered pictures on top of a StreamDecoder, which takes NAL units and
 * hands back finished pictures. ProcessFrame first asks for a picture that is ready, then feeds
 * one unit at a time until one comes out or the input is used up; a null input drains what is
 * left. Init creates stream_, and a null stream_ is how the other calls tell that the decoder
 * isn't running. The picture in delivered_ lasts from one ProcessFrame to the next, and GetInfo
 * and GetUserData read it in between. With length-prefixed input, the configuration record has to
 * come before the units.
 */
#include "media/h264dec/h264_video_decoder.h"

#include <cmath>
#include <system_error>

#include "media/core/system.h"
#include "media/h264/avc_configuration.h"
#include "media/h264dec/stream/picture_description.h"
#include "media/h264dec/stream/stream_decoder.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

constexpr int kMaxThreads = 16;
/// Pictures decoded side by side when the caller doesn't say. The caller's thread, which parses and delivers, sets the
/// pace of a 1080p decode from five threads on; each thread beyond that runs the pictures on more processors at once,
/// whose caches then miss more, and so costs CPU time without gaining wall time.
constexpr int kDefaultThreads = 6;
/// For a stream that doesn't say.
constexpr double kDefaultFrameRate = 15;
/// No NAL unit fits in less, with its start code or length.
constexpr size_t kSmallestInput = 4;

// On 4 processors with no count given this yields 4, on 32 it yields 6, and a request for 40
// becomes 16. The lower bound of 1 also covers a processor count reported as 0.
int thread_count_for(const H264VideoDecoderParams& params) {
    if (params.max_dec_frame_buffering == 0 || params.max_dec_frame_buffering == 1) return 1;
    return std::clamp(params.thread_count > 0 ? params.thread_count : std::min(sys_cpu_count(), kDefaultThreads), 1,
                      kMaxThreads);
}

// The rate is a floating-point number, so 1.00005 still counts as normal playback.
bool is_trick_play(const VideoDecoderParams& params) {
    return std::abs(params.playback_rate - 1.0) > 0.0001;
}

}  // namespace

H264VideoDecoder::H264VideoDecoder() = default;

H264VideoDecoder::~H264VideoDecoder() = default;

Status H264VideoDecoder::Init(BaseCodecParams* params) {
    // The cast comes before Close, so parameters of the wrong type leave a running decoder as it
    // was.
    const H264VideoDecoderParams* settings = H264VideoDecoderParams::DynamicCast(params);
    if (!settings) return Status::kNullPointer;
    Close();
    KVX_TRY(VideoDecoder::Init(params));
    const Status status = start(*settings, thread_count_for(*settings));
    if (failed(status)) {
        // Close destroys the stream and its parameter sets, so the reasons for a refusal are
        // copied out first. stream_ is null here if its construction threw.
        unsupported_at_init_ = stream_ ? stream_->parameter_sets().unsupported_profile_idc() : 0;
        oversized_at_init_ = stream_ ? stream_->parameter_sets().oversized_frame() : std::nullopt;
        Close();
        return status;
    }
    stream_->delay = {settings->max_dec_frame_buffering, is_trick_play(*settings)};
    return Status::kOk;
}

// The function-level try also covers the creation of the stream decoder. A std::system_error,
// which the standard library throws when a thread can't be started, is answered as a bad
// parameter, since the thread count came from there.
Status H264VideoDecoder::start(const VideoDecoderParams& params, int thread_count) try {
    stream_ = std::make_unique<h264::StreamDecoder>(thread_count);
    length_prefixed_ = params.info.stream_subtype == VideoStreamSubtype::kAvc1;
    given_frame_rate_ = params.info.frame_rate;
    // Missing initial data is no error. Length-prefixed input then still has an empty
    // configuration_record_, which makes decode_next_unit take the first input as the record.
    if (!params.initial_data || params.initial_data->DataSize() == 0) return Status::kOk;
    const ByteSpan data = params.initial_data->Data();
    if (!length_prefixed_) return read_headers(data);
    return h264::parse_avc_configuration(data) ? configure(data) : Status::kInvalidStream;
} catch (const std::system_error&) {
    return Status::kInvalidParams;
} catch (const std::bad_alloc&) {
    return Status::kFailed;
}

/// Takes the parameter sets up to the first picture behind them.
Status H264VideoDecoder::read_headers(ByteSpan data) {
    // Slices in front of the first sequence parameter set are passed over, and so is SEI anywhere.
    // Once a set is known, the first slice ends the loop, so no picture is decoded from the
    // initial data.
    for (ByteSpan unit; !(unit = next_start_code_unit(data)).empty();) {
        const h264::NalUnitType type = h264::nal_unit_type(unit[0]);
        if (type > h264::NalUnitType::kSei && type != h264::NalUnitType::kAuxiliarySlice) {
            KVX_TRY(stream_->decode(unit, kNoTime));
        } else if (type != h264::NalUnitType::kSei && stream_->parameter_sets().current().sps) {
            break;
        }
    }
    return Status::kOk;
}

Status H264VideoDecoder::configure(ByteSpan record) {
    const std::optional<h264::AvcConfiguration> configuration = h264::parse_avc_configuration(record);
    if (!configuration) return Status::kInvalidStream;
    // The record is kept before its parameter sets are decoded, so even if one is refused, the
    // next input is read as units. The test for empty matters too: forget_stream passes
    // configuration_record_ itself, and a vector must not be assigned from its own elements.
    if (configuration_record_.empty()) configuration_record_.assign(record.begin(), record.end());
    length_size_ = configuration->length_size;
    for (const ByteSpan unit : configuration->sequence_parameter_sets) KVX_TRY(stream_->decode(unit, kNoTime));
    for (const ByteSpan unit : configuration->picture_parameter_sets) KVX_TRY(stream_->decode(unit, kNoTime));
    return Status::kOk;
}

Status H264VideoDecoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!stream_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    // Output size and delivered picture are cleared before anything can fail, so a call that
    // yields no picture doesn't leave the previous one visible.
    out->SetDataSize(0);
    delivered_.reset();
    try {
        return decode_until_picture(in, out);
    } catch (const std::bad_alloc&) {
        // Memory may have run out halfway through a unit, so the stream's state is dropped. Unlike
        // Reset this keeps next_time_, and estimated times carry on from where they were.
        forget_stream();
        return Status::kAllocationFailed;
    }
}

Status H264VideoDecoder::decode_until_picture(MediaData* in, MediaData* out) {
    // Each call with null input delivers one more picture; kNeedMoreInput means that none are
    // left.
    if (!in) {
        stream_->end_of_stream();
        return take_picture(true) ? deliver_picture(out) : Status::kNeedMoreInput;
    }
    if (in->DataSize() < kSmallestInput) in->AdvanceData(in->DataSize());
    // Finished pictures are taken before more input is consumed. What remains in the buffer stays
    // there for the next call.
    while (!take_picture(false)) {
        if (in->DataSize() == 0) return Status::kNeedMoreInput;
        KVX_TRY(decode_next_unit(*in));
        // Telling the stream that the input has ended can complete a picture, so the loop asks
        // once more before it gives up.
        if (in->DataSize() == 0) stream_->end_of_input();
    }
    return deliver_picture(out);
}

Status H264VideoDecoder::decode_next_unit(MediaData& in) {
    ByteSpan rest = in.Data();
    // The whole first input is the record, and no unit is looked for in it.
    if (length_prefixed_ && configuration_record_.empty()) {
        in.AdvanceData(rest.size());
        return configure(rest);
    }
    const std::optional<ByteSpan> unit =
        length_prefixed_ ? h264::take_length_prefixed_unit(rest, length_size_) : next_start_code_unit(rest);
    // Taking a unit shortens `rest`: if 60 of 100 bytes remain, the input advances by 40. Without
    // a valid length prefix there is no telling where the next unit starts, so everything is
    // dropped. The input advances before decoding, so a unit that fails isn't met again on the
    // next call.
    in.AdvanceData(unit ? in.DataSize() - rest.size() : in.DataSize());
    return stream_->decode(unit.value_or(ByteSpan{}), in.StartTime());
}

/// Makes the next picture that wasn't skipped the delivered one.
bool H264VideoDecoder::take_picture(bool wait) {
    // A skipped picture has no frame but still moves next_time_ on, so the pictures after it keep
    // their place in time. When the loop ends without a picture, delivered_ is empty.
    while ((delivered_ = stream_->take_picture(wait))) {
        if (delivered_->time <= kNoTime) delivered_->time = next_time_;
        // At 25 pictures a second, a picture at 2.00 makes 2.04 the estimate for the next one,
        // used if that has no time of its own.
        next_time_ = delivered_->time + 1 / frame_rate(*delivered_->sps);
        if (delivered_->frame) return true;
    }
    return false;
}

Status H264VideoDecoder::deliver_picture(MediaData* out) {
    const h264::Frame& frame = *delivered_->frame;
    // Without an alpha picture the frame stands in for it, so the checks below need no special
    // case.
    const h264::Frame& alpha = delivered_->alpha ? *delivered_->alpha : frame;
    if (frame.failed || alpha.failed) return Status::kAllocationFailed;
    const bool damaged = frame.damaged || alpha.damaged;
    // Kept apart from delivered_, which the next ProcessFrame clears, so that describe can still
    // report the order seen last.
    field_order_ = delivered_->field_order;
    KVX_TRY(h264::describe_picture(*delivered_, last_picture_));
    last_picture_.frame_attribute = damaged;
    KVX_TRY(DeliverPicture(out));
    // A damaged picture is delivered all the same, and kDamaged then comes with valid output.
    return damaged ? Status::kDamaged : Status::kOk;
}

// The caller's rate wins over the stream's, and kDefaultFrameRate serves when neither is positive.
double H264VideoDecoder::frame_rate(const h264::Sps& sps) const {
    if (given_frame_rate_ > 0) return given_frame_rate_;
    const double stated = sps.picture_rate();
    return stated > 0 ? stated : kDefaultFrameRate;
}

Status H264VideoDecoder::GetInfo(BaseCodecParams* params) {
    VideoDecoderParams* const description = VideoDecoderParams::DynamicCast(params);
    if (!stream_ && (!params || !params->initial_data)) return Status::kNotInitialized;
    if (!description) return Status::kNullPointer;
    if (stream_) {
        KVX_TRY(VideoDecoder::GetInfo(params));
        return describe(*description);
    }
    // A decoder with one thread is set up just to read the initial data and is closed again below.
    // The status isn't needed: describe finds out whether a sequence was read, and a null stream_
    // means that construction failed.
    start(*description, 1);
    const Status status = stream_ ? describe(*description) : Status::kAllocationFailed;
    Close();
    return status;
}

/// A picture that has just been delivered is described by its own sequence, though the input may have reached the next.
Status H264VideoDecoder::describe(VideoDecoderParams& params) const {
    const h264::ParameterSets& sets = stream_->parameter_sets();
    const h264::Sps* const sps = delivered_ ? delivered_->sps.get() : sets.current().sps.get();
    if (!sps) return Status::kNeedMoreInput;
    // Until a picture has shown its field order, it is guessed from the picture order offset: a
    // negative one puts the bottom field first.
    const InterlaceType stated =
        sps->offset_for_top_to_bottom_field < 0 ? InterlaceType::kBottomFieldFirst : InterlaceType::kTopFieldFirst;
    h264::describe_sequence(*sps, field_order_.value_or(stated), params.info);
    params.info.frame_rate = frame_rate(*sps);
    params.profile = sps->profile_idc;
    params.level = sps->level_idc;
    params.thread_count = stream_->thread_count();
    params.post_processor = post_processor_;

    // A caller that passed plain VideoDecoderParams gets the general fields above and no more.
    H264VideoDecoderParams* const details = H264VideoDecoderParams::DynamicCast(&params);
    if (!details) return Status::kOk;
    if (sets.current().pps) details->entropy_coding_mode = sets.current().pps->entropy_coding_mode_flag;
    // Room for the pictures the level lets the stream hold, one for each thread, and two more: a
    // level size of 4 with 6 threads gives 12.
    details->picture_buffers_needed = h264::level_buffer_size(*sps) + stream_->thread_count() + 2;
    details->auxiliary_format = sets.aux_format_idc(*sps);
    details->coded_width = sps->coded_width();
    details->coded_height = sps->coded_height();
    details->crop_left = static_cast<int16_t>(sps->cropping.left);
    details->crop_top = static_cast<int16_t>(sps->cropping.top);
    details->crop_right = static_cast<int16_t>(sps->cropping.right);
    details->crop_bottom = static_cast<int16_t>(sps->cropping.bottom);
    return Status::kOk;
}

std::string_view H264VideoDecoder::UnsupportedTool() const {
    return stream_ ? stream_->unsupported_tool() : std::string_view{};
}

std::optional<std::pair<int, int>> H264VideoDecoder::UnsupportedFrameSize() const {
    return stream_ ? stream_->parameter_sets().oversized_frame() : oversized_at_init_;
}

int H264VideoDecoder::UnsupportedProfile() const {
    return stream_ ? stream_->parameter_sets().unsupported_profile_idc() : unsupported_at_init_;
}

// Also runs inside Init and GetInfo, so it must cope with a decoder that was never started. It
// leaves unsupported_at_init_ and oversized_at_init_ alone, because a failed Init sets them just
// before closing.
Status H264VideoDecoder::Close() {
    stream_.reset();
    delivered_.reset();
    last_picture_.FreeBuffer();
    configuration_record_.clear();
    field_order_.reset();
    next_time_ = 0;
    return VideoDecoder::Close();
}

Status H264VideoDecoder::Reset() {
    if (!stream_) return Status::kNotInitialized;
    forget_stream();
    next_time_ = 0;
    return Status::kOk;
}

void H264VideoDecoder::forget_stream() {
    delivered_.reset();
    last_picture_.FreeBuffer();
    stream_->reset();
    // The record came once and won't be sent again, so its parameter sets are decoded anew after
    // the stream has forgotten them. With start codes the record is empty, and the sets have to
    // come from the input.
    if (!configuration_record_.empty()) configure(configuration_record_);
}

Status H264VideoDecoder::SetParams(BaseCodecParams* params) {
    if (!stream_) return Status::kNotInitialized;
    const VideoDecoderParams* const settings = VideoDecoderParams::DynamicCast(params);
    if (!settings) return Status::kNullPointer;
    // Other trick modes leave the delay as it is, even if the playback rate in the same parameters
    // differs.
    if (settings->trick_mode == kPlaybackRateChanged) stream_->delay.trick_play = is_trick_play(*settings);
    return VideoDecoder::SetParams(params);
}

Status H264VideoDecoder::GetUserData(MediaData* out) {
    if (!stream_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    if (!delivered_ || delivered_->user_data.empty()) return Status::kNeedMoreInput;
    // `out` points into delivered_, so the data is valid until the next ProcessFrame, Reset or
    // Close.
    KVX_TRY(out->SetBuffer(delivered_->user_data.data(), delivered_->user_data.size()));
    KVX_TRY(out->SetDataSize(delivered_->user_data.size()));
    return out->SetTimeStamps(delivered_->time);
}

Status H264VideoDecoder::ChangeSkipLevel(int* step) {
    if (!stream_) return Status::kNotInitialized;
    if (!step) return Status::kNullPointer;
    *step = stream_->skipping.change_level(*step);
    return Status::kOk;
}

H264VideoDecoder::SkipInfo H264VideoDecoder::GetSkipInfo() {
    if (!stream_) return {};
    return {!stream_->skipping.deblocks(false), stream_->skipping.skipped_frames()};
}

std::unique_ptr<H264VideoDecoder> h264_video_decoder_new() {
    return std::make_unique<H264VideoDecoder>();
}

}  // namespace kvx
