/*
 * Feeds a multiplexer from the public interface. `startOutput` describes each input, then creates
 * and initialises the multiplexer over `data_writer_`; samples follow through `putData`, and
 * `finishOutput` flushes and closes. Status codes are turned into the component's error on the
 * way.
 */
#include "containers/bridge/kvx_muxer_base.h"

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/sample_bridges.h"

namespace kovix::codecs {

bool KvxMuxerBase::startOutput(const MuxerParams*, Metadata*) {
    kvx::MuxerParams params;
    params.system_type = map_public_type_to_kvx_system_type({containerType(), containerSubType()});
    // The multiplexer gets a pointer into this member, so it has to stay in place until `muxer_`
    // is gone.
    params.writer = &data_writer_.emplace(writer());
    for (const Ref<StreamInfo>& input : *inputs()) {
        if (const AudioStreamInfo* audio = as_audio(input.get())) {
            params.inputs.push_back({fill_kvx_audio_info_from_stream_info(*audio)});
        } else if (const VideoStreamInfo* video = as_video(input.get())) {
            params.inputs.push_back({fill_kvx_video_info_from_stream_info(*video)});
        } else {
            return fail(CodecError::InvalidParams);
        }
        // The size less one is the index of the input just added: 0 after the first.
        params.inputs.back().language = language(static_cast<int>(params.inputs.size()) - 1);
    }
    muxer_ = createMuxer();
    const kvx::Status status = initMuxer(*muxer_, params);
    // Reporting the status here would replace the more exact error that the hook has recorded.
    if (status != kvx::Status::kOk && error().failed()) return false;
    return report(codec_error_of(status));
}

bool KvxMuxerBase::writeSample(MediaSample& sample, int input_index) {
    InSampleMediaData unit(&sample);
    if (!putData(*unit.get(), input_index)) return false;
    // Marks the whole unit as consumed, but only once the multiplexer has accepted it.
    unit.get()->AdvanceData(std::ssize(unit.get()->Data()));
    return true;
}

bool KvxMuxerBase::putData(kvx::MediaData& unit, int input_index) {
    // Before each unit the multiplexer is told, for every input, what `sampleOnItsWay` says of it.
    for (int index = 0; index < inputs()->count(); ++index) muxer_->SetUnitOnItsWay(index, sampleOnItsWay(index));
    return report(codec_error_of(muxer_->PutData(&unit, input_index)));
}

bool KvxMuxerBase::endInput(int input_index) {
    return report(codec_error_of(muxer_->PutEndOfStream(input_index)));
}

bool KvxMuxerBase::finishOutput() {
    // A failed flush is reported at once, and `Close` is then not called.
    return report(codec_error_of(muxer_->Flush())) && report(codec_error_of(muxer_->Close()));
}

void KvxMuxerBase::releaseOutput() {
    // Destroyed before the writer that it was given a pointer to.
    muxer_.reset();
    data_writer_.reset();
}

}  // namespace kovix::codecs
