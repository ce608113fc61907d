/*
 * Runs the linked GoogleTest tests after setting up the primitives.
 */
#include <gtest/gtest.h>

#include "primitives/dispatch/cpu_features.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    kvx::primitives_init();
    return RUN_ALL_TESTS();
}
