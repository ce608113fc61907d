/*
 * Reads the macroblocks of a VOP, from their type to their dequantised coefficients. parse_type()
 * settles the type and starts the motion; then parse_combined() reads the rest of the header at
 * once, or the two partition methods read it in parts, for which the MacroblockHeader carries the
 * state from one to the other. parse_b() does all of this for a B-VOP, and parse_blocks() comes
 * last. The quantiser, the vector field, the block edges and the B predictors pass from one
 * macroblock to the next, so macroblocks have to come in order, with start_packet() at each new
 * packet.
 */
#include "media/mpeg4/decoder/macroblock_parser.h"

#include "media/mpeg4/tools/intra_prediction.h"
#include "primitives/video/mpeg4/coefficients.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

/// Table 6-21: by intra_dc_vlc_thr, the quantiser from which on intra DCs are coded like the other levels.
constexpr int kDcCodeLimits[8] = {32, 13, 15, 17, 19, 21, 23, 0};

/// How far ahead of the macroblock at hand its motion is asked for, in bytes: a few macroblocks, past the cache line.
constexpr uintptr_t kMotionAhead = 4 * sizeof(MacroblockMotion);

// The flags name the field of the reference that each of the two fields is predicted from. They
// stand in front of the vectors, so parse_b() reads those of both directions before its first
// vector.
void parse_reference_fields(BitReader& bits, MacroblockMotion& motion) {
    motion.field_prediction = true;
    for (uint8_t& field : motion.fields.reference_fields) field = bits.read_flag();
}

// A level and its prediction together may exceed the range of a coefficient, so the sum is clamped
// while it is still an int.
int16_t saturate(int level) {
    return static_cast<int16_t>(std::clamp(level, kMinCoefficient, kMaxCoefficient));
}

}  // namespace

// B-VOPs aren't partitioned even in a data-partitioned layer. is_uniform_8_bit_ is worked out from
// quantisers_, which therefore has to be declared in front of it.
MacroblockParser::MacroblockParser(const VideoObjectLayer& layer, const VopHeader& vop, const VopPredictor& predictor,
                                   MotionField& motion, BlockEdgeStore& edges)
    : layer_(layer),
      vop_(vop),
      predictor_(predictor),
      motion_(motion),
      edges_(edges),
      quantisers_(layer),
      is_partitioned_(layer.data_partitioned && vop.coding_type != VopCodingType::kB),
      is_uniform_8_bit_(!quantisers_.inter.matrix && quantisers_.inter.bits_per_pixel == 8),
      quant_(vop.vop_quant) {
    edges.start_picture(motion.columns());
}

// Cuts every prediction from in front of the packet: vectors by packet_start_, DC and AC levels by
// a new segment of edges, and B vectors by their reset. A packet can so be decoded when the one
// before it was lost.
void MacroblockParser::start_packet(int first_macroblock, int quant) {
    packet_start_ = first_macroblock;
    quant_ = quant;
    edges_.start_segment();
    reset_b_predictors();
}

// Motion is final here for macroblocks that are not coded, intra or under global motion. For the
// others just four_vectors is settled, and parse_motion() adds the vectors.
bool MacroblockParser::parse_type(BitReader& bits, MacroblockHeader& header) {
    const bool is_intra_vop = vop_.coding_type == VopCodingType::kI,
               is_sprite_vop = vop_.coding_type == VopCodingType::kS;
    MacroblockMotion& motion = motion_[header.at];
    // The field of a pooled picture was mostly written last on another core.
    prefetch_for_writing(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&motion) + kMotionAhead));
    // An I-VOP has no such bit, and none is read there.
    header.not_coded = !is_intra_vop && bits.read_flag();
    if (header.not_coded) {
        // In an S-VOP a macroblock that isn't coded still follows the global motion.
        motion = is_sprite_vop ? predictor_.global_motion(header.at) : MacroblockMotion{.not_coded = true};
        return true;
    }
    const std::optional<Mcbpc> mcbpc = codes_.read_mcbpc(bits, is_intra_vop);
    // MPEG-4 has no type with both four vectors and a dquant, so it fails like an unknown code.
    if (!mcbpc || mcbpc->type == MacroblockType::kInter4vQ) return false;
    // Field by field: a copy of the whole would load from memory what was just stored there a field at a time.
    header.mcbpc.type = mcbpc->type;
    header.pattern = header.mcbpc.cbpc = mcbpc->cbpc;
    if (mcbpc->is_intra()) {
        motion = kIntraMotion;
    } else if (is_sprite_vop && mcbpc->type <= MacroblockType::kInterQ && bits.read_flag()) {  // mcsel
        // The flag is the last part of the condition, so its bit is taken only behind the inter
        // types of one vector, which the comparison relies on coming first in the enumeration.
        motion = predictor_.global_motion(header.at);
    } else {
        motion = {.four_vectors = mcbpc->has_four_vectors()};
    }
    return true;
}

