#include "containers/wav/wav_demuxer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "api/audio_format.h"
#include "api/stream_info.h"
#include "api/stream_window.h"
#include "containers/single_stream/single_stream_demuxer.h"
#include "containers/wav/info_list.h"
#include "containers/wav/wav_format.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs {
namespace {

using namespace wav;

constexpr int kBlocksPerSample = 1024;

/// What the chunks of a file say.
struct WavHeader {
    Format format;  ///< With the tag of the coding, also in the extensible form.
    std::optional<Extension> extension;
    uint32_t fact_frames = 0;
    std::string overlong_chunk;  ///< The id of a chunk before the data whose size runs past the end of the file
    std::string short_chunk;     ///< The id of a chunk too short for its fixed fields, which ends the reading
    bool has_format_chunk = false;
    int64_t short_chunk_size = 0;
    // Where the chunks named above begin, and the format chunk.
    int64_t overlong_chunk_at = 0, short_chunk_at = 0, format_chunk_at = 0;
    /// A chunk before the data whose size leads to bytes that are no chunk's header, where it begins and where it ends.
    std::string lying_chunk;
    int64_t lying_chunk_at = 0, lying_chunk_end = 0;
    int64_t data_start = 0;
    int64_t data_size = 0;
    bool data_size_known = true;  ///< Not where the data runs on to the end of a stream that doesn't know its size
    Ref<Metadata> metadata;

