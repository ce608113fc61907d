/*
 * Reads the side information of one block in stream order and stores it straight into the
 * AudioBlock that the blocks of a frame share. A BlockParser lives for a single block: parse()
 * runs the sections one after the other, and each relies on what the earlier ones stored, such as
 * the coupling range or the list of active channels. What isn't sent is taken from the block
 * before, so blocks must be parsed in order, starting with number 0. Once everything is read, the
 * bit allocation is recomputed where something it depends on has changed.
 */
#include "media/audio/ac3/audio_block.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace kvx::ac3 {
namespace {

constexpr int kReuse = 0;  // as an exponent strategy and as a delta bit allocation mode
constexpr int kNewDeltas = 1;
// A group packs three digits of base 5, so 4 * 25 + 4 * 5 + 4 = 124 is the largest; 7 bits could
// also hold 125 to 127.
constexpr int kMaxExponentGroup = 124;
// The 6-bit code could reach 63; held to 60, it gives at most 73 + 3 * 60 = 253 bins.
constexpr int kMaxBandwidthCode = 60;
constexpr int kLfeBins = 7;

/// Each method reads one section of the syntax, and answers false if that breaks a rule.
class BlockParser {
public:
    BlockParser(BitReader& bits, const BitStreamInfo& bsi, int number, AudioBlock& block)
        : bits_(bits),
          bsi_(bsi),
          is_first_(number == 0),
          block_(block),
          coupling_(block.coupling),
          full_channels_(block.channels.data(), bsi.nfchans()) {}

    bool parse() {
        if (is_first_) start_frame();
        for (CodedChannel& channel : full_channels_) channel.blksw = flag();
        for (CodedChannel& channel : full_channels_) channel.dithflag = flag();
        for (int programme = 0; programme < (bsi_.acmod == kDualMono ? 2 : 1); ++programme)
            if (flag()) block_.dynrng[programme] = static_cast<int8_t>(bits_.read_signed(8));

        if (!coupling_strategy()) return false;
        // The list depends on cplinu, so it can't be made before the coupling strategy is known,
        // and the sections from the exponent strategies on go through it.
        list_channels();
        if (!coupling_coordinates()) return false;
        if (bsi_.acmod == kStereo && flag())
            for (int band = 0; band < coupling_.rematrixing_bands(); ++band) block_.rematflg[band] = flag();
        if (!exponent_strategies() || !exponents() || !allocation_parameters() || !delta_allocation()) return false;
        skip_field();
        // The sections don't look for the end of the data themselves. This one test catches a
        // block that ran past it, before any bits are allocated from such values.
        if (bits_.overrun()) return false;
        allocate_bits();
        return true;
    }

private:
    int field(int count) { return static_cast<int>(bits_.read(count)); }
    bool flag() { return bits_.read_flag(); }
    std::span<const int> active_channels() const { return {active_.data(), active_count_}; }

    // An end of 0 makes can_reuse_exponents() refuse in the first block, so exponents of the
    // previous frame can't leak in. The allocation parameters need no clearing, since
    // allocation_parameters() insists that the first block sends them.
    void start_frame() {
        block_.dynrng = {};
        coupling_ = {};
        for (CodedChannel& channel : block_.channels) {
            channel.start = channel.end = 0;
            channel.delta = {};
            channel.has_coordinates = false;
        }
    }

    /// In the order of most sections: the coupling channel, the full ones, the LFE.
    void list_channels() {
        if (coupling_.cplinu) active_[active_count_++] = kCouplingChannel;
        for (int ch = 0; ch < bsi_.nfchans(); ++ch) active_[active_count_++] = ch;
        if (bsi_.lfeon) active_[active_count_++] = kLfeChannel;
    }

    bool coupling_strategy() {
        // Without a new strategy the old one goes on, which the first block of a frame doesn't
        // have.
        if (!flag()) return !is_first_;
        allocation_changed_ = true;
        coupling_.cplinu = flag();
        // The flags are in the stream only if coupling is in use; otherwise the short circuit
        // reads nothing and clears chincpl.
        for (CodedChannel& channel : full_channels_) channel.chincpl = coupling_.cplinu && flag();
        if (!coupling_.cplinu) return true;
        coupling_.phsflginu = bsi_.acmod == kStereo && flag();
        coupling_.cplbegf = field(4);
        coupling_.cplendf = field(4);
        // Entry 0 is never written and stays false, so the first sub-band always starts a band.
        // The loops that copy from sb - 1 rely on that.
        for (int sb = 1; sb < coupling_.subbands(); ++sb) coupling_.cplbndstrc[sb] = flag();
        // A begin code far above the end code leaves no sub-bands: cplbegf 8 with cplendf 4 gives
        // -1.
        return coupling_.subbands() > 0;
    }

