// The mode decision of P macroblocks keeps to what the level of the stream allows.
#include <gtest/gtest.h>

#include <algorithm>

#include "encoding.h"
#include "media/h264enc/decision/mode_decision.h"
#include "media/h264enc/picture_coding/reference_planes.h"
#include "media/h264enc/sequence/parameter_check.h"

namespace kvx::h264::enc {
namespace {

constexpr int kSide = 64;

/// Noise, and each 4x4 block of the picture after it taken from the noise at a vector of its own, so that a macroblock
/// is predicted best in 4x4 pieces.
uint8_t noise(int x, int y) {
    const uint32_t hash = (static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u) * 2654435761u;
    return static_cast<uint8_t>(16 + (hash >> 24) % 220);
}
MotionVector block_vector(int x, int y) {
    const int block = x / 4 % 4 + y / 4 % 4 * 4;
    return {(block * 5 % 9) - 4, (block * 7 % 9) - 4};
}

/// The sub-macroblock types that the decision chooses for each macroblock in the middle of such a picture.
std::vector<SubType> chosen_sub_types(int level_idc) {
    H264EncoderParams params = test_params(kSide, kSide);
    params.level_idc = static_cast<uint8_t>(level_idc);
    params.me_split_mode = 3;
    params.entropy_coding_mode = 0;
    params.rate_control_quant_p = 10;
    EXPECT_EQ(CheckParams(params), Status::kOk);
    Sequence sequence(params);

    const auto earlier = std::make_shared<CodedFrame>();
    earlier->emplace_back(sequence.format);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) earlier->front().image.luma<uint8_t>()(x, y) = noise(x, y);
    Workers workers(1);
    ReferenceProgress progress;
    prepare_reference<uint8_t>(sequence, earlier->front(), workers, progress, sequence.format.mb_rows);
    ReferenceFrames references;
    references.add(earlier, 1);

    SourcePicture source(sequence.format);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const MotionVector v = block_vector(x, y);
            source.image.luma<uint8_t>()(x, y) =
                noise(std::clamp(x + v.x, 0, kSide - 1), std::clamp(y + v.y, 0, kSide - 1));
        }
    CodedPicture coded(sequence.format);
    const ReferenceLists lists(references, coded, PictureType::kP, false);
    const PictureJob job = {sequence, source, coded, lists};
    SliceHeader header;
    header.slice_type = SliceType::kP;
    MacroblockContext<uint8_t> context(job, header);
    context.set_qp(10);
    const CabacContexts contexts = initial_cabac_contexts(false, 0, 10);
    MacroblockCoder<uint8_t> coder(context, contexts);
    ModeDecision<uint8_t> decision(context, coder, nullptr);
    std::vector<SubType> types;
    for (const int address : {5, 6, 9, 10}) {
        context.move_to(address);
        const Macroblock mb = decision.decide();
        if (mb.type == MacroblockType::k8x8) types.insert(types.end(), mb.sub_types.begin(), mb.sub_types.end());
    }
    return types;
}

// Table A-1: from level 3.1 two macroblocks that follow each other hold 16 motion vectors at most, where two of 4x4
// pieces would hold 32.
TEST(H264ModeDecision, KeepsTheMotionVectorsOfTwoMacroblocksWithinTheLevel) {
    const std::vector<SubType> level_3 = chosen_sub_types(30);
    EXPECT_NE(std::ranges::count(level_3, SubType::k4x4), 0);
    for (const int level : {31, 40, 51}) {
        const std::vector<SubType> types = chosen_sub_types(level);
        EXPECT_EQ(std::ranges::count(types, SubType::k4x4), 0) << level;
        EXPECT_NE(std::ranges::count_if(types, [](SubType type) { return type != SubType::k8x8; }), 0) << level;
    }
}

}  // namespace
}  // namespace kvx::h264::enc
