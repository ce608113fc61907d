/*
 * Reads the header that opens a VC-1 picture, or its second field, from a bit reader into a
 * PictureHeader. One of two start methods, for advanced profile or for the others, settles the
 * picture type and what precedes PQINDEX; read_rest then takes the remainder and gives the status.
 * A second field enters at read_rest directly, with its start copied from the first field's
 * header. Elements carry no length, so reads and skips must keep stream order, and values read
 * early decide which bits exist later. HeaderHistory carries rounding and reference distance from
 * picture to picture.
 */
#include "media/vc1/syntax/picture_header.h"

#include "media/vc1/syntax/code_tables.h"

namespace kvx::vc1 {
namespace {

using enum PictureType;

// Bit 2 of FPTYPE picks B/BI over I/P; bit 1 then decides for the first field and bit 0 for the
// second. With 5, binary 101, the first field is B and the second BI; with 1 the pair is I, then
// P.
PictureType field_type(int fptype, bool second_field) {
    const bool bit = fptype & (second_field ? 1 : 2);
    return fptype & 4 ? (bit ? kBi : kB) : (bit ? kP : kI);
}

class HeaderParser {
public:
    HeaderParser(BitReader& bits, const Sequence& sequence, PictureHeader& header)
        : bits_(bits), sequence_(sequence), header_(header) {}

    void read_main_start(HeaderHistory& history) {
        bits_.skip(sequence_.finterpflag + 2);  // INTERPFRM, FRMCNT
        header_.rangeredfrm = sequence_.rangered && bits_.read_flag();
        // With fewer than two bytes the frame counts as skipped. The rounding history stays as it
        // was, and read_rest then reads nothing more.
        if (bits_.bytes().size() < 2) {
            header_.type = kSkipped;
            bits_.seek(0);
            return;
        }
        header_.type = bits_.read_flag() ? kP : sequence_.maxbframes == 0 || bits_.read_flag() ? kI : kB;
        // This can turn the type into BI, so it has to precede the is_intra() tests below.
        if (header_.type == kB) read_bfraction(true);
        if (header_.is_intra()) bits_.skip(7);  // BF
        // Intra pictures set the rounding to 1, P flips it and B keeps it: I P P B gives 1, 0, 1,
        // 1.
        history.rounding = header_.is_intra() ? 1 : history.rounding ^ (header_.type == kP);
        header_.rndctrl = history.rounding;
    }

    void read_advanced_start(HeaderHistory& history) {
        // Indexed by the number of leading ones, up to four: 0 is P, 10 is B, 110 is I, 1110 is BI
        // and 1111 is skipped.
        constexpr PictureType kTypes[] = {kP, kB, kI, kBi, kSkipped};
        if (sequence_.interlace) header_.fcm = static_cast<FrameCoding>(read_ones(2));
        if (header_.is_field()) header_.fptype = bits_.read(3);
        header_.type = header_.is_field() ? field_type(header_.fptype, header_.second_field) : kTypes[read_ones(4)];
        if (sequence_.tfcntrflag) bits_.skip(8);
        read_display_hints();
        if (header_.type == kSkipped) return;
        header_.rndctrl = bits_.read(1);
        bits_.skip(sequence_.interlace);  // UVSAMP
        if (header_.is_field()) {
            // An anchor field stores its reference distance for the B and BI fields that follow,
            // which code none and take the stored one.
            if (header_.is_anchor()) history.refdist = sequence_.refdist_flag ? refdist_codes().read(bits_) : 0;
            header_.refdist = history.refdist;
            if (!header_.is_anchor()) read_bfraction(false);
        } else if (progressive()) {
            bits_.skip(sequence_.finterpflag);
            if (header_.type == kB) read_bfraction(true);
        }
    }

    /// From PQINDEX on.
    Status read_rest() {
        if (header_.type == kSkipped) return bits_.overrun() ? Status::kInvalidStream : Status::kOk;
        read_quantiser();
        if (!sequence_.advanced()) {
            read_vector_ranges();
            if (sequence_.multires && header_.is_anchor() && bits_.read(2) != 0) return Status::kUnsupported;  // RESPIC
        }
        // The test is on pquant, not on the index: an implicit PQINDEX of 11 gives 8 and stays
        // below the limit. So read_quantiser has to come first.
        if (sequence_.overlap && header_.pquant >= 9 && header_.type != kB) header_.overlap = Overlap::kAll;
        header_.is_intra() ? read_intra() : read_inter();
        return bits_.overrun() ? Status::kInvalidStream : Status::kOk;
    }

private:
    bool progressive() const { return header_.fcm == FrameCoding::kProgressive; }
    int read_ones(int limit) { return bits_.read_unary(false, limit); }
    // Sized in macroblocks of the frame or the field, so fcm must be set by now: a height of 1080
    // gives 68 rows for a frame and 34 for a field.
    void read(Bitplane& plane) { plane.parse(bits_, sequence_.mb_width(), sequence_.mb_height(header_.is_field())); }

