// Writes streams of random but legal syntax (SMPTE 421M 7.1: the advanced profile's progressive pictures, interlaced
// frames and fields, and the main profile in RCV files), for the coding tools that our encoder never uses; and, where
// a test asks, streams whose choices are fixed, for the cases that a plain reference decides.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <optional>
#include <random>

#include "media/vc1/coding/intra_prediction.h"
#include "media/vc1/coding/residual.h"
#include "media/vc1/coding/vector_prediction.h"
#include "media/vc1/encoder/block_layer/block_writer.h"
#include "primitives/bitstream/start_code.h"
#include "streams.h"

namespace kvx::vc1::random_syntax {

using support::Bytes;
using vc1_test::judge;

/// P pictures of the main profile in which one macroblock of the first row is intra, or is a four-vector macroblock
/// with an intra block 0, and all others are skipped.
enum class LoneIntra { kNone, kMacroblock, kBlock };

/// P pictures that repeat their reference: none, skipped pictures (PTYPE 1111), or P pictures whose macroblocks are
/// all skipped, without motion, which are the same and which the judge decodes as the standard does in all cases.
enum class SkippedAnchors { kNone, kPictures, kMacroblocks };

/// Whether slices repeat the picture header: at random where the judge agrees, or in all or none of them.
enum class Repeats { kWhereJudged, kAlways, kNever };

/// What a stream may use, beyond intra and one-vector inter macroblocks of every kind.
struct Tools {
    const char* name;
    int dquant = 0;
    bool overlap = false;
    bool vstransform = false;
    bool loopfilter = false;
    bool coded_bitplanes = false;
    bool intensity = false;
    bool four_vectors = false;
    bool extended_mv = false;
    int most_slices = 1;
    Repeats repeats = Repeats::kWhereJudged;
    bool b_pictures = false;
    bool bi_pictures = false;  ///< Some of the B pictures or fields are intra coded (BI).
    bool fastuvmc = false;
    bool interlaced_frames = false;  ///< Of every picture type.
    bool fields = false;             ///< Every picture a pair of fields.
    bool main_profile = false;       ///< In an RCV file (Annex L), as the advanced profile's progressive pictures.
    /// The entry point sends CODED_WIDTH and CODED_HEIGHT, at most the sequence header's maximum.
    bool coded_size = false;
    /// Some P pictures repeat their reference: progressive pictures of the advanced profile without DQUANT nor
    /// variable-size transforms only.
    SkippedAnchors skipped_anchors = SkippedAnchors::kNone;
    // For the cases that the judge can't decide: they change nothing else, and draw on other random numbers.
    bool panscan = false;  ///< Also with pull-down, which repeats pictures.
    int range_mapy = kNoRangeMap;
    int range_mapuv = kNoRangeMap;
    bool four_edges_by_dquant_1 = false;
    LoneIntra lone_intra = LoneIntra::kNone;
    int lone_column = 0;  ///< Of the lone intra macroblock.
    /// Pairs of fields, I/I and then P/I, without rounding control, where all macroblocks of the P field have this
    /// vector and no coefficients. It refers to the field of its own parity, or with `shared_from_nearer` the other.
    std::optional<Vector> shared_field_vector;
    bool shared_from_nearer = false;
    /// With `interlaced_frames`, an I frame and then progressive P pictures whose macroblocks all have this vector and
    /// no coefficients.
    std::optional<Vector> shared_frame_vector;
    int shorter_by = 0;  ///< Lines that a scripted picture lacks of whole macroblock pairs.

    bool is_scripted() const { return lone_intra != LoneIntra::kNone || shared_field_vector || shared_frame_vector; }
    bool is_frame_coded(PictureType type) const {
        return interlaced_frames && !(shared_frame_vector && type == PictureType::kP);
    }
};

/// The number of ones before the zero of PTYPE (7.1.1.4), by picture type.
inline constexpr int kPtypeOrder[] = {2, 0, 1, 3};

/// Writes the syntax of the macroblock layer as a decoder reads it; whatever a choice leaves open is random.
class RandomStream {
public:
    RandomStream(const Tools& tools, uint32_t seed) : tools_(tools), random_(seed), hints_(seed) {
        sequence_.width = sequence_.max_width = 16 * between(2, 6) - 2 * between(0, 7);
        sequence_.height = sequence_.max_height = 16 * between(2, 4) - 2 * between(0, 7);
        // Odd seeds have fields of an odd number of lines, and so chroma lines that belong to neither field. Where an
        // interlaced B frame reads far beyond the edge of such a reference, the judge repeats other lines than the
        // fields give (as in ProgressivePicturesReadAnInterlacedReferenceByItsFields), so there the vectors stay short.
        if (tools.interlaced_frames || tools.fields) {
            sequence_.height = sequence_.max_height = 16 * between(2, 4) - 4 * between(0, 3) - 2 * (seed % 2);
            short_vectors_ = seed % 2 && tools.b_pictures && tools.interlaced_frames;
        }
        // The plain filters of the tests read whole macroblocks, of fields too.
        if (tools.is_scripted()) {
            sequence_.width = sequence_.max_width = (sequence_.width + 15) & ~15;
            sequence_.height = sequence_.max_height = ((sequence_.height + 31) & ~31) - tools.shorter_by;
        }
        sequence_.dquant = tools.dquant;
        sequence_.overlap = tools.overlap;
        sequence_.vstransform = tools.vstransform;
        sequence_.loopfilter = tools.loopfilter;
        sequence_.extended_mv = tools.extended_mv;
        sequence_.quantizer = static_cast<QuantiserMode>(between(0, 3));
        sequence_.pulldown = sequence_.panscan_flag = tools.panscan;
        sequence_.range_mapy = tools.range_mapy;
        sequence_.range_mapuv = tools.range_mapuv;
        sequence_.fastuvmc = tools.fastuvmc;
        sequence_.interlace = tools.interlaced_frames || tools.fields;
        if (tools.coded_size) {
            sequence_.max_width += 2 * std::uniform_int_distribution(0, 12)(hints_);
            sequence_.max_height += 2 * std::uniform_int_distribution(0, 12)(hints_);
        }
        if (tools.main_profile) {
            sequence_.profile = Profile::kMain;
            sequence_.maxbframes = tools.b_pictures ? between(1, 7) : 0;
        }
    }

    const Sequence& sequence() const { return sequence_; }
    /// B pictures written right after a skipped anchor, whose co-located vectors are all zero.
    int b_pictures_after_skipped() const { return b_pictures_after_skipped_; }

    Bytes write(int frame_count) {
        tools_.main_profile ? write_rcv_headers(frame_count) : write_headers();
        for (int index = 0; index < frame_count; ++index) {
            first_picture_ = index == 0;
            // A B picture between two anchors; the judge doesn't show one that has only its backward one.
            const bool is_anchor = index < 2 || !tools_.b_pictures || previous_ == PictureType::kB || chance(40);
            const PictureType b = tools_.bi_pictures && chance(30) ? PictureType::kBi : PictureType::kB;
            const bool scripted = tools_.is_scripted();
            if (is_anchor && index % 5 != 0 && tools_.skipped_anchors != SkippedAnchors::kNone && chance(40)) {
                write_skipped_picture();
                continue;
            }
            if (!is_anchor && previous_ == PictureType::kSkipped) ++b_pictures_after_skipped_;
            write_picture(!is_anchor                                    ? b
                          : index % 5 == 0 || (!scripted && chance(10)) ? PictureType::kI
                                                                        : PictureType::kP);
        }
        return std::move(stream_);
    }

private:
    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }
    bool chance(int percent) { return between(0, 99) < percent; }

