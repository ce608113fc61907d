#include "media/h26x/h261/decoding/h261_video_decoder.h"

#include "media/h26x/decoding/coverage.h"
#include "media/h26x/decoding/picture_decoder_base.h"
#include "media/h26x/h261/macroblock_layer.h"
#include "media/h26x/headers/picture_format.h"
#include "media/h26x/macroblock/macroblock_codes.h"
#include "primitives/video/h263/h261_coefficients.h"

namespace kvx {
namespace {

using namespace h26x;
using namespace h261;

constexpr Codeword kPictureStartCode = {kStartCode.code << 4, kStartCode.length + 4};

/// Moves to the next `code`, PSC or GBSC (ITU-T H.261 4.2.1, 4.2.2): start codes lie at any bit.
bool find_code(BitReader& bits, Codeword code) {
    while (bits.bits_left() >= kPictureStartCode.length) {
        if (bits.peek(code.length) == code.code) return true;
        // No start code begins before the last one among the next 15 bits.
        const uint32_t next = bits.peek(kStartCode.length - 1);
        bits.skip(next == 0 ? 1 : kStartCode.length - 1 - std::countr_zero(next));
    }
    return false;
}

/// PEI and PSPARE (4.2.1), or GEI and GSPARE (4.2.2): each spare byte follows a flag that announces it.
void skip_spare_information(BitReader& bits) {
    while (bits.read_flag()) bits.skip(8);
}

/// The GOB and macroblock layers of one picture (4.2.2, 4.2.3). Where a group can't be read on, the macroblocks that it
/// didn't reach are concealed from the reference.
class GobDecoder {
public:
    GobDecoder(const Picture& reference, Picture& picture)
        : reference_(reference), picture_(picture), coverage_(picture) {}

    /// Stops at the next picture start code or at the end.
    void decode(BitReader& bits) {
        picture_.type = FrameType::kI;
        while (find_code(bits, kStartCode) && bits.peek(kPictureStartCode.length) != kPictureStartCode.code) {
            bits.skip(kStartCode.length);
            const size_t start = bits.position();
            if (decode_gob(bits)) continue;
            picture_.damaged = true;
            bits.seek(start);
        }
        coverage_.conceal_missing(MotionCompensator(reference_, 0));
    }

private:
    /// GN, GQUANT and GSPARE, then the macroblocks that MBA addresses, each by its distance from the one sent before
    /// (4.2.2, 4.2.3.1). The addresses it passes over are copied from the reference.
    bool decode_gob(BitReader& bits) {
        const int group_number = bits.read(4);
        const MacroblockPosition first = position_in_gob(group_number, 0);
        quant_ = bits.read(5);
        if (first.column >= picture_.columns() || first.row >= picture_.rows() || quant_ == 0) return false;
        skip_spare_information(bits);

        for (int address = 0;; ++address) {
            while (bits.peek(kAddressStuffing.length) == kAddressStuffing.code) bits.skip(kAddressStuffing.length);
            const bool has_ended = bits.peek(kAddressStuffing.length) == 0;
            const int increment = has_ended ? kGobSize + 1 - address : read_address_increment(bits);
            if (increment == VlcTable::kInvalid || (!has_ended && address + increment > kGobSize)) return false;
            for (int skipped = 1; skipped < increment; ++skipped) copy(position_in_gob(group_number, address++));
            if (has_ended) return true;
            // MVD predicts from the vector before, taken as zero at the start of each row of 11 and after a gap.
            if (increment > 1 || address % kGobColumns == 0) vector_ = {};
            if (!decode_macroblock(bits, position_in_gob(group_number, address))) return false;
        }
    }

    void copy(MacroblockPosition at) {
        copy_macroblock(reference_.macroblock(at), picture_.macroblock(at));
        coverage_.mark(at);
        picture_.type = FrameType::kP;
    }

