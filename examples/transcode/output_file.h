// Makes sure that a job which fails, or is ended by a signal, neither harms an existing file nor leaves a broken one.
#pragma once

#include <filesystem>

namespace example {

/// The job writes to a temporary file beside the output, which takes the output's name only when it is complete.
class OutputFile {
public:
    /// Without `replace`, an `output` that exists is refused.
    OutputFile(const std::filesystem::path& output, const std::filesystem::path& input, bool replace);
    /// Removes the temporary file, unless it has become the output, which a second signal still removes.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Where the job is to write.
    const std::filesystem::path& path() const { return written_; }
    const std::filesystem::path& target() const { return target_; }

    /// Puts the complete file in the output's place, with the mode of the file that it replaces.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path written_;
    bool replace_;
    bool committed_ = false;
};

/// Removes the temporary file of the job that is running, or the output that it has become; safe in a signal handler.
void remove_temporary_file();

}  // namespace example
