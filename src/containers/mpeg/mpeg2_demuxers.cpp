#include "containers/mpeg/mpeg2_demuxers.h"

#include "adapters/bridge/sample_bridges.h"
#include "api/component_params.h"
#include "containers/bridge/kvx_demuxer_base.h"
#include "containers/push/push_demuxer.h"
#include "media/systems/demux/threaded_demuxer.h"

namespace kovix::codecs {
namespace {

using kvx::Status;

class SystemsDemuxerBase : public KvxDemuxerBase {
public:
    /// A transport stream gives its packets as they are besides, or in place of, its streams' units.
    Ref<DemuxerParams> paramsFor(const DemuxerRequest& request) const override {
        if (containerType() != StreamType::MpegTs || (request.streams && !request.transportPackets)) return nullptr;
        const Ref<Mpeg2DemuxerParams> params = make_ref<Mpeg2DemuxerParams>();
        params->streamOutput = request.streams;
        params->transportPacketOutput = request.transportPackets;
        return params;
    }

    /// The access units of an H.264 elementary stream (ISO/IEC 14496-10 Annex B) and the VOPs of an MPEG-4 Part 2 one
    /// bring no times, and are counted in the order in which they come.
    bool timesPicturesByDecoding(int) const override {
        return containerType() == StreamType::H264 || containerType() == StreamType::Mpeg4Video;
    }

protected:
    using KvxDemuxerBase::KvxDemuxerBase;

    void completeSplitterInfo(const kvx::SplitterInfo& container, SplitterInfo& info) override {
        for (size_t index = 0; index < container.tracks.size(); ++index) {
            StreamInfo& stream = *info.streams[index].streamInfo;
            const auto* track = kvx::Mpeg2TrackInfo::DynamicCast(container.tracks[index]);
            if (track && stream.mediaType() != MediaType::Unknown) stream.setProgramNumber(track->program_number);
            // DVD sound tells no length of its packets, and writers stamp them by their own count of its time.
            info.streams[index].soundTimedWithinAPacket =
                containerType() == StreamType::MpegPs && stream.streamType() == StreamType::Lpcm;
        }
        // The first look takes an AC-3 file for MPEG audio, and its one stream tells it apart.
        if (info.containerType == StreamType::MpegAudio && info.streams.size() == 1 &&
            info.streams.front().streamInfo->streamType() == StreamType::Ac3)
            info.containerType = StreamType::Ac3;
    }
};

class Mpeg2DemuxerSelective final : public SystemsDemuxerBase {
public:
    Mpeg2DemuxerSelective() : SystemsDemuxerBase("mpeg2-systems-demuxer-selective") {}

private:
    std::unique_ptr<kvx::Splitter> createSplitter() override {
        auto demuxer = std::make_unique<kvx::ThreadedDemuxer>();
        demuxer_ = demuxer.get();
        return demuxer;
    }

    Status initSplitter(kvx::Splitter& splitter, kvx::SplitterParams& params) override {
        params.flags = kvx::ThreadedDemuxer::kAllAudioAndVideo | kvx::DemuxerParams::kJoinClockJumps;
        return splitter.Init(&params);
    }

    /// Opening reads as far as a file's streams take to begin, so a stream of its program tables that has given no
    /// frame by then, such as a broadcast's sound that is off the air, is declared only: it lasts no time.
    void completeSplitterInfo(const kvx::SplitterInfo& container, SplitterInfo& info) override {
        SystemsDemuxerBase::completeSplitterInfo(container, info);
        for (size_t index = 0; index < container.tracks.size(); ++index) {
            const auto* track = kvx::Mpeg2TrackInfo::DynamicCast(container.tracks[index]);
            StreamInfo& stream = *info.streams[index].streamInfo;
            const bool is_media = stream.mediaType() == MediaType::Audio || stream.mediaType() == MediaType::Video;
            if (!track || track->is_announced() || !is_media) continue;
            info.streams[index].isPresented = false;
            stream.setDuration(0);
        }
        info.notBegun = demuxer_->RefusalOfAwaitedKinds();
    }

