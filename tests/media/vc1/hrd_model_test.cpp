/*
 * Checks the encoder's rate buffer model against sums worked by hand. The models are set up for
 * 1,000,000 bits a second at 25 pictures a second. check_picture only predicts the outcome for a
 * picture size, while commit_picture moves the fullness, so in the bucket test each expected value
 * rests on the commits before it and the calls can't be reordered.
 */
#include "media/vc1/encoder/hrd_model.h"

#include <gtest/gtest.h>

namespace kvx::vc1 {
namespace {

constexpr int kAdvanced = 12, kMain = 4, kSimple = 0;

TEST(Vc1HrdModel, TheLevelLimitsTheBuffer) {
    struct Case {
        int profile, level, asked, expected;
    };
    // Asking for 0 gives the level's limit, a smaller request is kept, and a larger one is cut, as
    // from 600 to 306 units of 16384 bits.
    for (const auto [profile, level, asked, expected] :
         {Case{kAdvanced, 2, 0, 2500 * 16384}, Case{kAdvanced, 4, 0, 16500 * 16384}, Case{kAdvanced, 0, 0, 250 * 16384},
          Case{kMain, 4, 0, 2442 * 16384}, Case{kMain, 2, 0, 611 * 16384}, Case{kSimple, 0, 0, 20 * 16384},
          Case{kAdvanced, 1, 1'000'000, 1'000'000}, Case{kMain, 0, 600 * 16384, 306 * 16384}}) {
        SCOPED_TRACE(testing::Message() << profile << " " << level << " " << asked);
        HRDModel model;
        ASSERT_EQ(model.init(profile, level, asked, 0, 1'000'000, 25), Status::kOk);
        EXPECT_EQ(model.buffer_size(), expected);
        EXPECT_EQ(model.fullness(), expected);  // A fullness of 0 is a full buffer.
        EXPECT_EQ(model.header_values().fullness_code, 255);
    }
}

TEST(Vc1HrdModel, RefusesABufferForLessThanTwoPictures) {
    HRDModel model;
    // Two pictures of 1,000,000 / 25 = 40,000 bits need 80,000, so this is one bit short.
    EXPECT_EQ(model.init(kAdvanced, 1, 79'999, 0, 1'000'000, 25), Status::kBufferTooSmall);
    EXPECT_EQ(model.init(kAdvanced, 1, 80'000, 0, 1'000'000, 25), Status::kOk);
    // Simple profile has no buffer at its highest level.
    EXPECT_EQ(model.init(kSimple, 4, 0, 0, 1'000'000, 25), Status::kBufferTooSmall);
}

TEST(Vc1HrdModel, FollowsTheBucket) {
    HRDModel model;
    // The fullness asked for, 500,000, exceeds the buffer, so the model picks its own start.
    ASSERT_EQ(model.init(kAdvanced, 1, 400'000, 500'000, 1'000'000, 25), Status::kOk);
    EXPECT_EQ(model.fullness(), 320'000);  // Four fifths of the buffer.
    EXPECT_EQ(model.header_values().fullness_code, 204);

    // 40000 bits arrive in each interval.
    EXPECT_EQ(model.check_picture(10'000), 0);
    // Picture sizes are in bytes: 320,000 + 40,000 - 8 * 10,000 = 280,000 bits.
    EXPECT_EQ(model.commit_picture(10'000), 0);
    EXPECT_EQ(model.fullness(), 280'000);
    EXPECT_EQ(model.check_picture(50'001), HRDModel::kTooLarge);
    // 400,008 bits exceed the whole buffer, so the commit takes nothing out.
    EXPECT_EQ(model.commit_picture(50'001), 0);
    EXPECT_EQ(model.fullness(), 320'000);  // Unchanged but for the arrival.
    // 368,000 bits are more than the 320,000 held, and than the 360,000 after the next arrival.
    EXPECT_EQ(model.check_picture(46'000), HRDModel::kUnderflow | HRDModel::kBelowEmpty);
    EXPECT_EQ(model.commit_picture(0), 0);
    EXPECT_EQ(model.commit_picture(0), 0);
    EXPECT_EQ(model.fullness(), 400'000);
    EXPECT_EQ(model.check_picture(0), HRDModel::kStillFull | HRDModel::kOverflow);
    EXPECT_EQ(model.commit_picture(0), HRDModel::kOverflow);
    // The 40000 bits that didn't fit come back with the next picture.
    EXPECT_EQ(model.commit_picture(50'000), 0);
    // 400,000 + 40,000 held over + 40,000 arriving - 400,000.
    EXPECT_EQ(model.fullness(), 80'000);
    // 80,000 + 40,000 - 368,000 leaves 248,000 bits owed, though the fullness reads 0.
    EXPECT_EQ(model.commit_picture(46'000), HRDModel::kBelowEmpty);
    EXPECT_EQ(model.fullness(), 0);
    // The missing bits are owed before any arrive.
    EXPECT_EQ(model.commit_picture(0), HRDModel::kBelowEmpty);
    EXPECT_EQ(model.header_values().fullness_code, 0);
    model.reset();
    EXPECT_EQ(model.fullness(), 320'000);
}

TEST(Vc1HrdModel, TellsWhatToDoWithAPicture) {
    EXPECT_EQ(hrd_verdict(0), HrdVerdict::kFits);
    EXPECT_EQ(hrd_verdict(HRDModel::kTooLarge), HrdVerdict::kTooLarge);
    EXPECT_EQ(hrd_verdict(HRDModel::kUnderflow | HRDModel::kBelowEmpty), HrdVerdict::kTooLarge);
    EXPECT_EQ(hrd_verdict(HRDModel::kStillFull | HRDModel::kOverflow), HrdVerdict::kTooSmall);
}

}  // namespace
}  // namespace kvx::vc1
