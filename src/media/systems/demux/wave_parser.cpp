#include "media/systems/demux/wave_parser.h"

#include <climits>

#include "primitives/bitstream/byte_cursor.h"

namespace kvx {
namespace {

constexpr size_t kRiffHeaderSize = 12, kChunkHeaderSize = 8, kFormatSize = 16;
constexpr uint16_t kPcmTag = 1, kMpegLayer3Tag = 0x55;

int saturated(uint64_t value) {
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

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
    ByteCursor header(input_.peek(kRiffHeaderSize + kChunkHeaderSize + kFormatSize));
    KVX_TRY(input_.error());
    if (header.be32() != fourcc("RIFF")) return Status::kInvalidStream;
    header.skip(4);
    if (header.be32() != fourcc("WAVE") || header.be32() != fourcc("fmt ")) return Status::kInvalidStream;
    const uint32_t chunk_size = header.le32();
    if (chunk_size < kFormatSize || header.remaining() < kFormatSize) return Status::kInvalidStream;

    const uint16_t tag = header.le16();
    add_track(0, tag == kPcmTag          ? TrackType::kPcm
                 : tag == kMpegLayer3Tag ? TrackType::kMpegAudio
                                         : TrackType::kUnknown);
    if (AudioStreamRecord* record = tracks_.front()->audio()) {
        record->channels = header.le16();
        record->sample_rate = saturated(header.le32());
        record->bit_rate = saturated(uint64_t{8} * header.le32());
        block_align_ = std::max<uint64_t>(header.le16(), 1);
        record->bits_per_sample = header.le16();
    }
    input_.pass(kRiffHeaderSize + kChunkHeaderSize + chunk_size);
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
