/*
 * Turns levels, transform types, vectors and quantisers into the variable-length codes of
 * macroblocks and blocks. The constructor picks the code tables from the picture header, and each
 * method then appends its element to the sink, so callers must make the calls in bitstream order.
 * For the levels of a block, `write_levels` finds the nonzero ones, `write_coded_levels` turns
 * them into runs, and the private `write_level` chooses an escape mode for each. The one state
 * that changes between calls is whether the escape sizes have been sent, and counting bits changes
 * it just as writing them does.
 */
#include "media/vc1/encoder/block_layer/block_writer.h"

#include <bit>
#include <cstdlib>

#include "media/vc1/coding/residual.h"

namespace kvx::vc1 {

// The header and the sink are held by reference and must outlive the writer. The tables are fixed
// here, while the methods read other header fields at each call, so the header must not change in
// between.
template <typename Sink>
BlockWriter<Sink>::BlockWriter(const PictureHeader& header, Sink& bits, bool escape_sizes_sent)
    : header_(header),
      bits_(bits),
      transform_tables_(transform_table_index(header.pquant)),
      luma_intra_set_(intra_coding_set(coding_set_index(header.transacfrm2, header.pqindex))),
      other_set_(inter_coding_set(coding_set_index(header.transacfrm, header.pqindex))),
      vector_codes_(mvdata_codes_of(header)),
      cbpcy_codes_(cbpcy_codes_of(header)),
      mode_3_level_length_(has_conservative_escape(header) ? 11 : 8),
      escape_sizes_sent_(escape_sizes_sent) {}

template <typename Sink>
void BlockWriter<Sink>::write_dc_differential(int block, int differential, int quantiser) {
    const int magnitude = std::abs(differential), extra = dc_extra_bits(quantiser);
    // Each code covers 2^extra magnitudes, and the low bits of `magnitude - 1` tell them apart:
    // with one extra bit, 5 and 6 both have code 3, followed by 0 and 1. A magnitude of 0 gives
    // code 0, as -1 shifted right stays -1.
    const int code = std::min(((magnitude - 1) >> extra) + 1, kDcEscape);
    bits_.write_code(dc_differential_codes(2 * header_.transdctab + (block >= 4))[code]);
    if (code == 0) return;
    // The escape sends the whole magnitude, not a remainder.
    code == kDcEscape ? bits_.write(magnitude, 8 + extra) : bits_.write(magnitude - 1, extra);
    bits_.write_flag(differential < 0);
}

template <typename Sink>
void BlockWriter<Sink>::write_level(const CodingSet& set, RunLevel value, bool negative) {
    const auto [mode, sent] = choose_ac_escape_mode(set, value);
    if (mode < 3) {
        if (mode) bits_.write_code(set.codes[CodingSet::kEscape]);
        // The mode's prefix after the escape code: nothing in mode 0, 1 in mode 1, 01 in mode 2.
        // Mode 3 has 00.
        bits_.write(mode != 0, mode);
        bits_.write_code(set.codes[sent.symbol()]);
        return bits_.write_flag(negative);
    }
    // Mode 3, with the largest sizes: they hold every run and level.
    const bool conservative = mode_3_level_length_ == 11;
    bits_.write_code(set.codes[CodingSet::kEscape]);
    bits_.write(0, 2);
    bits_.write(value.last, 1);
    // The sizes go out with the picture's first level of mode 3 only; a second copy would be read
    // as the run.
    if (!escape_sizes_sent_) {
        conservative ? bits_.write(0b00011, 5) : bits_.write(0, 6);  // ESCLVLSZ
        bits_.write(0b11, 2);                                        // ESCRUNSZ
        escape_sizes_sent_ = true;
    }
    bits_.write(value.run, 6);
    bits_.write_flag(negative);
    bits_.write(value.level, mode_3_level_length_);
}

template <typename Sink>
void BlockWriter<Sink>::write_levels(int block, bool intra, const int16_t* levels, const uint8_t* scan, int count) {
    uint64_t coded = 0;
    // `intra` counts as 1 here, which skips the DC coefficient at position 0, coded by
    // `write_dc_differential`.
    for (int position = intra; position < count; ++position) coded |= uint64_t{levels[scan[position]] != 0} << position;
    write_coded_levels(block, intra, levels, scan, coded);
}

template <typename Sink>
void BlockWriter<Sink>::write_coded_levels(int block, bool intra, const int16_t* levels, const uint8_t* scan,
                                           uint64_t coded) {
    const CodingSet& set = coding_set(block, intra);
    uint64_t remaining = intra ? coded & ~uint64_t{1} : coded;
    // Each run counts the zeros since the level before. An intra block with levels at positions 1,
    // 4 and 6 has runs of 0, 2 and 1.
    for (int next = intra; remaining;) {
        const int position = std::countr_zero(remaining), level = levels[scan[position]];
        // Clearing the lowest bit before the call makes `remaining == 0` mark the last level.
        remaining &= remaining - 1;
        write_level(set, {remaining == 0, position - next, std::abs(level)}, level < 0);
        next = position + 1;
    }
}

/// The halves of an 8x4 or 4x8 block are in the symbol, and the quarters of a 4x4 one follow it.
template <typename Sink>
void BlockWriter<Sink>::write_ttmb(Transform transform, int pattern, bool whole_macroblock) {
    const bool is_split = transform == k8x4 || transform == k4x8;
    bits_.write_code(ttmb_codes(
        transform_tables_)[transform + (is_split ? 4 * pattern : 0) + (whole_macroblock ? kWholeMacroblock : 0)]);
}

template <typename Sink>
void BlockWriter<Sink>::write_block_transform(bool is_first, bool whole_macroblock, Transform transform, int pattern) {
    const bool is_split = transform == k8x4 || transform == k4x8;
    // No TTBLK is needed where the picture or the macroblock sets the transform, or for the first
    // block, whose transform TTMB gave.
    const bool is_stated = header_.ttmbf || whole_macroblock || is_first;
    if (!is_stated) bits_.write_code(ttblk_codes(transform_tables_)[transform + (is_split ? 4 * pattern : 0)]);
    // No symbol for 4x4 carries the quarters, so the pattern follows in every case.
    if (transform == k4x4) return bits_.write_code(subblkpat_codes(transform_tables_)[pattern]);
    // Halves that no symbol gave: both, the first or the second.
    if (is_split && is_stated && (header_.ttmbf || !is_first))
        pattern == 3 ? bits_.write(0, 1) : bits_.write(pattern == 1 ? 2 : 3, 2);
}

// An intra macroblock has no vector, so no components follow the symbol.
template <typename Sink>
void BlockWriter<Sink>::write_intra_vector(bool more) {
    bits_.write_code(vector_codes_[kMvdataIntra + (more ? kMoreData : 0)]);
}

/// A component of size class c has a magnitude of 2^(c - 1) to 2^c - 1, sent as c bits with the sign last; where
/// DMVRANGE extends the component, 2^c - 1 to 2^(c + 1) - 2 in c + 1 bits. The escape sends both as they are, the
/// predictor flag as the lowest bit of the vertical one.
template <typename Sink>
void BlockWriter<Sink>::write_field_vector(Vector differential, bool non_dominant) {
    // Half-sample pictures send components in units of 2; an odd one would lose its remainder.
    const int unit = header_.half_sample() ? 2 : 1, x = differential.x / unit, y = differential.y / unit;
    const int two = header_.numref;
    const auto class_of = [](int value, int extended) {
        return static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(value) + extended))) - extended;
    };
    const int extended_x = header_.dmvrange & 1, extended_y = header_.dmvrange >> 1;
    const int class_x = class_of(x, extended_x), class_y = class_of(y, extended_y);
    // Keeps the low bits of the two's complement, so that a negative component fits its field.
    const auto mask = [](int value, int bits) { return static_cast<uint32_t>(value) & ((1u << bits) - 1); };
    if (class_x > 8 || class_y > (two ? 6 : 7)) {
        bits_.write_code(vector_codes_[two ? kTwoReferenceEscape : kOneReferenceEscape]);
        bits_.write(mask(x, header_.k_x()), header_.k_x());
        // The flag is subtracted, so halving with rounding up restores y: 3 with the flag set is
        // sent as 5, and (5 + 1) / 2 is 3.
        return bits_.write(mask(two ? 2 * y - non_dominant : y, header_.k_y()), header_.k_y());
    }
    // Classes 3 and 2 give index 21 with one reference field; with two, and the flag set, 3 + 9 *
    // 5 = 48.
    bits_.write_code(vector_codes_[class_x + 9 * (two ? 2 * class_y + non_dominant : class_y)]);
    const auto write_component = [&](int value, int size_class, int extended) {
        if (!size_class) return;
        const int length = size_class + extended;
        // Without extension, -5 is of class 3 and is sent as 2 * (5 - 4) + 1 = 3 in three bits.
        // With it, 5 is of class 2, whose range is 3 to 6, and is sent as 2 * 2 = 4, also in three
        // bits.
        bits_.write(2 * (std::abs(value) - (1 << (length - 1)) + extended) + (value < 0), length);
    };
    write_component(x, class_x, extended_x);
    write_component(y, class_y, extended_y);
}

