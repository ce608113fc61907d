#include "media/video/lent_pictures.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvx {
namespace {

// The caller fills the pictures in the order lent; one that came to no frame is free again once a later one comes.
TEST(LentPictures, TakesThePictureThatAFrameCameInAndGivesBackThoseLentBeforeIt) {
    LentPictures<int> lent;
    int next = 0;
    const auto make = [&] { return std::optional<int>(next++); };
    EXPECT_EQ(*lent.lend(false, make), 0);
    EXPECT_EQ(*lent.lend(false, make), 0);
    EXPECT_EQ(*lent.lend(true, make), 1);
    EXPECT_EQ(*lent.lend(true, make), 2);
    EXPECT_EQ(lent.lend(true, [] { return std::optional<int>(); }), nullptr);

    std::vector<int> given_back;
    const auto give_back = [&](int&& picture) { given_back.push_back(picture); };
    EXPECT_EQ(lent.take([](int picture) { return picture == 7; }, give_back), std::nullopt);
    EXPECT_EQ(*lent.lend(false, make), 0);
    EXPECT_EQ(lent.take([](int picture) { return picture == 1; }, give_back), 1);
    EXPECT_EQ(given_back, std::vector{0});
    EXPECT_EQ(*lent.lend(false, make), 2);
}

}  // namespace
}  // namespace kvx
