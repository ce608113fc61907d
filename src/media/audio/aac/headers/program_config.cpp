/*
 * Reads and writes the program config element, field by field in the same order on both sides. The
 * counts of all the lists come first and the entries later, so the reader sizes its vectors from
 * the counts and then fills them. A change to one direction needs the same change in the other.
 */
#include "media/audio/aac/headers/program_config.h"

namespace kvx::aac {
namespace {

// A flag bit says whether the value follows; without it no further bits are taken.
std::optional<int> read_optional(BitReader& bits, int width) {
    if (!bits.read_flag()) return std::nullopt;
    return bits.read(width);
}

void write_optional(BitWriter& bits, std::optional<int> value, int width) {
    bits.write_flag(value.has_value());
    if (value) bits.write(*value, width);
}

// Serves both Element and CouplingElement, whose members bind by position: the flag must stay
// declared before the tag. An entry takes 1 + 4 = 5 bits.
template <typename Element>
void read_flagged_tags(BitReader& bits, std::vector<Element>& elements) {
    for (auto& [flag, tag] : elements) {
        flag = bits.read_flag();
        tag = bits.read(kElementTagBits);
    }
}

template <typename Element>
void write_flagged_tags(BitWriter& bits, const std::vector<Element>& elements) {
    for (const auto& [flag, tag] : elements) {
        bits.write_flag(flag);
        bits.write(tag, kElementTagBits);
    }
}

}  // namespace

ProgramConfig aac_read_program_config(BitReader& bits) {
    ProgramConfig program;
    program.element_instance_tag = bits.read(kElementTagBits);
    program.object_type = bits.read(2);
    program.sampling_frequency_index = bits.read(4);
    // The bits are consumed group by group, so front, side, back is the order of the counts and
    // later of the entries. Four bits keep each list to at most 15.
    for (auto* group : {&program.front, &program.side, &program.back}) group->resize(bits.read(4));
    program.lfe_tags.resize(bits.read(2));
    program.assoc_data_tags.resize(bits.read(3));
    program.coupling.resize(bits.read(4));

    program.mono_mixdown_element_number = read_optional(bits, 4);
    program.stereo_mixdown_element_number = read_optional(bits, 4);
    program.matrix_mixdown_idx = read_optional(bits, 2);
    // This bit exists only behind a matrix mixdown index; reading it regardless would shift all
    // that follows.
    if (program.matrix_mixdown_idx) program.pseudo_surround_enable = bits.read_flag();

    for (auto* group : {&program.front, &program.side, &program.back}) read_flagged_tags(bits, *group);
    for (int& tag : program.lfe_tags) tag = bits.read(kElementTagBits);
    for (int& tag : program.assoc_data_tags) tag = bits.read(kElementTagBits);
    read_flagged_tags(bits, program.coupling);

    // An element that starts on a byte, with one front pair and no mixdowns, has 31 bits up to the
    // counts, 3 flags and 5 bits of entry. That makes 39, so one bit of padding comes before the
    // comment's length.
    bits.align();
    program.comment.resize(bits.read(8));
    for (char& letter : program.comment) letter = static_cast<char>(bits.read(8));
    return program;
}

// The lists must fit their count fields: 15 entries for front, side, back and coupling, 3 for LFE,
// 7 for associated data, and 255 bytes of comment. Nothing here checks this.
void aac_write_program_config(const ProgramConfig& program, BitWriter& bits) {
    bits.write(program.element_instance_tag, kElementTagBits);
    bits.write(program.object_type, 2);
    bits.write(program.sampling_frequency_index, 4);
    for (const auto* group : {&program.front, &program.side, &program.back}) bits.write(group->size(), 4);
    bits.write(program.lfe_tags.size(), 2);
    bits.write(program.assoc_data_tags.size(), 3);
    bits.write(program.coupling.size(), 4);

    write_optional(bits, program.mono_mixdown_element_number, 4);
    write_optional(bits, program.stereo_mixdown_element_number, 4);
    write_optional(bits, program.matrix_mixdown_idx, 2);
    if (program.matrix_mixdown_idx) bits.write_flag(program.pseudo_surround_enable);

    for (const auto* group : {&program.front, &program.side, &program.back}) write_flagged_tags(bits, *group);
    for (const int tag : program.lfe_tags) bits.write(tag, kElementTagBits);
    for (const int tag : program.assoc_data_tags) bits.write(tag, kElementTagBits);
    write_flagged_tags(bits, program.coupling);

    // Pads from the start of `bits`, as the reader does, so both must begin at the same offset
    // within a byte.
    bits.align();
    bits.write(program.comment.size(), 8);
    for (const char letter : program.comment) bits.write(static_cast<uint8_t>(letter), 8);
}

}  // namespace kvx::aac