bool MacroblockParser::parse_combined(BitReader& bits, MacroblockHeader& header) {
    if (header.not_coded) return true;
    if (!parse_pattern(bits, header)) return false;
    parse_quant(bits, header);
    // Blocks without coefficients have no such bit. The pattern must be whole by now, with the
    // luma bits of parse_pattern() too, or the bit would be missed for a macroblock that codes
    // luma alone.
    header.field_dct = layer_.interlaced && (header.mcbpc.is_intra() || header.pattern != 0) && bits.read_flag();
    return parse_motion(bits, header, layer_.interlaced);
}

// In an I-VOP this partition holds the quantiser and the DCs, otherwise the vectors, which are
// never of fields here.
bool MacroblockParser::parse_first_partition(BitReader& bits, MacroblockHeader& header) {
    if (vop_.coding_type != VopCodingType::kI) return header.not_coded || parse_motion(bits, header, false);
    parse_quant(bits, header);
    return parse_dc_differentials(bits, header);
}

// Takes up what the first partition left: in an I-VOP that is just the pattern, otherwise also the
// quantiser and the DCs of intra macroblocks.
bool MacroblockParser::parse_second_partition(BitReader& bits, MacroblockHeader& header) {
    if (header.not_coded) return true;
    if (!parse_pattern(bits, header)) return false;
    if (vop_.coding_type == VopCodingType::kI) return true;
    parse_quant(bits, header);
    return parse_dc_differentials(bits, header);
}

bool MacroblockParser::parse_pattern(BitReader& bits, MacroblockHeader& header) const {
    header.ac_pred_flag = header.mcbpc.is_intra() && bits.read_flag();
    const std::optional<int> cbpy = codes_.read_cbpy(bits, header.mcbpc.is_intra());
    // Joins the luma bits to the chroma bits that parse_type() put there; a bad code adds none.
    header.pattern |= cbpy.value_or(0);
    return cbpy.has_value();
}

void MacroblockParser::parse_quant(BitReader& bits, MacroblockHeader& header) {
    const int previous = quant_;
    if (header.mcbpc.has_dquant()) quant_ = read_dquant(bits, quant_);
    header.quant = quant_;
    if (!header.mcbpc.is_intra()) return;
    // The choice goes by the quantiser in force before this macroblock's own dquant, except at the
    // start of a packet. With intra_dc_vlc_thr 1 the limit is 13: a step from 12 to 14 still has
    // DC codes, but not in the first macroblock of a packet, where 14 counts.
    const int running_quant = motion_.index_of(header.at) == packet_start_ ? quant_ : previous;
    header.has_dc_codes = running_quant < kDcCodeLimits[vop_.intra_dc_vlc_thr];
}

// Keeps the differentials in the header until parse_intra_block() needs them, as the blocks
// themselves come in a later part of the packet.
bool MacroblockParser::parse_dc_differentials(BitReader& bits, MacroblockHeader& header) const {
    for (int block = 0; header.has_dc_codes && block < kBlockCount; ++block) {
        const std::optional<int> differential = decode_dc_differential_mpeg4_s16(bits, is_chroma(block));
        if (!differential) return false;
        header.dc_differentials[block] = static_cast<int16_t>(*differential);
    }
    return true;
}

