// HARNESS_replay --target=NAME [--slower-than=SECONDS] FOLDER|FILE...
// Runs each input once through a target, as a fuzzer would, in a build without the fuzzing engine, so that a release
// build shows what a corpus costs without the sanitizers. Prints the inputs slower than the bound (2 s) with their
// times, then the count and the slowest.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& path) {
    if (!std::filesystem::is_directory(path)) return {path};
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    double bound = 2, slowest = 0;
    std::string slowest_input;
    size_t count = 0;
    for (const std::string_view argument : std::vector<std::string_view>(argv + 1, argv + argc)) {
        constexpr std::string_view kBound = "--slower-than=";
        if (argument.starts_with(kBound)) bound = std::stod(std::string(argument.substr(kBound.size())));
        if (argument.starts_with("-")) continue;
        for (const std::filesystem::path& input : inputs_in(argument)) {
            std::ifstream file(input, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
            const auto start = std::chrono::steady_clock::now();
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > bound) std::printf("%.2f s: %s\n", seconds, input.c_str());
            if (seconds > slowest) slowest = seconds, slowest_input = input.string();
            ++count;
        }
    }
    std::printf("%zu inputs, the slowest %.2f s: %s\n", count, slowest, slowest_input.c_str());
}
