#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "api/stream_info.h"
#include "containers/elementary/h264_sequence_facts.h"
#include "containers/elementary/mpa_header_frame.h"
#include "containers/elementary/mpeg4_object_colours.h"
#include "containers/elementary/mpeg_sequence_colours.h"
#include "containers/elementary/mpeg_video_rate.h"
#include "containers/lead_in/sound_lead_in.h"
#include "containers/mp4/mp4_components.h"
#include "containers/mpeg/mpeg2_muxer.h"
#include "containers/ogg/ogg_components.h"
#include "containers/wav/wav_muxer.h"
#include "containers/webm/webm_components.h"
#include "engine/components/components.h"

namespace kovix::corvana {
namespace {

using namespace codecs;
using namespace StreamType;

struct MuxerRow {
    int container_type;
    Ref<Muxer> (*create)();
    Ref<MuxerParams> (*make_params)(const ParameterList*, std::u16string_view file_name) = nullptr;
    /// Whether the container marks pictures at a stream's start that are decoded but not shown: an MP4 edit list
    /// does. Elsewhere a decoder shows them all.
    bool marks_lead_in = false;
    /// Whether the container stamps each picture with its time. A program stream stamps the first picture that begins
    /// in a packet, and a reader times the others by the rate that their stream states.
    bool stamps_every_picture = true;
    /// Whether the container marks where the sound of a stream that it holds begins to play, behind the packets that
    /// decoding begins with, as the granule position of an Ogg Vorbis stream's first page does, and a WebM block's
    /// DiscardPadding below 0.
    bool marks_sound_start = false;
};

/// The multiplexer of program, transport and PES streams, which leaves out the frames of each stream's lead-in as the
/// engine's copies into outputs that can't mark one do.
Ref<Muxer> create_systems_muxer() {
    return create_mpeg2_muxer(leadInTrimmerFor);
}

// clang-format off
constexpr std::initializer_list<MuxerRow> kMuxers = {
    {Mp4, create_mp4_muxer, make_mp4_muxer_params_for, true, true, true},
    {MpegPs, create_systems_muxer, nullptr, false, false},
    {MpegTs, create_systems_muxer},
    {MpegPes, create_systems_muxer},
    {Ogg, create_ogg_muxer, nullptr, false, true, true},
    {WebM, create_webm_muxer, nullptr, false, true, true},
    {Wave, create_wav_muxer},
};
// clang-format on

const MuxerRow* row_of(int container_type) {
    const auto row = std::ranges::find(kMuxers, container_type, &MuxerRow::container_type);
    return row == kMuxers.end() ? nullptr : &*row;
}

}  // namespace

Configured<Muxer, MuxerParams> createMuxerForContainer(int container_type, int container_subtype,
                                                       const ParameterList* list, std::u16string_view file_name) {
    const MuxerRow* row = row_of(container_type);
    if (!row) return {};
    Ref<Muxer> muxer = row->create();
    muxer->setContainerType(container_type);
    muxer->setContainerSubType(container_subtype);
    return {muxer, row->make_params ? row->make_params(list, file_name) : nullptr};
}

bool containerMarksLeadIn(int container_type) {
    const MuxerRow* row = row_of(container_type);
    return row && row->marks_lead_in;
}

bool containerMarksSoundStart(int container_type) {
    const MuxerRow* row = row_of(container_type);
    return row && row->marks_sound_start;
}

bool containerStampsEveryPicture(int container_type) {
    const MuxerRow* row = row_of(container_type);
    return row && row->stamps_every_picture;
}

std::unique_ptr<HeaderFrame> headerFrameOf(int container_type, std::span<const uint8_t> frame) {
    if (container_type != MpegAudio) return nullptr;
    std::optional<MpaHeaderFrame> kept = MpaHeaderFrame::of(frame);
    return kept ? std::make_unique<MpaHeaderFrame>(std::move(*kept)) : nullptr;
}

std::unique_ptr<HeaderFrameMaker> headerFrameMakerFor(int container_type, std::optional<int> delay) {
    return container_type == MpegAudio ? std::make_unique<MpaHeaderFrameMaker>(delay) : nullptr;
}

std::unique_ptr<HeaderRewrite> measuredRateFor(int container_type, const StreamInfo& stream) {
    const VideoStreamInfo* video = as_video(&stream);
    if (container_type != Mpeg2Video || stream.streamType() != Mpeg2Video || !video || !(video->frameRate() > 0) ||
        stream.bitrate() > 0 || bitrate_bound(stream) > 0 || stream.bitrateMode() == BitrateMode::Cbr)
        return nullptr;
    return std::make_unique<MpegVideoRate>(video->frameRate());
}

std::unique_ptr<LeadInTrimmer> leadInTrimmerFor(double lead_in, bool is_lead_in_exact) {
    return std::make_unique<SoundLeadInTrimmer>(lead_in, is_lead_in_exact);
}

std::unique_ptr<LeadInTrimmer> leadInTrimmerPresentingFrom(double start) {
    return std::make_unique<SoundLeadInTrimmer>(SoundLeadInTrimmer::presentingFrom(start));
}

double leadBeforeSeek(const StreamInfo& stream) {
    return SoundLeadInTrimmer::leadBeforeSeek(stream);
}

std::unique_ptr<FramesToDecodeBy> framesToDecodeBy(double seconds) {
    return std::make_unique<MpegAudioFramesToDecodeBy>(seconds);
}

SampleRestatement copyRestatementFor(int container_type, const StreamInfo& stream,
                                     const std::optional<kvx::ColourDescription>& colour) {
    const VideoStreamInfo* video = as_video(&stream);
    if (!video) return nullptr;
    const bool is_own_file = container_type == stream.streamType();
    const bool has_no_colours =
        is_own_file || container_type == MpegTs || container_type == MpegPs || container_type == MpegPes;
    if (stream.streamType() == Mpeg2Video && has_no_colours && colour) {
        return [restatement = std::make_shared<MpegSequenceColours>(*colour)](std::span<const uint8_t> bytes) {
            return restatement->restated(bytes);
        };
    }
    if (stream.streamType() == Mpeg4Video && has_no_colours && colour) {
        return [restatement = std::make_shared<Mpeg4ObjectColours>(*colour)](std::span<const uint8_t> bytes) {
            return restatement->restated(bytes);
        };
    }
    if (stream.streamType() != H264) return nullptr;
    kvx::h264::SequenceFacts facts;
    if (is_own_file && video->frameRate() > 0) facts.frame_rate = video->frameRate();
    if (has_no_colours) facts.colour = colour;
    if (!(facts.frame_rate > 0) && !facts.colour) return nullptr;
    return [restatement = std::make_shared<H264SequenceFacts>(facts)](std::span<const uint8_t> bytes) {
        return restatement->restated(bytes);
    };
}

}  // namespace kovix::corvana