// Works in place: the predictor goes in and the vector comes out, or the predictor stays where the
// code is bad. The sum wraps into the range of f_code: at 1 that is -32 to 31, so 30 + 5 becomes
// -29.
inline bool MacroblockParser::parse_vector(BitReader& bits, int f_code, MotionVector& predictor_and_result) const {
    const std::optional<MotionVector> difference = codes_.read_mvd(bits, f_code);
    if (difference) predictor_and_result = wrap(predictor_and_result + *difference, f_code);
    return difference.has_value();
}

bool MacroblockParser::parse_motion(BitReader& bits, const MacroblockHeader& header, bool allows_fields) {
    MacroblockMotion& motion = motion_[header.at];
    // parse_type() has given these their motion already, and no vector is coded for them.
    if (motion.intra || motion.global) return true;
    const int f_code = vop_.vop_fcode_forward;
    if (motion.four_vectors) {
        for (int block = 0; block < kLumaBlockCount; ++block) {
            // Each vector is stored before the next is predicted, because later blocks predict
            // from earlier ones of the same macroblock.
            motion.vectors[block] = motion_.predict(header.at, block, packet_start_);
            if (!parse_vector(bits, f_code, motion.vectors[block])) return false;
        }
        return true;
    }
    MotionVector vector = motion_.predict(header.at, 0, packet_start_);
    if (allows_fields && bits.read_flag()) {
        parse_reference_fields(bits, motion);
        // Both fields start from the one frame prediction, and parse_vectors() halves its height
        // for each.
        Predictors both = {vector, vector};
        return parse_vectors(bits, f_code, both, motion);
    }
    const bool is_sound = parse_vector(bits, f_code, vector);
    // Stored even after a bad code, when it is the bare prediction.
    motion.set_vector(vector);
    return is_sound;
}

// Leaves the new vectors in `predictors`, from which the next macroblock of a B-VOP goes on. A
// frame vector fills both entries, so that a field macroblock may follow.
bool MacroblockParser::parse_vectors(BitReader& bits, int f_code, Predictors& predictors,
                                     MacroblockMotion& motion) const {
    if (!motion.field_prediction) {
        if (!parse_vector(bits, f_code, predictors[0])) return false;
        motion.set_vector(predictors[1] = predictors[0]);
        return true;
    }
    // Starts from the motion's own fields to keep the reference_fields already read.
    FieldVectors fields = motion.fields;
    for (const int parity : {0, 1}) {
        // Predictors are kept at frame height, vectors of fields at half of it: a predictor y of
        // 10 becomes 5, a difference of 1 makes it 6, and 12 is kept.
        MotionVector& vector = fields.vectors[parity] = {predictors[parity].x, predictors[parity].y / 2};
        if (!parse_vector(bits, f_code, vector)) return false;
        predictors[parity] = {vector.x, 2 * vector.y};
    }
    motion.set_fields(fields);
    return true;
}

// Where the first bit is set, nothing else is read and neither mode nor pattern is written, so the
// macroblock has to come in as direct and without a pattern.
bool MacroblockParser::parse_b(BitReader& bits, BMacroblock& macroblock) {
    auto& [header, mode, motion] = macroblock;
    const bool is_plain_direct = bits.read_flag();  // modb
    if (!is_plain_direct) {
        const bool has_pattern = !bits.read_flag();
        // The type is a run of zeros that a one ends, and its length is the mode: 1 gives 0 and
        // 0001 gives 3. Four zeros are no code.
        const int type = bits.read_unary(true, 4);
        if (type == 4) return false;
        mode = static_cast<BMode>(type);
        if (has_pattern) header.pattern = bits.read(6);
        // Coded as 0 for no change, 10 for -2 and 11 for +2. A direct macroblock has none.
        if (header.pattern != 0 && mode != BMode::kDirect && bits.read_flag())  // dbquant
            quant_ = changed_quant(quant_, bits.read_flag() ? 2 : -2);
        header.quant = quant_;
        header.field_dct = layer_.interlaced && header.pattern != 0 && bits.read_flag();
    }
    if (mode == BMode::kDirect) {
        // The delta is coded with f_code 1 whatever the VOP names. A plain direct macroblock has a
        // delta of zero, unlike a bad code, which gives none.
        const std::optional<MotionVector> delta = is_plain_direct ? MotionVector{} : codes_.read_mvd(bits, 1);
        if (delta) motion = predictor_.direct_motion(header.at, *delta);
        return delta.has_value();
    }
    if (layer_.interlaced && bits.read_flag()) {
        if (has_forward_vector(mode)) parse_reference_fields(bits, motion.forward);
        if (has_backward_vector(mode)) parse_reference_fields(bits, motion.backward);
    }
    // Forward vectors come first in the stream, and the order of the operands keeps that. Each
    // direction has its own predictors, so a macroblock that uses one leaves those of the other
    // alone.
    return (!has_forward_vector(mode) ||
            parse_vectors(bits, vop_.vop_fcode_forward, b_predictors_[0], motion.forward)) &&
           (!has_backward_vector(mode) ||
            parse_vectors(bits, vop_.vop_fcode_backward, b_predictors_[1], motion.backward));
}

