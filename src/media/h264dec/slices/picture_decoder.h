// Decodes one coded picture: its slices in the order of their macroblocks, then row by row the deblocking filter.
#pragma once

#include <memory>

#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

struct Workspace;

/// Each decoding thread has one.
class PictureDecoder {
public:
    PictureDecoder();
    ~PictureDecoder();

    /// Waits for the rows of reference pictures as it needs them, and announces its own as they become final. Whatever
    /// the slices hold, the picture is complete afterwards: the frame says whether it is damaged or failed.
    void decode(const CodedPicture& picture) noexcept;

private:
    std::unique_ptr<Workspace> workspace_;
};

}  // namespace kvx::h264
