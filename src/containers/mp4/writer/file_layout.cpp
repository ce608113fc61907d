#include "containers/mp4/writer/file_layout.h"

#include <algorithm>
#include <string>

#include "api/stream_reader.h"
#include "api/streams.h"
#include "base/encoding.h"
#include "base/exception.h"
#include "base/file_system.h"
#include "corvana/parameter_names.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::mp4 {
namespace {

constexpr size_t kFileTypeSize = 24;
/// A "free" box and the header of "mdat", or in their place the long header that 4 GiB of data need.
constexpr size_t kDataHeaderSize = 16;
constexpr int64_t kBlockSize = 1 << 20;

std::vector<uint8_t> file_type_box() {
    kvx::ByteWriter box;
    box.be32(kFileTypeSize);
    box.text("ftypmp41");
    box.be32(1);  // minor_version
    box.text("mp41isom");
    return box.release();
}

/// Without a size while the data is still being written.
std::vector<uint8_t> data_header(std::optional<uint64_t> data_size) {
    constexpr uint32_t kShortHeaderSize = 8;
    kvx::ByteWriter header;
    if (data_size && *data_size + kShortHeaderSize > UINT32_MAX) {
        header.be32(1);
        header.text("mdat");
        header.be64(*data_size + kDataHeaderSize);
    } else {
        header.be32(kShortHeaderSize);
        header.text("free");
        header.be32(data_size ? static_cast<uint32_t>(*data_size + kShortHeaderSize) : kvx::fourcc("xxxx"));
        header.text("mdat");
    }
    return header.release();
}

/// Fills `block` with what `writer` wrote at `position`. The writer has to seek before it writes again.
bool read_back(StreamWriter& writer, int64_t position, std::span<uint8_t> block) {
    size_t filled = 0;
    return writer.flush() && writer.stream().seek(position) && read_fully(writer.stream(), block, filled) &&
           filled == block.size();
}

/// Why the temporary file failed: it can't be `what` ("written", "read back"), with the cause that its writer gave
/// unless the system's own, which the failure carries, is the cause.
std::string temporary_file_failure(const std::string& what, const StreamWriter& temporary) {
    const std::string cause = temporary.systemError() != 0 ? std::string() : temporary.failureHint();
    return "The temporary file of the fast start can't be " + what + (cause.empty() ? "" : ": " + cause) + ".";
}

}  // namespace

int FileLayout::start(const Mp4MuxerParams& settings) {
    fast_start_ = settings.fastStart;
    quick_time_ = settings.quickTime;
    if (fast_start_ && settings.useTempFile) {
        if (const int error = open_temporary_file(settings.tempFileDirectory)) return error;
    } else if (fast_start_ && !(output_.stream().canRead() && output_.stream().canWrite())) {
        return CodecError::InitFailed;
    } else if (!output_.canSeek()) {
        refusal_ =
            "The output stream can't seek: an MP4 file is written here with its media first, and their sizes and "
            "index are filled in at the end.";
        return CodecError::StreamSeek;
    }
    output_.write(file_type_box());
    data_header_position_ = data_writer().position();
    data_writer().write(data_header(std::nullopt));
    return data_error();
}

int FileLayout::append(ByteSpan sample) {
    data_writer().write(sample);
    data_size_ += sample.size();
    return data_error();
}

int FileLayout::data_error() {
    const StreamWriter& writer = data_writer();
    // The output's own failure is told with the output; the temporary file is this layout's alone.
    if (temporary_ && writer.failed() && refusal_.empty()) refusal_ = temporary_file_failure("written", writer);
    return writer.errorOr(CodecError::Success);
}

int FileLayout::finish(std::span<const TrackIndex> tracks) {
    const std::vector<uint8_t> movie =
        build_movie_box(tracks, kFileTypeSize + kDataHeaderSize, fast_start_, quick_time_);
    if (const int error = complete_data_header()) return error;
    if (fast_start_ && !temporary_) {
        if (const int error = move_data_forward(movie.size())) return error;
        output_.seek(data_header_position_);
    }
    output_.write(movie);
    return output_.errorOr(temporary_ ? copy_temporary_file() : CodecError::Success);
}

int FileLayout::open_temporary_file(const std::wstring& directory) {
    const std::wstring folder = directory.empty() ? io::get_temp_path() : directory;
    try {
        const std::wstring path = io::create_temp_file(folder, L"tmppc", 0);
        const Ref<FileStream> file =
            create_file_stream(wstring_to_utf16(path).c_str(), io::FileMode::Open, io::FileAccess::ReadWrite);
        const bool opened = file && file->open();
        // The open file outlives its name, so nothing is left behind however the job ends.
        io::file_delete(path);
        if (opened) {
            temporary_.emplace(*file);
            return CodecError::Success;
        }
    } catch (const Exception&) {
    }
    const std::string named = wstring_to_utf8(folder);
    if (directory.empty()) {
        refusal_ = "The temporary file of the fast start can't be made in " + named + ".";
        return CodecError::Failed;
    }
    // The folder is the host's parameter.
    const std::string parameter = Param::MuxerMp4FastStartTempFileDirectory;
    if (io::directory_exists(folder)) {
        refusal_ = "The temporary file of the fast start can't be made in " + named + ", the folder that " + parameter +
                   " names.";
    } else if (io::file_exists(folder)) {
        refusal_ = parameter + " names " + named + ", which is a file, not a folder.";
    } else {
        refusal_ = "The folder " + named + " that " + parameter + " names doesn't exist.";
    }
    return CodecError::InvalidParams;
}

int FileLayout::complete_data_header() {
    StreamWriter& writer = data_writer();
    const int64_t end = writer.position();
    writer.seek(data_header_position_);
    writer.write(data_header(data_size_));
    writer.seek(end);
    return data_error();
}

/// The last block moves first, so that none is overwritten before it is read.
int FileLayout::move_data_forward(size_t distance) {
    int64_t end = output_.position();
    std::vector<uint8_t> block(distance);
    output_.write(block);
    while (end > data_header_position_) {
        block.resize(std::min(kBlockSize, end - data_header_position_));
        end -= std::ssize(block);
        if (!read_back(output_, end, block)) return output_.errorOr(CodecError::StreamRead);
        output_.seek(end + static_cast<int64_t>(distance));
        output_.write(block);
    }
    return output_.errorOr(CodecError::Success);
}

int FileLayout::copy_temporary_file() {
    const int64_t end = temporary_->position();
    std::vector<uint8_t> block;
    for (int64_t position = 0; position < end && !output_.failed(); position += kBlockSize) {
        block.resize(std::min(kBlockSize, end - position));
        if (!read_back(*temporary_, position, block)) {
            refusal_ = temporary_file_failure("read back", *temporary_);
            return CodecError::Failed;
        }
        output_.write(block);
    }
    return output_.errorOr(CodecError::Success);
}

}  // namespace kovix::codecs::mp4
