// What an elementary file's headers state of the whole stream that no one knew when they were written, as an MPEG
// video sequence header's bit rate: measured on the stream as it is written, and written over those headers once all
// is in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kovix::codecs {

class HeaderRewrite {
public:
    virtual ~HeaderRewrite() = default;

    /// Takes the next piece of the stream as it is written, which begins at `position` in the file.
    virtual void count(std::span<const uint8_t> piece, uint64_t position) = 0;

    struct Patch {
        uint64_t position;
        std::vector<uint8_t> bytes;
    };
    /// What to write over the headers counted, once the last piece is in.
    virtual std::vector<Patch> completed() const = 0;
};

}  // namespace kovix::codecs