    void end_unit(StartCode code) {
        bits_.write_flag(true);
        if (tools_.main_profile) {  // A frame of an RCV file: its size, a key frame flag and its time
            append_word(static_cast<uint32_t>(bits_.bytes().size()) | (header_.type == PictureType::kI) << 31);
            append_word(40 * pictures_++);
            stream_.insert(stream_.end(), bits_.bytes().begin(), bits_.bytes().end());
            return bits_.clear();
        }
        stream_.insert(stream_.end(), {0, 0, 1, code});
        append_with_emulation_prevention(bits_.bytes(), stream_);
        bits_.clear();
    }

    void write_ones(int count, int limit) {
        bits_.write(~0u, count);
        if (count < limit) bits_.write_flag(false);
    }

    /// A random symbol that has a code.
    int symbol_of(const CodeTable& table, int end) {
        for (;;)
            if (const int symbol = between(0, end - 1); table[symbol].length) return symbol;
    }

    void append_word(uint32_t word) {
        for (int byte = 0; byte < 4; ++byte) stream_.push_back(static_cast<uint8_t>(word >> 8 * byte));
    }

    /// STRUCT_A, B and C (Annex J, L).
    void write_rcv_headers(int frame_count) {
        append_word(0xC5u << 24 | frame_count);
        append_word(4);
        bits_.write(static_cast<int>(sequence_.profile), 2);
        bits_.write(0, 2 + 3 + 5);  // LEVEL, FRMRTQ_POSTPROC, BITRTQ_POSTPROC
        bits_.write_flag(sequence_.loopfilter);
        bits_.write(0b001, 3);  // Reserved, MULTIRES, reserved
        bits_.write_flag(sequence_.fastuvmc);
        bits_.write_flag(sequence_.extended_mv);
        bits_.write(sequence_.dquant, 2);
        bits_.write_flag(sequence_.vstransform);
        bits_.write_flag(false);
        bits_.write_flag(sequence_.overlap);
        bits_.write(0, 2);  // SYNCMARKER, RANGERED
        bits_.write(sequence_.maxbframes, 3);
        bits_.write(static_cast<int>(sequence_.quantizer), 2);
        bits_.write(0b01, 2);  // FINTERPFLAG, reserved
        stream_.insert(stream_.end(), bits_.bytes().begin(), bits_.bytes().end());
        bits_.clear();
        append_word(sequence_.height);
        append_word(sequence_.width);
        append_word(12);            // The size of STRUCT_B
        append_word(2u << 29 | 1);  // LEVEL, CBR, HRD_BUFFER
        append_word(1);             // HRD_RATE
        append_word(25);            // FRAMERATE
    }

    void write_headers() {
        bits_.write(3, 2);  // PROFILE
        bits_.write(2, 3);  // LEVEL
        bits_.write(1, 2);  // COLORDIFF_FORMAT
        bits_.write(0, 3 + 5 + 1);
        bits_.write(sequence_.max_width / 2 - 1, 12);
        bits_.write(sequence_.max_height / 2 - 1, 12);
        bits_.write_flag(sequence_.pulldown);
        bits_.write_flag(sequence_.interlace);
        bits_.write(0, 2);     // TFCNTRFLAG, FINTERPFLAG
        bits_.write(0b10, 2);  // Reserved, PSF
        bits_.write(0, 2);     // DISPLAY_EXT, HRD_PARAM_FLAG
        end_unit(kSequenceCode);
        bits_.write(0b01, 2);  // BROKEN_LINK, CLOSED_ENTRY
        bits_.write_flag(sequence_.panscan_flag);
        bits_.write_flag(false);  // REFDIST_FLAG
        bits_.write_flag(sequence_.loopfilter);
        bits_.write_flag(sequence_.fastuvmc);
        bits_.write_flag(sequence_.extended_mv);
        bits_.write(sequence_.dquant, 2);
        bits_.write_flag(sequence_.vstransform);
        bits_.write_flag(sequence_.overlap);
        bits_.write(static_cast<int>(sequence_.quantizer), 2);
        bits_.write_flag(tools_.coded_size);  // CODED_SIZE_FLAG
        if (tools_.coded_size) {
            bits_.write(sequence_.width / 2 - 1, 12);  // CODED_WIDTH
            bits_.write(sequence_.height / 2 - 1, 12);
        }
        if (sequence_.extended_mv) bits_.write_flag(false);  // EXTENDED_DMV
        for (const int range_map : {sequence_.range_mapy, sequence_.range_mapuv}) {
            bits_.write_flag(range_map != kNoRangeMap);
            if (range_map != kNoRangeMap) bits_.write(range_map, 3);
        }
        end_unit(kEntryPointCode);
    }

    /// Random flags in a random mode (8.7). Gives whether they are raw, and come with the macroblocks.
    bool write_bitplane() {
        const int width = sequence_.mb_width(), height = sequence_.mb_height(tools_.fields);
        const int mode = tools_.coded_bitplanes ? between(kRaw, kColumnSkip) : kRaw;
        bits_.write_flag(chance(50));  // INVERT
        bits_.write_code(bitplane_mode_codes()[mode]);
        const auto flags = [&](int count) {
            for (int i = 0; i < count; ++i) bits_.write_flag(chance(50));
        };
        const auto skipped_lines = [&](int lines, int length) {
            for (int line = 0; length > 0 && line < lines; ++line) {
                const bool sent = chance(60);
                bits_.write_flag(sent);
                if (sent) flags(length);
            }
        };
        if (mode == kNorm2 || mode == kDiff2) {
            flags(width * height % 2);
            for (int pair = 0; pair < width * height / 2; ++pair) bits_.write_code(norm2_codes()[between(0, 3)]);
        } else if (mode == kNorm6 || mode == kDiff6) {
            const int tile_width = height % 3 == 0 && width % 3 != 0 ? 2 : 3, tile_height = 6 / tile_width;
            const int tiles = (width / tile_width) * (height / tile_height);
            for (int tile = 0; tile < tiles; ++tile) bits_.write_code(norm6_codes()[between(0, 63)]);
            skipped_lines(width % tile_width, height);
            skipped_lines(height % tile_height, width - width % tile_width);
        } else if (mode == kRowSkip) {
            skipped_lines(height, width);
        } else if (mode == kColumnSkip) {
            skipped_lines(width, height);
        }
        return mode == kRaw;
    }

    void write_vopdquant(int pquant) {
        if (sequence_.dquant == 0) return;
        bool has_altpquant = true;
        if (sequence_.dquant == 1 && tools_.four_edges_by_dquant_1) {
            bits_.write(0b100, 3);  // DQUANTFRM, DQPROFILE
        } else if (sequence_.dquant == 1) {
            const bool dquantfrm = chance(80);
            bits_.write_flag(dquantfrm);
            if (!dquantfrm) return;
            const int dqprofile = between(0, 3);
            bits_.write(dqprofile, 2);
            if (dqprofile == 1 || dqprofile == 2) bits_.write(between(0, 3), 2);  // DQDBEDGE, DQSBEDGE
            if (dqprofile == 3) {
                has_altpquant = chance(50);  // DQBILEVEL
                bits_.write_flag(has_altpquant);
            }
        }
        if (!has_altpquant) return;
        const int pqdiff = pquant + 7 > 31 || chance(30) ? 7 : between(0, 6);
        bits_.write(pqdiff, 3);
        if (pqdiff == 7) bits_.write(between(1, 31), 5);  // ABSPQ
    }