    /// MTYPE (Table 2), MQUANT, MVD (Table 3), CBP (Table 4) and the blocks (4.2.3, 4.2.4); an inter macroblock
    /// adds its residual to the prediction of 3.2.2, filtered as 3.2.3 asks where MTYPE says so.
    bool decode_macroblock(BitReader& bits, MacroblockPosition at) {
        const size_t type_code = bits.read_unary(true, kMacroblockTypes.size());
        if (type_code == kMacroblockTypes.size()) return false;
        const int type = kMacroblockTypes[type_code];
        if (type & kMquant) quant_ = bits.read(5);
        // The codes of MVD are the short ones of H.263, and their range is half as wide. A macroblock without MVD
        // has the vector zero, and the next predicts from that.
        const auto difference = type & kMvd ? MacroblockReader::instance().read_mvd(bits, 1) : MotionVector{} - vector_;
        const int pattern = type & kIntra ? kAllBlocks : type & kCbp ? read_pattern(bits) : 0;
        if (quant_ == 0 || !difference || pattern == VlcTable::kInvalid) return false;
        vector_ = wrap(vector_ + *difference, 0);

        const auto read_block =
            type & kIntra ? decode_dequant_intra_block_h261_s16 : decode_dequant_inter_block_h261_s16;
        MacroblockCoefficients blocks;
        for (int block = 0; block < kBlockCount; ++block)
            if (pattern & pattern_bit(block) && !read_block(bits, blocks[block], quant_)) return false;
        if (bits.overrun()) return false;

        const MacroblockView target = picture_.macroblock(at);
        if (type & kIntra) {
            for (int block = 0; block < kBlockCount; ++block) put_block(blocks[block], target.block(block));
        } else {
            predict(reference_, at, vector_, type & kFilter, target);
            add_residual(blocks, pattern, target);
            picture_.type = FrameType::kP;
        }
        coverage_.mark(at);
        return true;
    }

    const Picture& reference_;
    Picture& picture_;
    Coverage coverage_;
    int quant_ = 0;
    MotionVector vector_;
};

struct PictureHeader {
    int temporal_reference;
    h263::PictureFormat format;
};

/// PSC, TR, PTYPE and PSPARE (4.2.1). The picture may start inside the first byte, behind the end of the one before.
std::optional<PictureHeader> parse_picture_header(BitReader& bits) {
    if (!find_code(bits, kPictureStartCode) || bits.position() > 8) return std::nullopt;
    bits.skip(kPictureStartCode.length);
    const int temporal_reference = bits.read(5);
    const bool is_cif = bits.read(6) & kCifBit;
    skip_spare_information(bits);
    return PictureHeader{temporal_reference, h263::standard_format(is_cif ? h263::kCif : h263::kQcif)};
}

class H261VideoDecoder final : public PictureDecoderBase {
public:
    Status ResetSkipMode() override { return Status::kNotImplemented; }
    Status SetSkipMode(int) override { return Status::kNotImplemented; }

private:
    Status start_stream(MediaData& initial_data) override {
        restart_stream();
        if (initial_data.DataSize() == 0) return Status::kOk;
        BitReader bits(initial_data.Data());
        const std::optional<PictureHeader> header = parse_picture_header(bits);
        if (!header) return Status::kNoSync;
        header->format.complete(stream_info_);
        return Status::kOk;
    }

    Status decode(MediaData& in) override {
        if (in.DataSize() < 4) return Status::kNeedMoreInput;
        BitReader bits(in.Data());
        const std::optional<PictureHeader> header = parse_picture_header(bits);
        if (!header) return Status::kNoSync;
        header->format.complete(stream_info_);
        const int width = header->format.width, height = header->format.height;
        if (!reference_ || !reference_->has_size(width, height)) reference_ = pool_.acquire_blank(width, height);

        const PictureRef picture = pool_.acquire(width, height);
        // TR counts the periods of the 29.97 Hz picture clock modulo 32.
        const int steps = header->temporal_reference - temporal_reference_.value_or(header->temporal_reference);
        ticks_ += (steps & (kTemporalReferenceModulus - 1)) * h263::kStandardClockPeriod;
        picture->ticks = ticks_;
        temporal_reference_ = header->temporal_reference;
        GobDecoder(*reference_, *picture).decode(bits);
        in.AdvanceData(find_code(bits, kPictureStartCode) ? bits.position() / 8 : in.DataSize());

        reference_ = picture;
        output().set_ticks_per_second(h263::kClockFrequency);
        output().add_immediate(picture);
        return Status::kOk;
    }

    void restart_stream() override { temporal_reference_.reset(); }
    void end_stream() override {
        reference_.reset();
        pool_ = {};
    }

    PicturePool pool_;
    PictureRef reference_;
    std::optional<int> temporal_reference_;
    int64_t ticks_ = 0;
};

}  // namespace

std::unique_ptr<VideoDecoder> create_h261_video_decoder() {
    return std::make_unique<H261VideoDecoder>();
}

}  // namespace kvx
