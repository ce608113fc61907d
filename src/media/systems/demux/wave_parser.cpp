#include "media/systems/demux/wave_parser.h"

#include <algorithm>

#include "media/riff/chunk.h"
#include "media/riff/wave_format.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kvx {
namespace {

using riff::kChunkHeaderSize;
/// The description begins after "RIFF", its size, "WAVE" and the header of the "fmt " chunk.
constexpr size_t kFormatStart = kChunkHeaderSize + riff::kIdSize + kChunkHeaderSize;
/// Of a "fmt " chunk, as much as the description can use: the extensible form.
constexpr size_t kMostFormatBytes = wave::Extension::kFormatChunkSize;

}  // namespace

Status WaveParser::Init() {
    KVX_TRY(read_format());
    KVX_TRY(find_data_chunk());
    const Mpeg2TrackInfo& track = *tracks_.front();
    if (track.type == TrackType::kMpegAudio) return ScanMpegAudioDuration();
    if (track.audio() && track.audio()->bit_rate > 0 && input_.can_seek())
        duration_ = static_cast<double>(GetSize()) * 8 / track.audio()->bit_rate;
    return Status::kOk;
}

void WaveParser::SetPosition(uint64_t position) {
    position = std::max(position, data_start_);
    StreamParser::SetPosition(position - (position - data_start_) % block_align_);
}

Status WaveParser::read_format() {
    ByteCursor header(input_.peek(kFormatStart));
    KVX_TRY(input_.error());
    if (header.be32() != fourcc("RIFF")) return Status::kInvalidStream;
    header.skip(4);
    if (header.be32() != fourcc("WAVE") || header.be32() != fourcc("fmt ")) return Status::kInvalidStream;
    const uint32_t chunk_size = header.le32();
    if (header.overrun() || chunk_size < wave::Format::kSize) return Status::kInvalidStream;
    const ByteSpan bytes = input_.peek(kFormatStart + std::min<size_t>(chunk_size, kMostFormatBytes));
    KVX_TRY(input_.error());
    if (bytes.size() < kFormatStart + wave::Format::kSize) return Status::kInvalidStream;
    const std::optional<wave::WaveFormat> format = wave::read_wave_format(bytes.subspan(kFormatStart));
    // As the WAVE demultiplexer does, the fields of MPEG audio are left to its frames.
    if (!format || (!format->format.holdsMpegFrames() && wave::fault_of(format->format))) return Status::kInvalidStream;

    add_track(0, TrackType::kUnknown);
    Mpeg2TrackInfo& track = *tracks_.front();
    wave::describe_wave_audio(*format, track);
    if (AudioStreamRecord* record = track.audio()) record->stream_id = track.stream_id;
    block_align_ = std::max<uint64_t>(format->format.block_align, 1);
    input_.pass(kFormatStart + chunk_size);
    return Status::kOk;
}

Status WaveParser::find_data_chunk() {
    for (;;) {
        // A chunk of odd size should be followed by a zero, which no identifier begins with.
        if (const ByteSpan pad = input_.peek(1); !pad.empty() && pad[0] == 0) input_.skip(1);
        ByteCursor chunk(input_.peek(kChunkHeaderSize));
        if (chunk.remaining() < kChunkHeaderSize) return input_.end_status();
        input_.skip(kChunkHeaderSize);
        if (chunk.be32() == fourcc("data")) break;
        input_.pass(chunk.le32());
    }
    data_start_ = input_.position();
    return Status::kOk;
}

}  // namespace kvx
