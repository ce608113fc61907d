// Fills in what the host's pins leave open, and compares the descriptions at the two ends of a chain.
#pragma once

#include <string>
#include <string_view>

#include "api/muxer.h"
#include "corvana/media_types.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

/// Whether a stream consists of a transport stream's own packets.
constexpr bool is_packet_stream(int type) {
    return type == StreamType::MpegPsiPackets || type == StreamType::MpegTsPackets;
}

/// A copy of an input pin's description with a frame rate, or with a channel layout and a sample size.
Ref<codecs::StreamInfo> complete_input_description(const codecs::StreamInfo& pin_info);
/// The same for a pin of a container's stream, where what the pin leaves open comes first from the stream's own
/// headers, as the demultiplexer found them (`found`).
Ref<codecs::StreamInfo> complete_demuxed_description(const codecs::StreamInfo& pin_info,
                                                     const codecs::StreamInfo& found);

/// A copy of an output pin's description, which may be null, with what it leaves open taken from the input, and PCM
/// in a form that the output's format carries.
Ref<codecs::StreamInfo> completeOutputDescription(const codecs::StreamInfo* pin_info, const codecs::StreamInfo& input,
                                                  const codecs::PcmForms& pcm_forms);

/// What an output pin asks for that can't be made, as "a frame width of -5, which is below 0": a size, rate or count
/// below 0, a frame rate that is no finite number, or a code of no stream type, bit rate mode, colour format or scan
/// type. Empty when there is nothing of the kind.
std::string out_of_range_field(const codecs::StreamInfo& pin_info);

/// How a failure names a stream of a job, as "Output #0 stream #1 (audio AC3)"; `side` is "Output", "Input" or,
/// within a sentence, "input". A socket's `file` follows its number, as "Input #0 (in.ts) stream #1 (audio AAC)".
std::string stream_title(std::string_view side, int socket_index, int stream_index, const codecs::StreamInfo& info,
                         std::string_view file = {});

/// What a decoder is expected to give until it tells: planar frames of the sampling that the stream describes (4:2:0
/// where it names none of the planar ones), or signed 16-bit samples.
Ref<codecs::StreamInfo> uncompressed_form_of(const codecs::StreamInfo& coded);

/// Whether a stream described by `a` can be passed on unchanged where `b` is wanted.
bool formatsMatch(const codecs::StreamInfo& a, const codecs::StreamInfo& b);

/// Whether two descriptions name the same colour format and, where they count, the same order of rows and range.
bool rawVideoLayoutEqual(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);
/// Whether the strides put the rows at the same places, given that size and colour format are the same.
bool strides_match(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);
void copyColorLayout(codecs::VideoStreamInfo& target, const codecs::VideoStreamInfo& source);

bool frame_rates_match(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);
/// Frame size and display ratio.
bool geometries_match(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);

inline bool has_subtype(const codecs::StreamInfo& info) {
    return info.streamSubType() != StreamSubType::Unknown && info.streamSubType() != StreamSubType::None;
}

}  // namespace kovix::corvana