    /// What keeps the sound from being played, or nothing.
    std::optional<std::string> fault() const {
        const auto chunk = [](std::string_view id, int64_t at) {
            return "The \"" + std::string(id) + "\" chunk at byte " + std::to_string(at);
        };
        if (!short_chunk.empty()) {
            return chunk(short_chunk, short_chunk_at) + " holds " + std::to_string(short_chunk_size) +
                   " bytes, too few for its fields: it is damaged.";
        }
        if (format.tag == FormatTag::kNone && has_format_chunk)
            return chunk("fmt ", format_chunk_at) + " gives 0 as its format tag.";
        if (format.tag == FormatTag::kNone) return "The file has no \"fmt \" chunk before its sound.";
        if (data_size <= 0 && !lying_chunk.empty()) {
            return chunk(lying_chunk, lying_chunk_at) + " gives a size that ends at byte " +
                   std::to_string(lying_chunk_end) + ", where no chunk begins: it is damaged.";
        }
        if (data_size <= 0 && !overlong_chunk.empty()) {
            return chunk(overlong_chunk, overlong_chunk_at) +
                   " gives a size beyond the end of the file, which hides the sound.";
        }
        if (data_size <= 0) return "The file has no sound in a \"data\" chunk.";
        return kvx::wave::fault_of(format, chunk("fmt ", format_chunk_at));
    }
};

/// Reads the chunk at whose payload the reader stands. `present` is as much of it as the file can hold. False if the
/// chunk is cut off within its fixed fields.
bool read_chunk(StreamReader& reader, std::string_view id, int64_t present, WavHeader& header) {
    if (id == "data") {
        header.data_start = reader.position();
        header.data_size = present;
    } else if (id == "fmt ") {
        if (present < int64_t{Format::kSize}) return false;
        const kvx::ByteSpan bytes = reader.peek(std::min<size_t>(present, Extension::kFormatChunkSize));
        std::optional<kvx::wave::WaveFormat> wave = kvx::wave::read_wave_format(bytes);
        if (!wave || bytes.size() < Format::kSize) return false;
        header.format = wave->format;
        header.extension = wave->extension;
        header.has_format_chunk = true;
        header.format_chunk_at = reader.position() - static_cast<int64_t>(kChunkHeaderSize);
    } else if (id == "fact") {
        kvx::ByteCursor bytes(reader.peek(sizeof(uint32_t)));
        header.fact_frames = bytes.le32();
        return !bytes.overrun();
    } else if (id == "LIST") {
        const std::string_view list_type = kvx::as_text(reader.peek(kIdSize));
        if (list_type != "INFO") return list_type.size() == kIdSize;
        kvx::ByteCursor bytes(reader.peek(std::min<size_t>(present, StreamReader::kMaxLookAhead)));
        bytes.skip(kIdSize);
        header.metadata = parse_info_list(bytes.rest());
    }
    return true;
}

/// Whether a chunk's header stands at the reader's position: an id of printable characters and a size within the
/// file. Sound seldom looks like that.
bool chunk_header_follows(StreamReader& reader, int64_t file_size) {
    const kvx::ByteSpan next = reader.peek(kChunkHeaderSize);
    if (next.size() < kChunkHeaderSize) return false;
    kvx::ByteCursor bytes(next);
    const std::string_view id = kvx::as_text(bytes.take(kIdSize));
    const uint32_t size = bytes.le32();
    return std::ranges::all_of(id, [](char c) { return c >= 0x20 && c < 0x7F; }) &&
           reader.position() + static_cast<int64_t>(kChunkHeaderSize) + size <= file_size;
}

/// The RIFF size is ignored, as writers that stream leave it wrong.
std::optional<WavHeader> read_header(StreamReader& reader) {
    std::array<uint8_t, kChunkHeaderSize + kIdSize> riff{};
    if (!reader.readExactly(riff) || !kvx::as_text(riff).starts_with("RIFF") || !kvx::as_text(riff).ends_with("WAVE"))
        return {};

    const int64_t file_size = reader.size() >= 0 ? reader.size() : INT64_MAX;
    WavHeader header;
    std::string previous_id = "RIFF";
    int64_t previous_at = 0;
    for (std::array<uint8_t, kChunkHeaderSize> chunk{}; reader.readExactly(chunk);) {
        kvx::ByteCursor bytes(chunk);
        std::string_view id = kvx::as_text(bytes.take(kIdSize));
        // Behind the format, where no sound has come, a chunk whose id is a bit away from "data" is the sound, as
        // damage leaves it: no other chunk is named so near it.
        if (header.has_format_chunk && header.data_size == 0 &&
            std::has_single_bit(kvx::load_be<uint32_t>(chunk.data()) ^ kvx::fourcc("data")))
            id = "data";
        const int64_t chunk_at = reader.position() - static_cast<int64_t>(kChunkHeaderSize);
        // A chunk's id is four printable characters: other bytes in its place show that the size of the chunk before
        // is damaged.
        if (id != std::string_view("\0\0\0\0", kIdSize) &&
            !std::ranges::all_of(id, [](char c) { return c >= 0x20 && c < 0x7F; })) {
            if (header.data_size == 0) {
                header.lying_chunk = previous_id;
                header.lying_chunk_at = previous_at;
                header.lying_chunk_end = chunk_at;
            }
            break;
        }
        previous_id = id;
        previous_at = chunk_at;
        const uint32_t size = bytes.le32();
        // A writer that streams, or that never got back to its header, leaves the size of the data 0 or 0xFFFFFFFF:
        // either way the sound runs to the end of the file, also where a recording beyond 4 GiB takes it past the
        // 0xFFFFFFFF bytes that the size would say. Data of size 0 that another chunk follows, as the tags behind a
        // recording of nothing, is empty.
        const bool runs_on =
            id == "data" && (size == UINT32_MAX || (size == 0 && !chunk_header_follows(reader, file_size)));
        const int64_t end = runs_on ? file_size : reader.position() + size;
        if (id == std::string_view("\0\0\0\0", kIdSize)) break;
        if (runs_on && reader.size() < 0) header.data_size_known = false;

        // A chunk of an odd size is followed by a pad byte (RIFF): where damage took a byte off the size of the
        // format, whose fields are of an even length, that byte holds its last one.
        const int64_t padded = id == "fmt " && size % 2 != 0 ? end + 1 : end;
        const int64_t present = std::max<int64_t>(0, std::min(padded, file_size) - reader.position());
        if (id != "data" && end > file_size && header.data_size == 0) {
            header.overlong_chunk = id;
            header.overlong_chunk_at = chunk_at;
        }
        if (!read_chunk(reader, id, present, header)) {
            header.short_chunk = id;
            header.short_chunk_at = chunk_at;
            header.short_chunk_size = present;
            break;
        }
        // Tags may follow the data, but only a stream that can seek gets back from them.
        if (id == "data" && !reader.canSeek()) break;
        // Data that runs on ends with the file, at the largest position where the stream doesn't know its size.
        if (end >= file_size - 1 || !reader.seek(end + end % 2)) break;
    }
    return header;
}

/// A dwChannelMask names the speakers of the first channels in ascending bit order; bits beyond the channels are
/// ignored, and a mask that names too few gives the usual speakers.
int channel_layout_of(const WavHeader& header) {
    const int channels = header.format.channels;
    if (!header.extension) return default_channel_layout(channels);
    uint32_t mask = header.extension->channel_mask;
    while (std::popcount(mask) > channels) mask &= ~std::bit_floor(mask);
    return std::popcount(mask) == channels ? static_cast<int>(mask) : default_channel_layout(channels);
}

void set_coding(AudioStreamInfo& audio, const Format& format) {
    audio.setStreamSubType(StreamSubType::None);
    audio.setBitrateMode(BitrateMode::Cbr);
    switch (format.tag) {
        case FormatTag::kPcm:
            audio.setStreamType(StreamType::Lpcm);
            audio.setPcmFlags(format.bits_per_sample == 8 ? PcmFlags::Unsigned : 0);
            break;
        case FormatTag::kFloat:
            audio.setStreamType(StreamType::Lpcm);
            audio.setPcmFlags(PcmFlags::Float);
            break;
        case FormatTag::kAlaw: audio.setStreamType(StreamType::AlawPcm); break;
        case FormatTag::kMulaw: audio.setStreamType(StreamType::MulawPcm); break;
        case FormatTag::kG726:
            audio.setStreamType(StreamType::G726Adpcm);
            audio.setStreamSubType(StreamSubType::G726LsbFirst);
            break;
        default: audio.setBitrateMode(BitrateMode::Unknown);
    }
}

Ref<StreamInfo> describe(const WavHeader& header) {
    const Format& format = header.format;
    const bool trusts_fact = format.tag != FormatTag::kPcm && header.fact_frames != 0;
    const uint64_t frames = trusts_fact ? header.fact_frames : format.framesIn(header.data_size);

    const Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setSampleRate(static_cast<int>(format.sample_rate));
    audio->setChannels(format.channels);
    audio->setChannelLayout(channel_layout_of(header));
    audio->setBitsPerSample(format.bits_per_sample);
    audio->setBytesPerFrame(format.block_align);
    audio->setBitrate((kvx::CheckedSize(format.bytes_per_second) * 8).fit<int>().value_or(0));
    // Sound that runs on to the end of a stream that can't tell its size lasts for a time that only that end tells.
    audio->setDuration(trusts_fact || header.data_size_known ? static_cast<double>(frames) / format.sample_rate
                                                             : kNoTime);
    set_coding(*audio, format);
    return audio;
}

AudioRun locate_samples(const WavHeader& header) {
    const Format& format = header.format;
    const int64_t plain_frame_bytes = kvx::ceil_div(int64_t{format.channels} * format.bits_per_sample, 8);
    const bool has_coded_blocks = !format.hasConstantFrames() && plain_frame_bytes < format.block_align;
    return {.start = header.data_start,
            .size = header.data_size,
            .block_bytes = format.block_align,
            .sample_bytes = format.block_align * (has_coded_blocks ? 1 : kBlocksPerSample),
            .bytes_per_second = format.hasConstantFrames() ? 1.0 * format.block_align * format.sample_rate
                                                           : 1.0 * format.bytes_per_second,
            // Less than a frame of samples at the end, where the file or its data chunk is cut, is no sound.
            .drops_partial_block = format.hasConstantFrames()};
}

/// The data chunk's bytes as they stand, in blocks. Only the WAV demultiplexer opens it, with the header that it read.
class WavBlocks final : public SingleStreamDemuxer {
public:
    WavBlocks() : SingleStreamDemuxer("wav-demuxer") {}

