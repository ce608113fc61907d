/*
 * Reads and writes the time grid of a frame and answers which envelope starts at a transient and
 * which noise floor covers an envelope. The parser and the writer must keep the same order of
 * fields, since the width of the pointer follows from the envelope count sent before it. Inner
 * borders are sent as lengths, some forwards from the first border and the rest backwards from the
 * last; the envelope where the two runs meet gets what is left and is not sent.
 */
#include "media/audio/aac/sbr/grid.h"

#include <bit>

namespace kvx::aac::sbr {
namespace {

// One envelope takes 1 bit, two or three take 2, four or five take 3.
int pointer_bits(const Grid& grid) {
    return std::bit_width(static_cast<unsigned>(grid.envelopes));
}

/// The envelope whose resolution is sent in the given place.
int resolution_order(const Grid& grid, int place) {
    return grid.bs_frame_class == FrameClass::kFixVar ? grid.envelopes - 1 - place : place;
}

// Lengths are 2, 4, 6 or 8 time slots; write_length can express no others.
int read_length(BitReader& bits) {
    return 2 * bits.read(2) + 2;
}

void write_length(const Grid& grid, int envelope, BitWriter& bits) {
    bits.write((grid.borders[envelope + 1] - grid.borders[envelope] - 2) / 2, 2);
}

}  // namespace

Grid Grid::even(int envelopes, bool high_resolution) {
    Grid grid{.envelopes = envelopes};
    for (int l = 0; l < envelopes; ++l) {
        grid.borders[l + 1] = (l + 1) * kTimeSlots / envelopes;
        grid.bs_freq_res[l] = high_resolution;
    }
    return grid;
}

int Grid::transient_envelope() const {
    // A variable end counts from behind the last envelope: of 3 envelopes, pointer 1 means 3, the
    // one after them, and pointer 2 means envelope 2. Otherwise pointer 2 means envelope 1, and
    // both 0 and 1 mean none.
    if (variable_end()) return bs_pointer > 0 ? envelopes + 1 - bs_pointer : kNoTransient;
    return bs_pointer > 1 ? bs_pointer - 1 : kNoTransient;
}

int Grid::noise_floor_of(int envelope) const {
    if (envelopes == 1) return 0;
    int middle = envelopes - 1;
    if (bs_frame_class == FrameClass::kFixFix)
        middle = envelopes / 2;
    else if (bs_pointer > 1)
        middle = transient_envelope();
    else if (bs_frame_class == FrameClass::kVarFix && bs_pointer == 0)
        middle = 1;
    return envelope >= middle;
}

std::optional<Grid> sbr_parse_grid(BitReader& bits) {
    Grid grid{.bs_frame_class = static_cast<FrameClass>(bits.read(2))};
    if (grid.bs_frame_class == FrameClass::kFixFix) {
        const int envelopes = 1 << bits.read(2);
        if (envelopes > kMaxEnvelopes) return std::nullopt;
        return Grid::even(envelopes, bits.read_flag());
    }

    const int bs_var_bord_0 = grid.variable_start() ? bits.read(2) : 0;
    const int bs_var_bord_1 = grid.variable_end() ? bits.read(2) : 0;
    grid.bs_num_rel_0 = grid.variable_start() ? bits.read(2) : 0;
    const int bs_num_rel_1 = grid.variable_end() ? bits.read(2) : 0;
    grid.envelopes = grid.bs_num_rel_0 + bs_num_rel_1 + 1;
    // This must come before the borders are stored: the counts allow 7 envelopes, but the array
    // has room for 5.
    if (grid.envelopes > kMaxEnvelopes) return std::nullopt;

    auto& borders = grid.borders;
    borders[0] = bs_var_bord_0;
    borders[grid.envelopes] = kTimeSlots + bs_var_bord_1;
    for (int l = 0; l < grid.bs_num_rel_0; ++l) borders[l + 1] = borders[l] + read_length(bits);
    for (int l = grid.envelopes - 1; l > grid.bs_num_rel_0; --l) borders[l] = borders[l + 1] - read_length(bits);
    grid.bs_pointer = bits.read(pointer_bits(grid));
    for (int place = 0; place < grid.envelopes; ++place)
        grid.bs_freq_res[resolution_order(grid, place)] = bits.read_flag();

    // Lengths are at least 2, so borders can only fail to rise where the two runs meet: two
    // lengths of 8 from 0 reach 16 and leave nothing before an end at 16.
    const bool rising = borders[grid.bs_num_rel_0] < borders[grid.bs_num_rel_0 + 1];
    return rising && grid.bs_pointer <= grid.envelopes + 1 ? std::optional(grid) : std::nullopt;
}

void sbr_write_grid(const Grid& grid, BitWriter& bits) {
    bits.write(static_cast<uint32_t>(grid.bs_frame_class), 2);
    if (grid.bs_frame_class == FrameClass::kFixFix) {
        // The exponent is sent, 2 for 4 envelopes, so the count must be a power of two. One flag
        // stands for all resolutions.
        bits.write(std::countr_zero(static_cast<unsigned>(grid.envelopes)), 2);
        bits.write_flag(grid.bs_freq_res[0]);
        return;
    }

    if (grid.variable_start()) bits.write(grid.borders[0], 2);
    if (grid.variable_end()) bits.write(grid.borders[grid.envelopes] - kTimeSlots, 2);
    if (grid.variable_start()) bits.write(grid.bs_num_rel_0, 2);
    if (grid.variable_end()) bits.write(grid.envelopes - 1 - grid.bs_num_rel_0, 2);
    for (int l = 0; l < grid.bs_num_rel_0; ++l) write_length(grid, l, bits);
    for (int l = grid.envelopes - 1; l > grid.bs_num_rel_0; --l) write_length(grid, l, bits);
    bits.write(grid.bs_pointer, pointer_bits(grid));
    for (int place = 0; place < grid.envelopes; ++place)
        bits.write_flag(grid.bs_freq_res[resolution_order(grid, place)]);
}

}  // namespace kvx::aac::sbr
