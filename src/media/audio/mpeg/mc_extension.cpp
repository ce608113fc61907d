/*
 * Reads the multichannel extension that follows the two base channels Lo and Ro.
 * `read_mc_extension` hands the bits to an `ExtensionReader`, which takes header, composite
 * status, allocation, prediction coefficients, scalefactors and samples in bitstream order. The
 * composite status says which channel each of T2 to T4 carries and whose samples it takes; this
 * goes into `sources_`, from which `share_subbands` sets up the `SubbandReader`. A forbidden code,
 * a wrong checksum or an overrun gives nothing.
 */
#include "media/audio/mpeg/mc_extension.h"

#include <algorithm>

#include "media/audio/crc16.h"
#include "media/audio/mpeg/subband_reader.h"

namespace kvx::mpa {
namespace {

constexpr int kShortestExtensionBits = 35;
constexpr int kLimitedCenter = 3;
constexpr int kLimitedCenterSubbands = 12;

/// Something for each of T2, T3 and T4.
using PerExtensionChannel = std::array<int8_t, 3>;

// The channels that are carried, by tc_allocation; the comments name those of 3/2, 3/1 and 2/2.
constexpr PerExtensionChannel kCarried32[] = {{2, 3, 4}, {0, 3, 4}, {1, 3, 4}, {2, 0, 4},  // L R C LS RS
                                              {2, 3, 1}, {2, 0, 1}, {1, 0, 4}, {0, 3, 1}};
constexpr PerExtensionChannel kCarried31[] = {{2, 3}, {0, 3}, {1, 3}, {2, 0}, {2, 1}, {0, 1}};  // L R C S
constexpr PerExtensionChannel kCarried22[] = {{2, 3}, {0, 3}, {2, 1}, {0, 1}};                  // L R LS RS
constexpr PerExtensionChannel kCarriedSingle[] = {{2}, {0}, {1}};

// The transmission channel whose samples are taken, by dyn_cross_mode.
constexpr int8_t kOwn = -1;
constexpr int8_t kBase = -2;  ///< Lo or Ro, by the side of the carried channel
// Entries from 0 up are transmission channels, Lo and Ro being 0 and 1: in row 8, T4 takes the
// samples of T3. Fifteen rows for a field of 4 bits leave code 15 forbidden.
constexpr PerExtensionChannel kCrosstalkOfThree[] = {
    {kOwn, kOwn, kOwn}, {kOwn, kOwn, 1},  {kOwn, 0, kOwn}, {kBase, kOwn, kOwn}, {kOwn, 0, 1},
    {kBase, kOwn, 1},   {kBase, 0, kOwn}, {kBase, 0, 1},   {kOwn, kOwn, 3},     {kOwn, 2, kOwn},
    {kOwn, kOwn, 2},    {kOwn, 2, 1},     {kOwn, 0, 2},    {kBase, kOwn, 3},    {kOwn, 2, 2}};
constexpr PerExtensionChannel kCrosstalkOfTwo[] = {
    {kOwn, kOwn, kOwn}, {kOwn, kBase, kOwn}, {kBase, kOwn, kOwn}, {kBase, kBase, kOwn}, {kOwn, 2, kOwn}};
constexpr PerExtensionChannel kCrosstalkOfOne[] = {{kOwn, kOwn, kOwn}, {kBase, kOwn, kOwn}};

struct Configuration {
    std::span<const PerExtensionChannel> carried;
    std::span<const PerExtensionChannel> crosstalk;
    int dyn_cross_bits;
};

Configuration configuration_of(const McHeader& header) {
    // The number of matrixed channels beyond Lo and Ro selects the tables and the width of
    // dyn_cross_mode.
    switch (header.matrixed_channels() - kBaseChannels) {
        case 3: return {kCarried32, kCrosstalkOfThree, 4};
        case 2:
            return {header.has_center() ? std::span<const PerExtensionChannel>(kCarried31) : kCarried22,
                    kCrosstalkOfTwo, 3};
        case 1: return {kCarriedSingle, kCrosstalkOfOne, 1};
        default: return {kCarriedSingle, kCrosstalkOfOne, 0};
    }
}

class ExtensionReader {
public:
    ExtensionReader(BitReader& bits, int sample_rate, TransmissionChannels& channels)
        : bits_(bits), table_(high_rate_allocation_table(sample_rate)), channels_(channels) {
        // Without dynamic crosstalk in the stream this stands, and every channel has samples of
        // its own.
        for (PerExtensionChannel& sources : sources_) sources.fill(kOwn);
    }