    bool open(Stream*, const DemuxerParams*) override { return fail(CodecError::InvalidParams); }

    /// The reader stands behind the chunks that were read.
    bool open(StreamReader reader, const WavHeader& header) {
        const std::optional<std::string> fault = header.fault();
        if (fault && !reader.failed()) return fail(CodecError::InvalidStream, *fault);
        if (fault || !reader.seek(header.data_start) || reader.failed())
            return fail(reader.errorOr(CodecError::InvalidStream), reader.shortfall());
        SplitterStreamInfo stream{describe(header)};
        if (stream.streamInfo->streamType() == StreamType::Unknown)
            stream.refusal = kvx::wave::refusal_of_unread_tag(header.format.tag);
        start(std::move(reader), locate_samples(header),
              {StreamType::Wave, StreamSubType::None, {std::move(stream)}, header.metadata});
        return true;
    }
};

/// MPEG audio in the data chunk is what an MPEG audio file would hold, and is read as one is, frame by frame; other
/// codings come in blocks.
class WavDemuxer final : public Component<Demuxer> {
public:
    explicit WavDemuxer(Ref<Demuxer> (*create_frames_reader)())
        : Component("wav-demuxer"), create_frames_reader_(create_frames_reader) {}

    bool open(Stream* stream, const DemuxerParams* params) override {
        if (!stream) return fail(CodecError::InvalidParams);
        if (isOpen()) return fail(CodecError::InvalidStream);

        StreamReader reader(*stream);
        // RF64 (EBU Tech 3306) lifts the limit of 4 GiB with 64-bit sizes in a "ds64" chunk.
        if (kvx::as_text(reader.peek(kIdSize)) == "RF64")
            return fail(CodecError::Unsupported,
                        "The input is RF64, the form of WAV beyond 4 GiB, which is not read here.");
        const std::optional<WavHeader> header = read_header(reader);
        if (!header) return fail(reader.errorOr(CodecError::InvalidStream), reader.shortfall());
        if (header->format.holdsMpegFrames() && stream->canSeek() && header->data_size > 0)
            return openFrames(*stream, *header, params);

        const Ref<WavBlocks> blocks = make_ref<WavBlocks>();
        if (!blocks->open(std::move(reader), *header)) return failAs(*blocks);
        reader_ = blocks;
        info_ = *blocks->splitterInfo();
        return true;
    }

