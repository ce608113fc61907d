/*
 * Writes the samples of one audio stream as the data chunk of a WAV file, behind a header that is
 * written twice. Starting the output derives the format, the optional extension and the tag list
 * once, and writes the header with sizes of 0. The samples are then appended and counted, and
 * finishing writes the header again over the first with the real sizes. That works because only
 * sizes and counts differ between the two.
 */
#include "containers/wav/wav_muxer.h"

#include <array>
#include <bit>
#include <optional>
#include <string>

#include "api/audio_format.h"
#include "api/media_sample.h"
#include "api/muxer_base.h"
#include "containers/wav/info_list.h"
#include "containers/wav/wav_format.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs {
namespace {

using namespace wav;

constexpr int kMaxChannels = 64;

// kNone stands for a stream that can't be carried: `carries` and `startOutput` both refuse on it.
FormatTag tag_for(const AudioStreamInfo& audio) {
    switch (audio.streamType()) {
        case StreamType::Lpcm: return audio.pcmFlags() & PcmFlags::Float ? FormatTag::kFloat : FormatTag::kPcm;
        case StreamType::AlawPcm: return FormatTag::kAlaw;
        case StreamType::MulawPcm: return FormatTag::kMulaw;
        case StreamType::G726Adpcm:
            return audio.streamSubType() == StreamSubType::G726LsbFirst ? FormatTag::kG726 : FormatTag::kNone;
        default: return FormatTag::kNone;
    }
}

/// None if a field is out of range.
std::optional<Format> format_for(const AudioStreamInfo& audio, FormatTag tag) {
    const bool is_g726 = tag == FormatTag::kG726;
    const int bits = audio.bitsPerSample();
    // IEEE floats come in single and double precision.
    const int widest = tag == FormatTag::kFloat ? 64 : 32;
    // G.726 codes are narrower than a byte, so they are excused from whole bytes; 24-bit PCM
    // passes, 20-bit PCM gives none.
    if (bits < 1 || bits > widest || (!is_g726 && bits % 8 != 0)) return {};
    if (audio.sampleRate() < 1 || audio.channels() < 1 || audio.channels() > kMaxChannels) return {};

    const bool states_block = is_g726 && audio.bytesPerFrame() > 0;
    // Unless G.726 states its own block, one sample of each channel makes it, rounded up to whole
    // bytes: 2 channels of 16 bits take 4 bytes, and at 44100 Hz 176400 bytes per second.
    const kvx::CheckedSize block = states_block ? audio.bytesPerFrame() : kvx::ceil_div(audio.channels() * bits, 8);
    const kvx::CheckedSize rate = is_g726 && audio.bitrate() >= 8 ? audio.bitrate() / 8 : block * audio.sampleRate();
    // The fits dereferenced below rely on this check: the block has 16 bits in the header, the
    // rate 32.
    if (!block.fit<uint16_t>() || !rate.fit<uint32_t>()) return {};
    return Format{.tag = tag,
                  .channels = static_cast<uint16_t>(audio.channels()),
                  .sample_rate = static_cast<uint32_t>(audio.sampleRate()),
                  .bytes_per_second = *rate.fit<uint32_t>(),
                  .block_align = *block.fit<uint16_t>(),
                  .bits_per_sample = static_cast<uint16_t>(bits)};
}

/// More channels, wider integers or other speakers than a plain "fmt " chunk can describe call for the extensible form,
/// as the multichannel WAVE format asks; mono and stereo of 8 or 16 bits, and float, stay in the plain form that every
/// reader knows.
std::optional<Extension> extension_for(const AudioStreamInfo& audio, const Format& format) {
    if (!format.hasConstantFrames()) return {};
    const int channels = format.channels;
    // A mask has to name as many speakers as there are channels: 0x3F goes with 6 channels, while
    // 0x3 with 6 becomes 0, which assigns none. More than two channels get the extension even so.
    const int layout =
        std::popcount(static_cast<unsigned>(audio.channelLayout())) == channels ? audio.channelLayout() : 0;
    const bool is_wide = format.tag == FormatTag::kPcm && format.bits_per_sample > 16;
    const bool has_other_speakers = layout != 0 && layout != default_channel_layout(channels);
    if (channels <= 2 && !is_wide && !has_other_speakers) return {};
    return Extension{
        .valid_bits = format.bits_per_sample, .channel_mask = static_cast<uint32_t>(layout), .coding = format.tag};
}

class WavMuxer final : public MuxerBase {
public:
    WavMuxer() : MuxerBase("wav-muxer") {
        setContainerType(StreamType::Wave);
        setContainerSubType(StreamSubType::None);
    }

private:
    std::string_view formatName() const override { return "a WAV file"; }
    PcmForms pcmForms() const override { return {.form_by_size = true}; }
    /// The samples follow each other, and nothing tells where they start.
    bool hasTimeline() const override { return false; }
    /// G.726 whose order of codes no one has chosen yet is left to its encoder, which refuses to choose.
    bool carriesCodec(const StreamInfo& input) const override {
        // An open order passes here but is still kNone to `tag_for`, so `startOutput` fails unless
        // the order is settled by then.
        const int order = input.streamSubType();
        const bool order_open = input.streamType() == StreamType::G726Adpcm &&
                                (order == StreamSubType::Unknown || order == StreamSubType::None);
        return as_audio(&input) && (order_open || carries(input));
    }
    bool carries(const StreamInfo& input) const override {
        const AudioStreamInfo* audio = as_audio(&input);
        return audio && tag_for(*audio) != FormatTag::kNone;
    }
    std::string refusalOf(const StreamInfo& input) const override {
        if (input.streamType() != StreamType::G726Adpcm) return {};
        return "the first code of each byte lies in its high bits, where a WAV file (format 0x45) has it in the low "
               "bits";
    }
    bool startOutput(const MuxerParams* params, Metadata* metadata) override;
    bool writeSample(MediaSample& sample, int input_index) override;
    bool finishOutput() override;
    /// Everything in front of the samples. Its length does not depend on theirs.
    void writeHeader(uint64_t riff_size);