    /// Writes the header, and reads it back as the decoder will. A second field's starts at PQINDEX.
    void write_picture_header(PictureType type, int fptype = 0, bool second_field = false) {
        const size_t start = bits_.position();
        if (!second_field) {
            write_picture_start(type, fptype);
            start_bits_ = BitWriter();
            start_bits_.append(bits_);
        }
        PictureHeader header;
        // The coarsest step filters the most edges.
        const bool lone = tools_.lone_intra != LoneIntra::kNone && type == PictureType::kP;
        header.set_pqindex(lone ? 31 : between(1, 31), sequence_.quantizer);
        bits_.write(header.pqindex, 5);
        if (header.pqindex <= 8) bits_.write_flag(chance(50));  // HALFQP
        if (sequence_.quantizer == QuantiserMode::kExplicit) bits_.write_flag(chance(50));
        const bool main = tools_.main_profile;
        if (main && sequence_.extended_mv) write_ones(between(0, 3), 3);  // MVRANGE, of every picture
        const bool frame_coded = tools_.is_frame_coded(type);
        if (type == PictureType::kB && frame_coded) write_bfraction();
        raw_ = {};
        if (type == PictureType::kI || type == PictureType::kBi) {
            if (frame_coded) raw_.fieldtx = write_bitplane();
            // The main profile sends ACPRED with each macroblock, and has no CONDOVER nor VOPDQUANT here.
            raw_.acpred = main || write_bitplane();
            if (!main && sequence_.overlap && header.pquant <= 8) {
                const int condover = between(0, 2);
                write_ones(condover, 2);
                if (condover == 2) raw_.overflags = write_bitplane();
            }
            write_ones(between(0, 2), 2);  // TRANSACFRM
            write_ones(between(0, 2), 2);  // TRANSACFRM2
            bits_.write(between(0, 1), 1);
            if (!main) write_vopdquant(header.pquant);
        } else {
            tools_.fields ? write_field_motion(type, header.pquant) : write_motion(type, header.pquant);
            write_vopdquant(header.pquant);
            if (sequence_.vstransform) {
                const bool ttmbf = chance(40);
                bits_.write_flag(ttmbf);
                if (ttmbf) bits_.write(between(0, 3), 2);  // TTFRM
            }
            write_ones(between(0, 2), 2);   // TRANSACFRM
            bits_.write(between(0, 1), 1);  // TRANSDCTAB
        }
        ASSERT_EQ(start, 0u);
        // A slice repeats a second field's header after the first one's start.
        header_bits_ = BitWriter();
        if (second_field) header_bits_.append(start_bits_);
        header_bits_.append(bits_);
        BitReader reader(bits_.bytes());
        if (second_field) {
            const PictureHeader first = std::move(header_);
            header_ = {};
            header_.second_field = true;
            ASSERT_EQ(parse_second_field_header(reader, sequence_, first, header_), Status::kOk);
        } else {
            header_ = {};
            HeaderHistory history;
            ASSERT_EQ(parse_picture_header(reader, sequence_, history, header_), Status::kOk);
        }
        ASSERT_EQ(reader.position(), bits_.position());
    }

    void write_bfraction() {
        int fraction = kReservedFraction;
        while (fraction == kReservedFraction || fraction == kIntraFraction)
            fraction = symbol_of(bfraction_codes(), kIntraFraction + 1);
        bits_.write_code(bfraction_codes()[fraction]);
    }

    /// MVMODE, which with `escape` may announce intensity compensation.
    void write_mvmode(int mvmode, bool escape) {
        mvmode < 3 ? bits_.write(1, mvmode + 1) : bits_.write(0, escape ? 4 : 3);
    }

    /// From FCM to BFRACTION: what precedes PQINDEX.
    void write_picture_start(PictureType type, int fptype) {
        if (tools_.main_profile) {
            bits_.write(between(0, 3), 2);  // FRMCNT
            bits_.write_flag(type == PictureType::kP);
            if (type != PictureType::kP && sequence_.maxbframes > 0) bits_.write_flag(type == PictureType::kI);
            if (type == PictureType::kB) write_bfraction();
            if (type == PictureType::kI) bits_.write(between(0, 127), 7);  // BF
            return;
        }
        // Where a progressive picture reads an interlaced frame far beyond its edge, the judge repeats the lines of
        // the other field than the reference's own structure gives (see ProgressivePicturesReadAnInterlacedReference
        // ByItsFields); so all pictures are interlaced frames.
        const bool frame_coded = tools_.is_frame_coded(type);
        if (tools_.fields) {
            write_ones(2, 2);  // FCM
            bits_.write(fptype, 3);
        } else {
            if (sequence_.interlace) write_ones(frame_coded, 2);  // FCM
            write_ones(kPtypeOrder[static_cast<int>(type)], 4);   // PTYPE
        }
        int windows = 1;
        if (sequence_.pulldown) {
            const int rptfrm = std::uniform_int_distribution(0, 3)(hints_);
            bits_.write(rptfrm, 2);
            windows += rptfrm;
        }
        if (sequence_.panscan_flag) {
            const bool ps_present = hints_() % 2;
            bits_.write_flag(ps_present);
            for (int bit = 0; ps_present && bit < 64 * windows; ++bit) bits_.write(hints_(), 1);
        }
        bits_.write(tools_.is_scripted() ? 0 : between(0, 1), 1);  // RNDCTRL
        if (sequence_.interlace) bits_.write(between(0, 1), 1);    // UVSAMP
        // An interlaced frame sends it after the quantiser; a pair of fields also for a first field BI.
        if (!frame_coded && (type == PictureType::kB || (tools_.fields && fptype & 4))) write_bfraction();
    }

    /// What inter pictures other than fields send between the quantiser and VOPDQUANT.
    void write_motion(PictureType type, int pquant) {
        const bool frame_coded = sequence_.interlace && tools_.is_frame_coded(type);
        if (sequence_.extended_mv && !tools_.main_profile) write_ones(between(0, 3), 3);  // MVRANGE
        if (frame_coded) {
            const bool is_b = type == PictureType::kB;
            const bool four_vectors = is_b || (tools_.four_vectors && chance(60));
            const bool intcomp = !is_b && tools_.intensity && chance(60);
            if (!is_b) bits_.write_flag(four_vectors);  // 4MVSWITCH
            bits_.write_flag(intcomp);
            if (intcomp) bits_.write(between(0, 4095), 12);  // LUMSCALE, LUMSHIFT
            if (is_b) raw_.directmb = write_bitplane();
            raw_.skipmb = write_bitplane();
            bits_.write(between(0, 3), 2);                    // MBMODETAB
            bits_.write(between(0, 3), 2);                    // MVTAB
            bits_.write(between(0, 7), 3);                    // CBPTAB
            bits_.write(between(0, 3), 2);                    // 2MVBPTAB
            if (four_vectors) bits_.write(between(0, 3), 2);  // 4MVBPTAB
            return;
        }
        if (type == PictureType::kB) {
            bits_.write_flag(chance(50));  // MVMODE
            raw_.directmb = write_bitplane();
        }
        if (tools_.lone_intra != LoneIntra::kNone) return write_lone_intra_motion(pquant);
        if (tools_.shared_frame_vector) {
            write_mvmode(pquant > 12, true);  // Quarter samples
            bits_.write_flag(false);          // INVERT
            bits_.write_code(bitplane_mode_codes()[kRaw]);
            raw_.skipmb = true;
            bits_.write(between(0, 3), 2);         // MVTAB
            return bits_.write(between(0, 3), 2);  // CBPTAB
        }
        const int mvmode = tools_.four_vectors && chance(60) ? 1 + (pquant > 12) : between(0, 3);
        const VectorMode mode = kVectorModes[pquant > 12][mvmode];
        if (type == PictureType::kB) {
        } else if (tools_.intensity && chance(60)) {
            bits_.write(1, 4);
            write_mvmode(mvmode, false);
            bits_.write(between(0, 63), 6);  // LUMSCALE
            bits_.write(between(0, 63), 6);  // LUMSHIFT
        } else {
            write_mvmode(mvmode, true);
        }
        if (type == PictureType::kP && mode == VectorMode::kMixed) raw_.mvtypemb = write_bitplane();
        raw_.skipmb = write_bitplane();
        bits_.write(between(0, 3), 2);  // MVTAB
        bits_.write(between(0, 3), 2);  // CBPTAB
    }