    /// 7.4.3, with the factor eight of decoupling.
    float coordinate(int mstrcplco) {
        const int cplcoexp = field(4), cplcomant = field(4);
        // Exponent 15 is the smallest scale and has no implied leading one. For example, cplcoexp
        // 2, cplcomant 8 and mstrcplco 1 give 24 * 2^-7 = 0.1875.
        const int mantissa = cplcoexp == 15 ? 2 * cplcomant : cplcomant + 16;
        return std::ldexp(static_cast<float>(mantissa), -2 - cplcoexp - 3 * mstrcplco);
    }

    bool coupling_coordinates() {
        bool any_sent = false;
        for (CodedChannel& channel : full_channels_) {
            if (!channel.chincpl) continue;
            if (flag()) {
                any_sent = channel.has_coordinates = true;
                const int mstrcplco = field(2);
                for (int sb = 0; sb < coupling_.subbands(); ++sb)
                    channel.coordinates[sb] =
                        coupling_.cplbndstrc[sb] ? channel.coordinates[sb - 1] : coordinate(mstrcplco);
            }
            // Coordinates may come from an earlier block of this frame, but a coupled channel must
            // have had some.
            if (!channel.has_coordinates) return false;
        }
        if (!any_sent || !coupling_.phsflginu) return true;
        bool phsflg = false;
        for (int sb = 0; sb < coupling_.subbands(); ++sb) {
            if (!coupling_.cplbndstrc[sb]) phsflg = flag();
            float& right = full_channels_[1].coordinates[sb];
            // The sign is set outright, not multiplied in: if only the left channel sent
            // coordinates, those of the right are old ones that already carry a sign.
            right = std::copysign(right, phsflg ? -1.0f : 1.0f);
        }
        return true;
    }

    /// Exponents can be reused only if some were sent in this frame, and for the range that coupling now asks for.
    bool can_reuse_exponents(int ch) const {
        const CodedChannel& channel = block_.channels[ch];
        if (ch == kCouplingChannel) return channel.start == coupling_.start_bin() && channel.end == coupling_.end_bin();
        // With cplbegf 2, for example, a coupled channel can reuse its exponents only if they end
        // at bin 61, where the coupling channel takes over.
        return channel.chincpl ? channel.end == coupling_.start_bin() : channel.end > 0;
    }

    bool exponent_strategies() {
        for (const int ch : active_channels()) {
            strategies_[ch] = field(ch == kLfeChannel ? 1 : 2);
            if (strategies_[ch] == kReuse && !can_reuse_exponents(ch)) return false;
        }
        // A second loop is needed because the strategies of all channels precede the first
        // bandwidth code.
        for (const int ch : active_channels()) {
            if (strategies_[ch] == kReuse) continue;
            CodedChannel& channel = block_.channels[ch];
            if (ch == kCouplingChannel) {
                channel.start = coupling_.start_bin();
                channel.end = coupling_.end_bin();
            } else if (ch == kLfeChannel) {
                channel.end = kLfeBins;
            } else {
                // A coupled channel has no bandwidth code in the stream, so field(6) must be read
                // only for the others.
                channel.end = channel.chincpl ? coupling_.start_bin() : 73 + 3 * std::min(field(6), kMaxBandwidthCode);
            }
        }
        return true;
    }

    /// 7.1.3: groups of three differences, each for one, two or four bins.
    bool exponent_groups(int exponent, int strategy, int bin, CodedChannel& channel) {
        // Strategies 1, 2 and 3 spread each difference over 1, 2 and 4 bins.
        const int repeats = 1 << (strategy - 1);
        while (bin < channel.end) {
            const int group = field(7);
            if (group > kMaxExponentGroup) return false;
            // The digits 0 to 4 stand for steps of -2 to 2. Group 87 splits into 3, 2 and 2: one
            // step up, then two of no change.
            for (const int digit : {group / 25, group / 5 % 5, group % 5}) {
                exponent += digit - 2;
                if (exponent < 0 || exponent > kMaxExponent) return false;
                // Always four: what is too much is overwritten, or lies behind the last bin.
                std::fill_n(&channel.exponents[bin], 4, static_cast<uint8_t>(exponent));
                // Groups are read whole, so bin can pass channel.end. With 253 bins and one bin
                // per difference, the last write covers 252 to 255, so the exponent array needs
                // room for 256.
                bin += repeats;
            }
        }
        return true;
    }

    bool exponents() {
        for (const int ch : active_channels()) {
            if (strategies_[ch] == kReuse) continue;
            CodedChannel& channel = block_.channels[ch];
            const int absolute = field(4);
            if (ch == kCouplingChannel) {
                // For the coupling channel the absolute value is just a reference, sent at half
                // its size and not stored; the first difference already gives the exponent of the
                // start bin. In the other channels it is the exponent of bin 0.
                if (!exponent_groups(2 * absolute, strategies_[ch], channel.start, channel)) return false;
                continue;
            }
            channel.exponents[0] = static_cast<uint8_t>(absolute);
            if (!exponent_groups(absolute, strategies_[ch], 1, channel)) return false;
            if (ch != kLfeChannel) bits_.skip(2);  // gainrng
        }
        return true;
    }

