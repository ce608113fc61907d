// slice_data() (7.3.4): parses and reconstructs the macroblocks of one slice.
#pragma once

#include "media/h264dec/macroblock_layer/macroblock_parser.h"
#include "media/h264dec/reconstruction/inter_predictor.h"
#include "media/h264dec/reconstruction/picture_canvas.h"
#include "media/h264dec/reconstruction/reconstructor.h"
#include "primitives/memory/cache_lines.h"

namespace kvx::h264 {

/// The larger working memory of a decoding thread, which it keeps from picture to picture.
struct Workspace {
    MacroblockGrid grid;
    Dequantiser dequantiser;
    std::array<ActiveReferences, 3> references;  ///< By Structure.
};

template <typename Sample, typename Reader>
class SliceDecoder {
public:
    SliceDecoder(const CodedPicture& picture, int slice_index, Workspace& workspace)
        : SliceDecoder(picture, picture.slices[slice_index], slice_index, workspace) {}

    /// Decodes the slice's next macroblock, or pair in an MBAFF frame, which lies in column `x` and row `row` of such
    /// units. Returns whether more follow. Throws DamagedSlice.
    bool decode_next(int x, int row) {
        if (mbaff_) {
            decode_pair({x, 2 * row});
        } else {
            around_.locate(grid_, {x, row}, slice_index_);
            decode_macroblock({x, row}, structure_, may_skip_ && reader_.mb_skip_flag(around_));
        }
        return !reader_.end_of_slice();
    }

private:
    using Coeff = dsp::Coefficient<Sample>;

    SliceDecoder(const CodedPicture& picture, const Slice& slice, int slice_index, Workspace& workspace)
        : grid_(workspace.grid),
          references_(workspace.references),
          slice_index_(slice_index),
          structure_(picture.structure),
          mbaff_(picture.mbaff),
          may_skip_(slice.header.slice_type != SliceType::kI),
          canvas_(picture, *picture.frame),
          around_(canvas_.width(1) / 4, canvas_.height(1) / 4),
          reader_(slice, *picture.sps),
          parser_(reader_, picture, slice, workspace.dequantiser, residual_),
          inter_predictor_(picture, slice.header),
          reconstructor_(*picture.sps, residual_) {
        for (const Structure structure : {Structure::kTopField, Structure::kBottomField, Structure::kFrame})
            if (mbaff_ || structure == structure_) references_of(structure).set_up(picture, slice, structure);
    }

    ActiveReferences& references_of(Structure structure) { return references_[static_cast<int>(structure)]; }

    /// mb_field_decoding_flag comes with the first macroblock of the pair that isn't skipped. Until then, and for a
    /// pair without one, it is inferred from the neighbouring pairs (7.4.4).
    void decode_pair(MacroblockPosition top) {
        const MacroblockPosition bottom = {top.x, top.y + 1};
        const Macroblock& left = *Neighbourhood::in_slice(grid_.at(top.x - 1, top.y), slice_index_);
        const Macroblock& above = *Neighbourhood::in_slice(grid_.at(top.x, top.y - 1), slice_index_);
        bool field = left.is_available() ? left.field : above.field;

        const auto read_skip_flag = [&](MacroblockPosition at) {
            if (!may_skip_) return false;
            around_.locate_in_pair(grid_, at, slice_index_, field);
            return reader_.mb_skip_flag(around_);
        };
        const auto decode = [&](MacroblockPosition at, bool skipped) {
            around_.locate_in_pair(grid_, at, slice_index_, field);
            around_.adapt_to_pair(grid_, at, slice_index_, field);
            decode_macroblock(at, field ? field_of_parity(at.y & 1) : Structure::kFrame, skipped);
        };

        const bool top_skipped = read_skip_flag(top);
        grid_.at(top.x, top.y).kind = MacroblockKind::kSkipped;  // For the context of the flag that may follow now.
        const bool both_skipped = top_skipped && read_skip_flag(bottom);
        if (!both_skipped) field = reader_.mb_field_decoding_flag(left.field + above.field);
        decode(top, top_skipped);
        decode(bottom, top_skipped ? both_skipped : read_skip_flag(bottom));
    }

    void decode_macroblock(MacroblockPosition at, Structure structure, bool skipped) {
        Macroblock& mb = grid_.at(at.x, at.y);
        mb.slice = static_cast<uint16_t>(slice_index_);
        mb.field = structure != Structure::kFrame;
        const SampleArrays<Sample> target = canvas_.macroblock(at, mb.field);
        prefetch_next_target(target);
        ActiveReferences& references = references_of(structure);
        const MacroblockSite site = {mb, around_, references, at};
        if (skipped) {
            parser_.infer_skipped(site);
        } else {
            parser_.parse_prediction(site);
            // The reference samples arrive while the residual is read.
            if (!mb.is_intra()) inter_predictor_.prefetch(mb, at, references);
            parser_.parse_residual(site);
        }

        if (mb.is_intra()) return reconstructor_.reconstruct_intra(mb, target);
        inter_predictor_.predict(mb, at, references, target);
        if (mb.coded_block_pattern != 0) reconstructor_.add_inter_residual(mb, target);
    }

    /// Asks for the lines of the next macroblock's samples that this one doesn't reach, to be written: the frame was
    /// last written pictures ago, and its lines are no longer in this processor's caches.
    void prefetch_next_target(const SampleArrays<Sample>& target) {
        constexpr ptrdiff_t kBytes = sizeof(Sample);
        prefetch_block_for_writing(target.luma.data + 16, target.luma.stride * kBytes, 16 * kBytes, 16);
        if (target.chroma.stride == 0) return;
        const int width = canvas_.width(1), height = canvas_.height(1);
        prefetch_block_for_writing(target.chroma.cb + width, target.chroma.stride * kBytes, width * kBytes, height);
        prefetch_block_for_writing(target.chroma.cr + width, target.chroma.stride * kBytes, width * kBytes, height);
    }

    MacroblockGrid& grid_;
    std::array<ActiveReferences, 3>& references_;
    const int slice_index_;
    const Structure structure_;
    const bool mbaff_;
    const bool may_skip_;
    const PictureCanvas<Sample> canvas_;
    Neighbourhood around_;
    Residual<Coeff> residual_;
    Reader reader_;
    MacroblockParser<Reader, Coeff> parser_;
    InterPredictor<Sample> inter_predictor_;
    Reconstructor<Sample> reconstructor_;
};

}  // namespace kvx::h264