    void write_lone_intra_motion(int pquant) {
        const bool mixed = tools_.lone_intra == LoneIntra::kBlock;
        write_mvmode(mixed ? (pquant > 12 ? 3 : 1) : 0, true);
        const auto is_lone = [&](int x, int y) { return x == tools_.lone_column && y == 0; };
        if (mixed) write_plane(is_lone);                            // MVTYPEMB
        write_plane([&](int x, int y) { return !is_lone(x, y); });  // SKIPMB
        bits_.write(between(0, 3), 2);                              // MVTAB
        bits_.write(between(0, 3), 2);                              // CBPTAB
    }

    /// A bitplane of the given flags, by rows (8.7.3.5).
    template <typename Flag>
    void write_plane(const Flag& flag) {
        bits_.write_flag(false);  // INVERT
        bits_.write_code(bitplane_mode_codes()[kRowSkip]);
        for (int y = 0; y < sequence_.mb_height(false); ++y) {
            bool any = false;
            for (int x = 0; x < sequence_.mb_width(); ++x) any |= flag(x, y);
            bits_.write_flag(any);
            for (int x = 0; any && x < sequence_.mb_width(); ++x) bits_.write_flag(flag(x, y));
        }
    }

    /// The same for a P or B field (9.1.1).
    void write_field_motion(PictureType type, int pquant) {
        // The first picture's second field has only the first one to refer to: the nearer field (REFFIELD 0).
        const bool is_b = type == PictureType::kB, shared = tools_.shared_field_vector.has_value();
        const bool numref = is_b || (!first_picture_ && !shared && chance(50));
        if (!is_b) bits_.write_flag(numref);  // NUMREF
        if (!numref)
            bits_.write_flag(!first_picture_ && (shared ? !tools_.shared_from_nearer : chance(50)));  // REFFIELD
        if (sequence_.extended_mv) write_ones(between(0, 3), 3);                                      // MVRANGE
        int mvmode = tools_.four_vectors && chance(60) ? 1 + (pquant > 12) : shared ? 0 : between(0, 3);
        if (shared) mvmode = pquant > 12;  // Quarter samples
        if (!is_b && tools_.intensity && chance(60)) {
            bits_.write(1, 4);
            write_mvmode(mvmode, false);
            const int intcompfield = between(0, 2);  // Both fields, the bottom one, the top one
            intcompfield == 0 ? bits_.write(1, 1) : bits_.write(intcompfield == 1, 2);
            bits_.write(between(0, 4095), 12);                         // LUMSCALE, LUMSHIFT
            if (intcompfield == 0) bits_.write(between(0, 4095), 12);  // LUMSCALE2, LUMSHIFT2
        } else {
            write_mvmode(mvmode, !is_b);
        }
        if (is_b) raw_.forwardmb = write_bitplane();
        bits_.write(between(0, 7), 3);                                                               // MBMODETAB
        bits_.write(between(0, 3 + 4 * numref), 2 + numref);                                         // MVTAB
        bits_.write(between(0, 7), 3);                                                               // CBPTAB
        if (kVectorModes[pquant > 12][mvmode] == VectorMode::kMixed) bits_.write(between(0, 3), 2);  // 4MVBPTAB
    }

    /// A pair of fields of FPTYPE `fptype`, each in a unit of its own.
    void write_fields(int fptype) {
        const int rows = sequence_.mb_height(true);
        if (fptype < 4) anchor_colocated_.assign(2 * sequence_.mb_width() * rows, {});
        previous_ = fptype < 4 ? PictureType::kP : PictureType::kB;
        for (const bool second : {false, true}) {
            const int bit = fptype >> (second ? 0 : 1) & 1;
            const PictureType type = fptype & 4 ? (bit ? PictureType::kBi : PictureType::kB)
                                     : bit      ? PictureType::kP
                                                : PictureType::kI;
            write_picture_header(type, fptype, second);
            if (testing::Test::HasFatalFailure()) return;
            MacroblockGrid grid(sequence_.mb_width(), rows);
            colocated_offset_ = second ? grid.width * grid.height : 0;
            write_slices(grid, second ? kFieldCode : kFrameCode, second ? rows : 0);
        }
        if (fptype < 4) colocated_ = anchor_colocated_;
    }

    /// A copy of the anchor before, whose co-located vectors are zero: PTYPE alone (7.1.1.4), or a P picture of
    /// skipped macroblocks, whose predicted vectors are all zero, in a bitplane of inverted empty rows.
    void write_skipped_picture() {
        ASSERT_FALSE(tools_.main_profile || sequence_.interlace || sequence_.pulldown || sequence_.panscan_flag ||
                     sequence_.dquant || sequence_.vstransform);
        if (tools_.skipped_anchors == SkippedAnchors::kPictures) {
            write_ones(4, 4);
            header_ = {};
            header_.type = PictureType::kSkipped;
        } else {
            bits_.write(0, 1 + 1);  // PTYPE, RNDCTRL
            bits_.write(9, 5);      // PQINDEX
            if (sequence_.quantizer == QuantiserMode::kExplicit) bits_.write_flag(false);
            if (sequence_.extended_mv) bits_.write_flag(false);  // MVRANGE
            write_mvmode(0, true);
            bits_.write_flag(true);  // INVERT
            bits_.write_code(bitplane_mode_codes()[kRowSkip]);
            bits_.write(0, sequence_.mb_height(false));
            bits_.write(0, 2 + 2 + 1 + 1);  // MVTAB, CBPTAB, TRANSACFRM, TRANSDCTAB
            header_ = {};
            HeaderHistory history;
            BitReader reader(bits_.bytes());
            ASSERT_EQ(parse_picture_header(reader, sequence_, history, header_), Status::kOk);
            ASSERT_EQ(reader.position(), bits_.position());
            ASSERT_TRUE(header_.type == PictureType::kP && header_.mvmode != VectorMode::kMixed);
        }
        end_unit(kFrameCode);
        colocated_.assign(colocated_.size(), {});
        previous_ = PictureType::kSkipped;
    }

    void write_picture(PictureType type) {
        if (tools_.fields) {
            // I/I, I/P, P/I, P/P; B/B, B/BI, BI/B, BI/BI
            const bool is_b = type == PictureType::kB || type == PictureType::kBi;
            const bool scripted = tools_.is_scripted();
            return write_fields(is_b                      ? 4 + (type == PictureType::kBi ? between(1, 3) : 0)
                                : type == PictureType::kI ? (scripted ? 0 : between(0, 1))
                                                          : (scripted ? 2 : between(2, 3)));
        }
        write_picture_header(type);
        if (testing::Test::HasFatalFailure()) return;
        MacroblockGrid grid(sequence_.mb_width(), sequence_.mb_height(false));
        anchor_colocated_.assign(grid.width * grid.height, {});
        previous_ = type == PictureType::kBi ? PictureType::kB : type;
        write_slices(grid, kFrameCode, 0);
        if (header_.is_anchor()) colocated_ = anchor_colocated_;
    }