    /// Pull-down and pan-scan, of which only the field order matters to decoding.
    void read_display_hints() {
        // The count of pan-scan windows depends on the pull-down bits: 2 or 3 where fields are
        // shown, else 1 to 4. A wrong count would shift all that follows by 64 bits a window.
        const bool fields = sequence_.interlace && !sequence_.psf;
        int windows = fields ? 2 : 1;
        if (sequence_.pulldown) {
            if (fields) header_.tff = bits_.read_flag();
            windows += bits_.read(fields ? 1 : 2);  // RFF or RPTFRM
        }
        if (sequence_.panscan_flag && bits_.read_flag()) bits_.skip(64 * windows);
    }

    // Field and interlaced-frame pictures have their BI type from elsewhere, so for them the intra
    // code is an error like the reserved one. These methods return no status: a bad value goes to
    // fail(), and read_rest tests the reader at its end.
    void read_bfraction(bool may_be_intra) {
        header_.bfraction = bfraction_codes().read(bits_);
        if (header_.bfraction == kIntraFraction && may_be_intra) {
            header_.type = kBi;
        } else if (header_.bfraction == kReservedFraction || header_.bfraction == kIntraFraction) {
            bits_.fail();
        }
    }

    void read_quantiser() {
        // Sets a default for `uniform`, which the explicit mode's flag below overwrites, so it has
        // to run first.
        header_.set_pqindex(bits_.read(5), sequence_.quantizer);
        if (header_.pqindex == 0) bits_.fail();
        header_.halfqp = header_.pqindex <= 8 && bits_.read_flag();
        if (sequence_.quantizer == QuantiserMode::kExplicit) header_.uniform = bits_.read_flag();
        if (sequence_.postprocflag) bits_.skip(2);
    }

    void read_vopdquant() {
        // A dquant of 2 codes neither the flag nor the profile and means all four edges; other
        // nonzero values state both.
        if (sequence_.dquant == 0 || (sequence_.dquant != 2 && !bits_.read_flag())) return;
        header_.dqprofile = QuantiserProfile::kEdges;
        switch (sequence_.dquant == 2 ? 0 : bits_.read(2)) {
            case 0: header_.dq_edges = kAllEdges; break;
            // The remainder wraps the pair around the four edges: 0 gives 3, left and top, while 3
            // gives 24 % 15 = 9, left and bottom.
            case 1: header_.dq_edges = (3 << bits_.read(2)) % kAllEdges; break;  // Two adjacent ones.
            case 2: header_.dq_edges = 1 << bits_.read(2); break;
            default:
                header_.dqprofile = bits_.read_flag() ? QuantiserProfile::kBilevel : QuantiserProfile::kEachMacroblock;
        }
        if (header_.dqprofile == QuantiserProfile::kEachMacroblock) return;
        const int pqdiff = bits_.read(3);
        // Differences 0 to 6 mean 1 to 7 above PQUANT, and 7 announces the value itself. A PQUANT
        // of 30 with a difference of 3 gives 34, which is rejected.
        header_.altpquant = pqdiff == 7 ? static_cast<int>(bits_.read(5)) : header_.pquant + pqdiff + 1;
        if (header_.altpquant < 1 || header_.altpquant > 31) bits_.fail();
    }

    void read_intra() {
        if (sequence_.advanced()) {
            if (header_.fcm == FrameCoding::kInterlacedFrame) read(header_.fieldtx);
            read(header_.acpred);
            if (sequence_.overlap && header_.pquant <= 8) header_.overlap = static_cast<Overlap>(read_ones(2));
            if (header_.overlap == Overlap::kByMacroblock) read(header_.overflags);
        }
        header_.transacfrm = read_ones(2);
        header_.transacfrm2 = read_ones(2);
        header_.transdctab = bits_.read(1);
        if (sequence_.advanced()) read_vopdquant();
    }

    void read_inter() {
        switch (header_.fcm) {
            case FrameCoding::kProgressive: read_progressive_motion(); break;
            case FrameCoding::kInterlacedFrame: read_frame_motion(); break;
            case FrameCoding::kFields: read_field_motion(); break;
        }
        read_vopdquant();
        // Without this flag no bits are coded, and the header's defaults hold: one transform, 8x8,
        // for the whole picture.
        if (sequence_.vstransform) {
            header_.ttmbf = bits_.read_flag();
            if (header_.ttmbf) header_.ttfrm = static_cast<Transform>(bits_.read(2));
        }
        header_.transacfrm = header_.transacfrm2 = read_ones(2);
        header_.transdctab = bits_.read(1);
    }

    void read_vector_ranges() {
        if (sequence_.extended_mv) header_.mvrange = read_ones(3);
        if (sequence_.extended_dmv && !progressive()) header_.dmvrange = read_ones(3);
    }

