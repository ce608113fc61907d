// Finds the chunks and lists of an AVI file by their path, for tests that change a field as damage or another writer
// would have left it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace jobs::avi {

/// Offsets of fields within the data of the chunks that tests change.
namespace avih {
inline constexpr size_t kStreams = 24;
}
namespace strh {
inline constexpr size_t kInitialFrames = 16, kScale = 20, kRate = 24, kStart = 28, kSampleSize = 44;
}
namespace strf {
inline constexpr size_t kWidth = 4, kHeight = 8;                                 // BITMAPINFOHEADER
inline constexpr size_t kSampleRate = 4, kBytesPerSecond = 8, kBlockAlign = 12;  // WAVEFORMATEX
}  // namespace strf

/// A chunk's place: `at` its identifier's, `data` its data's, which in a list begins with the form type.
struct Chunk {
    size_t at = 0;
    size_t data = 0;
    uint32_t size = 0;
};

/// The chunk at `path`, a list of steps below the first "RIFF" form: each names a chunk's identifier or a list's form
/// type, with "[n]" for the nth of them, from 0, in the list that the step before found. "hdrl/strl[1]/strf" is the
/// format of stream 1, "movi/00dc[2]" the third chunk of stream 0's pictures. Throws where there is none.
Chunk find(std::span<const uint8_t> file, std::string_view path);
/// The chunks of this identifier in the list at `path`, in their order.
std::vector<Chunk> find_all(std::span<const uint8_t> file, std::string_view path, std::string_view id);

/// Writes `value` into the data of the chunk at `path`, `offset` bytes in.
void set_le32(support::Bytes& file, std::string_view path, size_t offset, uint32_t value);
void set_le16(support::Bytes& file, std::string_view path, size_t offset, uint16_t value);

}  // namespace jobs::avi
