// Writes by hand the streams that the judge's encoder can't make, of one macroblock unless the sequence asks for more.
#pragma once

#include "media/h264/levels.h"
#include "media/h264/nal_unit.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/files.h"

namespace kvx::test {

struct SequenceChoices {
    int profile_idc = h264::profile::kHigh;
    h264::ChromaFormat chroma_format = h264::ChromaFormat::k420;
    bool fields = false;  ///< Every picture is a field.
    bool allows_gaps = false;
    int bit_depth = 8;  ///< Of luma and chroma alike
    int width_in_mbs = 1, height_in_mbs = 1;
    bool lossless = false;  ///< qpprime_y_zero_transform_bypass_flag
};

struct SliceChoices {
    h264::NalUnitType unit_type = h264::NalUnitType::kSlice;
    int frame_num = 0;
    bool bottom_field = false;
    bool idr = unit_type == h264::NalUnitType::kIdrSlice;
    int qp_delta = 0;  ///< From QP 36
};

struct IntraMacroblock {
    int qp_delta = 0;
    bool luma_dc_level = false;  ///< A level of 1
};

class StreamWriter {
public:
    /// Starts with both parameter sets.
    explicit StreamWriter(SequenceChoices sequence);

    /// An I_PCM macroblock whose samples are all `value`.
    void add_flat_slice(SliceChoices slice, int value);
    /// An Intra_16x16 macroblock with DC prediction and a DC level of 1 in each chroma plane; with `first_ac`, also a
    /// level of 1 at the first AC position of the first Cb block (full chroma only).
    void add_chroma_dc_slice(SliceChoices slice, bool first_ac = false);
    /// 8-bit I_PCM macroblocks with the given samples, plane after plane, and then an Intra_16x16 macroblock with DC
    /// prediction of luma, the given intra_chroma_pred_mode and no levels, whose neighbours are among the first ones.
    void add_predicted_slice(SliceChoices slice, const std::vector<support::Bytes>& pcm_macroblocks,
                             int intra_chroma_pred_mode);
    /// Intra_16x16 macroblocks with DC prediction in one row, whose only levels are those they ask for.
    void add_intra_row_slice(SliceChoices slice, const std::vector<IntraMacroblock>& macroblocks);
    /// A copy of entry `ref_idx`, 0 or 1, of the reference list.
    void add_copy_slice(SliceChoices slice, int ref_idx);
    void add_alpha_extension();
    void add_unit(h264::NalUnitType type, const support::Bytes& payload);

    support::Bytes bytes;

private:
    BitWriter slice_header(SliceChoices slice, h264::SliceType type) const;
    void finish_unit(h264::NalUnitType type, BitWriter& bits);

    SequenceChoices sequence_;
};

}  // namespace kvx::test
