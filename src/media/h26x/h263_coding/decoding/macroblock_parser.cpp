/*
 * Turns the bits of one H.263 macroblock at a time into its prediction, quantiser, vectors and
 * dequantised coefficients. The caller opens each segment with `start_gob` and then calls `parse`,
 * which reads the fields in the order of the bitstream and hands each group to a helper. The
 * quantiser, the B vector predictor and the block edges carry over from one macroblock to the
 * next, and vectors are predicted from those already stored in the motion fields, so macroblocks
 * must be parsed in coding order. A false result means that a code was invalid, the quantiser was
 * zero or the data ran out.
 */
#include "media/h26x/h263_coding/decoding/macroblock_parser.h"

#include "media/h26x/h263_coding/modified_quantisation.h"
#include "media/h26x/h263_coding/reversible_vectors.h"

namespace kvx::h263 {
namespace {

using namespace h26x;
using enum Prediction;

/// The symbols of the macroblock types of Annex O: a prediction with these flags, and in EI pictures CBPC.
constexpr int kPattern = 1 << 2, kDquant = 1 << 3, kStuffing = 1 << 4, kPredictionShift = 5;
// Packs a table entry into one symbol: CBPC in bits 0 and 1, flags in bits 2 to 4, the prediction
// from bit 5 up. `parse_type` takes it apart again, so both must change together.
constexpr int type_of(Prediction prediction, int flags = 0) {
    return static_cast<int>(prediction) << kPredictionShift | flags;
}
constexpr int kCoded = kPattern, kCodedQ = kPattern | kDquant;

// Table O.1
constexpr VlcCode kBTypes[] = {
    {0b11, 2, type_of(kDirect, kCoded)},
    {0b0001, 4, type_of(kDirect, kCodedQ)},
    {0b100, 3, type_of(kForward)},
    {0b101, 3, type_of(kForward, kCoded)},
    {0b00110, 5, type_of(kForward, kCodedQ)},
    {0b010, 3, type_of(kBackward)},
    {0b011, 3, type_of(kBackward, kCoded)},
    {0b00111, 5, type_of(kBackward, kCodedQ)},
    {0b00100, 5, type_of(kBidirectional)},
    {0b00101, 5, type_of(kBidirectional, kCoded)},
    {0b00001, 5, type_of(kBidirectional, kCodedQ)},
    {0b000001, 6, type_of(kIntra, kCoded)},
    {0b0000001, 7, type_of(kIntra, kCodedQ)},
    {0b000000001, 9, kStuffing},
};

// Table O.2
constexpr VlcCode kEpTypes[] = {
    {0b1, 1, type_of(kForward, kCoded)},
    {0b001, 3, type_of(kForward, kCodedQ)},
    {0b010, 3, type_of(kBackward)},
    {0b011, 3, type_of(kBackward, kCoded)},
    {0b00001, 5, type_of(kBackward, kCodedQ)},
    {0b00010, 5, type_of(kBidirectional)},
    {0b00011, 5, type_of(kBidirectional, kCoded)},
    {0b000001, 6, type_of(kBidirectional, kCodedQ)},
    {0b0000001, 7, type_of(kIntra, kCoded)},
    {0b00000001, 8, type_of(kIntra, kCodedQ)},
    {0b000000001, 9, kStuffing},
};

// Table O.3
constexpr VlcCode kEiTypes[] = {
    {0b1, 1, type_of(kBackward, kCoded | 0)},
    {0b001, 3, type_of(kBackward, kCoded | 1)},
    {0b010, 3, type_of(kBackward, kCoded | 2)},
    {0b011, 3, type_of(kBackward, kCoded | 3)},
    {0b0001, 4, type_of(kBackward, kCodedQ | 0)},
    {0b0000001, 7, type_of(kBackward, kCodedQ | 1)},
    {0b0000010, 7, type_of(kBackward, kCodedQ | 2)},
    {0b0000011, 7, type_of(kBackward, kCodedQ | 3)},
    {0b00000001, 8, type_of(kIntra, kCoded | 0)},
    {0b00001001, 8, type_of(kIntra, kCoded | 1)},
    {0b00001010, 8, type_of(kIntra, kCoded | 2)},
    {0b00001011, 8, type_of(kIntra, kCoded | 3)},
    {0b00001100, 8, type_of(kIntra, kCodedQ | 0)},
    {0b00001101, 8, type_of(kIntra, kCodedQ | 1)},
    {0b00001110, 8, type_of(kIntra, kCodedQ | 2)},
    {0b00001111, 8, type_of(kIntra, kCodedQ | 3)},
    {0b000000001, 9, kStuffing},
};

// These types use the tables of Annex O; the others read MCBPC.
bool is_scalable(PictureType type) {
    return type == PictureType::kB || type == PictureType::kEi || type == PictureType::kEp;
}

// The tables are built once, at the first call. Whatever is neither B nor EI gets the EP table, so
// callers check `is_scalable` first.
const VlcTable& scalable_types(PictureType type) {
    static const VlcTable b(kBTypes), ei(kEiTypes), ep(kEpTypes);
    return type == PictureType::kB ? b : type == PictureType::kEi ? ei : ep;
}

// Table O.4
int read_cbpc(BitReader& bits) {
    // The codes 0, 10, 110 and 111 give 0, 1, 3 and 2: the last two are not in numeric order,
    // hence the table.
    constexpr int kByLeadingOnes[] = {0, 1, 3, 2};
    return kByLeadingOnes[bits.read_unary(false, 3)];
}

// Relies on the order of `IntraMode`: 0 is DC, 10 vertical and 11 horizontal, as in
// `kIntraModeCodes`.
IntraMode read_intra_mode(BitReader& bits) {
    return static_cast<IntraMode>(bits.read_unary(false, 2));
}

}  // namespace

// Brings predictor plus difference back into the range of the picture's vector mode. With the
// extended header the sum stands as it is.
MotionVector wrap_vector(MotionVector vector, const PictureHeader& header) {
    if (!header.modes.unrestricted_vectors) return wrap(vector, 1);
    if (header.extended) return vector;
    // One step of 64 half samples is enough for sums up to 127 either way: 70 becomes 6, and -64
    // becomes 0.
    const auto wrapped = [](int component) { return component + (component < -63 ? 64 : component > 63 ? -64 : 0); };
    return {wrapped(vector.x), wrapped(vector.y)};
}

MacroblockParser::MacroblockParser(const PictureHeader& header, MotionField& forward, MotionField& backward,
                                   BlockEdgeStore& edges)
    : header_(header), forward_(forward), backward_(backward), edges_(edges), quant_(header.quant) {
    if (header.modes.advanced_intra) edges.start_picture(forward.columns());
}

// Called before the first macroblock of a segment. Vector prediction takes the segment's start
// from here, and the quantiser replaces whatever earlier DQUANTs had left.
void MacroblockParser::start_gob(int first_macroblock, int quant) {
    segment_start_ = first_macroblock;
    quant_ = quant;
    edges_.start_segment();
}

// On false, `macroblock` and the motion fields may be half filled.
bool MacroblockParser::parse(BitReader& bits, MacroblockPosition at, Macroblock& macroblock) {
    macroblock.at = at;
    // Empty patterns let the early return for an uncoded macroblock, and pictures with no B part,
    // go without any blocks.
    macroblock.residual.pattern = macroblock.b_residual.pattern = 0;
    macroblock.b_prediction = kDirect;
    macroblock.b_vector = {};
    // The left neighbour's B vector is taken and then cleared at once, so that a macroblock which
    // sets none, even one that returns early, leaves zero to the next. The first column starts
    // from zero.
    const MotionVector b_predictor = at.column > 0 ? b_predictor_ : MotionVector{};
    b_predictor_ = {};
    forward_[at] = {};
    if (header_.type == PictureType::kB) backward_[at] = {};

    std::optional<Type> type;
    do {
        // Stuffing is followed by a new COD bit, so this test belongs inside the loop: a
        // macroblock can still turn out uncoded after stuffing.
        if (header_.type != PictureType::kI && bits.read_flag()) {
            set_not_coded(macroblock);
            return true;
        }
        if (!(type = parse_type(bits))) return false;
    } while (type->is_stuffing);

    const bool is_intra = type->prediction == kIntra;
    macroblock.prediction = type->prediction;
    const IntraMode intra_mode = is_intra && header_.modes.advanced_intra ? read_intra_mode(bits) : IntraMode::kDc;
    const bool has_mvdb = header_.is_pb() && parse_modb(bits, macroblock);
    if (type->has_pattern && !parse_pattern(bits, *type, macroblock)) return false;
    // The change lasts for the macroblocks that follow, until another DQUANT or `start_gob`.
    if (type->has_dquant)
        quant_ = header_.modes.modified_quantisation ? read_modified_dquant(bits, quant_) : read_dquant(bits, quant_);
    macroblock.quant = quant_;
    // Tested even where no DQUANT was read, so a zero from a header is also refused at the first
    // coded macroblock.
    if (quant_ == 0 || !parse_vectors(bits, *type, macroblock)) return false;
    if (has_mvdb) {
        const std::optional<MotionVector> mvdb = parse_difference(bits);
        if (!mvdb) return false;
        macroblock.b_vector = *mvdb;
        // Only here is MVDB a difference to the left neighbour's B vector. With direct prediction
        // the difference itself is kept, unwrapped.
        if (macroblock.b_prediction == kForward)
            macroblock.b_vector = b_predictor_ = wrap_vector(b_predictor + *mvdb, header_);
    }

    // The B part has a coarser quantiser: with a quantiser of 10 and a DBQUANT of 2 it is 70 / 4 =
    // 17, rounded down and then capped.
    const int b_quant = std::min((5 + header_.dbquant) * quant_ / 4, kMaxQuant);
    // The B blocks follow all blocks of the main part. Overrun is tested last, so codes that
    // looked valid but lay past the end still fail.
    return (is_intra ? parse_intra_blocks(bits, intra_mode, macroblock)
                     : parse_inter_blocks(bits, quant_, macroblock.residual)) &&
           parse_inter_blocks(bits, b_quant, macroblock.b_residual) && !bits.overrun();
}

// What an uncoded macroblock means depends on the picture: direct in B, a copy of the layer below
// in EI, else forward. The caller has already cleared its patterns and vectors.
void MacroblockParser::set_not_coded(Macroblock& macroblock) {
    const PictureType type = header_.type;
    macroblock.prediction = type == PictureType::kB ? kDirect : type == PictureType::kEi ? kBackward : kForward;
    macroblock.quant = quant_;
    forward_[macroblock.at].not_coded = type != PictureType::kEi;
}

// Gives nothing for an invalid code.
std::optional<MacroblockParser::Type> MacroblockParser::parse_type(BitReader& bits) const {
    if (!is_scalable(header_.type)) {
        const std::optional<Mcbpc> mcbpc = codes_.read_mcbpc(bits, header_.type == PictureType::kI);
        if (!mcbpc) return std::nullopt;
        return Type{.prediction = mcbpc->is_intra() ? kIntra : kForward,
                    .has_dquant = mcbpc->has_dquant(),
                    .four_vectors = mcbpc->has_four_vectors(),
                    .cbpc = mcbpc->cbpc,
                    .is_stuffing = mcbpc->type == MacroblockType::kStuffing};
    }
    const int symbol = scalable_types(header_.type).decode(bits);
    if (symbol == VlcTable::kInvalid) return std::nullopt;
    return Type{.prediction = static_cast<Prediction>(symbol >> kPredictionShift),
                .has_pattern = (symbol & kPattern) != 0,
                .has_dquant = (symbol & kDquant) != 0,
                .cbpc = header_.type == PictureType::kEi ? std::optional(symbol & kChromaBlocks) : std::nullopt,
                .is_stuffing = symbol == kStuffing};
}

/// MODB (Tables 11 and M.1) and CBPB. Tells whether MVDB follows the vectors.
bool MacroblockParser::parse_modb(BitReader& bits, Macroblock& macroblock) const {
    const bool is_improved = header_.type == PictureType::kImprovedPb;
    // In improved PB pictures the count of ones holds two choices: half of it picks the mode, and
    // an odd count adds CBPB. Thus 1110, three ones, is forward with CBPB, and 11110 is backward
    // without. In plain ones, a single one brings only MVDB and two bring both.
    const int ones = bits.read_unary(false, is_improved ? 5 : 2);
    if (is_improved ? ones % 2 == 1 : ones == 2) macroblock.b_residual.pattern = bits.read(6);
    if (!is_improved) return ones > 0;
    constexpr Prediction kModes[] = {kDirect, kForward, kBackward};
    macroblock.b_prediction = kModes[ones / 2];
    return macroblock.b_prediction == kForward;
}

bool MacroblockParser::parse_pattern(BitReader& bits, const Type& type, Macroblock& macroblock) const {
    const int cbpc = type.cbpc ? *type.cbpc : read_cbpc(bits);
    // Backward and bidirectional macroblocks in EI and EP pictures predict from the layer below.
    const bool uses_layer_below = header_.type != PictureType::kB && type.prediction != kForward;
    // A CBPY code stands for opposite patterns in intra and inter macroblocks, so a wrong choice
    // here would look for the wrong blocks. Annex S also takes the intra meaning where both chroma
    // blocks are coded.
    const bool reads_as_intra =
        type.prediction == kIntra || uses_layer_below || (header_.modes.alternative_inter_vlc && cbpc == kChromaBlocks);
    const std::optional<int> cbpy = codes_.read_cbpy(bits, reads_as_intra);
    macroblock.residual.pattern = cbpy.value_or(0) | cbpc;
    return cbpy.has_value();
}

bool MacroblockParser::parse_vectors(BitReader& bits, const Type& type, const Macroblock& macroblock) {
    const MacroblockPosition at = macroblock.at;
    const Prediction prediction = type.prediction;
    if (prediction == kIntra) {
        // Its B part needs a vector all the same.
        const bool has_vector = header_.is_pb() && macroblock.b_prediction == kDirect;
        // Must come before `parse_vector`, which writes its vector into this same entry; assigning
        // afterwards would wipe it.
        forward_[at] = {.intra = true, .lends_vectors = has_vector};
        return !has_vector || parse_vector(bits, forward_, at, 0);
    }
    if (prediction == kForward || prediction == kBidirectional) {
        forward_[at].four_vectors = type.four_vectors;
        // Each vector is stored before the next is read, as later blocks may be predicted from
        // earlier ones.
        for (int block = 0; block < (type.four_vectors ? kLumaBlockCount : 1); ++block)
            if (!parse_vector(bits, forward_, at, block)) return false;
    }
    // In EI and EP pictures backward means the layer below, which has no vector in the bits.
    // Direct macroblocks read none either.
    const bool has_backward =
        header_.type == PictureType::kB && (prediction == kBackward || prediction == kBidirectional);
    return !has_backward || parse_vector(bits, backward_, at, 0);
}

bool MacroblockParser::parse_vector(BitReader& bits, MotionField& field, MacroblockPosition at, int block) const {
    const std::optional<MotionVector> difference = parse_difference(bits);
    if (!difference) return false;
    BlockVectors& vectors = field[at].vectors;
    // Fills up to the last block, so a single vector serves all four. With four, block 1 also
    // writes 2 and 3, which their own vectors then replace.
    std::fill(vectors.begin() + block, vectors.end(),
              wrap_vector(field.predict(at, block, segment_start_) + *difference, header_));
    return true;
}

std::optional<MotionVector> MacroblockParser::parse_difference(BitReader& bits) const {
    return header_.has_reversible_vectors() ? read_reversible_mvd(bits) : codes_.read_mvd(bits, 1);
}

bool MacroblockParser::parse_intra_blocks(BitReader& bits, IntraMode mode, Macroblock& macroblock) {
    for (int block = 0; block < kBlockCount; ++block) {
        CoefficientBlock& coefficients = macroblock.residual.blocks[block];
        const bool is_coded = macroblock.residual.pattern & pattern_bit(block);
        const int quant = block_quant(quant_, block, header_.modes);
        if (header_.modes.advanced_intra) {
            coefficients.clear();
            if (is_coded && !decode_block_coeffs_scan_h263_s16(bits, coefficients, header_.escape, scan_of(mode)))
                return false;
            reconstruct_advanced_intra(coefficients, quant, mode, edges_, macroblock.at, block);
        } else {
            if (!decode_intra_block_h263_s16(bits, coefficients, is_coded, header_.escape)) return false;
            dequantize_8x8_h263_s16(coefficients, quant, coefficient_limit(header_.modes));
        }
    }
    return true;
}

// An empty pattern succeeds without reading a bit, which is how macroblocks with no B part pass.
bool MacroblockParser::parse_inter_blocks(BitReader& bits, int quant, Residual& residual) const {
    bool is_sound = true;
    // A failure does not stop the loop: the remaining blocks are still decoded, but the result
    // stays false.
    for_each_block(residual.pattern, [&](int block) {
        CoefficientBlock& coefficients = residual.blocks[block];
        // Annex S: a block that overflows by the inter table was written by the intra table.
        is_sound &= decode_block_coeffs_h263_s16(bits, coefficients, header_.escape) ||
                    (header_.modes.alternative_inter_vlc &&
                     decode_block_coeffs_scan_h263_s16(bits, coefficients, header_.escape, kZigzagScan));
        dequantize_inter_8x8_h263_s16(coefficients, block_quant(quant, block, header_.modes),
                                      coefficient_limit(header_.modes));
    });
    return is_sound;
}

}  // namespace kvx::h263
