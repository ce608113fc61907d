// The tables through which the engine finds its codecs, filters and containers: the only place where it names one.
// Each function answers null when its table has no row, and the caller reports that as it sees fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/codec.h"
#include "api/demuxer.h"
#include "api/header_frame.h"
#include "api/header_rewrite.h"
#include "api/lead_in.h"
#include "api/muxer.h"
#include "corvana/parameters.h"

namespace kovix::codecs {
class MpegVideoFields;
}

namespace kovix::corvana {

/// A new component, not yet open, with the settings that it takes from a host's parameter list.
template <typename Interface, typename Params>
struct Configured {
    Ref<Interface> component;
    Ref<Params> params;
};

/// The decoder or encoder between two stream types.
Configured<codecs::Codec, codecs::CodecParams> createCodecForConversion(int input_type, int output_type,
                                                                        const ParameterList* list);

/// For an encoder whose pictures keep the varying intervals of their input: where its coding states the stream's rate
/// as fixed, as H.264 may (ISO/IEC 14496-10 E.2.1, fixed_frame_rate_flag), its `params` state no rate. A player that
/// takes its clock from a stated rate rounds pictures closer than its period onto one time.
void stateNoFixedRate(int coding, codecs::CodecParams& params);

/// Whether a frame of `stream`'s coding decodes only after the frame before it, which a copy that doesn't start at the
/// stream's start must keep in front: the first frame then plays nothing.
bool decodesWithTheFrameBefore(const codecs::StreamInfo& stream);
/// How long the frames before the first of a copy last that a decoder of `stream`'s coding needs to decode that one
/// whole, where the first plays all the same, ramped or cut: 0 for codings that need none, or that
/// `decodesWithTheFrameBefore`.
double secondsToDecodeBefore(const codecs::StreamInfo& stream);

/// Whether `bytes`, the start of a sample of `coding`, begin where its decoder takes a picture to begin, for a coding
/// whose decoder takes each sample for whole pictures: MPEG-1 and MPEG-2 video begin at the start code of a header or
/// a picture, after any zero bytes that stuff the stream, and not at a slice. The samples of other codings begin
/// anywhere.
bool beginsPictureUnit(int coding, std::span<const uint8_t> bytes);

/// Whether a picture of `stream` that follows a key picture in decoding order but is shown before it may be referred
/// to by the pictures after it: an H.264 picture whose nal_ref_idc isn't 0. Such pictures of the other codings are B
/// pictures of MPEG-2, MPEG-4 Part 2 or VC-1, which nothing refers to. `config` is the stream's decoder configuration.
bool leadingPictureIsReference(const codecs::StreamInfo& stream, std::span<const uint8_t> config,
                               std::span<const uint8_t> sample);

/// For coded pictures of `stream` copied from a key picture on, in decoding order: each picture's bytes rewritten where
/// they refer to pictures before the key, or nothing where they stay. An H.264 key picture that isn't an IDR picture
/// leaves pictures behind it whose reference marking names frames before it. An empty function for the other codings.
std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)> pictureMendFromAKey(
    const codecs::StreamInfo& stream, std::span<const uint8_t> config);

/// Follows the samples of a stream of `coding` in decoding order and tells which begin a picture that is shown from its
/// own time: all but the second field of MPEG video coded as field pictures, which is shown with the first, from its
/// time.
class ShownPictureStarts {
public:
    explicit ShownPictureStarts(int coding);
    ~ShownPictureStarts();
    bool begins(std::span<const uint8_t> sample);

private:
    std::unique_ptr<codecs::MpegVideoFields> fields_;  ///< Null for codings whose samples are whole frames
};

/// The codecs that keep a stream's type.
enum class FilterRole {
    kPcmConverter,
    kFrameRate,
    kDeinterlace,
    kResize,
    kColorFormat,
    kOverlay,
    kPresentationOrder,
    kTransportPackets,
};

Ref<codecs::Codec> create_filter(FilterRole role);
/// Whether the filter of `FilterRole::kColorFormat` takes pictures of one colour format to the other.
bool colorFilterConverts(int from_color_format, int to_color_format);
/// Whether the filter of `FilterRole::kPcmConverter` mixes the speakers of one channel layout to those of the other,
/// placing each of them.
bool pcmConverterMixes(int from_layout, int to_layout);

/// Fills `runs` with the bytes of the decoded picture that `buffer` holds as they lie in its decoder's memory, where a
/// decoder lent it the picture without a copy: a run for each plane whose rows follow each other there, else one for
/// each row. False for any other buffer, and once the picture has been copied in.
bool lentPictureRuns(const codecs::MediaBuffer* buffer, std::vector<std::span<const uint8_t>>& runs);

/// The bytes of the first picture of a file of pictures: all of `file` unless another picture of the same format
/// follows it.
size_t firstPictureSize(std::span<const uint8_t> file);

/// The demultiplexer that reads a container or an elementary stream, already told which one.
Ref<codecs::Demuxer> demuxerForContainer(int container_type);
/// Where the demultiplexer for `asked` found `found` in the bytes, as the one of the MPEG systems finds MPEG audio in
/// a file that a host called H.264: the demultiplexer of `found`'s own, which describes it as it does when the type is
/// named; null where the one for `asked` is that one, or where the stream can't seek and `found`'s can't read it.
Ref<codecs::Demuxer> demuxerForFoundContainer(int asked, int found, bool can_seek);
/// The container that the MPEG systems reader finds in a stream that can seek, which it knows also by the frames of
/// an elementary stream of pictures or sound; Unknown where it finds none. The stream stands at its start after.
int containerFoundInStream(Stream& stream);
/// The most that a demultiplexer reads of a stream that can't seek before `demuxerForFoundContainer` may hand it on:
/// of a stream that the MPEG systems reader finds to be another format.
size_t mostBytesBeforeAFoundContainer();

