// Makes sure that a job which fails neither harms an existing file nor leaves a broken one.
#pragma once

#include <filesystem>

namespace example {

class OutputFile {
public:
    /// With `replace`, an existing `output` stays as it is while the job writes to another file beside it.
    OutputFile(const std::filesystem::path& output, const std::filesystem::path& input, bool replace);
    /// Removes what the job has written, unless it is kept.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Where the job is to write.
    const std::filesystem::path& path() const { return written_; }

    /// Keeps the file where it was written.
    void keep() { discards_ = false; }
    /// Keeps it as the output, in place of the old one.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path written_;
    bool discards_ = false;
};

}  // namespace example
