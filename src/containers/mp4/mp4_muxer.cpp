#include <optional>
#include <string>
#include <vector>

#include "adapters/bridge/kvx_maps.h"
#include "api/media_sample.h"
#include "api/muxer_base.h"
#include "api/parameter_mapping.h"
#include "base/encoding.h"
#include "base/path.h"
#include "base/text.h"
#include "containers/mp4/mp4_components.h"
#include "containers/mp4/writer/mp4_writer.h"

namespace kovix::codecs {
namespace {

std::optional<mp4::TrackFormat> track_format_of(const StreamInfo* input) {
    if (const AudioStreamInfo* audio = as_audio(input)) return fill_kvx_audio_info_from_stream_info(*audio);
    if (const VideoStreamInfo* video = as_video(input)) return fill_kvx_video_info_from_stream_info(*video);
    return std::nullopt;
}

class Mp4Muxer final : public MuxerBase {
public:
    Mp4Muxer() : MuxerBase("mp4-muxer") {}

private:
    std::string_view formatName() const override { return "an MP4 file"; }
    /// The sample description holds the configuration of AVC (ISO/IEC 14496-15 5.3.3) and of AAC (ISO/IEC 14496-14
    /// 5.6), and the samples are NAL units behind their lengths and bare access units. A pin that names another form
    /// of H.264 asks for that one.
    bool keepsConfigApart(const StreamInfo& input, const StreamInfo& output) const override {
        const int type = input.streamType(), subtype = input.streamSubType(), asked = output.streamSubType();
        return (type == StreamType::H264 && subtype == StreamSubType::Avc1 &&
                (asked == StreamSubType::Unknown || asked == StreamSubType::None || asked == subtype)) ||
               (type == StreamType::Aac && subtype == StreamSubType::AacMp4);
    }
    /// The writer gives H.264 its composition offsets once the track's pictures are all in hand.
    bool ordersPictures(const StreamInfo& input) const override { return input.streamType() == StreamType::H264; }
    bool carriesCodec(const StreamInfo& input) const override {
        const std::optional<mp4::TrackFormat> format = track_format_of(&input);
        return !format || MP4Muxer::carries(*format);
    }

    bool startOutput(const MuxerParams* params, Metadata*) override {
        file_.emplace(writer());
        for (int i = 0; i < inputs()->count(); ++i) {
            const std::optional<mp4::TrackFormat> format = track_format_of(inputs()->at(i));
            if (!format) return fail(CodecError::InvalidParams);
            if (const int error = file_->addTrack(*format, leadIn(i), language(i), displayMatrix(i), colour(i)))
                return fail(error, file_->refusal());
            if (const std::optional<double> start = streamStart(i)) file_->setStreamStart(i, *start);
            if (isTimedByPresentation(i)) file_->keepPresentationTimes(i);
        }
        file_->setPresentedStart(presentedStart());
        const Mp4MuxerParams defaults;
        const auto* settings = dynamic_cast<const Mp4MuxerParams*>(params);
        if (const int error = file_->init(settings ? *settings : defaults)) return fail(error, file_->refusal());
        return true;
    }

    bool writeSample(MediaSample& sample, int input_index) override {
        // The library's own sample may leave its buffer here, for the file to write from, and take one back that the
        // file has written.
        Ref<MediaBuffer> holder(lendable_buffer(sample));
        const int error = file_->putSample(bytes_of(&sample), sample.startTime(), input_index, holder);
        file_->setShown(input_index, sample.startTime(), sample.endTime());
        file_->setDecodeDelay(input_index, sample.startTime(), decode_delay(sample));
        if (holder && holder->refCount() > 2) leave_buffer(sample, kept_);
        return reportOfFile(error);
    }
    bool endInput(int input_index) override {
        file_->setLeadIn(input_index, leadIn(input_index));
        file_->setLeadOut(input_index, leadOut(input_index));
        if (const std::optional<double> end = presentedEnd(input_index)) file_->setPresentedEnd(input_index, *end);
        return report(file_->endOfStream(input_index));
    }
    bool finishOutput() override { return reportOfFile(file_->finish()); }
    void releaseOutput() override {
        file_.reset();
        kept_ = {};
    }

    /// Records the file's answer, with the file's refusal where it fails: by the system's cause where it refused the
    /// temporary file, as where it refuses the output.
    bool reportOfFile(int error) const {
        if (error == CodecError::Success || file_->systemError() == 0)
            return error == CodecError::Success ? report(error) : fail(error, file_->refusal());
        this->error().setSystemError(file_->systemError());
        this->error().setHintUtf8(file_->refusal());
        return false;
    }

    std::optional<MP4Muxer> file_;
    KeptBuffers kept_;  ///< Of samples that the file has held or holds
};

}  // namespace

Ref<Muxer> create_mp4_muxer() {
    return make_ref<Mp4Muxer>();
}

Ref<MuxerParams> make_mp4_muxer_params_for(const corvana::ParameterList* list, std::u16string_view file_name) {
    Ref<Mp4MuxerParams> params = corvana::make_mp4_muxer_params(list);
    if (wstring_to_upper(io::get_path_extension(utf16_to_wstring(file_name))) != L".MOV") return params;
    if (!params) params = make_ref<Mp4MuxerParams>();
    params->quickTime = true;
    return params;
}

}  // namespace kovix::codecs
