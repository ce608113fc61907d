// Places the top-level boxes of an MP4 file: the file type, the media data and, behind or in front of it, the movie.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "api/component_params.h"
#include "api/stream_writer.h"
#include "containers/mp4/writer/movie_box.h"

namespace kovix::codecs::mp4 {

/// Operations answer with a `CodecError`.
class FileLayout {
public:
    explicit FileLayout(StreamWriter& output) : output_(output) {}

    /// Fast start, which lets playback begin before the whole file is there, either moves the media data inside the
    /// output at the end or collects it in a temporary file. Only the latter works on an output that can't seek.
    int start(const Mp4MuxerParams& settings);
    int append(ByteSpan sample);
    /// The bytes of sample data so far.
    uint64_t data_size() const { return data_size_; }
    int finish(std::span<const TrackIndex> tracks);
    /// Why an operation failed, where the file system is the cause; empty otherwise.
    const std::string& refusal() const { return refusal_; }
    /// The `errno` with which the system refused the temporary file, such as `ENOSPC`, or 0.
    int systemError() const { return temporary_ ? temporary_->systemError() : 0; }

private:
    int open_temporary_file(const std::wstring& directory);
    StreamWriter& data_writer() { return temporary_ ? *temporary_ : output_; }
    /// The data writer's `CodecError`, with the cause of a failure of the temporary file in `refusal_`.
    int data_error();
    int complete_data_header();
    int move_data_forward(size_t distance);
    int copy_temporary_file();

    StreamWriter& output_;
    std::optional<StreamWriter> temporary_;
    bool fast_start_ = false;
    bool quick_time_ = false;
    int64_t data_header_position_ = 0;  ///< In the data writer.
    uint64_t data_size_ = 0;
    std::string refusal_;
};

}  // namespace kovix::codecs::mp4
