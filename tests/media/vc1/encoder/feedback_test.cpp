#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "media/vc1/encoder/picture_encoder.h"

namespace kvx::vc1 {
namespace {

constexpr int kWidth = 176, kHeight = 144;

/// A texture that moves by (3, 1) samples a picture, with a little noise of its own in every picture.
void paint(int index, PaddedPicture& picture) {
    std::minstd_rand random(index + 1);
    for (int plane = 0; plane < 3; ++plane) {
        const Plane<uint8_t> samples = picture.plane(plane);
        const int scale = plane ? 2 : 1;
        for (int y = 0; y < (plane ? kHeight / 2 : kHeight); ++y) {
            for (int x = 0; x < (plane ? kWidth / 2 : kWidth); ++x) {
                const double u = (x * scale + 3 * index) * 0.19, v = (y * scale + index) * 0.23;
                const double value = 128 + 50 * std::sin(u + plane) * std::cos(v) + 25 * std::sin(0.4 * u - 0.6 * v) +
                                     static_cast<int>(random() % 9) - 4;
                samples.at(x, y) = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    picture.extend_borders(kWidth, kHeight);
}

/// Codes P pictures of the texture, each predicted from the reconstruction of the one before, and gives how far the
/// bits that the estimator expected of its forward macroblocks were from those written, over the later pictures: as a
/// share of those written.
double bit_estimate_error(bool update_feedback) {
    Sequence sequence;
    sequence.width = kWidth;
    sequence.height = kHeight;
    sequence.fastuvmc = true;
    FramePool pool(FrameUse::kSearched);
    std::shared_ptr<Frame> reference = pool.take(sequence);
    paint(0, reference->picture);
    reference->set_final_lines(Frame::kAllLines);
    CostModels models;
    models.prepare(PresetFamily::kFull);
    int64_t error = 0, written = 0;
    for (int index = 1; index < 10; ++index) {
        PaddedPicture source({kWidth, kHeight});
        paint(index, source);
        const std::array<Plane<const uint8_t>, 3> planes{source.plane(0), source.plane(1), source.plane(2)};
        const CoarsePicture coarse_source(source.plane(0), kWidth, kHeight);
        const CoarsePicture coarse_reference(reference->picture.plane(0), kWidth, kHeight);
        const PictureReferences references{{.frame = reference, .has_motion = true}, {.frame = reference}};
        const MotionSearch::Pictures pictures{source.plane(0), coarse_source, references, {&coarse_reference, nullptr}};
        PictureHeader header;
        header.type = PictureType::kP;
        header.mvmode = VectorMode::kMixed;
        header.set_pqindex(5, QuantiserMode::kUniform);
        const EstimatorSettings settings{.models = &models};
        MotionCompensation motion(sequence, header, references);
        MotionSearch search(sequence, header, motion, pictures, planes, settings);
        search.estimate();

        std::shared_ptr<Frame> reconstruction = pool.take(sequence);
        BitWriter bits;
        PictureEncoder coder(sequence, header, planes, references, pictures, *reconstruction, bits, settings, &search);
        coder.encode();
        const int row = regression_row(header.double_quantiser(), true);
        for (int macroblock = 0; index >= 4 && macroblock < std::ssize(coder.coded()); ++macroblock) {
            const EstimatedMacroblock& decision = search.decision(macroblock);
            if (decision.mode != EstimatedMode::kForward) continue;
            const CodedMacroblock& coded = coder.coded()[macroblock];
            error += std::abs(models[kInterBits].evaluate(row, decision.inter.bits) - (coded.bits - coded.vector_bits));
            written += coded.bits - coded.vector_bits;
        }
        if (update_feedback)
            search.update_models(
                models, coder.coded(),
                {reconstruction->picture.plane(0), reconstruction->picture.plane(1), reconstruction->picture.plane(2)});
        reconstruction->picture.extend_borders(kWidth, kHeight);
        reference = reconstruction;
    }
    EXPECT_GT(written, 0);
    return static_cast<double>(error) / static_cast<double>(written);
}

TEST(Vc1Feedback, ModelsTrainedOnCodedPicturesExpectTheBitsOfTheNext) {
    // The estimator leaves out the raw MVTYPEMB and SKIPMB bits that every macroblock sends alike: the presets expect
    // about 5% too few, the trained models 3%.
    EXPECT_LT(bit_estimate_error(true), 0.9 * bit_estimate_error(false));
}

}  // namespace
}  // namespace kvx::vc1