/// Who reads the bytes that a host pushes: a job reads fewer of the types than a media info probes.
enum class PushReader { kJob, kMediaInfo };
/// The one that is fed by the host, or null for a type that `reader` doesn't read pushed.
Ref<codecs::Demuxer> create_push_demuxer(int container_type, PushReader reader);
/// The types that `create_push_demuxer` takes for `reader`, as messages list them: "H.264, an MPEG program stream or
/// an MPEG transport stream".
std::string pushed_types_text(PushReader reader);
/// Whether the samples of `stream` that a file's demultiplexer gives are whole coded frames, so that any of them can be
/// left out.
bool demuxerGivesWholeFrames(int container_type, const codecs::StreamInfo& stream);
/// Whether a file's demultiplexer seeks to the very block of `stream`'s sound that is asked for, so that a copy can
/// start at any time.
bool demuxerSeeksToAnyBlock(int container_type, const codecs::StreamInfo& stream);
/// The document type that the first bytes of a file of `container_type` name, where its format has one (the EBML
/// header of Matroska and WebM, such as "matroska"); empty for other containers, and where the bytes don't hold it.
std::string documentTypeOf(int container_type, std::span<const uint8_t> head);

/// Already told which container to write, with the settings that the host's list and the output's file name (empty
/// for a host's stream) ask of it.
Configured<codecs::Muxer, codecs::MuxerParams> createMuxerForContainer(int container_type, int container_subtype,
                                                                       const ParameterList* list,
                                                                       std::u16string_view file_name);
/// Whether a container that is written here marks the pictures at a stream's start that are decoded but not shown.
bool containerMarksLeadIn(int container_type);
/// Whether the container marks where a stream's sound begins to play, so that a copy from a seek, which begins with the
/// packets that decoding needs first, plays from the seek time: an MP4 edit list does, and so do Ogg and WebM for
/// Vorbis.
bool containerMarksSoundStart(int container_type);
/// Whether the container gives each picture its own time; false for one that writes none.
bool containerStampsEveryPicture(int container_type);
/// The header frame that a copy from the start into an elementary file of `container_type` keeps in front of its
/// stream: the source's `frame`, made to tell what the copy holds. Null where such a file takes none, or where `frame`
/// is none that it reads.
std::unique_ptr<codecs::HeaderFrame> headerFrameOf(int container_type, std::span<const uint8_t> frame);
/// What makes a header frame for the stream of an elementary file of `container_type`, telling `delay` samples at its
/// start to be left out where there is one; null where such a file takes none.
std::unique_ptr<codecs::HeaderFrameMaker> headerFrameMakerFor(int container_type, std::optional<int> delay);

/// What a copied stream's samples become on their way into a file that has no room of its own for what only their
/// source's container told, so that the stream states it; valid until the next call.
using SampleRestatement = std::function<std::span<const uint8_t>(std::span<const uint8_t>)>;
/// For the samples of `stream`, copied from a container that states `colour`, in a file of `container_type`: H.264
/// whose sequence states no timing is made to state the stream's rate in an elementary file, and one that states no
/// colours those of `colour` there and in program and transport streams; MPEG-2 video that states none likewise.
/// Null where the samples go in as they are.
SampleRestatement copyRestatementFor(int container_type, const codecs::StreamInfo& stream,
                                     const std::optional<kvx::ColourDescription>& colour);
/// For `stream` coded anew into an elementary file of `container_type` with no bit rate asked of it, as MPEG-2 video
/// is then coded at constant quantisers: what measures the rate that its headers are to state. Null where the headers
/// state the rate that was asked.
std::unique_ptr<codecs::HeaderRewrite> measuredRateFor(int container_type, const codecs::StreamInfo& stream);

/// For a copy or an encode into an output that can't mark a stream's lead-in, which a decoder plays whole: what leaves
/// out the frames of AAC, and of MPEG audio where `is_lead_in_exact`, that lie within the first `lead_in` seconds.
std::unique_ptr<codecs::LeadInTrimmer> leadInTrimmerFor(double lead_in, bool is_lead_in_exact);
/// Likewise for a copy that starts before the time that it presents from, as after a seek: `start`, in the times of
/// the samples, is where the lead-in ends.
std::unique_ptr<codecs::LeadInTrimmer> leadInTrimmerPresentingFrom(double start);
/// How long before the time that it presents from a copy of `stream` that `leadInTrimmerPresentingFrom` trims starts,
/// in seconds of the source's presentation: 0 for a stream that it doesn't trim so.
double leadBeforeSeek(const codecs::StreamInfo& stream);
/// For a copy of MPEG audio into a multiplexer that starts with the frames that its decoder may need before the one
/// that plays at `seconds` (`secondsToDecodeBefore`): what holds those that end by then, and gives on those that it
/// does need.
std::unique_ptr<codecs::FramesToDecodeBy> framesToDecodeBy(double seconds);

/// Fits a function that maps a parameter list to one family of settings into a table's column.
template <typename Params, auto Map>
Ref<Params> mapped(const ParameterList* list) {
    return Map(list);
}

}  // namespace kovix::corvana
