#include "containers/elementary/ac3_demuxer.h"

#include "containers/elementary/audio_frame_reader.h"
#include "containers/elementary/tagged_audio_splitter.h"
#include "media/audio/ac3/headers/sync_frame_header.h"

namespace kovix::codecs {
namespace {

using namespace kvx::ac3;

class AC3StreamReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        // The search for the first frame passes over what it can't read, E-AC-3's syncframes among it.
        const std::string enhanced = refusal_of_enhanced(source.peek(kEnhancedReach));
        const std::optional<FirstFrame> first = firstFrame(source);
        if (!first) {
            refusal_ = enhanced;
            return nullptr;
        }
        // A stream keeps the rate that bsid halves or quarters: a first frame of a reduced rate that the frame behind
        // it doesn't share is damage to its bsid, which the decoder meets as it meets such a frame in mid-stream.
        refusal_ = refusal_of_reduced_rate(first->bytes);
        const size_t size = first->bytes.size();
        const std::optional<int> next_bsid = parse_bsid(source.peek(size + kSyncInfoSize + 1).subspan(size));
        if (!refusal_.empty() && next_bsid && !is_reduced_rate(*next_bsid)) refusal_.clear();
        if (!refusal_.empty()) return nullptr;
        kvx::BitReader bits(first->bytes.subspan(kSyncInfoSize));
        const BitStreamInfo coding = parse_coding_mode(bits);
        const Ref<AudioStreamInfo> info = describe(StreamType::Ac3, StreamSubType::None, first->frame.sample_rate,
                                                   coding.channels(), parse_sync_info(first->bytes)->bit_rate());
        info->setChannelLayout(static_cast<int>(coding.channel_mask()));
        return info;
    }

private:
    /// Two of E-AC-3's largest syncframes (frmsiz counts 2048 words), behind a tag of some size.
    static constexpr size_t kEnhancedReach = 3 * 4096;

    std::optional<kvx::SoundFrame> parseHeader(std::span<const uint8_t> bytes) const override {
        return frame_at(bytes);
    }
    size_t headerBytes() const override { return kSyncInfoSize; }
    /// The syncframes of a stream keep their sample rate, fscod (ATSC A/52 5.4.1.3); the frame size may change.
    bool agree(std::span<const uint8_t> header, std::span<const uint8_t> other) const override {
        constexpr int kFscodShift = 6;
        return header[4] >> kFscodShift == other[4] >> kFscodShift;
    }
    uint8_t syncByte() const override { return kSyncWord >> 8; }
    /// crc1 and crc2 cover the whole syncframe (A/52 5.4.1.2, 5.4.4.1).
    bool vouchesForItself(std::span<const uint8_t> frame) const override {
        return count_protected_blocks(frame) == kBlocksPerFrame;
    }
    bool checksWholeFrames() const override { return true; }
    bool passesCutLastFrame() const override { return true; }
};

}  // namespace

Ref<Demuxer> create_ac3_demuxer() {
    return make_ref<TaggedAudioSplitter<AC3StreamReader>>("ac3-demuxer");
}

}  // namespace kovix::codecs
