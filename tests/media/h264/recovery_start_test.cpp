/*
 * Checks how RecoveryStart mends a stream copied from a recovery point on, where reference marking
 * operations may name pictures from before the copy. Each case is a list of pictures with
 * operations in a short text form. access_unit turns a picture into slices that follow the
 * handwritten sets of parameter_sets, mend sees every picture in order, and the slices of the last
 * one are parsed again. text_of writes the surviving operations in the notation of operations_of,
 * so that cases compare as strings.
 */
#include "media/h264/recovery_start.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "media/h264/nal_unit.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = MarkingOperation::Kind;

// Finishes the caller's writer with the stop bit and padding, so each writer serves for one unit.
// The header byte stands outside the escaping.
Bytes unit_of(NalUnitType type, int ref_idc, BitWriter& rbsp) {
    rbsp.write_flag(true);  // rbsp_stop_one_bit
    rbsp.align();
    Bytes unit{nal_unit_header(type, ref_idc)};
    append_with_emulation_prevention(rbsp.bytes(), unit);
    return unit;
}

// Main profile, MaxFrameNum 16, pic_order_cnt_type 2, four reference frames, frames or fields; CAVLC.
Bytes parameter_sets() {
    BitWriter sps;
    sps.write_bytes(Bytes{77, 0, 30});
    // The second 0 makes frame_num 4 bits wide, the width access_unit writes. Order type 2 puts no
    // order count into slice headers, so access_unit writes none.
    for (const uint32_t value : {0, 0, 2, 4}) sps.write_ue(value);  // id, frame_num, order type, references
    sps.write_flag(false);                                          // gaps_in_frame_num_value_allowed_flag
    // Two macroblocks wide and one map unit high. As fields are allowed, a map unit is two
    // macroblocks high, so a frame has four, enough for the three slices of the last case.
    sps.write_ue(1);
    sps.write_ue(0);
    sps.write(0b0010, 4);   // fields, no MBAFF, 8x8 inference, no cropping
    sps.write_flag(false);  // vui_parameters_present_flag
    BitWriter pps;
    pps.write_ue(0);
    pps.write_ue(0);
    pps.write(0b00, 2);                                          // CAVLC, bottom_field_pic_order_in_frame_present_flag
    for (const uint32_t value : {0, 0, 0}) pps.write_ue(value);  // slice groups, default references
    pps.write(0b000, 3);                                         // no weights
    for (int i = 0; i < 3; ++i) pps.write_se(0);                 // QP, QS, chroma offset
    pps.write(0b000, 3);
    Bytes out{0, 0, 0, 1};
    for (const Bytes& unit : {unit_of(NalUnitType::kSps, 3, sps), unit_of(NalUnitType::kPps, 3, pps)}) {
        out.insert(out.end(), unit.begin(), unit.end());
        out.insert(out.end(), {0, 0, 0, 1});
    }
    // Each unit is followed by a start code for the next; the one after the last unit goes,
    // because access_unit brings its own.
    out.resize(out.size() - 4);
    return out;
}

/// Operations as "KIND:VALUE[:VALUE]", e.g. "1:3" for difference_of_pic_nums 3, "3:1:0" for difference 1 to index 0.
std::vector<MarkingOperation> operations_of(const std::string& text) {
    std::vector<MarkingOperation> operations;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A part that the word leaves out stays 0.
        int kind = 0, a = 0, b = 0;
        std::sscanf(word.c_str(), "%d:%d:%d", &kind, &a, &b);
        // The number in the text is the enumerator's own value, and text_of casts it back.
        MarkingOperation operation{.kind = static_cast<Kind>(kind)};
        switch (operation.kind) {
            case Kind::kUnmarkShortTerm: operation.difference_of_pic_nums = a; break;
            case Kind::kUnmarkLongTerm: operation.long_term_pic_num = a; break;
            case Kind::kShortTermToLongTerm:
                operation.difference_of_pic_nums = a;
                operation.long_term_frame_idx = b;
                break;
            case Kind::kLimitLongTermIndices: operation.max_long_term_frame_idx_plus1 = a; break;
            // Stands for kind 6, which gives the current picture a long-term index.
            default: operation.long_term_frame_idx = a; break;
        }
        operations.push_back(operation);
    }
    return operations;
}

std::string text_of(const std::vector<MarkingOperation>& operations) {
    std::string text;
    for (const MarkingOperation& operation : operations) {
        if (!text.empty()) text += ' ';
        text += std::to_string(static_cast<int>(operation.kind)) + ':';
        switch (operation.kind) {
            case Kind::kUnmarkShortTerm: text += std::to_string(operation.difference_of_pic_nums); break;
            case Kind::kUnmarkLongTerm: text += std::to_string(operation.long_term_pic_num); break;
            case Kind::kShortTermToLongTerm:
                text += std::to_string(operation.difference_of_pic_nums) + ':' +
                        std::to_string(operation.long_term_frame_idx);
                break;
            case Kind::kLimitLongTermIndices: text += std::to_string(operation.max_long_term_frame_idx_plus1); break;
            default: text += std::to_string(operation.long_term_frame_idx); break;
        }
    }
    return text;
}

enum class Structure { kFrame, kTop, kBottom };

struct Picture {
    int frame_num;
    Structure structure;
    std::string operations;
    // Every slice repeats the same operations, since the marking belongs to the picture as a
    // whole.
    int slices = 1;
};

