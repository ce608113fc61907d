// Inter prediction (8.4.2). References hold their half-sample planes, so luma never needs a filter: every position is
// the mean of two stored blocks.
#pragma once

#include "media/h264enc/macroblock_coding/macroblock_context.h"

namespace kvx::h264::enc {

/// Where the two blocks lie whose mean is the luma prediction (8.4.2.2.1). At whole- and half-sample positions they are
/// the same block.
class QuarterSampleOffsets {
public:
    struct Pair {
        ptrdiff_t first;
        ptrdiff_t second;
    };

    QuarterSampleOffsets(ptrdiff_t stride, ptrdiff_t plane_distance);

    /// From the block at the zero vector, for a vector in quarter samples.
    Pair operator()(Point vector) const {
        const ptrdiff_t whole = (vector.y >> 2) * stride_ + (vector.x >> 2);
        const Pair& fraction = fractions_[dsp::luma_position(vector.x, vector.y)];
        return {whole + fraction.first, whole + fraction.second};
    }

    /// Where the five blocks lie whose means are the predictions at the eight quarter-sample positions around the
    /// whole-sample `vector`, by dsp::RingBlock. Each of the four positions beside it in a row or column lies between
    /// it and one of them.
    std::array<ptrdiff_t, 5> ring(Point vector) const {
        const ptrdiff_t whole = (*this)(vector).first;
        const auto beside = [&](Point step) {
            const Pair pair = (*this)(vector + step);
            return pair.first + pair.second - whole;
        };
        return {whole, beside({1, 0}), beside({-1, 0}), beside({0, 1}), beside({0, -1})};
    }

private:
    ptrdiff_t stride_;
    std::array<Pair, 16> fractions_;
};

/// Destinations are those of the whole macroblock; a partition is written at its place in them.
template <typename Sample>
class InterPredictor {
public:
    explicit InterPredictor(const MacroblockContext<Sample>& context);

    const QuarterSampleOffsets& offsets() const { return offsets_; }

    /// From one reference.
    void luma(dsp::Block<Sample> dst, const Partition& part, const CodedPicture& reference, MotionVector vector) const;
    void chroma(dsp::ChromaBlocks<Sample> dst, const Partition& part, const CodedPicture& reference,
                MotionVector vector) const;

    /// From the one or two references that `motion` has in a partition, which moves as one.
    void luma(dsp::Block<Sample> dst, const Partition& part, const Motion& motion) const;
    void chroma(dsp::ChromaBlocks<Sample> dst, const Partition& part, const Motion& motion) const;

    /// Of a whole inter macroblock.
    void luma(dsp::Block<Sample> dst, const Macroblock& mb) const;
    void chroma(dsp::ChromaBlocks<Sample> dst, const Macroblock& mb) const;

private:
    /// The luma or the chroma blocks of a partition from its one reference, or from both combined (8.4.2.3).
    template <typename Blocks>
    [[gnu::always_inline]] inline void predict(Blocks dst, const Partition& part, const Motion& motion) const;
    /// Out of line, so that the common way saves no registers for them.
    [[gnu::noinline]] void luma_by_parts(dsp::Block<Sample> dst, const Macroblock& mb) const;
    [[gnu::noinline]] void chroma_by_parts(dsp::ChromaBlocks<Sample> dst, const Macroblock& mb) const;
    /// The reference of a macroblock that moves as one from list 0, or null.
    const CodedPicture* single_reference(const Macroblock& mb) const;
    [[gnu::always_inline]] inline void luma_from(dsp::Block<Sample> dst, const Partition& part,
                                                 const CodedPicture& reference, MotionVector vector) const;
    [[gnu::always_inline]] inline void chroma_from(dsp::ChromaBlocks<Sample> dst, const Partition& part,
                                                   const CodedPicture& reference, MotionVector vector) const;
    Point within_border(const Partition& part, MotionVector vector) const;
    void combine(dsp::Block<Sample> list0, dsp::Block<const Sample> list1, int width, int height, const Motion& motion,
                 const Partition& part, int bit_depth) const;

    const MacroblockContext<Sample>& context_;
    QuarterSampleOffsets offsets_;
};

}  // namespace kvx::h264::enc
