#include <gtest/gtest.h>

#include "primitives/dispatch/cpu_features.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    kvx::primitives_init();
    return RUN_ALL_TESTS();
}

/// libvorbis loses one small block of its own each time it is set up to encode 5.1 channels.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:vorbis_encode_setup_init";
}
