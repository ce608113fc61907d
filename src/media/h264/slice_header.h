// The slice header (7.3.3). It is read in three steps: a splitter, which only looks for the boundaries of pictures,
// stops after the second.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "media/core/media_data.h"
#include "media/h264/nal_unit.h"
#include "media/h264/pps.h"
#include "media/h264/sps.h"

namespace kvx {
class BitWriter;
}

namespace kvx::h264 {

/// One step of ref_pic_list_modification() (7.3.3.1).
struct ListModification {
    enum class Kind : uint8_t { kSubtractFromPicNum, kAddToPicNum, kLongTermPicNum };
    Kind kind;
    int value;  ///< abs_diff_pic_num_minus1 + 1, or long_term_pic_num.
};

/// The weights of one reference picture for Y, Cb and Cr (7.3.3.2); the neutral ones where none were coded.
struct PredictionWeights {
    std::array<int16_t, 3> weight;
    std::array<int16_t, 3> offset;  ///< For 8-bit samples.
    bool coded;                     ///< Some weight or offset was coded.
};

/// One memory_management_control_operation (7.3.3.3).
struct MarkingOperation {
    enum class Kind : uint8_t {
        kEnd,
        kUnmarkShortTerm,
        kUnmarkLongTerm,
        kShortTermToLongTerm,
        kLimitLongTermIndices,
        kUnmarkAll,
        kCurrentToLongTerm,
    };
    Kind kind = Kind::kEnd;
    int difference_of_pic_nums = 0;
    int long_term_pic_num = 0;
    int long_term_frame_idx = 0;
    int max_long_term_frame_idx_plus1 = 0;
};

/// disable_deblocking_filter_idc
enum class Deblocking : uint8_t { kAllEdges, kOff, kInsideSlice };

struct SliceHeader {
    // parse_slice_start()
    bool idr = false;
    int nal_ref_idc = 0;
    int first_mb_in_slice = 0;
    SliceType slice_type = SliceType::kI;
    int pic_parameter_set_id = 0;

    // parse_slice_picture_fields()
    int frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    bool mbaff_frame = false;  ///< MbaffFrameFlag; first_mb_in_slice then counts pairs.
    int idr_pic_id = 0;
    int pic_order_cnt_lsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    std::array<int32_t, 2> delta_pic_order_cnt = {0, 0};
    int redundant_pic_cnt = 0;

    // parse_slice_tail(). Pairs are {list 0, list 1}.
    bool direct_spatial_mv_pred_flag = false;
    std::array<int, 2> num_ref_idx_active = {0, 0};
    std::array<std::vector<ListModification>, 2> list_modifications;
    int luma_log2_weight_denom = 0;
    int chroma_log2_weight_denom = 0;
    std::array<std::vector<PredictionWeights>, 2> weights;  ///< Empty without explicit weighting.
    bool long_term_reference_flag = false;
    std::vector<MarkingOperation> marking_operations;
    /// Where dec_ref_pic_marking() begins and ends, in bits of the RBSP behind the NAL unit's header byte.
    size_t marking_begin = 0;
    size_t marking_end = 0;
    int cabac_init_idc = 0;
    int slice_qp = 0;  ///< SliceQPY
    Deblocking deblocking = Deblocking::kAllEdges;
    int filter_offset_a = 0;
    int filter_offset_b = 0;
    int slice_group_change_cycle = 0;

    bool is_reference() const { return nal_ref_idc != 0; }
    /// How many reference picture lists the slice uses.
    int list_count() const {
        return slice_type == SliceType::kB ? 2 : slice_type == SliceType::kP || slice_type == SliceType::kSp ? 1 : 0;
    }
};

/// The kind of picture that a slice of `type` makes: an SP slice is predicted from references as a P slice is, and an
/// SI slice within its picture as an I slice is.
constexpr FrameType frame_type_of(SliceType type) {
    constexpr FrameType kTypes[] = {FrameType::kP, FrameType::kB, FrameType::kI, FrameType::kP, FrameType::kI};
    return kTypes[static_cast<int>(type)];
}

/// Enough of a slice's NAL unit, its header byte included, to hold the codes up to pic_parameter_set_id with any
/// emulation prevention bytes among them: at most 59 bits, where first_mb_in_slice lies below the largest frame that a
/// level allows, 139264 macroblocks (Table A-1).
inline constexpr size_t kSliceStartBytes = 16;

/// Reads up to pic_parameter_set_id. `bits` stands behind the NAL unit's header byte `nal_header`.
bool parse_slice_start(BitReader& bits, uint8_t nal_header, SliceHeader& header);
/// The same from a slice's NAL unit, or from as much of its start as holds those fields, which need no parameter set:
/// nothing where they can't be read.
std::optional<SliceHeader> parse_slice_start(ByteSpan nal_unit);

/// Reads on, up to redundant_pic_cnt.
bool parse_slice_picture_fields(BitReader& bits, const Sps& sps, const Pps& pps, SliceHeader& header);

/// Reads up to redundant_pic_cnt from a slice's NAL unit, or from as much of it as holds those fields, with the
/// parameter sets that the slice names. Nothing where they are missing or the fields can't be read.
std::optional<SliceHeader> parse_slice_picture_header(ByteSpan nal_unit, const std::map<int, Sps>& sequence_sets,
                                                      const std::map<int, Pps>& picture_sets);

/// Reads the rest of the header of an I, P or B slice.
bool parse_slice_tail(BitReader& bits, const Sps& sps, const Pps& pps, SliceHeader& header);

/// Writes dec_ref_pic_marking() of a picture that isn't an IDR picture (7.3.3.3): by the sliding window where
/// `operations` is empty, else adaptively by them.
void write_marking(BitWriter& bits, const std::vector<MarkingOperation>& operations);

/// Whether two consecutive slices belong to different pictures (7.4.1.2.4). A change of picture parameter set alone
/// doesn't count: writers switch sets inside a picture.
bool starts_new_picture(const SliceHeader& previous, const SliceHeader& current);

/// Whether the picture that `next` begins may be the second field of the frame whose first field begins with `first`
/// (3.29, 3.30): a field of the other parity, no IDR picture, and a reference picture if and only if the first is. The
/// two fields share frame_num too, which a memory_management_control_operation 5 in the first sets to 0.
bool may_complete_field_pair(const SliceHeader& first, const SliceHeader& next);

}  // namespace kvx::h264