/// A reference picture that isn't an IDR picture, an I picture first and P pictures after it, behind start codes.
Bytes access_unit(const Picture& picture, bool first) {
    Bytes out;
    for (int slice = 0; slice < picture.slices; ++slice) {
        BitWriter bits;
        bits.write_ue(slice);  // first_mb_in_slice
        bits.write_ue(first ? 7 : 5);
        bits.write_ue(0);
        bits.write(picture.frame_num, 4);
        bits.write_flag(picture.structure != Structure::kFrame);
        // The bottom flag exists only in field slices; written for a frame, it would shift all
        // that follows.
        if (picture.structure != Structure::kFrame) bits.write_flag(picture.structure == Structure::kBottom);
        if (!first) bits.write(0b00, 2);  // num_ref_idx_active_override_flag, ref_pic_list_modification_flag_l0
        // The marking is present because the unit goes out with a nonzero nal_ref_idc, 2.
        write_marking(bits, operations_of(picture.operations));
        bits.write_se(0);        // slice_qp_delta
        bits.write(0xA5C3, 16);  // stands for the slice data
        out.insert(out.end(), {0, 0, 0, 1});
        const Bytes unit = unit_of(NalUnitType::kSlice, 2, bits);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<Picture> pictures;
    std::string kept;  ///< By each slice of the last picture
};

// The copy starts at the first picture; an operation that stays must name a frame or a long-term index that it holds.
TEST(RecoveryStart, LeavesOutTheOperationsThatNameWhatACopyFromTheRecoveryPointLacks) {
    using enum Structure;
    // In a frame, 1:N names frame_num - N: at frame 7, 1:2 is frame 5, which the copy holds, and
    // 1:3 is frame 4, which it lacks. At frame 1, 1:2 gives -1, which wraps to 15. Fields count
    // double plus one: the top field of 6 is 13, so 1:2 and 1:3 are 11 and 10, the two fields of
    // 5, while 1:4 and 3:5:0 reach 9 and 8 in frame 4.
    const Case cases[] = {
        {"the recovery point's own", {{5, kFrame, "3:1:0 1:3"}}, ""},
        {"frames back", {{5, kFrame, ""}, {6, kFrame, ""}, {7, kFrame, "1:2 1:3 1:1"}}, "1:2 1:1"},
        {"frames back past MaxFrameNum", {{15, kFrame, ""}, {0, kFrame, ""}, {1, kFrame, "1:2 1:3"}}, "1:2"},
        {"the second field of the recovery point", {{5, kTop, ""}, {5, kBottom, "1:1 1:2"}}, "1:1"},
        {"fields back", {{5, kTop, ""}, {5, kBottom, ""}, {6, kTop, "1:2 1:3 1:4 3:5:0"}}, "1:2 1:3"},
        {"a long-term index given before", {{5, kFrame, ""}, {6, kFrame, "6:1"}, {7, kFrame, "2:0 2:1"}}, "2:1"},
        {"a long-term index given since and freed",
         {{5, kFrame, ""}, {6, kFrame, "3:1:2"}, {7, kFrame, "4:1"}, {8, kFrame, "2:2"}},
         ""},
        {"a long-term field", {{5, kTop, ""}, {5, kBottom, "6:1"}, {6, kTop, "2:3 2:2 2:1"}}, "2:3 2:2"},
        {"each slice of a picture alike",
         {{5, kFrame, ""}, {6, kFrame, "6:1"}, {7, kFrame, "2:1 2:0", 3}},
         "2:1 | 2:1 | 2:1"},
    };
    // For long-term operations the index decides. 4:1 allows only index 0, so index 2 is freed and
    // the later 2:2 goes. In a field, numbers 3 and 2 are the two fields of index 1 and stay,
    // while 1 is a field of index 0, which was never given in the copy.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Bytes sets = parameter_sets();
        // Starts without any sets and has to learn them from the first access unit, which gets
        // them in front below. The table beside it is the test's own, for parsing the result.
        RecoveryStart start{ByteSpan{}};
        ParameterSetTable table;
        for (ByteSpan remaining = sets, unit; !(unit = next_start_code_unit(remaining)).empty();) table.take(unit);
        std::string kept;
        for (size_t i = 0; i < test.pictures.size(); ++i) {
            Bytes unit = access_unit(test.pictures[i], i == 0);
            if (i == 0) unit.insert(unit.begin(), sets.begin(), sets.end());
            // An empty result means that nothing had to change, and the unit is read as it was
            // written.
            if (const auto mended = start.mend(unit)) unit = *mended;
            // Earlier pictures go through mend only to build up what the copy holds; skipping them
            // would make later operations look unknown.
            if (i + 1 < test.pictures.size()) continue;
            for (ByteSpan remaining = unit, nal; !(nal = next_start_code_unit(remaining)).empty();) {
                if (nal_unit_type(nal[0]) != NalUnitType::kSlice) continue;
                // Gives the unescaped payload a place to live, so it must outlast the reader over
                // it.
                std::vector<uint8_t> storage;
                BitReader bits(remove_emulation_prevention(nal.subspan(1), storage));
                SliceHeader slice;
                // The order is fixed: the start of the header gives the picture set id, by which
                // sps_of finds the sequence set that the next two steps need for field widths and
                // optional fields.
                ASSERT_TRUE(parse_slice_start(bits, nal[0], slice) &&
                            parse_slice_picture_fields(bits, table.sps_of(slice), table.picture_sets.at(0), slice) &&
                            parse_slice_tail(bits, table.sps_of(slice), table.picture_sets.at(0), slice));
                // Slices are joined by a bar, so a slice that was mended differently from its
                // neighbours shows up in the string.
                kept += (kept.empty() ? "" : " | ") + text_of(slice.marking_operations);
            }
        }
        EXPECT_EQ(kept, test.kept);
    }
}

}  // namespace
}  // namespace kvx::h264
