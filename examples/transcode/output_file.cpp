#include "transcode/output_file.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace example {

namespace fs = std::filesystem;

OutputFile::OutputFile(const fs::path& output, const fs::path& input, bool replace)
    : target_(output), written_(output) {
    std::error_code ignored;
    if (replace && fs::exists(output)) {
        if (fs::equivalent(input, output, ignored)) throw std::runtime_error("the output would replace the input");
        if (!fs::is_regular_file(output)) throw std::runtime_error("only a regular file can be replaced");
        // The extension stays, since it may choose the container.
        target_ = fs::canonical(output);
        written_ = target_.parent_path() / ("transcode-" + std::to_string(getpid()) + output.extension().string());
    }
    // The library refuses a file that exists, which is then not ours to remove.
    discards_ = !fs::exists(fs::symlink_status(written_, ignored));
}

OutputFile::~OutputFile() {
    std::error_code ignored;
    if (discards_) fs::remove(written_, ignored);
}

void OutputFile::commit() {
    if (written_ != target_) fs::rename(written_, target_);
    keep();
}

}  // namespace example
