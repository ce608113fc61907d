#include <gtest/gtest.h>

#include "media/vc1/encoder/rate_control.h"

namespace kvx::vc1 {
namespace {

constexpr int kI = 0, kP = 1, kB = 3, kSkipped = 5;

/// 2,400,000 bit/s at 30 pictures/s: 10,000 bytes a picture.
constexpr int kRate = 2'400'000, kTarget = 10'000;

TEST(Vc1RateControl, BaseTargetAndFirstIntraStep) {
    IntraRateController controller;
    ASSERT_EQ(controller.init(720 * 576 * 3 / 2, 2'048'000, 1, 0, 30, 0, RateController::kUniformBelow9), Status::kOk);
    EXPECT_EQ(controller.base_target(), 8533);
    EXPECT_EQ(controller.quantiser(kI).step, 24);
}

TEST(Vc1RateControl, RefusesWhatItCannotServe) {
    struct Case {
        int bit_rate, gop_length, constant;
        Status expected;
    };
    for (const auto& [bit_rate, gop_length, constant, expected] :
         {Case{kRate, 12, 1, Status::kAllocationFailed}, Case{kRate, 12, 63, Status::kAllocationFailed},
          Case{7, 12, 0, Status::kBufferTooSmall}, Case{kRate, 0, 0, Status::kOutOfRange}}) {
        GroupRateController controller(true);
        EXPECT_EQ(controller.init(100'000, bit_rate, gop_length, 2, 30, constant, 1), expected) << bit_rate;
    }
    GroupRateController controller(false);
    ASSERT_EQ(controller.init(100'000, kRate, 12, 0, 30, 0, 1), Status::kOk);
    EXPECT_EQ(controller.check_picture(kI, 0, 0), Status::kOutOfRange);
}

TEST(Vc1RateControl, IntraStepFollowsTheSizeOfEachAttempt) {
    struct Case {
        double ratio;
        int verdict, step, minimum;
    };
    // From step 10: 1.2 times the target proposes 12 and moves halfway; twice the target jumps further.
    for (const auto& [ratio, verdict, step, minimum] :
         {Case{1.2, 0, 11, 11}, Case{2.0, 0, 16, 12}, Case{1.0, 0, 10, 1}, Case{1.0, RateController::kOverflow, 11, 11},
          Case{0.5, 0, 7, 1}}) {
        IntraRateController controller;
        ASSERT_EQ(controller.init(30 * kTarget, kRate, 1, 0, 30, 0, 1), Status::kOk);
        ASSERT_EQ(controller.quantiser(kI).step, 10);
        ASSERT_EQ(controller.check_picture(kI, static_cast<int>(ratio * kTarget + 0.5), verdict), Status::kOk);
        EXPECT_EQ(controller.of(RateKind::kI).step, step) << ratio;
        EXPECT_EQ(controller.of(RateKind::kI).minimum, minimum) << ratio;
    }
}

TEST(Vc1RateControl, GroupBudgetIsSplitByWeights) {
    GroupRateController ip(false);
    ASSERT_EQ(ip.init(100'000, kRate, 12, 0, 30, 0, 1), Status::kOk);
    EXPECT_EQ(ip.target(RateKind::kI), 12'244);
    EXPECT_EQ(ip.target(RateKind::kP), 9'795);

    GroupRateController ipb(true);
    ASSERT_EQ(ipb.init(100'000, kRate, 12, 2, 30, 0, 1), Status::kOk);
    EXPECT_EQ(ipb.planned(RateKind::kP), 3);
    EXPECT_EQ(ipb.planned(RateKind::kB), 6);
    EXPECT_EQ(ipb.pictures_per_gop(), 10);
    // The first group ends after its ten pictures; the next ones hold every picture after the I picture.
    const int order[] = {kI, kP, kB, kB, kP, kB, kB, kP, kB, kB};
    for (const int type : order) {
        ipb.quantiser(type);
        ASSERT_EQ(ipb.check_picture(type, kTarget, 0), Status::kOk);
        ipb.commit_picture(type);
    }
    EXPECT_EQ(ipb.pictures_per_gop(), 12);
    EXPECT_EQ(ipb.planned(RateKind::kB), 8);
}

TEST(Vc1RateControl, ConstantQuantiserStaysPut) {
    GroupRateController controller(true);
    ASSERT_EQ(controller.init(100'000, kRate, 12, 2, 30, 17, 1), Status::kOk);
    for (int round = 0; round < 3; ++round) {
        for (const int type : {kI, kP, kB}) {
            const QuantiserChoice choice = controller.quantiser(type);
            EXPECT_EQ(choice.step, 8);
            EXPECT_TRUE(choice.half);
            ASSERT_EQ(controller.check_picture(type, 5 * kTarget, 0), Status::kOk);
            controller.commit_picture(type);
        }
    }
}

TEST(Vc1RateControl, AnExhaustedGroupCountsAsOverflow) {
    GroupRateController controller(false);
    ASSERT_EQ(controller.init(100'000, kRate, 12, 0, 30, 0, 1), Status::kOk);
    for (const int type : {kI, kP}) {
        controller.quantiser(type);
        ASSERT_EQ(controller.check_picture(type, 6 * kTarget, 0), Status::kOk);
        controller.commit_picture(type);
    }
    EXPECT_TRUE(controller.overflowed());
    // Now even an attempt on target raises the quantiser.
    const int before = controller.quantiser(kP).doubled();
    ASSERT_EQ(controller.check_picture(kP, controller.target(RateKind::kP), 0), Status::kOk);
    EXPECT_GT(controller.quantiser(kP).doubled(), before);
}

TEST(Vc1RateControl, AGroupWithoutBPicturesIsNotRestarted) {
    GroupRateController controller(true);
    ASSERT_EQ(controller.init(100'000, kRate, 4, 1, 30, 0, 1), Status::kOk);
    const int planned = controller.pictures_per_gop();
    for (int i = 0; i < 2 * planned; ++i) {
        const int type = i == 0 ? kI : kP;
        controller.quantiser(type);
        ASSERT_EQ(controller.check_picture(type, kTarget, 0), Status::kOk);
        controller.commit_picture(type);
    }
    EXPECT_EQ(controller.planned(RateKind::kB), 1);
    EXPECT_EQ(controller.pictures_per_gop(), planned);
}

TEST(Vc1RateControl, KeepsAStreamNearItsRate) {
    // A picture's size is taken to fall with its step, as it roughly does.
    for (const int b_count : {0, 2}) {
        SCOPED_TRACE(b_count);
        GroupRateController controller(b_count > 0);
        ASSERT_EQ(controller.init(352 * 288 * 3 / 2, kRate, 12, b_count, 30, 0, 3), Status::kOk);
        int64_t spent = 0;
        constexpr int kPictures = 240;
        for (int i = 0; i < kPictures; ++i) {
            const int position = i % 12;
            const int type = position == 0 ? kI : position % (b_count + 1) == 0 ? kP : kB;
            const QuantiserChoice choice = controller.quantiser(type);
            const int complexity = type == kI ? 400'000 : type == kP ? 150'000 : 100'000;
            const int size = complexity / choice.doubled();
            spent += size;
            ASSERT_EQ(controller.check_picture(type, size, 0), Status::kOk);
            controller.commit_picture(type);
        }
        EXPECT_NEAR(static_cast<double>(spent) / kPictures, kTarget, 0.15 * kTarget);
    }
}

TEST(Vc1RateControl, SkippedPicturesAreCountedButNotMeasured) {
    GroupRateController controller(false);
    ASSERT_EQ(controller.init(100'000, kRate, 12, 0, 30, 0, 1), Status::kOk);
    const KindQuantiser before = controller.of(RateKind::kP);
    ASSERT_EQ(controller.check_picture(kSkipped, 3 * kTarget, 0), Status::kOk);
    EXPECT_EQ(controller.of(RateKind::kP).step, before.step);
}

}  // namespace
}  // namespace kvx::vc1
