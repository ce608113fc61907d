#include "media/audio/mpeg/encoder/layer12/layer12_encoder.h"

#include <cmath>
#include <numeric>

#include "media/audio/mpeg/encoder/framing/frame_writing.h"
#include "media/audio/mpeg/encoder/layer12/scalefactors.h"
#include "media/audio/mpeg/encoder/layer12/subband_writer.h"

namespace kvx::mpa {
namespace {

// The model's blocks are centred on what leaves the filter bank. For that, layer I feeds the filter bank a little late,
// and layer II keeps some samples of the last frame.
constexpr int kLayer1Lag = 64;
constexpr int kLayer2History = 480;

constexpr int kLayer2SpareBits = 16;

/// In kbit/s, as if at the sample rates of MPEG-1.
int channel_rate(const FrameHeader& header) {
    // Stereo at 192 kbit/s gives 96; at a low sample rate, stereo at 64 kbit/s gives 32, doubled
    // to 64.
    return header.bit_rate() / 1000 / header.channels() * (header.is_lsf() ? 2 : 1);
}

/// At the lowest rates the tables of layer II limit the bandwidth themselves.
int subband_limit(const FrameHeader& header) {
    const int rate = channel_rate(header);
    // Below 56, layer II gets all subbands here, and the constructor cuts them to the table's
    // sblimit.
    return rate >= 128 ? 28 : rate >= 96 ? 23 : rate >= 56 ? 22 : header.layer == 1 ? 16 : kSubbands;
}

}  // namespace

Layer12Encoder::Layer12Encoder(const EncoderSetup& setup)
    : setup_(setup),
      table_(setup.header.layer == 1 ? layer1_allocation_table() : mpa_layer2_select_alloc_table(setup.header)),
      full_channels_(setup.multichannel ? setup.multichannel->full_channels() : setup.header.channels()),
      subbands_(std::min(subband_limit(setup.header), table_.sblimit)),
      tries_intensity_(setup.stereo_mode == StereoMode::kJoint && channel_rate(setup.header) <= 48),
      model_(setup),
      padding_(setup.header) {
    for (std::vector<float>& channel : pcm_)
        channel.resize(setup.header.layer == 1 ? SubbandMaskingModel::kBlockLength : kLayer2History + kMaxFrameSamples);
}

int Layer12Encoder::delay() const {
    return SubbandAnalyzer::kDelay + (setup_.header.layer == 1 ? kLayer1Lag : 0);
}

void Layer12Encoder::analyze(int ch) {
    const std::vector<float>& pcm = pcm_[ch];
    const int slots = parts() * kPartSlots;
    const size_t start = pcm.size() - slots * kSubbands - (delay() - SubbandAnalyzer::kDelay);
    analyzers_[ch].analyze(&pcm[start], slots, setup_.upsample_shift, channels_[ch].samples.data());

    // The model predicts each block from the two before, so the earlier block has to go first.
    const SubbandLevels first = model_.signal_to_mask(ch, pcm.data());
    const SubbandLevels second =
        setup_.header.layer == 1 ? first : model_.signal_to_mask(ch, &pcm[kMaxFrameSamples / 2]);
    // The more demanding block decides for the whole frame; a ratio of 1000 becomes 30 dB.
    for (int sb = 0; sb < subbands_; ++sb) smr_[ch][sb] = 10 * std::log10(std::max(first[sb], second[sb]));
}

LfeSamples Layer12Encoder::decimate_lfe() const {
    const auto& filter = lfe_filter();
    LfeSamples samples;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float* pcm = &pcm_[kLfeChannel][i * kLfeDecimation];
        samples[i] = (setup_.lfe_unfiltered ? std::ldexp(pcm[kLayer2History], -setup_.upsample_shift)
                                            : std::inner_product(filter.begin(), filter.end(), pcm, 0.0f)) /
                     32768;
    }
    return samples;
}