    /// The macroblocks of a picture or field, in random slices. SLICE_ADDR counts the rows of the frame.
    void write_slices(MacroblockGrid& grid, StartCode first_code, int first_address) {
        std::vector<int> slice_rows = {0};
        for (int slice = 1; slice < tools_.most_slices && grid.height > 1; ++slice)
            if (const int row = between(1, grid.height - 1); row > slice_rows.back()) slice_rows.push_back(row);
        for (size_t slice = 0; slice < slice_rows.size(); ++slice) {
            if (slice > 0) {
                end_unit(slice == 1 ? first_code : kSliceCode);
                bits_.write(first_address + slice_rows[slice], 9);  // SLICE_ADDR
                // The judge decodes a slice behind a repeated header of an intensity-compensated picture, or of a
                // second field, otherwise than one without: see RepeatedPictureHeadersChangeNoPicture.
                const bool repeated =
                    tools_.repeats == Repeats::kWhereJudged
                        ? !header_.intensity[0] && !header_.intensity[1] && !header_.second_field && chance(50)
                        : tools_.repeats == Repeats::kAlways;  // PIC_HEADER_FLAG
                bits_.write_flag(repeated);
                if (repeated) bits_.append(header_bits_);
            }
            const int end_row = slice + 1 < slice_rows.size() ? slice_rows[slice + 1] : grid.height;
            write_slice(grid, slice_rows[slice], end_row);
        }
        end_unit(slice_rows.size() == 1 ? first_code : kSliceCode);
    }

    void write_slice(MacroblockGrid& grid, int first_row, int end_row) {
        grid.slice_top = first_row;
        BlockWriter blocks(header_, bits_);
        IntraPrediction intra(sequence_, header_, grid);
        const VectorPrediction vectors(sequence_, header_, grid);
        for (grid.y = first_row; grid.y < end_row; ++grid.y) {
            for (grid.x = 0; grid.x < grid.width; ++grid.x) {
                Macroblock& macroblock = grid.current();
                macroblock = {};
                macroblock.double_quantiser = static_cast<uint8_t>(default_quantiser(grid));
                if (header_.is_intra()) {
                    write_intra_macroblock(macroblock, grid, intra);
                } else if (header_.fcm == FrameCoding::kInterlacedFrame) {
                    write_frame_macroblock(macroblock, grid, vectors);
                } else if (header_.is_field()) {
                    write_field_macroblock(macroblock, grid, vectors);
                } else if (header_.type == PictureType::kB) {
                    write_b_macroblock(macroblock, grid, vectors);
                } else {
                    write_p_macroblock(macroblock, grid, intra, vectors);
                }
                write_blocks(macroblock, blocks);
                if (header_.is_anchor()) anchor_colocated_[colocated_offset_ + grid.index()] = vectors.colocated();
            }
        }
    }

    /// The flag of this macroblock in a bitplane, from the header or sent here.
    bool flag(const Bitplane& plane, bool raw, const MacroblockGrid& grid) {
        if (!raw) {
            BitReader none{ByteSpan()};
            return plane.read(none, grid.index());
        }
        const bool value = chance(50);
        bits_.write_flag(value);
        return value;
    }

    int default_quantiser(const MacroblockGrid& grid) const {
        const int edges = (grid.x == 0 ? kLeftEdge : 0) | (grid.x == grid.width - 1 ? kRightEdge : 0) |
                          (grid.y == 0 ? kTopEdge : 0) | (grid.y == grid.height - 1 ? kBottomEdge : 0);
        return edges & header_.dq_edges ? 2 * header_.altpquant : header_.double_quantiser();
    }

    void write_mquant(Macroblock& macroblock) {
        if (header_.dqprofile == QuantiserProfile::kBilevel) {
            const bool alternative = chance(50);
            bits_.write_flag(alternative);
            if (alternative) macroblock.double_quantiser = static_cast<uint8_t>(2 * header_.altpquant);
        } else if (header_.dqprofile == QuantiserProfile::kEachMacroblock) {
            const int mqdiff = header_.pquant + 6 > 31 || chance(30) ? 7 : between(0, 6);
            const int mquant = mqdiff == 7 ? between(1, 31) : header_.pquant + mqdiff;
            bits_.write(mqdiff, 3);
            if (mqdiff == 7) bits_.write(mquant, 5);  // ABSMQ
            macroblock.double_quantiser = static_cast<uint8_t>(2 * mquant);
        }
    }

    void write_intra_macroblock(Macroblock& macroblock, const MacroblockGrid& grid, const IntraPrediction& intra) {
        macroblock.intra = kAllBlocks;
        if (header_.fcm == FrameCoding::kInterlacedFrame)
            macroblock.fieldtx = flag(header_.fieldtx, raw_.fieldtx, grid);
        macroblock.coded = static_cast<uint8_t>(between(0, 63) & between(0, 63));
        int pattern = macroblock.coded;
        for (int block = 0; block < 4; ++block)
            if (intra.predict_coded(block)) pattern ^= block_bit(block);
        bits_.write_code(intra_cbpcy_codes()[pattern]);
        macroblock.acpred = flag(header_.acpred, raw_.acpred, grid);
        if (header_.overlap == Overlap::kByMacroblock) flag(header_.overflags, raw_.overflags, grid);
        write_mquant(macroblock);
    }

    /// A differential in quarter samples, often zero and mostly short.
    Vector random_differential() {
        const int half = header_.half_sample();
        const auto component = [&](int range) {
            const int longest = chance(10) ? range - 1 : 40;
            return chance(30) ? 0 : between(-longest, longest) >> half << half;
        };
        return {component(header_.range_x()), component(header_.range_y())};
    }

    /// MVDATA or BLKMVDATA (7.1.3.8); `differential` is none for an intra macroblock or block.
    void write_vector(std::optional<Vector> differential, bool more) {
        BlockWriter writer(header_, bits_);
        if (!differential) return writer.write_intra_vector(more);
        MvdataSymbol symbol = mvdata_symbol(differential->x, differential->y, header_.half_sample());
        if (symbol.index != kMvdataEscape && chance(5)) symbol.index = kMvdataEscape;  // Where a shorter code would do
        writer.write_mvdata(symbol, more);
    }

    /// Sends HYBRIDPRED where the predictor asks for it, and gives the vector.
    Vector resolve(const VectorPrediction& vectors, int block, Vector differential, int direction = kForward) {
        const VectorPredictor predictor = vectors.progressive(direction, block);
        Vector base = predictor.vector;
        if (predictor.hybrid) {
            const bool hybridpred = chance(50);
            bits_.write_flag(hybridpred);
            base = predictor.choose(hybridpred);
        }
        return vectors.add(base, differential, predictor.opposite);
    }

