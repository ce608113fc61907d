// How well a prediction matches a block: cheap metrics (SAD, the 8x8 Hadamard SATD, SSD, the activity of the source
// alone), and the real price of coding it: the VC-1 transform and quantiser, the bits of the block layer (SMPTE 421M
// 7.1.4) as the block writer counts them, and the squared error that the reconstruction leaves.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "media/vc1/coding/macroblock.h"
#include "media/vc1/encoder/block_layer/block_writer.h"
#include "media/vc1/encoder/estimation/cost_models.h"
#include "media/vc1/encoder/estimation/estimated_mode.h"

namespace kvx::vc1 {

enum class CostMetric : uint8_t {
    kSad = 0,
    kSatd = 1,              ///< Of the difference, luma.
    kSsd = 2,               ///< Luma, and chroma when the blocks carry it.
    kSourceActivity = 5,    ///< The SATD of the source block alone.
    kSourceActivityAc = 6,  ///< The same without the DC terms.
    kRdInter = 12,
    kRdIntra = 13,
};

/// The 16x16 luma and the two 8x8 chroma blocks of a macroblock (or an 8x8 luma block), wherever they lie.
struct BlockSamples {
    std::array<const uint8_t*, 3> samples{};
    std::array<ptrdiff_t, 3> steps{};
    bool chroma = false;
};

/// The 8x8 Hadamard transform, unnormalised: the sum of its absolute coefficients, the DC term left out on request.
int hadamard_8x8(const int16_t* block, bool with_dc = true);

/// `size` is 16, 8, 4 or 2: the side of a luma block. A metric that the size doesn't support costs `kNoCost`.
int block_cost(CostMetric metric, int size, const BlockSamples& current, const BlockSamples& reference);

/// What coding a block or macroblock would cost.
struct RdResult {
    int bits = 0;
    int distortion = 0;  ///< Squared error of the reconstruction.
    int rd_cost = 0;     ///< bits * lambda + distortion of one block; 0 in a sum.
    int coded = 0;       ///< Blocks with coefficients.
    int cbp = 0;         ///< Bit 5 - k for block k, as CBPCY.
    int sub_pattern = 0;
    /// Of ESCLVLSZ and ESCRUNSZ among `bits`: the first escape of mode 3 in a picture sends them, once in a sum.
    int escape_size_bits = 0;

    RdResult& operator+=(const RdResult& other) {
        bits += other.bits - std::min(escape_size_bits, other.escape_size_bits);
        escape_size_bits = std::max(escape_size_bits, other.escape_size_bits);
        distortion += other.distortion;
        coded += other.coded;
        cbp |= other.cbp;
        sub_pattern |= other.sub_pattern;
        return *this;
    }
};

using DcLevels = std::array<int, kBlockCount>;

/// The DC prediction of SMPTE 421M 8.1.3.5 from the levels of the blocks to the left (A), above left (B) and above
/// (C), each `kNoCost` where absent.
int predict_dc_level(int left, int above_left, int above);

/// Prices blocks with the transform, the quantiser and the codes of one picture. Its bits are what the block writer
/// writes, counted from the state of the picture's coding so far: whether the escape sizes have been sent. A field's
/// vectors are priced with its own codes; its blocks and macroblock headers as those of a progressive picture with the
/// same code table indices, whose tables stand in for the field's.
class RdPricer {
public:
    /// With `trellis` a uniform quantiser chooses the levels of luma blocks, and with `trellis_chroma` of chroma
    /// blocks too, by rate and distortion.
    RdPricer(const Sequence& sequence, const PictureHeader& header, double lambda, bool chroma_cost,
             bool trellis = false, bool trellis_chroma = false);
    RdPricer(const RdPricer&) = delete;
    RdPricer& operator=(const RdPricer&) = delete;