    void read_mvmode2() { header_.mvmode = kVectorModes[header_.pquant > 12][bits_.read_unary(true, 3)]; }

    /// True when intensity compensation follows.
    bool read_mvmode() {
        // Both peeks must come before any bit is consumed. 0001 announces compensation, after
        // which the mode is coded afresh. For 0000 read_mvmode2 takes three zeros, and the skip
        // below takes the fourth.
        const bool compensated = bits_.peek(4) == 1, longest = bits_.peek(4) == 0;
        if (compensated) bits_.skip(4);
        read_mvmode2();
        bits_.skip(longest);
        return compensated;
    }

    IntensityCompensation read_intensity() {
        // Braces evaluate their elements from left to right, so the scale is read before the
        // shift; function arguments would not guarantee that.
        return {static_cast<int>(bits_.read(6)), static_cast<int>(bits_.read(6))};
    }

    void read_progressive_motion() {
        // The other profiles have read these in read_rest already; a second read would eat bits of
        // the motion mode.
        if (sequence_.advanced()) read_vector_ranges();
        if (header_.type == kP) {
            if (read_mvmode()) header_.intensity.fill(read_intensity());
            if (header_.mvmode == VectorMode::kMixed) read(header_.mvtypemb);
        } else {
            header_.mvmode = bits_.read_flag() ? VectorMode::kQuarterSample : VectorMode::kHalfSampleBilinear;
            read(header_.directmb);
        }
        read(header_.skipmb);
        header_.mvtab = bits_.read(2);
        header_.cbptab = bits_.read(2);
    }

    void read_frame_motion() {
        if (header_.type == kB) read_bfraction(false);
        read_vector_ranges();
        if (header_.type == kP) {
            if (bits_.read_flag()) header_.mvmode = VectorMode::kMixed;  // 4MVSWITCH
            if (bits_.read_flag()) header_.intensity.fill(read_intensity());
        } else {
            bits_.skip(1);  // INTCOMP
            read(header_.directmb);
        }
        read(header_.skipmb);
        header_.mbmodetab = bits_.read(2);
        header_.mvtab = bits_.read(2);
        header_.cbptab = bits_.read(3);
        header_.two_mvbptab = bits_.read(2);
        if (header_.type == kB || header_.mvmode == VectorMode::kMixed) header_.four_mvbptab = bits_.read(2);
    }

    void read_field_motion() {
        header_.numref = header_.type == kB || bits_.read_flag();
        if (!header_.numref) header_.reffield = bits_.read_flag();
        read_vector_ranges();
        if (header_.type == kB) {
            read_mvmode2();
            read(header_.forwardmb);
        } else if (read_mvmode()) {
            // 1 gives 0, 01 gives 1 and 00 gives 2, so the top entry is read unless the value is 1
            // and the bottom one unless it is 2. With both, the top comes first.
            const int intcompfield = bits_.read_unary(true, 2);  // Both, bottom, top.
            if (intcompfield != 1) header_.intensity[0] = read_intensity();
            if (intcompfield != 2) header_.intensity[1] = read_intensity();
        }
        header_.mbmodetab = bits_.read(3);
        header_.mvtab = bits_.read(header_.numref ? 3 : 2);
        header_.cbptab = bits_.read(3);
        if (header_.mvmode == VectorMode::kMixed) header_.four_mvbptab = bits_.read(2);
    }

    BitReader& bits_;
    const Sequence& sequence_;
    PictureHeader& header_;
};

}  // namespace

void PictureHeader::set_pqindex(int index, QuantiserMode mode) {
    pqindex = pquant = index;
    uniform = mode != QuantiserMode::kNonuniform;
    if (mode == QuantiserMode::kImplicit && index > 8) {
        // The implicit scale is 1:1 up to 8, then drops back and climbs to the same end: 9 gives
        // 6, 28 gives 25, 29 gives 27 and 31 gives 31.
        pquant = index <= 28 ? index - 3 : 2 * index - 31;
        uniform = false;
    }
}

Status parse_picture_header(BitReader& bits, const Sequence& sequence, HeaderHistory& history, PictureHeader& header) {
    HeaderParser parser(bits, sequence, header);
    sequence.advanced() ? parser.read_advanced_start(history) : parser.read_main_start(history);
    return parser.read_rest();
}

Status parse_second_field_header(BitReader& bits, const Sequence& sequence, const PictureHeader& first,
                                 PictureHeader& header) {
    // The second field's own header begins at PQINDEX, so these values come from the first.
    // `header` should be otherwise new, since fields that read_rest finds uncoded keep what they
    // hold.
    header.type = field_type(first.fptype, true);
    header.fcm = first.fcm;
    header.fptype = first.fptype;
    header.tff = first.tff;
    header.second_field = true;
    header.rndctrl = first.rndctrl;
    header.refdist = first.refdist;
    header.bfraction = first.bfraction;
    return HeaderParser(bits, sequence, header).read_rest();
}

}  // namespace kvx::vc1
