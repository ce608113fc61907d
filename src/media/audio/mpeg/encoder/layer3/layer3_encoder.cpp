/*
 * Runs the layer III pipeline for a frame: analysis and block switching, an optional turn to
 * mid/side, quantisation within the bit budget, then the bitstream. The methods hand their work on
 * through `granules_`, while the budget, the queue and the filter banks carry state from frame to
 * frame, so frames and granules must come in time order. All granules are analysed before one is
 * quantised, because mid/side is decided for the whole frame.
 */
#include "media/audio/mpeg/encoder/layer3/layer3_encoder.h"

#include <cmath>

#include "media/audio/mpeg/encoder/framing/frame_writing.h"
#include "media/audio/mpeg/encoder/layer3/quantizer.h"
#include "media/audio/mpeg/layer3/hybrid_windows.h"

namespace kvx::mpa {
namespace {

/// part2_3_length has twelve bits.
constexpr int kMaxChannelBits = 4095;
constexpr HolePolicy kHolePolicy = {.margin = 1.1f, .energy_floor = 1e-15f};

float entropy_of(std::span<const Granule> channels) {
    return channels.front().entropy() + (channels.size() > 1 ? channels.back().entropy() : 0);
}

/// Of a granule's bits, by the channel's entropy.
float share_of(const Granule& channel, std::span<const Granule> channels) {
    const float total = entropy_of(channels);
    // Silent channels have no entropy to compare and share equally.
    return total > 0 ? channel.entropy() / total : 1 / static_cast<float>(channels.size());
}

/// Room for a channel's scalefactors.
int minimum_bits(const Granule& channel, bool lsf) {
    return channel.is_short() ? (lsf ? 144 : 126) : (lsf ? 86 : 59);
}

/// Noise in mid or side reaches both speakers, so it has to stay below both thresholds.
void rotate_granule(Granule& mid, Granule& side) {
    rotate_mid_side(mid.spectrum, side.spectrum, 0, kGranuleLines);
    for (size_t b = 0; b < mid.bands().size(); ++b) {
        const auto pair_entropy = [&] {
            return std::max(mid.masking[b].entropy, 0.0f) + std::max(side.masking[b].entropy, 0.0f);
        };
        // Has to be read before the loop below overwrites the left and right maskings with those
        // of mid and side.
        const float before = pair_entropy(), threshold = std::min(mid.masking[b].threshold, side.masking[b].threshold);
        for (Granule* channel : {&mid, &side}) {
            channel->masking[b].energy = energy_of(lines_of(channel->spectrum, mid.range->bands[b]));
            channel->masking[b].threshold = threshold;
            channel->masking[b].measure_entropy();
        }
        if (pair_entropy() < before) relax_weaker_band(mid.masking[b], side.masking[b]);
    }
}

/// Short blocks can't afford a minimum SNR everywhere. It goes in the window before an attack, and from the top down
/// until it claims half of the target.
void release_short_bands(std::span<Granule> channels, float target) {
    // The target entropy that a minimum SNR ties up: an allowed noise ratio of 0.1 over 12 lines
    // claims 12.
    const auto claim = [](const MaskedBand& band) {
        return band.min_snr < 1 ? -std::log10(band.min_snr) * static_cast<float>(band.lines) : 0;
    };
    float claimed = 0;
    for (Granule& channel : channels) {
        for (int b = 0; MaskedBand & band : channel.bands()) {
            // The bands of the three windows take turns, so the remainder is the window. An attack
            // in window 0, or none, matches no band.
            if (b++ % kShortWindows == channel.attack_window - 1) band.unconstrained = true;
            claimed += claim(band);
        }
    }
    // Both channels give up a band together, which needs equal band counts and hence equal block
    // types.
    for (size_t b = channels.front().bands().size(); b-- > 0 && claimed > target / 2;) {
        for (Granule& channel : channels) {
            channel.masking[b].unconstrained = true;
            claimed -= claim(channel.masking[b]);
        }
    }
}

/// For one channel, or for two of the same block type.
void mp3_adapt_thresholds(std::span<Granule> channels, float target) {
    if (channels.front().is_short()) release_short_bands(channels, target);
    const MaskedChannel masked[] = {{channels.front().bands()}, {channels.back().bands()}};
    // With one channel, front() and back() are the same granule, so the flag is cleared before the
    // result is stored. For two channels the result covers both but is kept in the first.
    channels.back().has_holes = false;
    channels.front().has_holes = adapt_thresholds(std::span(masked).first(channels.size()), target, kHolePolicy);
}

}  // namespace

// At a variable rate the queue gets the full reach of the format, and write_frame() narrows it to
// what the chosen rate allows.
Layer3Encoder::Layer3Encoder(const EncoderSetup& setup)
    : setup_(setup),
      tuning_(setup.header),
      coder_(setup.header, setup.exhaustive_huffman_search),
      budget_(setup, tuning_),
      queue_(setup.vbr ? reservoir_capacity(setup.header) : reservoir_room(setup.header)),
      padding_(setup.header),
      channels_(setup.header.channels(), Channel{MaskingModel(setup.header.sample_rate())}) {}

void Layer3Encoder::analyze(const FramePcm& pcm, int gr) {
    // In this mode an attack in one channel switches both, so they keep equal block types and can
    // be rotated line by line. All channels are therefore searched for attacks before a block type
    // is chosen.
    const bool always_mid_side = setup_.stereo_mode == StereoMode::kMidSide;
    std::array<bool, 2> attacks{};
    for (size_t ch = 0; ch < channels_.size(); ++ch) {
        Channel& channel = channels_[ch];
        channel.filter_bank.push(&pcm[ch][gr * kGranuleLines], setup_.upsample_shift);
        attacks[ch] = channel.block_switch.detect_attack(channel.filter_bank.slots(), tuning_);
    }
    GranulePair& pair = granules_[gr];
    for (size_t ch = 0; ch < channels_.size(); ++ch) {
        channels_[ch].block_switch.choose(attacks[ch] || (always_mid_side && attacks[1 - ch]), pair[ch]);
        pair[ch].range = &tuning_.range(pair[ch].block_type);
        channels_[ch].filter_bank.transform(tuning_, pair[ch]);
    }
    // Comes before the model, which therefore measures mid and side themselves. try_mid_side()
    // instead rotates granules whose maskings belong to left and right.
    if (always_mid_side) rotate_mid_side(pair[0].spectrum, pair[1].spectrum, 0, kGranuleLines);
    for (size_t ch = 0; ch < channels_.size(); ++ch) channels_[ch].model.analyze(pair[ch]);
}

bool Layer3Encoder::try_mid_side() {
    // Works on a copy, so that a refusal at a later granule leaves the left and right spectra
    // intact.
    std::array<GranulePair, 2> rotated = granules_;
    float left_right = 0, mid_side = 0;
    for (GranulePair& pair : std::span(rotated).first(granule_count(setup_.header))) {
        if (pair[0].block_type != pair[1].block_type) return false;
        left_right += entropy_of(pair);
        rotate_granule(pair[0], pair[1]);
        mid_side += entropy_of(pair);
    }
    // Mid/side may cost a little more and still be taken: at an entropy of 1000 it is chosen
    // against 920 for left and right, but not against 880.
    if (left_right < 0.9f * mid_side) return false;
    granules_ = rotated;
    return true;
}

void Layer3Encoder::quantize(std::span<Granule> channels, bool adapt_together) {
    // Called once for all channels, since the budget counts whole granules.
    const Allowance allowance = budget_.allow(entropy_of(channels), std::ranges::any_of(channels, &Granule::is_short));
    if (adapt_together) {
        mp3_adapt_thresholds(channels, allowance.entropy);
    } else {
        // Both shares are taken before the loop, so that adapting the first channel can't shift
        // the second's.
        const float shares[] = {share_of(channels.front(), channels), share_of(channels.back(), channels)};
        for (size_t ch = 0; ch < channels.size(); ++ch)
            mp3_adapt_thresholds(channels.subspan(ch, 1), allowance.entropy * shares[ch]);
    }

    int used = 0;
    QuantizationResult total;
    for (Granule& channel : channels) {
        // The last channel gets everything the first left over. If the first may take 4200 of 6000
        // but uses 3500, the last has 2500.
        int least = allowance.least_bits - used, most = allowance.most_bits - used;
        if (&channel != &channels.back()) {
            const float share = share_of(channel, channels);
            least = static_cast<int>(share * static_cast<float>(least));
            // The first channel gets at least its own minimum, but the minimum of the last is set
            // aside: with 3000 bits, a share of 1 and long blocks outside LSF, it may take 3000 -
            // 59 = 2941.
            most = std::min(
                std::max(static_cast<int>(share * static_cast<float>(most)), minimum_bits(channel, coder_.is_lsf())),
                most - minimum_bits(channels.back(), coder_.is_lsf()));
        }
        // Setting the minimum aside can drive a tiny budget below 0.
        most = std::clamp(most, 0, kMaxChannelBits);
        const QuantizationResult result = mp3_quantize_channel(channel, coder_, std::min(least, most), most);
        used += channel.info.part2_3_length;
        total.spectral_bits += result.spectral_bits;
        total.entropy += result.entropy;
    }
    budget_.spend(used, total.spectral_bits, total.entropy);
}

void Layer3Encoder::write_frame(FrameHeader header, bool mid_side) {
    if (mid_side) {
        header.mode = Mode::kJointStereo;
        header.mode_extension = kMidSideStereo;
    }
    SideInfo side_info = {.main_data_begin = queue_.main_data_begin()};
    main_data_.clear();
    for (int gr = 0; gr < granule_count(header); ++gr) {
        for (int ch = 0; ch < header.channels(); ++ch) {
            side_info.granules[gr][ch] = granules_[gr][ch].info;
            coder_.write(granules_[gr][ch], main_data_);
        }
    }
    if (setup_.vbr) {
        // The smallest frame that, with what it may point back to, holds the main data.
        const size_t bytes = audio_data_offset(header) + side_info_size(header) + main_data_.bytes().size();
        // Reads the header by reference, so it is worked out anew for each rate tried. In stereo
        // at 44.1 kHz, with 200 bytes free and 600 needed, 112 kbit/s offers 365 + 200, too
        // little, and 128 kbit/s offers 417 + 200.
        const auto reach = [&] { return std::min(side_info.main_data_begin, reservoir_room(header)); };
        header.bitrate_index = 1;
        while (header.frame_size() + reach() < bytes && header.bitrate_index < kMaxBitrateIndex) ++header.bitrate_index;
        // A higher rate may point back less far, so the excess is stuffed now. The pointer is then
        // read again, before the side information that carries it is written.
        queue_.hold_back_at_most(reach());
        side_info.main_data_begin = queue_.main_data_begin();
    }
    mpa_write_header(head_, header);
    write_side_info(head_, header, side_info);
    seal_protected_bits(head_);
    queue_.push(head_.bytes(), header.frame_size(), main_data_.bytes());
}

void Layer3Encoder::encode(const FramePcm& pcm) {
    const int granules = granule_count(setup_.header);
    for (int gr = 0; gr < granules; ++gr) analyze(pcm, gr);
    const bool chose_mid_side = setup_.stereo_mode == StereoMode::kJoint && try_mid_side();
    // A frame of a variable rate is as large as it needs, and states its own rate.
    FrameHeader header = setup_.header;
    // At a variable rate the padding sequence isn't advanced.
    header.padding_bit = !setup_.vbr && padding_.next();
    // Reads the queue as the last write_frame() left it, so it belongs before the first quantize()
    // of the frame.
    budget_.start_frame(queue_.main_data_begin(), static_cast<int>(header.padding_size()));
    for (int gr = 0; gr < granules; ++gr) quantize(channels_of(gr), chose_mid_side);
    write_frame(header, chose_mid_side || setup_.stereo_mode == StereoMode::kMidSide);
}

}  // namespace kvx::mpa