// Before the analysis, so that the model gives Lo and Ro bits for all that is mixed into them.
void Layer12Encoder::matrix_channels() {
    // The samples before kLayer2History were weighted and mixed with the last frame and must not
    // be treated twice. The base channels come first, so that their own weight does not touch the
    // shares added to them later.
    for (int ch = 0; ch < full_channels_; ++ch) {
        const float weight = setup_.multichannel->weight(ch);
        for (float& sample : std::span(pcm_[ch]).subspan(kLayer2History)) sample *= weight;
        if (ch < kBaseChannels) continue;
        const auto shares = setup_.multichannel->shares(ch);
        for (int base = 0; base < kBaseChannels; ++base)
            for (size_t i = kLayer2History; i < pcm_[ch].size(); ++i) pcm_[base][i] += shares[base] * pcm_[ch][i];
    }
}

void Layer12Encoder::choose_intensity_bound(ChannelGroup& base, FrameHeader& header) const {
    const int available = static_cast<int>(8 * header.frame_size()) - kHeaderAndCrcBits;
    // Tries the bounds 16, 12, 8 and 4 in turn and stops at the first that fits. If full stereo
    // fits, header and bound stay as they are; if nothing fits, the bound ends at 4.
    for (int extension = 3; extension >= 0 && mpa_layer2_required_bits(base, subbands_) > available; --extension) {
        header.mode = Mode::kJointStereo;
        header.mode_extension = extension;
        base.bound = stereo_bound(header, table_);
    }
}

// Above the bound the first channel gets the shape of the sum, to which each channel's scalefactors give a level.
void Layer12Encoder::normalize_samples(const ChannelGroup& base) {
    std::optional<SubbandChannel> sum;
    if (base.bound < table_.sblimit) {
        std::ranges::transform(channels_[0].samples, channels_[1].samples, sum.emplace().samples.begin(),
                               [](float l, float r) { return (l + r) / 2; });
        find_scalefactors(*sum, parts());
        divide_by_scalefactors(*sum, parts());
    }
    for (int ch = 0; ch < full_channels_; ++ch) divide_by_scalefactors(channels_[ch], parts());
    // This has to follow the division above, or the first channel's scalefactors would divide the
    // sum once more.
    for (int i = 0; sum && i < kMaxFrameSamples; ++i)
        if (i % kSubbands >= base.bound) channels_[0].samples[i] = sum->samples[i];
}

void Layer12Encoder::encode(const FramePcm& pcm) {
    FrameHeader header = setup_.header;
    header.padding_bit = padding_.next();
    for (const int ch : setup_.input_channels) {
        const int samples = header.samples_per_frame();
        // shift_left returns the end of the samples it keeps, which is where the new ones belong.
        std::copy_n(pcm[ch].begin(), samples, std::shift_left(pcm_[ch].begin(), pcm_[ch].end(), samples));
    }
    if (setup_.multichannel) matrix_channels();
    for (int ch = 0; ch < full_channels_; ++ch) {
        analyze(ch);
        find_scalefactors(channels_[ch], parts());
        if (header.layer == 2) merge_scalefactors(channels_[ch]);
    }

    const auto group = [this](const AllocationTable& table, int first, int end) {
        return ChannelGroup{&table, std::span(channels_).subspan(first, end - first),
                            std::span(smr_).subspan(first, end - first), table.sblimit};
    };
    // Without the multichannel extension the second group has no channels.
    std::array groups = {group(table_, 0, header.channels()),
                         group(high_rate_allocation_table(header.sample_rate()), header.channels(), full_channels_)};
    auto& [base, extension] = groups;
    if (tries_intensity_) choose_intensity_bound(base, header);

    const int frame_bits = static_cast<int>(8 * header.frame_size());
    // Takes off beforehand what allocate_bits() does not count.
    const int overhead = kHeaderAndCrcBits + (header.layer == 2 ? kLayer2SpareBits : 0) +
                         (setup_.multichannel ? mc_extension_overhead_bits(*setup_.multichannel) : 0);
    allocate_bits(groups, header.layer, subbands_, frame_bits - overhead);
    normalize_samples(base);

    write_base_frame(bits_, header, base);
    if (setup_.multichannel) write_mc_extension(bits_, *setup_.multichannel, extension, decimate_lfe());
    // Unused bits become zeros, so that the frame has the very length its header implies.
    bits_.align();
    while (bits_.position() < static_cast<size_t>(frame_bits)) bits_.write(0, 8);
}

}  // namespace kvx::mpa