    void write_p_macroblock(Macroblock& macroblock, const MacroblockGrid& grid, const IntraPrediction& intra,
                            const VectorPrediction& vectors) {
        macroblock.overlap = header_.overlap == Overlap::kAll;
        if (tools_.shared_frame_vector) return write_shared_frame_vector(macroblock, vectors);
        macroblock.four_vectors = header_.mvmode == VectorMode::kMixed && flag(header_.mvtypemb, raw_.mvtypemb, grid);
        const bool skipped = flag(header_.skipmb, raw_.skipmb, grid);
        if (macroblock.four_vectors) return write_four_vectors(macroblock, skipped, intra, vectors);
        const bool lone = tools_.lone_intra != LoneIntra::kNone;
        const bool is_intra = !skipped && (lone || chance(15));
        const std::optional<Vector> differential = is_intra ? std::nullopt : std::optional(random_differential());
        // A zero differential without coefficients has no code: the macroblock is skipped instead.
        const bool more = !skipped && !lone && (chance(60) || differential == Vector());
        if (!skipped) write_vector(differential, more);
        if (is_intra) {
            macroblock.intra = kAllBlocks;
            if (!more) write_mquant(macroblock);
            bits_.write_flag(chance(50));  // ACPRED
            if (!more) return;
        } else {
            macroblock.vectors[kForward].fill(resolve(vectors, 0, skipped ? Vector() : *differential));
            if (!more) return;
        }
        write_pattern(macroblock, false);
        write_mquant(macroblock);
    }

    /// A macroblock without a differential is skipped; the others send what the pull-back of the prediction took.
    void write_shared_frame_vector(Macroblock& macroblock, const VectorPrediction& vectors) {
        const VectorPredictor predictor = vectors.progressive(kForward, 0);
        const Vector base = predictor.hybrid ? predictor.choose(false) : predictor.vector;
        const Vector differential{static_cast<int16_t>(tools_.shared_frame_vector->x - base.x),
                                  static_cast<int16_t>(tools_.shared_frame_vector->y - base.y)};
        bits_.write_flag(differential == Vector());  // SKIPMBBIT
        if (differential != Vector()) write_vector(differential, false);
        if (predictor.hybrid) bits_.write_flag(false);  // HYBRIDPRED
        macroblock.vectors[kForward].fill(vectors.add(base, differential, false));
        EXPECT_TRUE(macroblock.vectors[kForward][0] == *tools_.shared_frame_vector);
    }

    /// CBPCY of a P picture: random, or `pattern`.
    void write_pattern(Macroblock& macroblock, bool may_be_empty, int pattern = 0) {
        const CodeTable& codes = progressive_cbpcy_codes(header_.cbptab);
        while (pattern == 0 && !may_be_empty) pattern = symbol_of(codes, 64);
        if (may_be_empty && pattern == 0) pattern = symbol_of(codes, 64);
        macroblock.coded = static_cast<uint8_t>(pattern);
        bits_.write_code(codes[pattern]);
    }

    /// As 7.1.3 orders it for B pictures: DIRECTBBIT, SKIPMBBIT, MVDATA, BMVTYPE, MVDATA, CBPCY.
    void write_b_macroblock(Macroblock& macroblock, const MacroblockGrid& grid, const VectorPrediction& vectors) {
        const bool direct = flag(header_.directmb, raw_.directmb, grid);
        const bool skipped = flag(header_.skipmb, raw_.skipmb, grid);
        bool more = !skipped;
        Vector differentials[2] = {};
        if (!direct && !skipped) {
            const bool is_intra = chance(10);
            const std::optional<Vector> first = is_intra ? std::nullopt : std::optional(random_differential());
            more = chance(60) || first == Vector();
            write_vector(first, more);
            if (is_intra) {
                macroblock.intra = kAllBlocks;
                if (!more) write_mquant(macroblock);
                bits_.write_flag(chance(50));  // ACPRED
                if (!more) return;
                write_pattern(macroblock, false);
                return write_mquant(macroblock);
            }
            differentials[kForward] = differentials[kBackward] = *first;
        }
        macroblock.prediction = direct ? kInterpolated : static_cast<Prediction>(between(1, 3));
        if (!direct) BlockWriter(header_, bits_).write_bmvtype(macroblock.prediction);
        if (!direct && macroblock.prediction == kInterpolated) {
            differentials[kForward] = {};
            if (more) {
                differentials[kForward] = random_differential();
                more = chance(60) || differentials[kForward] == Vector();
                write_vector(differentials[kForward], more);
            }
        }
        const Vector colocated = colocated_[grid.index()].vectors[0];
        for (const int direction : {kForward, kBackward})
            macroblock.vectors[direction].fill(!direct && macroblock.prediction >> direction & 1
                                                   ? resolve(vectors, 0, differentials[direction], direction)
                                                   : vectors.direct(direction, colocated));
        if (!more) return;
        write_pattern(macroblock, false);
        write_mquant(macroblock);
    }

    /// A macroblock of an interlaced P frame (10.7.3): MBMODE, then its vectors as the mode has them.
    void write_frame_macroblock(Macroblock& macroblock, const MacroblockGrid& grid, const VectorPrediction& vectors) {
        const CodeTable& modes = frame_mbmode_codes(header_.mbmodetab + (header_.mvmode == VectorMode::kMixed ? 4 : 0));
        const CodeTable& patterns = interlaced_cbpcy_codes(header_.cbptab);
        const bool skipped = flag(header_.skipmb, raw_.skipmb, grid);
        const int mode = skipped ? 0 : symbol_of(modes, 64);
        if (!skipped) bits_.write_code(modes[mode]);
        const auto write_pattern = [&] {
            macroblock.coded = static_cast<uint8_t>(symbol_of(patterns, 64));
            bits_.write_code(patterns[macroblock.coded]);
        };
        if (mode & frame_mode::kIntra) {
            macroblock.intra = kAllBlocks;
            macroblock.fieldtx = chance(50);
            bits_.write_flag(macroblock.fieldtx);
            const bool has_pattern = chance(70);
            bits_.write_flag(has_pattern);
            if (has_pattern) write_pattern();
            bits_.write_flag(chance(50));  // ACPRED
            return write_mquant(macroblock);
        }
        macroblock.field_vectors = mode & frame_mode::kFieldVectors;
        macroblock.four_vectors = mode & frame_mode::kFourVectors;
        macroblock.fieldtx = mode & frame_mode::kFieldTx;
        // Which of `count` vectors have a differential: a pattern for more than one.
        const auto write_presence = [&](int count) {
            if (count == 1) return (mode & frame_mode::kHasVector) != 0 ? 1 : 0;
            const CodeTable& codes = count == 4 ? four_vector_pattern_codes(header_.four_mvbptab)
                                                : two_vector_pattern_codes(header_.two_mvbptab);
            const int present = symbol_of(codes, 1 << count);
            bits_.write_code(codes[present]);
            return present;
        };
        if (header_.type == PictureType::kB) {
            write_frame_b_vectors(macroblock, grid, vectors, mode, write_pattern, write_presence);
        } else {
            if (mode & frame_mode::kHasPattern) write_pattern();
            const int count = macroblock.four_vectors ? 4 : macroblock.field_vectors ? 2 : 1;
            const int present = write_presence(count);
            for (int i = 0; i < count; ++i)
                write_frame_vector(macroblock, vectors, kForward, 4 * i / count, present >> (count - 1 - i) & 1,
                                   macroblock.field_vectors);
        }
        if (macroblock.coded) write_mquant(macroblock);
    }

    /// Also gives the vector to the later blocks that share it. `as_field` chooses the rule of prediction.
    void write_frame_vector(Macroblock& macroblock, const VectorPrediction& vectors, int direction, int block,
                            bool present, bool as_field) {
        const Vector predictor =
            as_field ? vectors.field_vector(direction, block) : vectors.frame_vector(direction, block);
        const Vector differential = present ? write_interlaced_differential().differential : Vector();
        std::fill_n(macroblock.vectors[direction].begin() + block, macroblock.four_vectors ? 1 : 4 - block,
                    vectors.add(predictor, differential));
    }