    bool allocation_parameters() {
        AllocationParameters& parameters = block_.allocation;
        const bool baie = flag();
        if (baie) {
            parameters.sdcycod = field(2);
            parameters.fdcycod = field(2);
            parameters.sgaincod = field(2);
            parameters.dbpbcod = field(2);
            parameters.floorcod = field(3);
        }
        const bool snroffste = flag();
        if (snroffste) {
            parameters.csnroffst = field(6);
            for (const int ch : active_channels()) {
                block_.channels[ch].fsnroffst = field(4);
                block_.channels[ch].fgaincod = field(3);
            }
        }
        const bool cplleake = coupling_.cplinu && flag();
        if (cplleake) {
            parameters.cplfleak = field(3);
            parameters.cplsleak = field(3);
        }
        allocation_changed_ |= baie || snroffste || cplleake;
        // The first block must send everything, as there is nothing to keep: both sets of
        // parameters, and the leak values exactly if coupling is in use.
        return !is_first_ || (baie && snroffste && cplleake == coupling_.cplinu);
    }

    bool delta_segments(CodedChannel& channel) {
        int band = band_of_bin(channel.start);
        for (int segments = field(3) + 1; segments > 0; --segments) {
            // Each offset counts from the end of the segment before, and the first from the band
            // where the channel starts.
            band += field(5);
            const int deltlen = field(4), deltba = field(3);
            if (band + deltlen > kAllocationBands) return false;
            // The codes skip zero: 0 to 3 give -4 to -1 and 4 to 7 give 1 to 4, in steps of 128.
            // So deltba 3 becomes -128 and deltba 5 becomes 256.
            std::fill_n(channel.delta.begin() + band, deltlen,
                        static_cast<int16_t>(128 * (deltba - (deltba < 4 ? 4 : 3))));
            band += deltlen;
        }
        return true;
    }

    bool delta_allocation() {
        if (!flag()) return true;
        allocation_changed_ = true;
        // The LFE has no delta allocation. It is last in the list, so leaving off one entry
        // removes it.
        const std::span<const int> channels = active_channels().first(active_count_ - bsi_.lfeon);
        std::array<int, kCouplingChannel + 1> deltbae{};
        for (const int ch : channels) deltbae[ch] = field(2);
        for (const int ch : channels) {
            // Any mode but reuse drops the old deltas, so bands between the new segments are at 0.
            if (deltbae[ch] != kReuse) block_.channels[ch].delta = {};
            if (deltbae[ch] == kNewDeltas && !delta_segments(block_.channels[ch])) return false;
        }
        return true;
    }

    void skip_field() {
        if (!flag()) return;
        // The end is fixed before the content is looked at, because the mantissas start there
        // whatever the field holds.
        const size_t skipl = bits_.read(9), end = bits_.position() + 8 * skipl;
        if (coupling_.cplinu && flag()) {
            // The values go into a copy, which is adopted only if they all lay within the field.
            // If skipl is 0, even the first flag lies beyond the end, so the copy is dropped and
            // seek() goes back.
            Coupling adjusted = coupling_;
            adjusted.target_configuration = field(3);
            const bool per_band = flag();
            for (int sb = 0; sb < adjusted.subbands(); ++sb) {
                const bool is_sent = sb == 0 || (per_band && !adjusted.cplbndstrc[sb]);
                adjusted.adjustments[sb] = is_sent ? static_cast<uint8_t>(field(4)) : adjusted.adjustments[sb - 1];
            }
            if (bits_.position() <= end) coupling_ = adjusted;
        }
        bits_.seek(end);
    }

    void allocate_bits() {
        const auto has_no_offset = [this](int ch) { return block_.channels[ch].fsnroffst == 0; };
        // With every offset at 0 the block has no mantissas, whatever the exponents would give.
        const bool no_mantissas =
            block_.allocation.csnroffst == 0 && std::ranges::all_of(active_channels(), has_no_offset);
        for (const int ch : active_channels()) {
            if (no_mantissas)
                block_.channels[ch].bap = {};
            else if (allocation_changed_ || strategies_[ch] != kReuse)
                ac3_bit_allocation(block_.allocation, block_.channels[ch]);
        }
    }

    BitReader& bits_;
    const BitStreamInfo& bsi_;
    bool is_first_;
    AudioBlock& block_;
    Coupling& coupling_;
    std::span<CodedChannel> full_channels_;
    std::array<int, kCouplingChannel + 1> active_{};
    size_t active_count_ = 0;
    std::array<int, kCouplingChannel + 1> strategies_{};
    bool allocation_changed_ = false;
};

}  // namespace

// The block is written while the fields are read, so after false it holds a mixture of old and new
// values.
bool ac3_parse_audio_block(BitReader& bits, const BitStreamInfo& bsi, int number, AudioBlock& block) {
    return BlockParser(bits, bsi, number, block).parse();
}

}  // namespace kvx::ac3