    std::optional<McExtension> read() {
        Crc16 crc;
        size_t start = bits_.position();
        header().transfer([this](int& value, int count) { value = field(count); });
        // The checksum leaves out its own 16 bits: it covers the header, then goes on with what
        // follows the check word, as far as the scfsi.
        crc.update_bits(bits_.bytes(), start, bits_.position() - start);
        const int mc_crc_check = field(16);

        start = bits_.position();
        // Comes before anything is read through `reader`, because it fills `sources_`, which
        // `share_subbands` needs.
        if (!read_composite_status()) return std::nullopt;
        SubbandReader reader(bits_, table_,
                             std::span(channels_).subspan(kBaseChannels, header().full_channels() - kBaseChannels));
        share_subbands(reader);
        // The allocation of the low-frequency channel stands in front of those of the subbands,
        // and takes no bits where the header has no such channel.
        const Quantizer lfe_quantizer = table_.quantizer(0, header().lfe ? field(table_.nbal(0)) : 0);
        reader.read_allocation();
        reader.read_scfsi();
        crc.update_bits(bits_.bytes(), start, bits_.position() - start);
        // Comparable only now that all the covered fields are read; a mismatch stops before
        // coefficients, scalefactors and samples.
        if (crc.value() != mc_crc_check) return std::nullopt;

        read_prediction_coefficients();
        // The 6 bits of the scalefactor are there only when the quantiser has steps; reading them
        // regardless would shift everything behind. Without steps the factor is 0, which makes the
        // channel silent.
        const float lfe_step =
            lfe_quantizer.steps ? 32768 * scalefactor_value(field(6)) / static_cast<float>(lfe_quantizer.steps) : 0;
        reader.read_scalefactors(kMaxParts);
        for (int granule = 0; granule < kPartSlots; ++granule) {
            extension_.lfe[granule] =
                lfe_step * static_cast<float>(lfe_quantizer.level(field(lfe_quantizer.sample_bits())));
            reader.read_granule(granule);
        }
        // Waits until all granules are read, so that the lenders' samples are complete.
        reader.copy_shared_samples();
        if (bits_.overrun()) return std::nullopt;
        // Moves the result out of the member, so a reader serves for a single `read`.
        return std::move(extension_);
    }

private:
    McHeader& header() { return extension_.header; }
    int field(int count) { return static_cast<int>(bits_.read(count)); }
    int8_t& source(int channel, int group) { return sources_[group][channel - kBaseChannels]; }

    /// False for a forbidden code.
    bool read_composite_status() {
        const Configuration configuration = configuration_of(header());
        const bool tc_sbgr_select = bits_.read_flag();
        const bool dyn_cross_on = bits_.read_flag();
        const bool mc_prediction_on = bits_.read_flag();
        // With tc_sbgr_select set, the code read for group 0 holds for all groups; otherwise each
        // has its own. A code without a row is refused here, because `carried_channel` later uses
        // it as an index unchecked.
        for (int group = 0; group < kSubbandGroups; ++group) {
            auto& tc_allocation = extension_.tc_allocation;
            tc_allocation[group] =
                tc_sbgr_select && group > 0 ? tc_allocation[0] : field(header().tc_allocation_bits());
            if (tc_allocation[group] >= std::ssize(configuration.carried)) return false;
        }
        // Needs the tc_allocation of all groups, since it asks `carried_channel` which side a
        // channel belongs to.
        if (dyn_cross_on && !read_dynamic_crosstalk(configuration)) return false;
        for (int sb = 0; mc_prediction_on && sb < kPredictedSubbands; ++sb)
            if (bits_.read_flag()) read_predictor_selection(sb);
        return true;
    }