    // Keeps the real coding even where the header says kExtensible, as the choice of a "fact"
    // chunk depends on it.
    Format format_;
    std::optional<Extension> extension_;
    std::vector<uint8_t> info_list_;
    uint64_t data_size_ = 0;
};

bool WavMuxer::startOutput(const MuxerParams*, Metadata* metadata) {
    if (inputs()->count() > 1) return fail(CodecError::InvalidParams, "A WAV file holds one stream.");
    const AudioStreamInfo* audio = as_audio(inputs()->at(0));
    if (!audio) return fail(CodecError::Unsupported);
    const FormatTag tag = tag_for(*audio);
    if (tag == FormatTag::kNone) return fail(CodecError::Unsupported);
    const std::optional<Format> format = format_for(*audio, tag);
    if (!format) {
        return fail(CodecError::InvalidParams, "The \"fmt \" chunk of a WAV file can't describe " +
                                                   std::to_string(audio->channels()) + " channels of " +
                                                   std::to_string(audio->bitsPerSample()) + " bits at " +
                                                   std::to_string(audio->sampleRate()) + " Hz.");
    }
    if (!writer().stream().canWrite())
        return fail(CodecError::InvalidParams, "The stream can't be written: it answers false to canWrite().");

    // These three fields have to stay as they are until the output is finished: they set the
    // header's length, and a longer header at the end would overwrite samples.
    format_ = *format;
    extension_ = extension_for(*audio, format_);
    info_list_ = metadata ? build_info_list(*metadata) : std::vector<uint8_t>();
    data_size_ = 0;
    writeHeader(0);
    return true;
}

bool WavMuxer::writeSample(MediaSample& sample, int) {
    if (!sample.buffer()) return fail(CodecError::InvalidParams);
    const auto bytes = bytes_of(&sample);
    if (bytes.empty()) return fail(CodecError::Failed, "A sample holds no bytes.");
    // The samples end at byte 4294967294 at the latest, so that with a pad byte the sizes still
    // fit their 32-bit fields.
    if (writer().position() + bytes.size() >= UINT32_MAX) {
        return fail(CodecError::Failed, "A WAV file can't be larger than 4 GiB.");
    }
    writer().write(bytes);
    data_size_ += bytes.size();
    return true;
}

bool WavMuxer::finishOutput() {
    // The data chunk's size leaves the pad byte out, while the RIFF size counts it: 3 bytes of
    // samples state 3 and take 4.
    if (data_size_ % 2 != 0) writer().write(std::array<uint8_t, 1>{});
    // Taken before `writeHeader` moves the position. The RIFF size leaves out the RIFF chunk's own
    // id and size field.
    const int64_t file_size = writer().position();
    writeHeader(file_size - kChunkHeaderSize);
    return writer().seek(file_size);
}

void WavMuxer::writeHeader(uint64_t riff_size) {
    kvx::ByteWriter bytes;
    write_chunk_header(bytes, "RIFF", riff_size);
    bytes.text("WAVE");
    if (!info_list_.empty()) {
        write_chunk_header(bytes, "LIST", kIdSize + info_list_.size());
        bytes.text("INFO");
        bytes.append(info_list_);
        bytes.fill(info_list_.size() % 2);
    }
    if (extension_) {
        write_chunk_header(bytes, "fmt ", Extension::kFormatChunkSize);
        Format extensible = format_;
        extensible.tag = FormatTag::kExtensible;
        extensible.write(bytes);
        extension_->write(bytes);
    } else {
        write_chunk_header(bytes, "fmt ", Format::kSize);
        format_.write(bytes);
    }
    if (format_.tag != FormatTag::kPcm) {
        write_chunk_header(bytes, "fact", sizeof(uint32_t));
        // A byte of G.726 may hold several codes, so the frames can outnumber what 32 bits count
        // where the bytes don't.
        bytes.le32(static_cast<uint32_t>(std::min<uint64_t>(format_.framesIn(data_size_), UINT32_MAX)));
    }
    write_chunk_header(bytes, "data", data_size_);

    if (writer().position() != 0) writer().seek(0);
    writer().write(bytes.bytes());
}

}  // namespace

Ref<Muxer> create_wav_muxer() {
    return make_ref<WavMuxer>();
}

}  // namespace kovix::codecs
