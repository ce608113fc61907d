/*
 * Turns sequence and picture parameters into header bits and wraps finished pictures for the
 * output stream. The advanced profile gets units behind start codes with emulation prevention,
 * while the simple and main profiles get the little-endian words of an RCV file. A stream begins
 * with append_stream_header; then write_picture_header opens each coded picture in a BitWriter,
 * and append_frame or append_field wraps it once its data has been added. The same Sequence has to
 * be used throughout, since its flags decide which optional fields the picture headers contain.
 */
#include "media/vc1/encoder/header_writer.h"

#include <algorithm>
#include <cmath>

#include "media/vc1/encoder/bitplane_writer.h"
#include "media/vc1/syntax/code_tables.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::vc1 {
namespace {

// The largest bit rate, in bits a second, and the largest picture, in macroblocks, that one level
// of a profile allows.
struct LevelLimit {
    Profile profile;
    int level, bit_rate, macroblocks;
};

// Within a profile the levels must rise, because choose_vc1_level returns the first row that fits.
// An advanced stream of 1350 macroblocks at 6,000,000 bits a second fails row 0 on both counts and
// gets level 1.
constexpr LevelLimit kLevelLimits[] = {
    {Profile::kSimple, 0, 96'000, 99},         {Profile::kMain, 0, 2'000'000, 396},
    {Profile::kMain, 2, 10'000'000, 1620},     {Profile::kAdvanced, 0, 2'000'000, 396},
    {Profile::kAdvanced, 1, 10'000'000, 1620}, {Profile::kAdvanced, 2, 20'000'000, 3680},
    {Profile::kAdvanced, 3, 45'000'000, 8192}};

/// Little-endian, as the words of an RCV file are (SMPTE 421M Annex L).
void append_word(uint32_t value, std::vector<uint8_t>& output) {
    output.resize(output.size() + 4);
    // The pointer is taken after the resize, which may move the buffer.
    store_le<uint32_t>(output.data() + output.size() - 4, value);
}

void append_unit(StartCode code, BitWriter& bits, std::vector<uint8_t>& output) {
    // A single one bit closes the payload, so that a reader can tell its last bit from the padding
    // of the final byte.
    bits.write_flag(true);
    output.insert(output.end(), {0, 0, 1, code});
    // Only the payload is escaped. The start code is inserted directly, because escaping would
    // break up its own 0, 0, 1.
    append_with_emulation_prevention(bits.bytes(), output);
    // Leaves the writer empty, which lets append_stream_header fill it again for the entry point.
    bits.clear();
}

/// `count` ones, and a zero unless they reach the limit.
void write_ones(BitWriter& bits, int count, int limit) {
    // With a limit of 2, the counts 0, 1 and 2 give 0, 10 and 11: the last code needs no closing
    // zero, as no longer one exists.
    bits.write(~0u, count);
    if (count < limit) bits.write_flag(false);
}

void write_frame_rate(double rate, BitWriter& bits) {
    // `numerator` is the position in the table counted from 1, and it is this position that the
    // header carries, so the order of kNominalFrameRates matters.
    for (int numerator = 1; const int nominal : kNominalFrameRates) {
        for (const int denominator : {1, 2}) {
            // Denominator 1 divides by 1000 and 2 by 1001. A rate of 29.97 misses 30 but lies
            // within 0.005 of 30000 / 1001, or 29.97003, and is sent as 30 with denominator 2.
            if (std::abs(nominal * 1000.0 / (999 + denominator) - rate) > 0.005) continue;
            bits.write_flag(false);  // FRAMERATEIND
            bits.write(numerator, 8);
            return bits.write(denominator, 4);
        }
        ++numerator;
    }
    bits.write_flag(true);
    // Other rates are sent in steps of 1/32 of a frame a second, less one: 12.5 becomes 400 and is
    // written as 399. The clamp keeps the result within 16 bits.
    bits.write(static_cast<uint32_t>(std::clamp(std::round(32 * rate), 1.0, 65536.0)) - 1, 16);
}

/// The nearest ratio of two numbers up to 256.
void write_aspect_ratio(double ratio, BitWriter& bits) {
    // Square pixels have a code of their own; other ratios take code 15 and two explicit bytes.
    if (ratio == 1) return bits.write(1, 4);
    const auto width_for = [&](int height) { return std::clamp(std::round(ratio * height), 1.0, 256.0); };
    const auto error = [&](int height) { return std::abs(width_for(height) / height - ratio); };
    int best = 1;
    for (int height = 2; height <= 256; ++height)
        if (error(height) < error(best)) best = height;
    bits.write(15, 4);
    bits.write(static_cast<uint32_t>(width_for(best)) - 1, 8);
    bits.write(best - 1, 8);
}

/// FRMRTQ_POSTPROC and BITRTQ_POSTPROC (SMPTE 421M 6.1.3, 6.1.4): the classes nearest the stream's frame rate,
/// 2 + 4·q a second (30 for 7), and bit rate, 32 + 64·b kbit/s (2016 and more for 31). Readers take them for the rates
/// where nothing else states them, so zeros would tell 2 pictures and 32 kbit/s a second; q 0 with b 31 would tell
/// neither.
void write_rate_classes(const Sequence& sequence, BitWriter& bits) {
    // At 25 frames a second, 23 / 4 = 5.75 rounds to class 6, which reads as 26. At 1,000,000 bits
    // a second, (976.6 - 32) / 64 = 14.8 rounds to class 15, or 992 kbit/s.
    const int frame_class = std::clamp(static_cast<int>(std::lround((sequence.frame_rate - 2) / 4)), 0, 7);
    const int rate_class = std::clamp(static_cast<int>(std::lround((sequence.bit_rate / 1024.0 - 32) / 64)), 0,
                                      frame_class == 0 ? 30 : 31);
    bits.write(frame_class, 3);
    bits.write(rate_class, 5);
}

void write_sequence_header(const Sequence& sequence, BitWriter& bits) {
    bits.write(static_cast<int>(sequence.profile), 2);
    bits.write(sequence.level, 3);
    bits.write(1, 2);  // COLORDIFF_FORMAT: 4:2:0
    write_rate_classes(sequence, bits);
    bits.write_flag(false);  // POSTPROCFLAG
    // The coded size is sent in pairs of samples, less one: 1920 by 1080 becomes 959 and 539. The
    // display size further down is in single samples.
    bits.write(sequence.width / 2 - 1, 12);
    bits.write(sequence.height / 2 - 1, 12);
    bits.write_flag(false);  // PULLDOWN
    bits.write_flag(sequence.interlace);
    bits.write(0, 2);       // TFCNTRFLAG, FINTERPFLAG
    bits.write(0b10, 2);    // Reserved, PSF
    bits.write_flag(true);  // DISPLAY_EXT
    bits.write(sequence.width - 1, 14);
    bits.write(sequence.height - 1, 14);
    // This one announces the aspect ratio, and the one after it the frame rate.
    bits.write_flag(true);
    write_aspect_ratio(static_cast<double>(sequence.aspect_width) / sequence.aspect_height, bits);
    bits.write_flag(true);
    write_frame_rate(sequence.frame_rate, bits);
    bits.write(0, 2);  // COLOR_FORMAT_FLAG, HRD_PARAM_FLAG
}

// The `dquant`, `vstransform` and `quantizer` values sent here tell a reader which optional fields
// to expect in every picture header. If write_picture_header were given other values, the reader
// would lose its place in the bits.
void write_entry_point(const Sequence& sequence, BitWriter& bits) {
    bits.write(0b0100, 4);  // BROKEN_LINK, CLOSED_ENTRY, PANSCAN_FLAG, REFDIST_FLAG
    bits.write_flag(sequence.loopfilter);
    bits.write_flag(sequence.fastuvmc);
    bits.write_flag(false);  // EXTENDED_MV
    bits.write(sequence.dquant, 2);
    bits.write_flag(sequence.vstransform);
    bits.write_flag(false);  // OVERLAP
    bits.write(static_cast<int>(sequence.quantizer), 2);
    bits.write(0, 3);  // CODED_SIZE_FLAG, RANGE_MAPY_FLAG, RANGE_MAPUV_FLAG
}

// The fields add up to exactly 32 bits, so the size word that append_stream_header puts before
// them is 4.
void write_struct_c(const Sequence& sequence, BitWriter& bits) {
    bits.write(static_cast<int>(sequence.profile), 2);
    bits.write(0, 2 + 3 + 5);  // Reserved, FRMRTQ_POSTPROC, BITRTQ_POSTPROC
    bits.write_flag(sequence.loopfilter);
    bits.write(0b001, 3);  // Reserved, MULTIRES, reserved
    bits.write_flag(sequence.fastuvmc);
    bits.write_flag(false);  // EXTENDED_MV
    bits.write(sequence.dquant, 2);
    bits.write_flag(sequence.vstransform);
    bits.write(0, 4);  // Reserved, OVERLAP, SYNCMARKER, RANGERED
    bits.write(sequence.maxbframes, 3);
    bits.write(static_cast<int>(sequence.quantizer), 2);
    bits.write(0b01, 2);  // FINTERPFLAG, reserved
}

}  // namespace

int choose_vc1_level(const Sequence& sequence) {
    const int macroblocks = sequence.mb_width() * sequence.mb_height(false);
    for (const LevelLimit& limit : kLevelLimits)
        if (limit.profile == sequence.profile && sequence.bit_rate <= limit.bit_rate &&
            macroblocks <= limit.macroblocks)
            return limit.level;
    // No row fits, so the highest level of the profile is left. A simple-profile stream of 99
    // macroblocks at 128,000 bits a second ends here with level 2.
    return sequence.profile == Profile::kSimple ? 2 : 4;
}

void append_stream_header(const Sequence& sequence, int frame_count, std::vector<uint8_t>& output) {
    BitWriter bits;
    if (sequence.advanced()) {
        write_sequence_header(sequence, bits);
        append_unit(kSequenceCode, bits, output);
        write_entry_point(sequence, bits);
        return append_unit(kEntryPointCode, bits, output);
    }
    constexpr int kUnknownCount = kRcvUnknownFrameCount;
    // The count shares its word with the marker in the top byte, so it is capped at kUnknownCount
    // rather than allowed to grow into the marker. A count of 0 or less becomes the same value.
    append_word(uint32_t{kRcvMarker} << 24 | (frame_count > 0 ? std::min(frame_count, kUnknownCount) : kUnknownCount),
                output);
    write_struct_c(sequence, bits);
    append_word(static_cast<uint32_t>(bits.bytes().size()), output);
    output.insert(output.end(), bits.bytes().begin(), bits.bytes().end());
    // The height comes before the width.
    append_word(sequence.height, output);
    append_word(sequence.width, output);
    // Twelve bytes are the three words that follow: level and buffer, rate, and frame rate.
    append_word(12, output);                                               // The size of STRUCT_B
    append_word(static_cast<uint32_t>(sequence.level) << 29 | 1, output);  // LEVEL, CBR, HRD_BUFFER
    append_word(1, output);                                                // HRD_RATE
    append_word(static_cast<uint32_t>(std::lround(sequence.frame_rate)), output);
}

namespace {

void write_picture_start(const Sequence& sequence, const PictureHeader& header, BitWriter& bits) {
    const bool is_p = header.type == PictureType::kP, is_b = header.type == PictureType::kB;
    if (!sequence.advanced()) {
        bits.write(0, 2);  // FRMCNT
        bits.write_flag(is_p);
        if (!is_p && sequence.maxbframes > 0) bits.write_flag(!is_b);
        if (header.is_intra()) bits.write(0, 7);  // BF
        if (is_b) bits.write_code(bfraction_codes()[header.bfraction]);
        return;
    }
    // FCM goes by the value of `fcm`: 0 gives 0, 1 gives 10 and 2 gives 11.
    if (sequence.interlace) write_ones(bits, static_cast<int>(header.fcm), 2);
    if (header.is_field()) {
        bits.write(header.fptype, 3);
    } else {
        // P is 0, B is 10 and an intra picture 110. The limit of 4 leaves 1111 free for
        // append_skipped_picture.
        write_ones(bits, is_p ? 0 : is_b ? 1 : 2, 4);
    }
    bits.write(header.rndctrl, 1);
    if (sequence.interlace) bits.write_flag(false);  // UVSAMP
    if (is_b) bits.write_code(bfraction_codes()[header.bfraction]);
}

/// MVMODE of a P picture, with the code of mixed vectors after the longest run of zeros.
void write_mvmode(const PictureHeader& header, bool is_p, BitWriter& bits) {
    // The order of the modes, and so the length of each code, depends on whether `pquant` is above
    // 12.
    const auto& modes = kVectorModes[header.pquant > 12];
    const auto zeros = static_cast<int>(std::ranges::find(modes, header.mvmode) - modes);
    // A mode at position 0 to 2 is that many zeros and a one: position 2 gives 001. Position 3 is
    // all zeros, three for a B picture but four for a P picture, where 0001 has a different
    // meaning.
    bits.write(zeros < 3, zeros + (zeros < 3 || is_p));
}

void write_field_motion(const PictureHeader& header, BitWriter& bits) {
    const bool is_p = header.type == PictureType::kP;
    if (is_p) {
        bits.write_flag(header.numref);
        // With one reference field, this flag says which one; with two there is nothing to choose.
        if (!header.numref) bits.write_flag(header.reffield);
    }
    write_mvmode(header, is_p, bits);
    // Raw means that the plane isn't sent here. Each macroblock carries its own bit instead, which
    // write_field_header writes as FORWARDMB.
    if (!is_p) write_raw_bitplane(bits);  // FORWARDMB
    bits.write(header.mbmodetab, 3);
    // `numref` is sent only for P fields, yet it sets the width of this index for B fields too.
    bits.write(header.mvtab, header.numref ? 3 : 2);
    bits.write(header.cbptab, 3);
    if (header.mvmode == VectorMode::kMixed) bits.write(header.four_mvbptab, 2);
}

/// ALTPQUANT, as PQDIFF or ABSPQ.
void write_altpquant(const PictureHeader& header, BitWriter& bits) {
    // Quantisers from 1 to 7 above `pquant` fit in three bits: 5 and 8 give 2. Anything else takes
    // the escape 7 and five more bits, so 5 and 4 give 7, then 4.
    const int pqdiff = header.altpquant - header.pquant - 1;
    if (pqdiff >= 0 && pqdiff < 7) return bits.write(pqdiff, 3);
    bits.write(7, 3);
    bits.write(header.altpquant, 5);
}

void write_vopdquant(const Sequence& sequence, const PictureHeader& header, BitWriter& bits) {
    // With `dquant` 2 no DQUANTFRM or profile is sent, and the alternative quantiser follows at
    // once.
    if (sequence.dquant == 2) return write_altpquant(header, bits);
    if (sequence.dquant == 0) return;
    bits.write_flag(header.dqprofile != QuantiserProfile::kNone);  // DQUANTFRM
    if (header.dqprofile == QuantiserProfile::kNone) return;
    if (header.dqprofile != QuantiserProfile::kEdges) {
        bits.write(3, 2);  // DQPROFILE
        bits.write_flag(header.dqprofile == QuantiserProfile::kBilevel);
        // Macroblocks that each send their own quantiser have no use for a common alternative, so
        // ALTPQUANT is left out.
        if (header.dqprofile == QuantiserProfile::kEachMacroblock) return;
    } else if (header.dq_edges == kAllEdges) {
        bits.write(0, 2);
    } else if (std::has_single_bit(static_cast<unsigned>(header.dq_edges))) {
        bits.write(2, 2);
        bits.write(std::countr_zero(static_cast<unsigned>(header.dq_edges)), 2);  // DQSBEDGE
    } else {
        bits.write(1, 2);
        // DQDBEDGE: the first of two adjacent edges, going round from the left.
        bits.write(
            header.dq_edges == (kLeftEdge | kBottomEdge) ? 3 : std::countr_zero(static_cast<unsigned>(header.dq_edges)),
            2);
    }
    write_altpquant(header, bits);
}

}  // namespace

void write_picture_header(const Sequence& sequence, const PictureHeader& header, BitWriter& bits,
                          const PictureBitplanes* bitplanes) {
    const auto write_bitplane = [&](PictureBitplanes::Kind kind) {
        // A plane that is missing, or a null `bitplanes`, falls back to raw mode, and the
        // macroblock layer then has to carry those bits.
        bitplanes && bitplanes->has(kind) ? bitplanes->write(kind, bits) : write_raw_bitplane(bits);
    };
    // Both fields of a pair share one picture start, so the second begins directly with its
    // quantiser.
    if (!header.second_field) write_picture_start(sequence, header, bits);
    const bool is_p = header.type == PictureType::kP, is_b = header.type == PictureType::kB;
    bits.write(header.pqindex, 5);
    // The half step exists only for `pqindex` up to 8; above that the flag must be absent.
    if (header.pqindex <= 8) bits.write_flag(header.halfqp);
    if (sequence.quantizer == QuantiserMode::kExplicit) bits.write_flag(header.uniform);

    if (header.is_field() && !header.is_intra()) {
        write_field_motion(header, bits);
    } else {
        if (is_p) {
            write_mvmode(header, true, bits);
            if (header.mvmode == VectorMode::kMixed) write_bitplane(PictureBitplanes::kVectorType);
        } else if (is_b) {
            // A B frame has a single bit for its vector mode: one for quarter-sample vectors, zero
            // for half-sample ones.
            bits.write_flag(!header.half_sample());
            write_bitplane(PictureBitplanes::kDirect);
        }
        // ACPRED stays raw, so that an intra picture's header reads at any size that a damaged sequence header
        // declares, and the decoder's check of its size against its bytes still sees it.
        if (header.is_intra() && sequence.advanced()) write_raw_bitplane(bits);
        if (!header.is_intra()) write_bitplane(PictureBitplanes::kSkipped);
        if (!header.is_intra()) {
            bits.write(header.mvtab, 2);
            bits.write(header.cbptab, 2);
        }
    }
    if (!header.is_intra()) {
        // Inter pictures carry VOPDQUANT here, before the transform fields. Intra pictures carry
        // it at the very end, and only in the advanced profile.
        write_vopdquant(sequence, header, bits);
        if (sequence.vstransform) {
            // When set, one transform type serves the whole picture and `ttfrm` names it;
            // otherwise nothing follows the flag.
            bits.write_flag(header.ttmbf);
            if (header.ttmbf) bits.write(header.ttfrm, 2);
        }
    }
    write_ones(bits, header.transacfrm, 2);
    if (header.is_intra()) write_ones(bits, header.transacfrm2, 2);
    bits.write(header.transdctab, 1);
    if (header.is_intra() && sequence.advanced()) write_vopdquant(sequence, header, bits);
}

void append_skipped_picture(const Sequence& sequence, std::vector<uint8_t>& output) {
    // The writer is a local one, so a picture that the caller has under way in its own writer
    // isn't disturbed.
    BitWriter bits;
    if (sequence.interlace) bits.write_flag(false);  // FCM: a progressive frame
    bits.write(0b1111, 4);                           // PTYPE
    append_unit(kFrameCode, bits, output);
}

void append_field(BitWriter& bits, std::vector<uint8_t>& output) {
    append_unit(kFieldCode, bits, output);
}

void append_frame(const Sequence& sequence, bool is_key, double seconds, BitWriter& bits,
                  std::vector<uint8_t>& output) {
    if (sequence.advanced()) return append_unit(kFrameCode, bits, output);
    // The top bit of the size word marks a key frame, and the lower bits hold the payload size in
    // bytes.
    append_word(static_cast<uint32_t>(bits.bytes().size()) | uint32_t{is_key} << 31, output);
    // The time is in milliseconds, so 1.5 seconds gives 1500. Negative times become 0, since the
    // word is unsigned.
    append_word(static_cast<uint32_t>(std::llround(1000 * std::max(seconds, 0.0))), output);
    output.insert(output.end(), bits.bytes().begin(), bits.bytes().end());
}

}  // namespace kvx::vc1