    bool read_dynamic_crosstalk(const Configuration& configuration) {
        // A copy with a fixed procedure, so that the shares tell a channel's side whatever
        // procedure the real header names.
        McHeader sides = header();
        sides.dematrix_procedure = 0;
        const int dyn_cross_LR = field(1);
        for (int group = 0; group < kSubbandGroups; ++group) {
            const size_t dyn_cross_mode = bits_.read(configuration.dyn_cross_bits);
            if (dyn_cross_mode >= configuration.crosstalk.size()) return false;
            sources_[group] = configuration.crosstalk[dyn_cross_mode];
            for (int channel = kBaseChannels; channel < header().matrixed_channels(); ++channel) {
                if (source(channel, group) != kBase) continue;
                const auto [left, right] = sides.shares(extension_.carried_channel(channel, group));
                // Replaces kBase with a real channel: 1 (Ro) where the right share is larger, 0
                // (Lo) where the left is. A channel with equal shares has no side, so dyn_cross_LR
                // chooses for the whole frame.
                source(channel, group) = static_cast<int8_t>(left == right ? dyn_cross_LR : right > left);
            }
            const int last = header().full_channels() - 1;
            // The flag is in the stream only with a second programme; when set, the last channel
            // takes the samples of the one before it.
            if (header().surround == kSecondProgramme && bits_.read_flag())
                source(last, group) = static_cast<int8_t>(last - 1);
        }
        return true;
    }

    /// Only a channel that neither takes nor lends samples is predicted, from Lo and from Ro.
    void read_predictor_selection(int sb) {
        for (int target = kBaseChannels; target < header().matrixed_channels(); ++target) {
            // `sb` serves as the group number too, which relies on each predicted subband being a
            // group by itself. No bits are read for a channel skipped here.
            if (source(target, sb) != kOwn || std::ranges::count(sources_[sb], target) > 0) continue;
            // A predsi of 0 means no prediction from this base; otherwise it is also the number of
            // coefficients that follow later.
            for (int base = 0; base < kBaseChannels; ++base)
                if (const int predsi = field(2)) extension_.predictors.push_back({sb, base, target, predsi});
        }
    }

    void read_prediction_coefficients() {
        // The coefficients come in the order in which the predictors were selected, so the list
        // must not be sorted in between.
        for (Predictor& predictor : extension_.predictors) {
            predictor.delay_comp = field(3);
            // Code 127 stands for zero, in steps of 1/32: 159 gives 1, and the range is -127/32 to
            // 4.
            for (int k = 0; k < predictor.predsi; ++k)
                predictor.coefficients[k] = static_cast<float>(field(8) - 127) / 32;
        }
    }

    void share_subbands(SubbandReader& reader) {
        // Static, so that it outlives the reader that is handed it.
        static constexpr SubbandChannel kSilence;
        for (int sb = 0; sb < table_.sblimit; ++sb) {
            for (int channel = kBaseChannels; channel < header().full_channels(); ++channel) {
                // Sources are kept by subband group, while sharing is set for single subbands.
                const int lender = source(channel, subband_group(sb));
                if (lender != kOwn) reader.share(channel - kBaseChannels, sb, channels_[lender]);
            }
            if (header().center == kLimitedCenter && sb >= kLimitedCenterSubbands) reader.share(0, sb, kSilence);
        }
    }

    BitReader& bits_;
    const AllocationTable& table_;
    TransmissionChannels& channels_;
    McExtension extension_;
    // By group, then T2 to T4: kOwn or the transmission channel that lends. No kBase is left once
    // `read_dynamic_crosstalk` has succeeded.
    std::array<PerExtensionChannel, kSubbandGroups> sources_;
};

}  // namespace

int McExtension::carried_channel(int transmission_channel, int group) const {
    // Holds for extension channels only, as the index would be negative for Lo and Ro.
    return configuration_of(header).carried[tc_allocation[group]][transmission_channel - kBaseChannels];
}

std::optional<McExtension> read_mc_extension(BitReader& bits, int sample_rate, TransmissionChannels& channels) {
    // Too little data is turned away before a bit is taken, so `bits` stays where it was.
    if (bits.bits_left() < kShortestExtensionBits) return std::nullopt;
    return ExtensionReader(bits, sample_rate, channels).read();
}

}  // namespace kvx::mpa