    kvx::ThreadedDemuxer* demuxer_ = nullptr;  ///< The base's splitter
};

class Mpeg2Demuxer final : public SystemsDemuxerBase {
public:
    Mpeg2Demuxer() : SystemsDemuxerBase("mpeg2-systems-demuxer-sequential") {}

    bool open(Stream* stream, const DemuxerParams* params) override {
        if (!stream) {
            close();
            return fail(CodecError::InvalidOperation);
        }
        const auto* own = dynamic_cast<const Mpeg2DemuxerParams*>(params);
        outputs_packets_ = own && own->transportPacketOutput;
        refusal_of_awaited_kinds_.clear();
        outputs_streams_ = !own || own->streamOutput;
        return KvxDemuxerBase::open(stream, params);
    }

    bool pull(MediaSample* sample, int stream_index) override {
        if (!requireOpen()) return false;
        if (!sample) return fail(CodecError::InvalidParams);
        SampleMediaData unit(*sample);
        int track = kvx::kNoTrack, stream = kvx::kNoTrack;
        // The units of a track found later than one that takes on another's stream in a new coding are no stream's.
        do {
            unit.Reset();
            const Status status = demuxer_->ReadNextUnit(unit, track);
            // Where the opening hasn't read to the end, the end tells which streams of the tables never began.
            if (status == Status::kEndOfStream && refuseTracksThatNeverBegan() == Status::kOk) takeLaterRefusals();
            if (!reportStatus(status)) return false;
            stream = track == kvx::kNoTrack ? track : streamOfTrack(track);
        } while (track != kvx::kNoTrack && stream < 0);
        if (!unit.deliver()) return fail(CodecError::OutOfMemory);
        sample->setStreamIndex(stream_index < 0 ? stream : stream_index);
        describeLateStreams(stream);
        return true;
    }

    int flags() const override { return 0; }
    bool pushData(MediaBuffer*) override { return fail(CodecError::InvalidOperation); }

private:
    /// The search for further streams ends when this many units of one stream wait, unless the input promises a
    /// stream that hasn't begun, or when the bytes of all reach the bound that a file's opening keeps to.
    static constexpr size_t kDiscoveryUnits = 100;

    std::unique_ptr<kvx::Splitter> createSplitter() override {
        auto demuxer = std::make_unique<kvx::Demuxer>();
        demuxer_ = demuxer.get();
        return demuxer;
    }

    Status initSplitter(kvx::Splitter&, kvx::SplitterParams& common) override {
        kvx::DemuxerParams params;
        static_cast<kvx::SplitterParams&>(params) = common;
        params.flags |= kvx::DemuxerParams::kJoinClockJumps;
        params.packet_mode = outputs_packets_;
        params.flush_at_end = outputs_streams_;
        KVX_TRY(demuxer_->Init(&params));
        return discoverStreams();
    }

    /// The units read here stay queued.
    Status discoverStreams() {
        bool has_found_unit = false;
        const auto is_media = [](const kvx::TrackInfo& track) { return is_audio(track.type) || is_video(track.type); };
        for (int track = kvx::kNoTrack; !demuxer_->AllStreamsFound() || !describesPictures();) {
            // Sound may begin seconds after the pictures, where a program stream's system header or a transport
            // stream's program map has told of it.
            const bool awaits = demuxer_->AwaitsTrack(is_media);
            if (demuxer_->QueuedUnitCount(track) > kDiscoveryUnits && !awaits) break;
            if (!demuxer_->DiscoveryReadsOn(awaits) && has_found_unit) break;
            kvx::MediaData unit;
            const Status status = demuxer_->ReadFrame(unit, track);
            if (status == Status::kEndOfStream)
                return has_found_unit ? refuseTracksThatNeverBegan() : Status::kInvalidStream;
            KVX_TRY(status);
            has_found_unit |= track != kvx::kNoTrack || outputs_packets_;
        }
        return Status::kOk;
    }

