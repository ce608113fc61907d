// Creating samples and buffers, and the few things that every component does with them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "corvana/media_sample.h"
#include "corvana/stream_info.h"
#include "primitives/memory/aligned_memory.h"

namespace kovix::codecs {

Ref<MediaSample> create_media_sample();

/// How much of a buffer's room its data takes: all of it, as a picture's does, or a part, as a coded picture's does of
/// the most that its coder may write.
enum class Filling { kWhole, kPart };

/// An empty buffer with room for `capacity` bytes, which it takes in the way that suits its `filling`; null when that
/// much memory can't be had.
Ref<MediaBuffer> create_media_buffer(int capacity, Filling filling = Filling::kWhole);

/// A buffer that holds a copy of `bytes`; null when that much memory can't be had.
Ref<MediaBuffer> copy_to_media_buffer(std::span<const uint8_t> bytes);

/// A buffer whose memory is `bytes`, all of it data, taken over without a copy, so that `bytes` is left empty; null,
/// with `bytes` as they were, when memory is short.
Ref<MediaBuffer> take_into_media_buffer(std::vector<uint8_t>& bytes);
/// Where `buffer` is the library's own and not attached, makes `bytes` its memory, all of it data, without a copy,
/// and leaves in their place the vector that was its memory, emptied, or none; false, with nothing changed, otherwise.
bool exchange_vector(MediaBuffer& buffer, std::vector<uint8_t>& bytes);
/// Where `buffer` is the library's own and not attached, makes the first `size` of the `capacity` bytes of `memory`
/// its memory and data, without a copy, and leaves in their place the memory that was its own, with its capacity, or
/// none; false, with nothing changed, otherwise.
bool exchange_memory(MediaBuffer& buffer, kvx::AlignedArray<uint8_t>& memory, size_t& capacity, size_t size);

/// The data window; empty for null.
inline std::span<uint8_t> bytes_of(const MediaBuffer* buffer) {
    if (!buffer) return {};
    return {buffer->data(), static_cast<size_t>(buffer->dataSize())};
}

/// The sample's data; empty for null and for a sample without a buffer.
inline std::span<uint8_t> bytes_of(const MediaSample* sample) {
    return bytes_of(sample ? sample->buffer() : nullptr);
}

/// The size of the sample's data, which this doesn't touch: a frame may only be made when its bytes are asked for.
inline int data_size(const MediaSample* sample) {
    return sample && sample->buffer() ? sample->buffer()->dataSize() : 0;
}

inline bool has_data(const MediaSample* sample) {
    return data_size(sample) > 0;
}

/// Makes the sample's data `size` bytes that are about to be written, and returns their buffer. The sample's buffer is
/// used again if nobody else holds it; otherwise the sample gets a new one. Null when the memory can't be had.
MediaBuffer* allocate_data(MediaSample& sample, size_t size);

/// `allocate_data` filled with a copy of `bytes`.
bool assign_data(MediaSample& sample, std::span<const uint8_t> bytes);

/// `exchange_memory` with the sample's buffer, or a new one where `allocate_data` would make one: a producer that
/// hands its memory over thus takes back the memory of a buffer that nobody holds any longer.
bool exchange_data(MediaSample& sample, kvx::AlignedArray<uint8_t>& memory, size_t& capacity, size_t size);

/// One of `buffers` that nobody else holds, its data `size` bytes long, or else a new one that joins them, filled with
/// zeros if `cleared`. Those that nobody holds and that are too small go; the other spares stay for the next calls, so
/// the buffers are never more than were once held at the same time, and one more. Null when memory is short.
MediaBuffer* reuse_buffer(std::vector<Ref<MediaBuffer>>& buffers, int size, bool cleared = false,
                          Filling filling = Filling::kWhole);

/// Seconds by which a coded picture is decoded before it is presented; 0 when that is not known. It goes from a
/// demultiplexer to a multiplexer unseen by hosts and, being a difference, is not affected by shifting the times.
double decode_delay(const MediaSample& sample);
void set_decode_delay(MediaSample& sample, double seconds);

/// Whether a coded picture is one field of a frame coded as two, which lasts half the frame; likewise unseen by hosts.
bool is_field(const MediaSample& sample);
void set_field(MediaSample& sample, bool field);
/// Of sound, on its first sample read after a join was found of pieces coded apart, where the later began before the
/// pictures of the earlier had ended, as only a container's times tell: when those pictures end; `kNoTime` elsewhere.
/// Likewise unseen by hosts.
double join_time(const MediaSample& sample);
void set_join_time(MediaSample& sample, double seconds);

/// How long a coded picture of `stream` is shown from its start time: the frame period, a field half of it. A picture's
/// end time is no end of its showing but its decoding time, where it has one. 0 for sound, and where the rate isn't
/// known.
double showing_period(const MediaSample& sample, const StreamInfo& stream);

/// Whether the library made the sample for itself, so that a block it is handed to may rewrite its buffer in place,
/// or take the buffer and give it another. A host's sample never is. Unseen by hosts, and neither cleared nor copied.
bool lends_its_buffer(const MediaSample& sample);
void set_lends_its_buffer(MediaSample& sample);
/// The sample's buffer where it lends it and nobody else holds it; null otherwise.
MediaBuffer* lendable_buffer(const MediaSample& sample);
/// The buffers of the samples that a block keeps: those whose data it still holds, and the spares that it hands back.
struct KeptBuffers {
    std::vector<Ref<MediaBuffer>> buffers;
    /// The most data in bytes that the buffers, with the sample that left its own, have held at once.
    int64_t most_held = 0;
};
/// For a sample whose buffer a block keeps: `kept` lists that buffer, and the sample takes the one of `kept` with the
/// most memory that nobody else holds any longer, emptied, or none. Where the block keeps many, memory far larger than
/// the data of the last samples, or beyond the most that its buffers have needed, goes with the emptying.
void leave_buffer(MediaSample& sample, KeptBuffers& kept);

/// Copies everything but the buffer: times, decode delay, field, flags, stream index and picture type.
void copy_properties(const MediaSample& from, MediaSample& to);

}  // namespace kovix::codecs