    /// The vectors of an interlaced B frame's macroblock (10.7.3.2): DIRECTBBIT, BMVTYPE, MVSW, CBPCY, the
    /// presence pattern, then the differentials in the order of the directions that are used.
    template <typename WritePattern, typename WritePresence>
    void write_frame_b_vectors(Macroblock& macroblock, const MacroblockGrid& grid, const VectorPrediction& vectors,
                               int mode, const WritePattern& write_pattern, const WritePresence& write_presence) {
        const bool direct = flag(header_.directmb, raw_.directmb, grid), fields = macroblock.field_vectors;
        macroblock.prediction = direct ? kInterpolated : static_cast<Prediction>(between(1, 3));
        if (!direct) BlockWriter(header_, bits_).write_bmvtype(macroblock.prediction);
        const bool interpolated = macroblock.prediction == kInterpolated;
        if (fields && !interpolated) {
            macroblock.mvsw = chance(50);
            bits_.write_flag(macroblock.mvsw);
        }
        if (mode & frame_mode::kHasPattern) write_pattern();
        if (direct) {
            const ColocatedMotion& colocated = colocated_[grid.index()];
            for (const int direction : {kForward, kBackward})
                for (int block = 0; block < 4; ++block)
                    macroblock.vectors[direction][block] =
                        vectors.direct(direction, colocated.vectors[fields && block >= 2]);
            return;
        }
        int remaining = (fields ? 2 : 1) * (interpolated ? 2 : 1);
        const int present = mode == 0 ? 0 : write_presence(remaining);
        const auto next_is_present = [&] { return (present >> --remaining & 1) != 0; };
        const int first = macroblock.prediction == kFromBackward ? kBackward : kForward, other = 1 - first;
        if (macroblock.mvsw) {
            write_frame_vector(macroblock, vectors, first, 0, next_is_present(), true);
            write_frame_vector(macroblock, vectors, other, 2, next_is_present(), true);
            macroblock.vectors[other].fill(Vector(macroblock.vectors[other][2]));
            return;
        }
        for (int block = 0; block < (fields ? 4 : 2); block += 2) {
            write_frame_vector(macroblock, vectors, first, block, next_is_present(), fields);
            write_frame_vector(macroblock, vectors, other, block, interpolated && next_is_present(),
                               fields || !interpolated);
        }
    }

    void write_four_vectors(Macroblock& macroblock, bool skipped, const IntraPrediction& intra,
                            const VectorPrediction& vectors) {
        // The lone intra block 0 has neither coefficients nor a neighbour for ACPRED.
        const bool lone = tools_.lone_intra != LoneIntra::kNone;
        if (!skipped) write_pattern(macroblock, true, lone ? block_bit(0) : 0);
        for (int block = 0; block < 4; ++block) {
            std::optional<Vector> differential = Vector();
            if (macroblock.is_coded(block)) {
                if (lone || chance(15)) differential.reset();
                if (differential) *differential = random_differential();
                const bool more = !lone && (chance(60) || differential == Vector());
                write_vector(differential, more);
                if (!more) macroblock.coded &= ~block_bit(block);
            }
            if (differential) {
                macroblock.vectors[kForward][block] = resolve(vectors, block, *differential);
            } else {
                macroblock.intra |= block_bit(block);
            }
        }
        if (std::popcount(macroblock.intra) > 2) macroblock.intra |= kChromaBlocks;
        if (macroblock.coded | macroblock.intra) write_mquant(macroblock);
        if (macroblock.intra && intra.has_intra_neighbour()) bits_.write_flag(chance(50));  // ACPRED
    }

    /// Sparse levels of a size that the inverse transform keeps exact.
    void write_levels(BlockWriter<BitWriter>& blocks, int block, bool is_intra, int first, int end, int step) {
        alignas(16) int16_t levels[64] = {};
        const int largest = std::max(1, 900 / step);
        for (int count = between(1, 5); count > 0; --count) {
            const int magnitude = chance(80) ? between(1, std::min(largest, 3)) : between(1, largest);
            levels[between(first, end - 1)] = static_cast<int16_t>(chance(50) ? -magnitude : magnitude);
        }
        std::array<uint8_t, 64> in_order;
        std::iota(in_order.begin(), in_order.end(), 0);
        blocks.write_levels(block, is_intra, levels, in_order.data());
    }

    /// A DC differential, often zero and at times escaped.
    int random_dc_differential() {
        const int magnitude = chance(40) ? 0 : between(1, chance(5) ? 200 : 4);
        return magnitude && chance(50) ? -magnitude : magnitude;
    }

    /// As the block layer (7.1.4) follows the macroblock's header.
    void write_blocks(Macroblock& macroblock, BlockWriter<BitWriter>& blocks) {
        if (!(macroblock.coded | macroblock.intra)) return;
        const int transforms = transform_table_index(header_.pquant);
        int type = header_.ttfrm | kWholeMacroblock;
        if (!header_.ttmbf && (macroblock.coded & ~macroblock.intra)) {
            type = symbol_of(ttmb_codes(transforms), 2 * kWholeMacroblock);
            bits_.write_code(ttmb_codes(transforms)[type]);
        }
        const int step = macroblock.double_quantiser;
        bool is_first = true;
        for (int block = 0; block < kBlockCount; ++block) {
            if (macroblock.is_intra(block)) {
                blocks.write_dc_differential(block, random_dc_differential(), step >> 1);
                if (macroblock.is_coded(block)) write_levels(blocks, block, true, 1, 64, step);
                continue;
            }
            if (!macroblock.is_coded(block)) continue;
            int block_type = is_first ? type & ~kWholeMacroblock : type & 3;
            if (!is_first && !(type & kWholeMacroblock)) {
                block_type = symbol_of(ttblk_codes(transforms), kWholeMacroblock);
                bits_.write_code(ttblk_codes(transforms)[block_type]);
            }
            is_first = false;
            const auto transform = static_cast<Transform>(block_type & 3);
            int pattern = transform == k8x8 ? 1 : block_type >> 2;
            if (transform == k4x4) {
                pattern = symbol_of(subblkpat_codes(transforms), 16);
                bits_.write_code(subblkpat_codes(transforms)[pattern]);
            }
            if (pattern == 0) {
                pattern = between(1, 3);
                pattern == 3 ? bits_.write(0, 1) : bits_.write(pattern + 1, 2);
            }
            const SubBlocks& parts = kSubBlocks[transform];
            for (int part = 0; part < parts.count; ++part)
                if (parts.is_coded(pattern, part))
                    write_levels(blocks, block, false, 0, parts.coefficient_count(), step);
        }
    }

    struct RawPlanes {
        bool acpred = false, overflags = false, mvtypemb = false, skipmb = false, directmb = false, fieldtx = false,
             forwardmb = false;
    };

    struct InterlacedDifferential {
        Vector differential;
        bool non_dominant = false;
    };