    /// Whether each stream of pictures has given the few with which a file's opening describes it: where only the
    /// steps between their times tell the rate, as in MPEG-4 Visual without a fixed one, the first alone tells none,
    /// where an input that can't be read again brings H.264 that states no rate, those by which it is measured, and
    /// where damage may have changed the size that its first header states, the header further on that settles it.
    bool describesPictures() const {
        constexpr size_t kDescribingPictures = 8;
        if (!outputs_streams_) return true;
        for (int track = 0; track < std::ssize(demuxer_->tracks()); ++track) {
            const kvx::TrackInfo& info = demuxer_->tracks()[track].info();
            if (is_video(info.type) && (demuxer_->QueuedUnitCount(track) < kDescribingPictures ||
                                        demuxer_->AwaitsRateStamps(track) || info.picture_size_doubted))
                return false;
        }
        return true;
    }

    /// Once the input has ended, with how long the other streams last.
    Status refuseTracksThatNeverBegan() {
        kvx::SplitterInfo* container = nullptr;
        KVX_TRY(demuxer_->GetInfo(&container));
        demuxer_->RefuseTracksThatNeverBegan();
        refusal_of_awaited_kinds_ = demuxer_->RefusalOfAwaitedKinds();
        return Status::kOk;
    }

    /// A stream of the tables that hasn't begun when the opening has read as far as it may can't be looked for
    /// further on, as a file's is: nothing is known of it but its coding, or, where a program stream's system header
    /// tells of it, not even that it is a stream.
    void completeSplitterInfo(const kvx::SplitterInfo& container, SplitterInfo& info) override {
        SystemsDemuxerBase::completeSplitterInfo(container, info);
        // An input that ended within the opening tells as a file does.
        if (!refusal_of_awaited_kinds_.empty()) {
            info.notBegun = refusal_of_awaited_kinds_;
        } else if (demuxer_->parser().AwaitsTracks() && containerType() != StreamType::MpegTs) {
            info.notBegun = "Its system header tells of a stream that has not begun within the first " +
                            std::to_string(kvx::Demuxer::kPromisedDiscoveryBytes >> 20) +
                            " MiB, as far as a pushed input is read ahead.";
        }
        for (size_t index = 0; index < container.tracks.size(); ++index) {
            const auto* track = kvx::Mpeg2TrackInfo::DynamicCast(container.tracks[index]);
            if (!track || track->is_announced() || !track->refusal.empty()) continue;
            if (!is_audio(track->type) && !is_video(track->type)) continue;
            info.streams[index].notBegun = "is listed by the input's tables but has not begun within the first " +
                                           std::to_string(kvx::Demuxer::kPromisedDiscoveryBytes >> 20) +
                                           " MiB, as far as a pushed input is read ahead";
        }
    }

    kvx::Demuxer* demuxer_ = nullptr;       ///< The base's splitter
    std::string refusal_of_awaited_kinds_;  ///< Of an input that has ended
    bool outputs_packets_ = false;
    bool outputs_streams_ = true;
};

}  // namespace

Ref<Demuxer> create_mpeg2_demuxer_selective() {
    return make_ref<Mpeg2DemuxerSelective>();
}

size_t most_bytes_opening_one_stream() {
    constexpr size_t kReachOfALookAhead = size_t{1} << 20;
    return kvx::Demuxer::kDiscoveryBytes + kReachOfALookAhead;
}

Ref<Demuxer> create_mpeg2_demuxer() {
    return make_ref<Mpeg2Demuxer>();
}

Ref<Demuxer> create_mpeg2_push_demuxer() {
    return create_push_demuxer_adapter(create_mpeg2_demuxer());
}

}  // namespace kovix::codecs
