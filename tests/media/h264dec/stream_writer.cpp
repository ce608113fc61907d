#include "stream_writer.h"

#include "primitives/bitstream/start_code.h"

namespace kvx::test {

using h264::ChromaFormat;
using h264::NalUnitType;
using h264::SliceType;

namespace {

void write_all_ue(BitWriter& bits, std::initializer_list<uint32_t> values) {
    for (const uint32_t value : values) bits.write_ue(value);
}

}  // namespace

StreamWriter::StreamWriter(SequenceChoices sequence) : sequence_(sequence) {
    BitWriter sps;
    sps.write(sequence.profile_idc << 16 | 30, 24);
    write_all_ue(sps, {0, static_cast<uint32_t>(sequence.chroma_format)});
    if (sequence.chroma_format == ChromaFormat::k444) sps.write_flag(false);
    const auto depth_offset = static_cast<uint32_t>(sequence.bit_depth - 8);
    write_all_ue(sps, {depth_offset, depth_offset});
    sps.write_flag(sequence.lossless);
    sps.write_flag(false);         // no scaling matrices
    write_all_ue(sps, {0, 2, 3});  // 16 values of frame_num, output in decoding order, three references
    sps.write_flag(sequence.allows_gaps);
    write_all_ue(sps,
                 {static_cast<uint32_t>(sequence.width_in_mbs - 1), static_cast<uint32_t>(sequence.height_in_mbs - 1)});
    sequence.fields ? sps.write(0b00, 2) : sps.write_flag(true);
    sps.write(0b100, 3);  // 8x8 inference, no cropping, no VUI
    finish_unit(NalUnitType::kSps, sps);

    BitWriter pps;
    write_all_ue(pps, {0, 0});
    pps.write(0, 2);                // CAVLC
    write_all_ue(pps, {0, 1, 0});   // one slice group, two entries in list 0
    pps.write(0, 3);                // no weights
    write_all_ue(pps, {19, 0, 0});  // QP 36
    pps.write(0, 3);
    finish_unit(NalUnitType::kPps, pps);
}

BitWriter StreamWriter::slice_header(SliceChoices slice, SliceType type) const {
    BitWriter bits;
    write_all_ue(bits, {0, static_cast<uint32_t>(type), 0});
    bits.write(slice.frame_num, 4);
    if (sequence_.fields) bits.write(0b10 | slice.bottom_field, 2);
    if (slice.idr) bits.write_ue(0);
    if (type == SliceType::kP) bits.write(0, 2);  // the default list
    bits.write(0, slice.idr ? 2 : 1);             // the default marking
    bits.write_se(slice.qp_delta);
    return bits;
}

void StreamWriter::add_flat_slice(SliceChoices slice, int value) {
    constexpr int kSamples[] = {256, 384, 512, 768};
    BitWriter bits = slice_header(slice, SliceType::kI);
    bits.write_ue(25);
    bits.align();
    // Auxiliary pictures keep 8 bits (the extension's bit_depth_aux_minus8 is 0).
    const bool auxiliary = slice.unit_type == NalUnitType::kAuxiliarySlice;
    const int format = auxiliary ? 0 : static_cast<int>(sequence_.chroma_format);
    for (int count = 0; count < kSamples[format]; ++count) bits.write(value, auxiliary ? 8 : sequence_.bit_depth);
    finish_unit(slice.unit_type, bits);
}

void StreamWriter::add_chroma_dc_slice(SliceChoices slice, bool first_ac) {
    BitWriter bits = slice_header(slice, SliceType::kI);
    write_all_ue(bits, {first_ac ? 11u : 7u, 0, 0});  // I_16x16_2_2_0 or I_16x16_2_1_0, chroma DC mode, same quantiser
    bits.write(0b1, 1);                               // no luma DC levels
    // A trailing +1 with no zeros before it. The DC block of 4:4:4 takes nC 0, those of 4:2:0 and 4:2:2 nC -1 and -2;
    // only that of 4:2:0 has a coeff_token of one bit.
    const bool short_token = sequence_.chroma_format == ChromaFormat::k420;
    for (int plane = 0; plane < 2; ++plane) short_token ? bits.write(0b1'0'1, 3) : bits.write(0b01'0'1, 4);
    if (first_ac) {
        // Every other block of both planes has nC 0 or 1 and codes its lack of levels as "1".
        bits.write(0b01'0'1, 4);
        bits.write(0x7FFFFFFF, 31);  // 15 of Cb, 16 of Cr
    }
    finish_unit(slice.unit_type, bits);
}

void StreamWriter::add_predicted_slice(SliceChoices slice, const std::vector<support::Bytes>& pcm_macroblocks,
                                       int intra_chroma_pred_mode) {
    BitWriter bits = slice_header(slice, SliceType::kI);
    for (const support::Bytes& samples : pcm_macroblocks) {
        bits.write_ue(25);
        bits.align();
        bits.write_bytes(samples);
    }
    write_all_ue(bits, {3, static_cast<uint32_t>(intra_chroma_pred_mode), 0});  // I_16x16_2_0_0, same quantiser
    bits.write(0b000011, 6);  // no luma DC levels, in the code of nC 16 that PCM neighbours give
    finish_unit(slice.unit_type, bits);
}

void StreamWriter::add_intra_row_slice(SliceChoices slice, const std::vector<IntraMacroblock>& macroblocks) {
    BitWriter bits = slice_header(slice, SliceType::kI);
    for (const IntraMacroblock& macroblock : macroblocks) {
        write_all_ue(bits, {3, 0});  // I_16x16_2_0_0, chroma DC mode
        bits.write_se(macroblock.qp_delta);
        // nC is 0 beside blocks without levels: a trailing +1 with no zeros before it, or no level at all.
        macroblock.luma_dc_level ? bits.write(0b01'0'1, 4) : bits.write_flag(true);
    }
    finish_unit(slice.unit_type, bits);
}

void StreamWriter::add_copy_slice(SliceChoices slice, int ref_idx) {
    BitWriter bits = slice_header(slice, SliceType::kP);
    write_all_ue(bits, {0, 0});  // no skip run, P_L0_16x16
    bits.write_flag(ref_idx == 0);
    write_all_ue(bits, {0, 0, 0});  // no motion, no residual
    finish_unit(slice.unit_type, bits);
}

void StreamWriter::add_alpha_extension() {
    BitWriter bits;
    write_all_ue(bits, {0, 1, 0});
    bits.write(255 << 10, 20);  // opaque is 255, transparent 0
    finish_unit(NalUnitType::kSpsExtension, bits);
}

void StreamWriter::finish_unit(NalUnitType type, BitWriter& bits) {
    bits.write_flag(true);
    add_unit(type, bits.to_vector());
}

void StreamWriter::add_unit(NalUnitType type, const support::Bytes& payload) {
    bytes.insert(bytes.end(), {0, 0, 1, h264::nal_unit_header(type, 1)});
    append_with_emulation_prevention(payload, bytes);
}

}  // namespace kvx::test