    /// MVDATA of an interlaced picture with one or two references (10.7.3.5): random codes, and what they mean.
    InterlacedDifferential write_interlaced_differential() {
        const int two = header_.numref, escape = two ? kTwoReferenceEscape : kOneReferenceEscape;
        const CodeTable& codes =
            two ? two_reference_mvdata_codes(header_.mvtab) : one_reference_mvdata_codes(header_.mvtab);
        constexpr int kLongestShortClass = 4;
        int symbol = symbol_of(codes, escape + 1);
        while (short_vectors_ &&
               (symbol == escape || symbol % 9 > kLongestShortClass || (symbol / 9 >> two) > kLongestShortClass))
            symbol = symbol_of(codes, escape + 1);
        bits_.write_code(codes[symbol]);
        const auto raw = [&](int length) {
            const int value = between(0, (1 << length) - 1);
            bits_.write(value, length);
            return value;
        };
        const auto [x, y, non_dominant] =
            interlaced_mvdata(symbol, two, header_.k_x(), header_.k_y(), header_.dmvrange, raw);
        const int unit = header_.half_sample() ? 2 : 1;
        return {{unit * x, unit * y}, non_dominant};
    }

    /// One vector of a field; a negative `block` stands for all four.
    void write_field_vector(Macroblock& macroblock, const VectorPrediction& vectors, int direction, int block,
                            bool present) {
        const InterlacedDifferential data = present ? write_interlaced_differential() : InterlacedDifferential();
        const VectorPredictor predictor = vectors.field(direction, block, data.non_dominant);
        Vector base = predictor.vector;
        if (predictor.hybrid) {
            const bool hybridpred = chance(50);
            bits_.write_flag(hybridpred);
            base = predictor.choose(hybridpred);
        }
        if (predictor.opposite) macroblock.opposite[direction] |= block < 0 ? kLumaBlocks : block_bit(block);
        std::fill_n(macroblock.vectors[direction].begin() + std::max(block, 0), block < 0 ? 4 : 1,
                    vectors.add(base, data.differential, predictor.opposite));
    }

    /// A macroblock of a P or B field (10.7.2): MBMODE, then the vectors that it announces.
    void write_field_macroblock(Macroblock& macroblock, const MacroblockGrid& grid, const VectorPrediction& vectors) {
        const CodeTable& modes = field_mbmode_codes(header_.mbmodetab + (header_.mvmode == VectorMode::kMixed ? 8 : 0));
        if (tools_.shared_field_vector) return write_shared_field_vector(macroblock, grid, vectors, modes);
        const int mode = symbol_of(modes, 8);
        bits_.write_code(modes[mode]);
        const bool is_b = header_.type == PictureType::kB;
        bool has_pattern = mode & 1;
        if (mode < field_mode::kOneVector) {
            macroblock.intra = kAllBlocks;
            write_mquant(macroblock);
            bits_.write_flag(chance(50));  // ACPRED
        } else if (mode < field_mode::kFourVectors) {
            has_pattern = (mode - field_mode::kOneVector) & 2;
            is_b ? write_field_b_vector(macroblock, grid, vectors, mode & 1)
                 : write_field_vector(macroblock, vectors, kForward, -1, mode & 1);
        } else {
            macroblock.four_vectors = true;
            const int direction = !is_b || flag(header_.forwardmb, raw_.forwardmb, grid) ? kForward : kBackward;
            macroblock.prediction = direction == kForward ? kFromForward : kFromBackward;
            const CodeTable& patterns = four_vector_pattern_codes(header_.four_mvbptab);
            const int present = symbol_of(patterns, 16);
            bits_.write_code(patterns[present]);
            for (int block = 0; block < 4; ++block)
                write_field_vector(macroblock, vectors, direction, block, present & 8 >> block);
            if (is_b) write_field_vector(macroblock, vectors, 1 - direction, -1, false);
        }
        if (!has_pattern) return;
        const CodeTable& patterns = interlaced_cbpcy_codes(header_.cbptab);
        macroblock.coded = static_cast<uint8_t>(symbol_of(patterns, 64));
        bits_.write_code(patterns[macroblock.coded]);
        if (!macroblock.intra) write_mquant(macroblock);
    }

    /// The first macroblock sends the vector as an escape of MVDATA; the others take it from their neighbours.
    void write_shared_field_vector(Macroblock& macroblock, const MacroblockGrid& grid, const VectorPrediction& vectors,
                                   const CodeTable& modes) {
        const bool is_first = grid.x == 0 && grid.y == 0;
        bits_.write_code(modes[field_mode::kOneVector + is_first]);
        if (is_first) {
            bits_.write_code(one_reference_mvdata_codes(header_.mvtab)[kOneReferenceEscape]);
            bits_.write(tools_.shared_field_vector->x, header_.k_x());
            bits_.write(tools_.shared_field_vector->y, header_.k_y());
        }
        const VectorPredictor predictor = vectors.field(kForward, -1, false);
        if (predictor.hybrid) bits_.write_flag(false);  // HYBRIDPRED
        const Vector base = predictor.hybrid ? predictor.choose(false) : predictor.vector;
        const Vector differential = is_first ? *tools_.shared_field_vector : Vector();
        if (predictor.opposite) macroblock.opposite[kForward] = kLumaBlocks;
        macroblock.vectors[kForward].fill(vectors.add(base, differential, predictor.opposite));
        EXPECT_TRUE(macroblock.vectors[kForward][0] == *tools_.shared_field_vector);
    }

    /// FORWARDBIT, BMVTYPE and INTERPMVP of a one-vector macroblock of a B field, then its vectors.
    void write_field_b_vector(Macroblock& macroblock, const MacroblockGrid& grid, const VectorPrediction& vectors,
                              bool has_vector) {
        constexpr int kBackwardType = 0, kDirectType = 1, kForwardType = 3;
        int type = kForwardType;
        if (!flag(header_.forwardmb, raw_.forwardmb, grid)) {
            type = between(kBackwardType, 2);
            write_ones(type, 2);
        }
        macroblock.prediction = type == kForwardType    ? kFromForward
                                : type == kBackwardType ? kFromBackward
                                                        : kInterpolated;
        if (type == kDirectType) {
            const ColocatedMotion& colocated = colocated_[colocated_offset_ + grid.index()];
            for (const int direction : {kForward, kBackward}) {
                macroblock.vectors[direction].fill(vectors.direct(direction, colocated.vectors[0]));
                macroblock.opposite[direction] = colocated.opposite ? kLumaBlocks : 0;
            }
            return;
        }
        const bool interpmvp = macroblock.prediction == kInterpolated && chance(50);
        if (macroblock.prediction == kInterpolated) bits_.write_flag(interpmvp);
        const int first = type == kBackwardType ? kBackward : kForward;
        write_field_vector(macroblock, vectors, first, -1, has_vector);
        write_field_vector(macroblock, vectors, 1 - first, -1, interpmvp);
    }

    const Tools tools_;
    bool short_vectors_ = false;  ///< Interlaced differentials of a few samples at most.
    std::mt19937 random_;
    std::mt19937 hints_;
    PictureType previous_ = PictureType::kI;
    int b_pictures_after_skipped_ = 0;
    /// What direct prediction takes from the newer anchor, and from the anchor being written.
    std::vector<ColocatedMotion> colocated_, anchor_colocated_;
    int colocated_offset_ = 0;  ///< Of the second field's.
    bool first_picture_ = false;
    uint32_t pictures_ = 0;
    Sequence sequence_;
    BitWriter bits_;
    BitWriter header_bits_;
    BitWriter start_bits_;  ///< FCM to BFRACTION of the frame.
    PictureHeader header_;
    RawPlanes raw_;
    Bytes stream_;
};

/// The pictures of a stream that the decoder must take without complaint.
inline Bytes decode_sound(const Bytes& stream, int threads) {
    return vc1_test::decode(stream, threads, true).pictures;
}

}  // namespace kvx::vc1::random_syntax
