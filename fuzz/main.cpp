// containers_fuzzer|decoders_fuzzer --target=NAME [LIBFUZZER OPTION]... [FOLDER|FILE]...
// Without a known name it lists the targets.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/targets.h"

namespace {

// Lets the command line pick one target: initialization stores its body here, and each input
// libFuzzer then supplies is passed to it.
std::function<void(fuzz::Input)> target;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const fuzz::Targets targets = fuzz::FUZZ_TARGETS();
    for (const std::string_view argument : std::span(*argv, *argc)) {
        for (const auto& [name, body] : targets) {
            // The whole argument must match; if several do, the last wins.
            if (argument == "--target=" + name) target = body;
        }
    }
    if (target) return 0;
    for (const auto& [name, body] : targets) std::puts(name.c_str());
    // With argc 1, only the program name, listing is success; arguments without a known target
    // fail.
    std::exit(*argc == 1 ? EXIT_SUCCESS : EXIT_FAILURE);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Calling an empty std::function throws, so initialization must come first.
    target({data, size});
    return 0;
}