    /// Block `block` (0 to 5) of a macroblock. An intra block needs the prediction of its DC level.
    RdResult block(int block, bool intra, const uint8_t* source, ptrdiff_t source_step, const uint8_t* prediction,
                   ptrdiff_t prediction_step, int predicted_dc, int* dc_level);
    /// An inter block with another transform than 8x8; `pattern` receives its coded sub-blocks, the first highest.
    RdResult inter_block(int block, Transform transform, const uint8_t* source, ptrdiff_t source_step,
                         const uint8_t* prediction, ptrdiff_t prediction_step, int* pattern) const;
    /// TTMB, TTBLK and the sub-block patterns of the coded blocks of a picture that chooses transforms per macroblock.
    int transform_bits(const std::array<Transform, kBlockCount>& transforms,
                       const std::array<int, kBlockCount>& patterns, int cbp) const;
    /// All six blocks of an inter macroblock; chroma only when both carry it.
    RdResult inter_macroblock(const BlockSamples& source, const BlockSamples& prediction);
    /// All six blocks as intra blocks, with the DC levels of the left, upper and upper left macroblocks (null where
    /// absent or not intra). Leaves the macroblock's own levels in `levels`.
    RdResult intra_macroblock(const BlockSamples& source, const DcLevels* left, const DcLevels* above,
                              const DcLevels* above_left, DcLevels& levels);

    /// Replaces the transform coefficients of a block by the levels that cost least as 16 x the squared error in the
    /// transform domain plus 16 x lambda x their bits, the AC levels of an intra block only. Gives that cost.
    int64_t trellis_quantise(int16_t* coefficients, int block, bool intra) const;
    /// The bits of the block layer, the DC differential included for intra blocks, from the picture's state.
    int block_bits(const int16_t* levels, int dc_differential, int block, bool intra) const;
    /// The MVDATA element of a differential; `coded` says that the macroblock has coefficients. In a field,
    /// `non_dominant` says that the vector refers to the reference field that its neighbours don't favour; a field
    /// sends no MVDATA for a differential of zero from the predictor of the favoured field.
    int vector_bits(Vector differential, bool coded, bool non_dominant = false) const;
    /// MVDATA of an intra macroblock, and CBPCY of a coded one.
    int intra_vector_bits(bool coded) const;
    int pattern_bits(int cbp) const;
    /// Adds the macroblock header of a mode to a result, with HYBRIDPRED where the vector's predictor needs it and
    /// the MQUANT of the picture's quantiser. In P pictures the raw MVTYPEMB and SKIPMB bits, which every macroblock
    /// sends alike, are left out.
    void add_header_bits(RdResult& result, EstimatedMode mode, bool hybridpred = false) const;
    /// The coding of a macroblock as decided: what follows counts from the state that it leaves.
    void commit(const RdResult& decided) { escape_sizes_sent_ |= decided.escape_size_bits != 0; }

    double lambda() const { return lambda_; }
    bool is_b() const { return header_.type == PictureType::kB; }

private:
    /// The bits that `write` gives the block writer, counted from the picture's state and leaving it as it was.
    template <typename Write>
    int count(Write&& write, bool escape_sizes_sent) const {
        counter_.clear();
        writer_.set_escape_sizes_sent(escape_sizes_sent);
        write(writer_);
        return static_cast<int>(counter_.position());
    }
    /// The same into a result, which learns whether the count includes the escape sizes.
    template <typename Write>
    void count_into(RdResult& result, Write&& write) const {
        const int bits = count(write, escape_sizes_sent_);
        if (!escape_sizes_sent_ && writer_.escape_sizes_sent()) result.escape_size_bits = bits - count(write, true);
        result.bits += bits;
    }
    /// The positions in the scan of the coefficients in `nonzero`: bit i for coefficient i.
    uint64_t coded_positions(uint64_t nonzero, bool intra) const;

    const Kernels& kernels_;
    const PictureHeader header_;  ///< Of the picture, or the progressive stand-in of a field.
    const double lambda_;
    const bool chroma_cost_;
    const bool trellis_;
    const bool trellis_chroma_;
    const std::array<const uint8_t*, 4> scans_;
    const uint8_t* inter_scan_;
    std::array<uint8_t, 64> intra_positions_{}, inter_positions_{};  ///< Of each coefficient in the two scans.
    /// For the trellis, of the luma intra and of the other coding set, by last, run and level below 64: the length of
    /// the level less the escape sizes, plus `kSendsSizes` where its escape mode 3 would send them.
    static constexpr uint8_t kSendsSizes = 0x80;
    std::array<std::array<uint8_t, 2 * 64 * 64>, 2> level_lengths_;
    bool escape_sizes_sent_ = false;
    // Counting changes no result: each count starts from the state above.
    mutable BitCounter counter_;
    mutable BlockWriter<BitCounter> writer_;
    mutable std::optional<BlockWriter<BitCounter>> field_vectors_;  ///< Over the field's own header.
};

}  // namespace kvx::vc1
