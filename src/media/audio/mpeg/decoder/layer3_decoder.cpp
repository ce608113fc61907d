/*
 * Decodes layer III frames, whose main data is gathered in a reservoir behind bytes of earlier
 * frames. For each granule the channels are read and requantised, joint stereo is undone, and
 * synthesis writes the PCM. Reservoir and overlap carry over from frame to frame, so frames have
 * to come in stream order.
 */
#include "media/audio/mpeg/decoder/layer3_decoder.h"

#include <algorithm>

#include "media/audio/mpeg/decoder/joint_stereo.h"

namespace kvx::mpa {

bool Layer3Decoder::read_granule(const FrameHeader& header, const SideInfo& side_info, int granule, BitReader& bits) {
    const BandTables& tables = BandTables::of(header);
    const int joint_coding = header.mode == Mode::kJointStereo ? header.mode_extension : 0;
    for (int ch = 0; ch < header.channels(); ++ch) {
        GranuleChannel& channel = channels_[ch];
        const GranuleInfo& info = channel.info = side_info.granules[granule][ch];
        if (info.window_switching_flag && info.block_type == kNormalBlock) return false;
        if (info.part2_3_length > bits.bits_left()) return false;
        channel.format = scalefactor_format(info, header.is_lsf(), ch == 1 && (joint_coding & kIntensityStereo));
        // Only the second granule can reuse scalefactors: those of the first, which `channels_`
        // still holds.
        const int scfsi = granule == 1 && !info.is_short() ? side_info.scfsi[ch] : 0;
        if (!read_main_data(bits, tables, scfsi, channel)) return false;
        // read_main_data works on a copy of the reader, so this step alone leads to the next
        // channel's data, however many bits the codes took.
        bits.skip(info.part2_3_length);
    }
    if (joint_coding) undo_joint_stereo(header, tables, channels_[0], channels_[1]);
    return true;
}

ptrdiff_t Layer3Decoder::take_main_data(const FrameHeader& header, ByteSpan main_data) {
    const ptrdiff_t kept = std::min<ptrdiff_t>(std::ssize(reservoir_), reservoir_capacity(header));
    reservoir_.erase(reservoir_.begin(), reservoir_.end() - kept);
    reservoir_.insert(reservoir_.end(), main_data.begin(), main_data.end());
    return kept;
}

LayerDecoder::Result Layer3Decoder::conceal(const Frame& frame) {
    const size_t main_data_at = main_data_offset(frame.header);
    // A frame that ends with its side information has nothing to add.
    if (frame.bytes.size() > main_data_at) take_main_data(frame.header, frame.bytes.subspan(main_data_at));
    return Result::kDamaged;
}

LayerDecoder::Result Layer3Decoder::decode(const Frame& frame, FramePcm& pcm) {
    const FrameHeader& header = frame.header;
    BitReader side_bits(frame.bytes);
    side_bits.skip(8 * audio_data_offset(header));
    const SideInfo side_info = read_side_info(side_bits, header);
    if (side_bits.overrun()) return Result::kFalseSync;

    const ptrdiff_t kept = take_main_data(header, side_bits.remaining_bytes());
    // The frame's bytes are in the reservoir already, so frames behind it can use them even if
    // this one is skipped.
    if (side_info.main_data_begin > kept) return Result::kSkipped;

    // With 511 bytes kept and a main_data_begin of 200, the data starts at byte 311, 200 bytes
    // before this frame's own.
    BitReader bits(ByteSpan(reservoir_).subspan(kept - side_info.main_data_begin));
    for (int granule = 0; granule < granule_count(header); ++granule) {
        if (!read_granule(header, side_info, granule, bits)) return Result::kDamaged;
        for (int ch = 0; ch < header.channels(); ++ch)
            synthesis_[ch].synthesize(channels_[ch], BandTables::of(header), &pcm[ch][granule * kGranuleLines]);
    }
    return Result::kDecoded;
}

}  // namespace kvx::mpa
