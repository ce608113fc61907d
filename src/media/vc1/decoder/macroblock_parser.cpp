#include "media/vc1/decoder/macroblock_parser.h"

namespace kvx::vc1 {

MacroblockParser::MacroblockParser(const PictureHeader& header, MacroblockGrid& grid, const VectorPrediction& vectors,
                                   const IntraPrediction& intra, MotionCompensation& motion, BitReader& bits)
    : header_(header),
      grid_(grid),
      vectors_(vectors),
      intra_(intra),
      motion_(motion),
      bits_(bits),
      cbpcy_codes_(cbpcy_codes_of(header)),
      mvdata_codes_(mvdata_codes_of(header)) {}

/// Progressive macroblocks follow 7.1.3, those of interlaced frames and fields 9.1.3.
void MacroblockParser::parse() {
    Macroblock& macroblock = grid_.current();
    macroblock = {};
    macroblock.double_quantiser = static_cast<uint8_t>(default_quantiser());
    macroblock.overlap = header_.overlap == Overlap::kAll;
    if (header_.is_intra()) return parse_intra_picture(macroblock);
    if (header_.fcm == FrameCoding::kInterlacedFrame) return parse_frame(macroblock);
    if (header_.is_field()) return parse_field(macroblock);
    header_.type == PictureType::kP ? parse_progressive_p(macroblock) : parse_progressive_b(macroblock);
}

/// Twice the quantiser of a macroblock that sends none, which keeps HALFQP: ALTPQUANT at the edges that DQPROFILE
/// names, else PQUANT.
int MacroblockParser::default_quantiser() const {
    if (!header_.dq_edges) return header_.double_quantiser();
    const int edges = (grid_.x == 0 ? kLeftEdge : 0) | (grid_.x == grid_.width - 1 ? kRightEdge : 0) |
                      (grid_.y == 0 ? kTopEdge : 0) | (grid_.y == grid_.height - 1 ? kBottomEdge : 0);
    return edges & header_.dq_edges ? 2 * header_.altpquant : header_.double_quantiser();
}

/// MQDIFF and ABSMQ (7.1.3), or the bit of a bilevel DQPROFILE that chooses ALTPQUANT.
void MacroblockParser::read_mquant(Macroblock& macroblock) {
    if (header_.dqprofile == QuantiserProfile::kBilevel) {
        if (bits_.read_flag()) macroblock.double_quantiser = static_cast<uint8_t>(2 * header_.altpquant);
    } else if (header_.dqprofile == QuantiserProfile::kEachMacroblock) {
        const int mqdiff = bits_.read(3);
        const int mquant = mqdiff == 7 ? static_cast<int>(bits_.read(5)) : header_.pquant + mqdiff;
        if (mquant < 1 || mquant > 31) return bits_.fail();
        macroblock.double_quantiser = static_cast<uint8_t>(2 * mquant);
    }
}

/// The predictor, of the two candidates that HYBRIDPRED chooses between where they differ much (8.3.5), plus the
/// differential.
Vector MacroblockParser::resolve(const VectorPredictor& predictor, Vector differential) {
    const Vector base = predictor.hybrid ? predictor.choose(bits_.read_flag()) : predictor.vector;
    return vectors_.add(base, differential, predictor.opposite);
}

/// BMVTYPE (7.1.3.7). The nearer anchor has the shortest code.
Prediction MacroblockParser::read_bmvtype() {
    const int code = bits_.read_unary(false, 2);
    if (code == 2) return kInterpolated;
    return (code == 0) == (header_.bfraction >= 128) ? kFromBackward : kFromForward;
}

/// MVDATA or BLKMVDATA of a progressive picture (7.1.3): one code for the size classes of both components, or for an
/// intra block or an escape, and the offsets within the classes after it.
MacroblockParser::VectorData MacroblockParser::read_progressive_vector() {
    // The code and the bits after it come from one window of the reader: at most 17 + 13 + 11 bits. A bad code fails
    // the reader, which then reads zeros, as the window does.
    const uint64_t window = bits_.window();
    const VlcTable::Match match = mvdata_codes_.match(window);
    bits_.skip(match.length);
    uint64_t rest = window << match.length;
    int symbol = match.symbol;
    if (symbol < 0) [[unlikely]] {
        bits_.fail();
        symbol = 0;
        rest = 0;
    }
    const auto take = [&](int count) {
        const int value = count > 0 ? static_cast<int>(rest >> (64 - count)) : 0;
        rest <<= count;
        bits_.skip(count);
        return value;
    };
    const int index = symbol % kMoreData, half = header_.half_sample();
    const auto component = [&](int size_class) {
        const int value = take(mvdata_offset_bits(size_class, half));
        const int magnitude = kMvdataClassOffset[size_class] + (value >> 1);
        return value & 1 ? -magnitude : magnitude;
    };
    VectorData data{.differential = {}, .intra = index == kMvdataIntra, .more = symbol >= kMoreData};
    if (data.intra) return data;
    const int x = index == kMvdataEscape ? take(header_.k_x() - half) : component(index % 6);
    const int y = index == kMvdataEscape ? take(header_.k_y() - half) : component(index / 6);
    data.differential = {x * (1 + half), y * (1 + half)};
    return data;
}

/// A macroblock of an I or BI picture. The luma bits of its CBPCY are sent as differences from those that the
/// neighbouring blocks predict.
void MacroblockParser::parse_intra_picture(Macroblock& macroblock) {
    macroblock.intra = kAllBlocks;
    if (header_.fcm == FrameCoding::kInterlacedFrame) macroblock.fieldtx = read(header_.fieldtx);
    read_pattern(macroblock);
    for (int block = 0; block < 4; ++block)
        if (intra_.predict_coded(block)) macroblock.coded ^= block_bit(block);
    macroblock.acpred = read(header_.acpred);
    if (header_.overlap == Overlap::kByMacroblock) macroblock.overlap = read(header_.overflags);
    read_mquant(macroblock);
}

/// An intra macroblock of a P or B picture, which MVDATA announced; `has_pattern` is its flag for more data.
void MacroblockParser::parse_progressive_intra(Macroblock& macroblock, bool has_pattern) {
    macroblock.intra = kAllBlocks;
    if (!has_pattern) read_mquant(macroblock);
    macroblock.acpred = bits_.read_flag();
    if (!has_pattern) return;
    read_pattern(macroblock);
    read_mquant(macroblock);
}

/// A macroblock of a progressive P picture: skipped, intra, or with one vector or four (MVTYPEMB).
void MacroblockParser::parse_progressive_p(Macroblock& macroblock) {
    macroblock.four_vectors = header_.mvmode == VectorMode::kMixed && read(header_.mvtypemb);
    const bool skipped = read(header_.skipmb);
    if (macroblock.four_vectors) return parse_four_vectors(macroblock, skipped);

    const VectorData data = skipped ? VectorData() : read_progressive_vector();
    if (data.intra) return parse_progressive_intra(macroblock, data.more);
    macroblock.vectors[kForward].fill(resolve(vectors_.progressive(kForward, 0), data.differential));
    if (!data.more) return;
    read_pattern(macroblock);
    read_mquant(macroblock);
}

/// The luma bits of CBPCY announce BLKMVDATA, which in turn tells whether the block has coefficients.
void MacroblockParser::parse_four_vectors(Macroblock& macroblock, bool skipped) {
    if (!skipped) read_pattern(macroblock);
    for (int block = 0; block < 4; ++block) {
        const VectorData data = macroblock.is_coded(block) ? read_progressive_vector() : VectorData();
        if (!data.more) macroblock.coded &= ~block_bit(block);
        if (data.intra) {
            macroblock.intra |= block_bit(block);
        } else {
            macroblock.vectors[kForward][block] = resolve(vectors_.progressive(kForward, block), data.differential);
        }
    }
    if (std::popcount(macroblock.intra) > 2) macroblock.intra |= kChromaBlocks;
    if (macroblock.coded | macroblock.intra) read_mquant(macroblock);
    macroblock.acpred = macroblock.intra && intra_.has_intra_neighbour() && bits_.read_flag();
}

/// A macroblock of a progressive B picture: direct (DIRECTMB, its vectors scaled from the co-located ones of the
/// newer anchor), or forward, backward or interpolated with a vector of its own for each direction used.
void MacroblockParser::parse_progressive_b(Macroblock& macroblock) {
    const bool direct = read(header_.directmb), skipped = read(header_.skipmb);
    VectorData data = direct || skipped ? VectorData{.differential = {}, .more = !skipped} : read_progressive_vector();
    if (data.intra) return parse_progressive_intra(macroblock, data.more);

    macroblock.prediction = direct ? kInterpolated : read_bmvtype();
    Vector differentials[2] = {data.differential, data.differential};
    if (!direct && macroblock.prediction == kInterpolated) {
        data = data.more ? read_progressive_vector() : VectorData();
        differentials[kForward] = data.differential;
    }
    // A direction that isn't used keeps its direct vector, for the neighbours to predict from.
    for (const int direction : {kForward, kBackward}) {
        macroblock.vectors[direction].fill(
            !direct && macroblock.prediction >> direction & 1
                ? resolve(vectors_.progressive(direction, 0), differentials[direction])
                : vectors_.direct(direction, motion_.colocated(grid_.index(), grid_.y).vectors[0]));
    }
    if (!data.more) return;
    read_pattern(macroblock);
    read_mquant(macroblock);
}

}  // namespace kvx::vc1