    void close() override {
        if (reader_) reader_->close();
        reader_ = nullptr;
        info_.reset();
    }
    bool isOpen() const override { return info_.has_value(); }
    bool seek(double seconds) override { return requireOpen() && (reader_->seek(seconds) || failAs(*reader_)); }
    bool pull(MediaSample* sample, int stream_index) override {
        return requireOpen() && (reader_->pull(sample, stream_index) || failAs(*reader_));
    }
    const SplitterInfo* splitterInfo() const override { return requireOpen() ? &*info_ : nullptr; }
    bool enableStream(int index, bool enabled) override {
        return requireOpen() && (reader_->enableStream(index, enabled) || failAs(*reader_));
    }

private:
    bool openFrames(Stream& stream, const WavHeader& header, const DemuxerParams* params) {
        if (!stream.seek(header.data_start)) return fail(CodecError::StreamSeek);
        const Ref<StreamWindow> data = make_ref<StreamWindow>(stream, header.data_start, header.data_size);
        const Ref<Demuxer> frames = create_frames_reader_();
        if (!frames->open(data.get(), params)) return failAs(*frames);
        reader_ = frames;
        info_ = *frames->splitterInfo();
        info_->containerType = StreamType::Wave;
        if (header.metadata) info_->metadata = header.metadata;
        return true;
    }

    bool failAs(const Demuxer& reader) const {
        error().copyFrom(reader.errorInfo());
        return false;
    }

    Ref<Demuxer> (*create_frames_reader_)();
    Ref<Demuxer> reader_;
    std::optional<SplitterInfo> info_;
};

}  // namespace

Ref<Demuxer> create_wav_demuxer(Ref<Demuxer> (*create_frames_reader)()) {
    return make_ref<WavDemuxer>(create_frames_reader);
}

}  // namespace kovix::codecs
