#include "media/h264enc/picture_coding/slice_encoder.h"

#include "media/h264enc/decision/mode_decision.h"
#include "media/h264enc/entropy/cabac_writer.h"
#include "media/h264enc/entropy/cavlc_writer.h"
#include "media/h264enc/entropy/header_writer.h"
#include "media/h264enc/search/start_candidates.h"
#include "primitives/memory/cache_lines.h"

namespace kvx::h264::enc {
namespace {

/// The record was written when the picture's frame was last used, and has left the caches since, or lies in those of
/// the threads that deblocked the picture and searched it. Asking for it a macroblock ahead keeps the stores of the
/// decision from waiting for it.
void prefetch_record(const Macroblock* mb) {
    const auto* const bytes = reinterpret_cast<const char*>(mb);
    for (size_t offset = 0; offset < sizeof(Macroblock); offset += kCacheLine) prefetch_for_writing(bytes + offset);
}

template <typename Sample>
MacroblockContext<Sample> first_context(const PictureJob& job, const SliceHeader& header) {
    MacroblockContext<Sample> context(job, header);
    context.set_qp(header.slice_qp);
    return context;
}

template <typename Sample, typename Writer>
class SliceEncoder {
public:
    SliceEncoder(const PictureJob& job, const SliceHeader& header, Writer& writer, const CabacContexts& contexts,
                 const CabacWriter* trial_writer)
        : context_(first_context<Sample>(job, header)),
          writer_(writer),
          coder_(context_, contexts),
          decision_(context_, coder_, trial_writer) {}

    DirectModeStatistics run(int end) {
        for (int address = context_.header.first_mb_in_slice; address < end; ++address) {
            context_.move_to(address);
            Macroblock& mb = context_.job.coded.macroblocks[address];
            if (address + 1 < end) prefetch_next(address + 1);
            if (address + kCandidatesAhead < end) StartCandidates::prefetch(context_.job, address + kCandidatesAhead);
            code_macroblock(mb);
            mb.qp = static_cast<int8_t>(writer_.write(placed(mb)));
            context_.job.coded.keep_corner_motion(address);
            if (context_.qp != context_.header.slice_qp) set_qp(context_.header.slice_qp);
        }
        writer_.finish();
        return decision_.direct_statistics();
    }

private:
    static constexpr int kCandidatesAhead = 4;
    static constexpr bool kCavlc = std::is_same_v<Writer, CavlcWriter>;

    /// The record, the corner motion and the reconstruction of the macroblock at `address`, which the searches and
    /// the deblocking of other threads read last.
    void prefetch_next(int address) const {
        CodedPicture& coded = context_.job.coded;
        const PictureFormat& format = context_.job.sequence.format;
        prefetch_record(&coded.macroblocks[address]);
        prefetch_for_writing(&coded.corner_motion[address]);
        prefetch_macroblock_for_writing<Sample>(coded.image, format, address % format.mb_cols, address / format.mb_cols,
                                                0, 0);
    }

    PlacedMacroblock placed(const Macroblock& mb) const {
        return {mb, coder_.residual(), context_.neighbours, context_.column};
    }

    void set_qp(int qp) {
        context_.set_qp(qp);
        coder_.residual_coder().update_quantization();
    }

    /// A macroblock that can't be written, or is too long, is coded again more coarsely, and in the end as I_PCM.
    void code_macroblock(Macroblock& mb) {
        for (;; set_qp(context_.qp + 1)) {
            mb = decision_.decide();
            if (mb.type == MacroblockType::kSkip) return;
            coder_.code(mb, Pass::kFinal, decision_.luma_is_coded());
            if (has_uncodable_level(mb)) continue;
            if (!exceeds_bit_budget(mb)) return;
            if (is_out_of_quantisers()) break;
        }
        mb = Macroblock(MacroblockType::kPcm);
        coder_.code(mb, Pass::kFinal);
    }

    bool has_uncodable_level(const Macroblock& mb) {
        constexpr int kLeastSafeQp = 12;  // No level reaches either limit from here on.
        if (context_.qp >= kLeastSafeQp || context_.lossless) return false;
        const bool short_escapes = kCavlc && !context_.job.sequence.sps.has_high_profile_tools();
        const int limit = short_escapes ? kLargestShortEscapeLevel : dsp::kSaturatedLevel - 1;
        return coder_.residual_coder().largest_level(mb) > limit;
    }

    /// Without rate control nothing else keeps a CAVLC macroblock within the 3200 bits that the levels allow.
    bool exceeds_bit_budget(const Macroblock& mb) const {
        constexpr int kBitBudget = 2750;
        if constexpr (kCavlc) {
            return context_.job.sequence.params.rate_control_method == H264EncoderParams::kConstantQp &&
                   mb.has_residual() && writer_.count(placed(mb)) > kBitBudget;
        }
        return false;
    }

    bool is_out_of_quantisers() const {
        constexpr int kMaxRise = 2;
        const int initial_qp = context_.job.sequence.pps.pic_init_qp;
        const int rise = (context_.qp - initial_qp) + (context_.header.slice_qp - initial_qp);
        return rise >= kMaxRise || context_.qp == kMaxQp || context_.lossless;
    }

    MacroblockContext<Sample> context_;
    Writer& writer_;
    MacroblockCoder<Sample> coder_;
    ModeDecision<Sample> decision_;
};

}  // namespace

template <typename Sample>
void EncodeSlice(const PictureJob& job, int end, CodedSlice& slice) {
    const Sequence& sequence = job.sequence;
    const SliceHeader& header = slice.header;
    const SliceSyntax syntax(sequence, header);
    slice.payload.clear();
    write_slice_header(slice.payload, sequence.sps, sequence.pps, header);

    if (sequence.pps.entropy_coding_mode_flag) {
        CabacWriter writer(syntax, header, slice.payload);
        slice.direct_statistics =
            SliceEncoder<Sample, CabacWriter>(job, header, writer, writer.contexts(), &writer).run(end);
    } else {
        // The trellis prices levels as CABAC would at the start of the slice.
        const CabacContexts contexts =
            initial_cabac_contexts(header.slice_type == SliceType::kI, header.cabac_init_idc, header.slice_qp);
        CavlcWriter writer(syntax, header.slice_qp, slice.payload);
        slice.direct_statistics = SliceEncoder<Sample, CavlcWriter>(job, header, writer, contexts, nullptr).run(end);
    }
}

template void EncodeSlice<uint8_t>(const PictureJob&, int, CodedSlice&);
template void EncodeSlice<uint16_t>(const PictureJob&, int, CodedSlice&);

}  // namespace kvx::h264::enc