bool MacroblockParser::parse_blocks(BitReader& bits, const MacroblockHeader& header, MacroblockCoefficients& blocks) {
    bool is_sound = true;
    if (header.mcbpc.is_intra()) {
        // Stops at the first bad block, since the blocks behind it would predict from its edges.
        for (int block = 0; block < kBlockCount && is_sound; ++block)
            is_sound = parse_intra_block(bits, header, block, blocks[block]);
        // The levels are loaded as vectors only once all six blocks are read, when their single stores have left the
        // processor's store queue.
        for (int block = 0; block < kBlockCount && is_sound; ++block)
            dequant_intra_mpeg4_s16(blocks[block], quantisers_.intra, header.quant, is_chroma(block));
    } else {
        const bool reversible = is_partitioned_ && layer_.reversible_vlc;
        if (is_uniform_8_bit_) {
            // The few levels are reconstructed one by one, in the place of a pass over all 64 coefficients.
            for_each_block(header.pattern, [&](int block) {
                is_sound &= decode_inter_coeffs_uniform_mpeg4_s16(bits, blocks[block], reversible, vop_.plain_scan(),
                                                                  header.quant);
            });
            return is_sound && !bits.overrun();
        }
        for_each_block(header.pattern, [&](int block) {
            is_sound &= decode_inter_coeffs_mpeg4_s16(bits, blocks[block], reversible, vop_.plain_scan());
        });
        // Only now, when the single levels have left the processor's store queue, are they cheap to load as vectors.
        for_each_block(header.pattern,
                       [&](int block) { dequant_inter_mpeg4_s16(blocks[block], quantisers_.inter, header.quant); });
    }
    // One look at the end shows whether any block read beyond the data.
    return is_sound && !bits.overrun();
}

bool MacroblockParser::parse_intra_block(BitReader& bits, const MacroblockHeader& header, int block,
                                         CoefficientBlock& levels) {
    const IntraPrediction prediction(edges_, header.at, block, header.quant);
    // Holds the value that parse_dc_differentials() read in a partitioned VOP; otherwise the code
    // stands right here, in front of the block's levels.
    std::optional<int> dc_differential = header.dc_differentials[block];
    if (header.has_dc_codes && !is_partitioned_)
        dc_differential = decode_dc_differential_mpeg4_s16(bits, is_chroma(block));
    if (!dc_differential) return false;

    const Scan& scan =
        header.ac_pred_flag && !vop_.alternate_vertical_scan_flag ? prediction.scan() : vop_.plain_scan();
    // A block without its pattern bit has no coded levels, but still gets its DC and the predicted
    // AC levels below.
    if (!(header.pattern & pattern_bit(block))) {
        levels.clear();
    } else if (!decode_intra_coeffs_mpeg4_s16(bits, levels, layer_.reversible_vlc, header.has_dc_codes, scan)) {
        return false;
    }
    // The differential has come by its own code or, where the DC is coded like the other levels,
    // in levels[0]; the sum serves both cases. A differential of 5 on a predicted 120 gives 125.
    levels[0] = saturate(levels[0] + *dc_differential + prediction.dc_level());
    if (header.ac_pred_flag)
        prediction.for_each_ac_level([&](int index, int level) { levels[index] = saturate(levels[index] + level); });
    // Kept after prediction but before parse_blocks() dequantises, so the neighbours predict from
    // levels, not from reconstructed coefficients.
    prediction.keep(levels);
    return true;
}

}  // namespace kvx::mpeg4