/// The direction nearer in time takes the shortest code.
template <typename Sink>
void BlockWriter<Sink>::write_bmvtype(Prediction prediction) {
    // A `bfraction` of 128 or more makes the backward reference the nearer one.
    const bool from_nearer = prediction == (header_.bfraction >= 128 ? kFromBackward : kFromForward);
    // The nearer direction is 0, the other 10 and interpolation 11.
    from_nearer ? bits_.write(0, 1) : bits_.write(2 + (prediction == kInterpolated), 2);
}

template <typename Sink>
void BlockWriter<Sink>::write_cbpcy(int pattern) {
    bits_.write_code(cbpcy_codes_[pattern]);
}

/// MQDIFF sends quantisers from PQUANT to PQUANT + 6, ABSMQ the others.
template <typename Sink>
void BlockWriter<Sink>::write_mquant(int double_quantiser) {
    const int mquant = double_quantiser >> 1;
    if (header_.dqprofile == QuantiserProfile::kBilevel) {
        // Comparing doubled quantisers keeps the half step in view: if the picture's is 17 and
        // `altpquant` is 8, a macroblock of 16 sends 1 and one of 17 sends 0, though `mquant` is 8
        // for both.
        bits_.write_flag(mquant == header_.altpquant && double_quantiser != header_.double_quantiser());
    } else if (header_.dqprofile == QuantiserProfile::kEachMacroblock) {
        const int mqdiff = mquant - header_.pquant;
        // The value 7 is kept as the escape. With PQUANT 4, an `mquant` of 10 is sent as 6, while
        // 11 and 3 take the escape and five more bits.
        if (mqdiff >= 0 && mqdiff < 7) return bits_.write(mqdiff, 3);
        bits_.write(7, 3);
        bits_.write(mquant, 5);
    }
}

// The members are defined in this source file and the header declares these instantiations
// `extern`, so another type of sink needs its own line here.
template class BlockWriter<BitWriter>;
template class BlockWriter<BitCounter>;

}  // namespace kvx::vc1
