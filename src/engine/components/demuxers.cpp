#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "api/stream_window.h"
#include "containers/avi/avi_demuxer.h"
#include "containers/elementary/aac_splitter.h"
#include "containers/elementary/ac3_demuxer.h"
#include "containers/elementary/dts_splitter.h"
#include "containers/elementary/mpa_demuxer.h"
#include "containers/elementary/mpeg_video_splitter.h"
#include "containers/mp4/mp4_components.h"
#include "containers/mpeg/mpeg2_demuxers.h"
#include "containers/ogg/ogg_components.h"
#include "containers/pcm/pcm_demuxer.h"
#include "containers/vc1/vc1_demuxer.h"
#include "containers/wav/wav_demuxer.h"
#include "containers/webm/webm_components.h"
#include "engine/components/components.h"

namespace kovix::corvana {
namespace {

using namespace codecs;
using namespace StreamType;

/// Which of a demultiplexer's samples are one coded frame each.
enum class WholeFrames {
    kNone,
    /// The tables of MP4, the blocks and packets of WebM and Ogg, and the chunks of AVI, which hold one frame each
    /// unless the sound has a constant rate. Such sound is cut into its frames where their headers tell their size,
    /// and else comes in whole blocks.
    kAll,
    /// Program and transport streams cut sound frame by frame where its headers tell the size of the frame, and else
    /// give the payload of a packet.
    kFramedSound,
};

struct DemuxerRow {
    int container_type;
    Ref<Demuxer> (*create)();
    WholeFrames gives_whole_frames = WholeFrames::kNone;
    /// Whether a seek lands on the very block of sound that it asks for: sound read as a run of blocks, which a WAV
    /// file holds unless it is MPEG audio, cut into its frames.
    bool seeks_to_any_block = false;
    /// Whether it reads a stream that can't seek, as a pipe: those of a file's index don't. An elementary stream is
    /// then read once, and its duration is not known.
    bool reads_without_seeking = false;
};

/// The sound whose frame headers tell their size: MPEG audio, AC-3, and AAC in ADTS.
bool has_framed_sound(const StreamInfo& stream) {
    const int type = stream.streamType();
    return type == MpegAudio || type == Ac3 || (type == Aac && stream.streamSubType() == StreamSubType::AacAdts);
}

// clang-format off
constexpr std::initializer_list<DemuxerRow> kDemuxers = {
    {Lpcm, create_pcm_demuxer, WholeFrames::kNone, true, true},
    {AlawPcm, create_pcm_demuxer, WholeFrames::kNone, true, true},
    {MulawPcm, create_pcm_demuxer, WholeFrames::kNone, true, true},
    {Aac, create_aac_splitter, WholeFrames::kNone, false, true},
    {Ac3, create_ac3_demuxer, WholeFrames::kNone, false, true},
    {MpegAudio, create_mpa_demuxer, WholeFrames::kNone, false, true},
    {Dts, create_dts_splitter, WholeFrames::kNone, false, true},
    {Mpeg1Video, create_mpeg_video_splitter, WholeFrames::kNone, false, true},
    {Mpeg2Video, create_mpeg_video_splitter, WholeFrames::kNone, false, true},
    {Mpeg4Video, create_mpeg2_demuxer_selective, WholeFrames::kNone, false, true},
    {H261, create_mpeg2_demuxer_selective, WholeFrames::kNone, false, true},
    {H263, create_mpeg2_demuxer_selective, WholeFrames::kNone, false, true},
    {H264, create_mpeg2_demuxer_selective, WholeFrames::kNone, false, true},
    {Vc1, create_vc1_demuxer},
    {Avi, create_avi_demuxer, WholeFrames::kAll},
    {Mp4, create_mp4_demuxer, WholeFrames::kAll},
    {MpegPs, create_mpeg2_demuxer_selective, WholeFrames::kFramedSound, false, true},
    {MpegTs, create_mpeg2_demuxer_selective, WholeFrames::kFramedSound, false, true},
    {MpegPes, create_mpeg2_demuxer_selective, WholeFrames::kFramedSound, false, true},
    {Ogg, create_ogg_demuxer, WholeFrames::kAll},
    {WebM, create_webm_demuxer, WholeFrames::kAll},
    {Wave, [] { return create_wav_demuxer(create_mpa_demuxer); }, WholeFrames::kNone, true, true},
};
// clang-format on

struct PushDemuxerRow {
    int container_type;
    Ref<Demuxer> (*create)();
    /// As the messages that list the types name it; empty where the row before names this type with its own.
    const char* text;
    /// Whether a job reads it, where a media info probes them all.
    bool read_by_jobs;
};

constexpr std::initializer_list<PushDemuxerRow> kPushDemuxers = {
    {MpegAudio, create_mpeg2_push_demuxer, "MPEG audio", false},
    {Mpeg1Video, create_mpeg2_push_demuxer, "MPEG-1 or MPEG-2 video", false},
    {Mpeg2Video, create_mpeg2_push_demuxer, "", false},
    {H264, create_mpeg2_push_demuxer, "H.264", true},
    {MpegPs, create_mpeg2_push_demuxer, "an MPEG program stream", true},
    {MpegTs, create_mpeg2_push_demuxer, "an MPEG transport stream", true},
};

bool reads(const PushDemuxerRow& row, PushReader reader) {
    return row.read_by_jobs || reader == PushReader::kMediaInfo;
}

/// The demultiplexer of the first row for the container that `takes` accepts, already told which container it reads.
template <typename Row, typename Takes>
Ref<Demuxer> create_from(std::initializer_list<Row> table, int container_type, Takes takes) {
    for (const Row& row : table) {
        if (row.container_type != container_type || !takes(row)) continue;
        Ref<Demuxer> demuxer = row.create();
        demuxer->setContainerType(container_type);
        return demuxer;
    }
    return nullptr;
}

}  // namespace

Ref<Demuxer> demuxerForContainer(int container_type) {
    return create_from(kDemuxers, container_type, [](const DemuxerRow&) { return true; });
}

Ref<Demuxer> create_push_demuxer(int container_type, PushReader reader) {
    return create_from(kPushDemuxers, container_type, [&](const PushDemuxerRow& row) { return reads(row, reader); });
}

std::string pushed_types_text(PushReader reader) {
    std::vector<std::string_view> names;
    for (const PushDemuxerRow& row : kPushDemuxers) {
        if (*row.text && reads(row, reader)) names.push_back(row.text);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 < names.size() ? ", " : " or ";
        text += names[i];
    }
    return text;
}

Ref<Demuxer> demuxerForFoundContainer(int asked, int found, bool can_seek) {
    const auto row_of = [](int type) {
        return std::ranges::find_if(kDemuxers, [&](const DemuxerRow& row) { return row.container_type == type; });
    };
    const auto asked_row = row_of(asked), found_row = row_of(found);
    if (asked_row == kDemuxers.end() || found_row == kDemuxers.end() || asked_row->create == found_row->create ||
        (!can_seek && !found_row->reads_without_seeking))
        return nullptr;
    return demuxerForContainer(found);
}

int containerFoundInStream(Stream& stream) {
    if (!stream.canSeek() || !stream.seek(0)) return StreamType::Unknown;
    // Asked for H.264, it reads whatever its first look finds, which the first frames tell.
    constexpr int64_t kLooked = int64_t{1} << 20;
    const Ref<Stream> start = make_ref<StreamWindow>(stream, 0, kLooked);
    const Ref<Demuxer> reader = demuxerForContainer(H264);
    const SplitterInfo* found = reader->open(start.get(), nullptr) ? reader->splitterInfo() : nullptr;
    const int type = found && !found->streams.empty() ? found->containerType : StreamType::Unknown;
    reader->close();
    return stream.seek(0) ? type : StreamType::Unknown;
}

size_t mostBytesBeforeAFoundContainer() {
    return most_bytes_opening_one_stream();
}

bool demuxerGivesWholeFrames(int container_type, const StreamInfo& stream) {
    for (const DemuxerRow& row : kDemuxers) {
        if (row.container_type != container_type) continue;
        return row.gives_whole_frames == WholeFrames::kAll ||
               (row.gives_whole_frames == WholeFrames::kFramedSound && has_framed_sound(stream));
    }
    return false;
}

std::string documentTypeOf(int container_type, std::span<const uint8_t> head) {
    return container_type == WebM ? ebml_document_type(head) : std::string();
}

bool demuxerSeeksToAnyBlock(int container_type, const StreamInfo& stream) {
    for (const DemuxerRow& row : kDemuxers) {
        if (row.container_type == container_type)
            return row.seeks_to_any_block && stream.mediaType() == MediaType::Audio && stream.streamType() != MpegAudio;
    }
    return false;
}

}  // namespace kovix::corvana
