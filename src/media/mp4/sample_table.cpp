#include "media/mp4/sample_table.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <ranges>
#include <span>
#include <utility>

namespace kvx::mp4 {
namespace {

/// The first of the sorted [from, end) that doesn't lie `before` the one looked for, where that mostly lies a few
/// places on, as in a walk through the chunks of one track: so many are passed one by one, and the rest halved.
template <typename Iterator, typename Before>
Iterator partition_point_near(Iterator from, Iterator end, Before before) {
    constexpr int kStepsBeforeHalving = 8;
    for (int step = 0; step < kStepsBeforeHalving && from != end && before(*from); ++step) ++from;
    return from != end && before(*from) ? std::partition_point(from, end, before) : from;
}

/// Walks a table of (sample_count, value) pairs, sample by sample.
class RunWalker {
public:
    explicit RunWalker(const Table& table) : entries_(table.entries) {}

    std::optional<uint32_t> next() {
        while (left_ == 0) {
            if (entries_.empty()) return std::nullopt;
            left_ = entries_.be32();
            value_ = entries_.be32();
        }
        --left_;
        return value_;
    }

private:
    ByteCursor entries_;
    uint32_t left_ = 0;
    uint32_t value_ = 0;
};

/// A run of the time-to-sample table (8.6.1.2): so many samples of one duration.
struct DurationRun {
    uint32_t count = 0;
    uint32_t delta = 0;
};

/// The runs of the time-to-sample table, where a delta of 2^31 ticks or more that lasts longer than the whole media as
/// its header states it, as a flipped top bit makes it, is damage: the run's samples last what the media's duration
/// leaves them beside the other runs, or else as long as those of a neighbouring run. A run with nothing to judge it by
/// keeps its delta. The runs count as many samples as the sizes list, `sample_count` (8.6.1.2): a run's count that
/// damage raised beyond them counts those that it leaves.
std::vector<DurationRun> undamaged_durations(const Table& time_to_sample, uint64_t media_duration,
                                             uint32_t sample_count) {
    constexpr uint32_t kSuspect = uint32_t{1} << 31;
    std::vector<DurationRun> runs;
    runs.reserve(time_to_sample.count);
    uint32_t counted = 0;
    for (ByteCursor entries = time_to_sample.entries; !entries.empty();) {
        const uint32_t count = std::min(entries.be32(), sample_count - counted);
        counted += count;
        runs.push_back({count, entries.be32()});
    }
    const auto damaged = [&](const DurationRun& run) {
        return run.count > 0 && run.delta >= kSuspect && run.delta > media_duration;
    };
    uint64_t others = 0;
    for (const DurationRun& run : runs)
        if (!damaged(run)) others += uint64_t{run.count} * run.delta;
    for (size_t k = 0; k < runs.size(); ++k) {
        if (!damaged(runs[k])) continue;
        const uint64_t left = media_duration > others ? (media_duration - others) / runs[k].count : 0;
        const auto ordinary = [&](size_t n) { return n < runs.size() && runs[n].count > 0 && !damaged(runs[n]); };
        const uint32_t delta = left > 0 && left < kSuspect ? static_cast<uint32_t>(left)
                               : k > 0 && ordinary(k - 1)  ? runs[k - 1].delta
                               : ordinary(k + 1)           ? runs[k + 1].delta
                                                           : runs[k].delta;
        others += uint64_t{runs[k].count} * delta;
        runs[k].delta = delta;
    }
    // Where damage left the runs short of the samples, those behind them last as those of the run of the most samples,
    // so that the track's length bounds its composition offsets as its samples make it.
    const auto most = std::ranges::max_element(runs, {}, &DurationRun::count);
    if (most != runs.end() && counted < sample_count) runs.push_back({sample_count - counted, most->delta});
    return runs;
}

/// Walks runs of durations, sample by sample.
class DurationWalker {
public:
    explicit DurationWalker(std::span<const DurationRun> runs) : runs_(runs) {}

    std::optional<uint32_t> next() {
        while (left_ == 0) {
            if (runs_.empty()) return std::nullopt;
            left_ = runs_.front().count;
            value_ = runs_.front().delta;
            if (!longest_ || left_ > longest_count_) longest_ = value_, longest_count_ = left_;
            runs_ = runs_.subspan(1);
        }
        --left_;
        return value_;
    }
    /// The value of the run of the most samples among those walked; nothing before the first.
    std::optional<uint32_t> longest() const { return longest_; }

private:
    std::span<const DurationRun> runs_;
    uint32_t left_ = 0;
    uint32_t value_ = 0;
    std::optional<uint32_t> longest_;
    uint32_t longest_count_ = 0;
};

/// How long all the samples of the time-to-sample table last, in ticks.
uint64_t total_duration(std::span<const DurationRun> runs) {
    uint64_t ticks = 0;
    for (const DurationRun& run : runs) ticks += uint64_t{run.count} * run.delta;
    return ticks;
}

struct Chunk {
    uint64_t offset = 0;
    uint32_t sample_count = 0;
    uint32_t description = 1;
};

/// Walks the chunk offsets together with the sample-to-chunk table (8.7.4), or with the samples of each chunk where
/// they are given in its place.
class ChunkWalker {
public:
    explicit ChunkWalker(const SampleTables& tables, std::span<const uint32_t> counts = {})
        : offsets_(tables.chunk_offsets.entries),
          offset_size_(tables.chunk_offset_size),
          runs_(tables.sample_to_chunk.entries),
          mended_(tables.mended_offsets),
          counts_(counts) {}

    std::optional<Chunk> next() {
        if (offsets_.empty()) return std::nullopt;
        ++number_;
        while (!runs_.empty() && (runs_.position() == 0 || ByteCursor(runs_).be32() <= number_)) {
            runs_.skip(4);  // first_chunk
            samples_per_chunk_ = runs_.be32();
            description_ = runs_.be32();
        }
        if (!counts_.empty()) samples_per_chunk_ = number_ <= counts_.size() ? counts_[number_ - 1] : 0;
        uint64_t offset = offsets_.be(offset_size_);
        if (!mended_.empty() && mended_.front().chunk == number_) {
            offset = mended_.front().offset;
            mended_ = mended_.subspan(1);
        }
        return Chunk{offset, samples_per_chunk_, description_};
    }

private:
    ByteCursor offsets_;
    size_t offset_size_;
    ByteCursor runs_;
    std::span<const SampleTables::MendedOffset> mended_;
    std::span<const uint32_t> counts_;
    uint32_t number_ = 0;
    uint32_t samples_per_chunk_ = 0;
    uint32_t description_ = 1;
};

/// The sizes that "stsz" or "stz2" lists, one after the other.
class SampleSizes {
public:
    explicit SampleSizes(const SampleTables& tables) : sizes_(tables.sizes), bits_(tables.size_bits) {}

    uint32_t next() {
        switch (bits_) {
            case 4:
                high_half_ = !high_half_;
                if (high_half_) byte_ = sizes_.u8();
                return high_half_ ? byte_ >> 4 : byte_ & 0x0F;
            case 8: return sizes_.u8();
            case 16: return sizes_.be16();
            default: return sizes_.be32();
        }
    }

private:
    ByteCursor sizes_;
    int bits_;
    bool high_half_ = false;  ///< Whether the size given last was the high half of `byte_`
    uint8_t byte_ = 0;
};

/// `count` samples of `size` bytes each (0 where each has its own), but no more than the file can hold side by side:
/// samples of one size take no room in "stsz".
uint32_t samples_in_file(uint32_t count, uint64_t size, uint64_t file_size) {
    return size == 0 ? count : static_cast<uint32_t>(std::min<uint64_t>(count, file_size / size));
}

/// Where one run of the sample-to-chunk table puts more samples in a chunk than the track has, or none, as a flipped
/// bit makes it, and the others are right, the samples of each chunk: those that the others leave, shared out among
/// the run's chunks. Nothing where the table has another fault, or they can't be shared evenly.
std::optional<std::vector<uint32_t>> counts_beside_one_damaged_run(const SampleTables& tables) {
    struct Run {
        uint32_t first_chunk = 0, samples_per_chunk = 0;
    };
    std::vector<Run> runs;
    for (ByteCursor entries = tables.sample_to_chunk.entries; !entries.empty();) {
        const Run run{entries.be32(), entries.be32()};
        entries.skip(4);  // sample_description_index
        if (run.first_chunk > tables.chunk_offsets.count) break;
        if (run.first_chunk <= (runs.empty() ? 0 : runs.back().first_chunk)) return std::nullopt;
        runs.push_back(run);
    }
    const auto chunks_of = [&](size_t k) {
        return (k + 1 < runs.size() ? runs[k + 1].first_chunk : tables.chunk_offsets.count + 1) - runs[k].first_chunk;
    };
    std::optional<size_t> damaged;
    uint64_t others = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].samples_per_chunk != 0 && runs[k].samples_per_chunk <= tables.sample_count) {
            others += uint64_t{runs[k].samples_per_chunk} * chunks_of(k);
        } else if (damaged) {
            return std::nullopt;
        } else {
            damaged = k;
        }
    }
    if (runs.empty() || runs.front().first_chunk != 1 || !damaged || others > tables.sample_count ||
        (tables.sample_count - others) % chunks_of(*damaged) != 0)
        return std::nullopt;
    runs[*damaged].samples_per_chunk = static_cast<uint32_t>((tables.sample_count - others) / chunks_of(*damaged));
    std::vector<uint32_t> counts;
    counts.reserve(tables.chunk_offsets.count);
    for (size_t k = 0; k < runs.size(); ++k) counts.insert(counts.end(), chunks_of(k), runs[k].samples_per_chunk);
    return counts;
}

/// Where the sample-to-chunk table can't be right, the samples of each chunk as the layout tells them: each chunk but
/// the last holds the samples that fill it up to the start of the next chunk of any track, and the last holds the
/// rest. `fill(room, left)` tells how many of the `left` samples still to place fill `room` bytes exactly, if any do.
/// Empty where the table can be right; nothing where it can't and the samples don't fill the chunks so. With
/// `by_layout`, the layout tells the counts whatever the table.
template <typename Fill>
std::optional<std::vector<uint32_t>> chunk_counts(const SampleTables& tables, const ChunkStarts& starts,
                                                  uint32_t samples, Fill fill, bool by_layout = false) {
    std::vector<uint32_t> counts;
    if (!by_layout && sample_to_chunk_can_be_right(tables)) return counts;
    if (std::optional<std::vector<uint32_t>> repaired = counts_beside_one_damaged_run(tables)) return repaired;
    counts.reserve(tables.chunk_offsets.count);
    uint32_t placed = 0;
    for (ChunkWalker chunks(tables); std::optional<Chunk> chunk = chunks.next();) {
        const std::optional<uint64_t> next_chunk = starts.next_after(chunk->offset);
        if (!next_chunk || chunk->offset >= starts.file_size()) {
            counts.push_back(samples - placed);
            return counts;
        }
        const std::optional<uint32_t> count = fill(*next_chunk - chunk->offset, samples - placed);
        if (!count) return std::nullopt;
        counts.push_back(*count);
        placed += *count;
    }
    return placed == samples ? std::optional(counts) : std::nullopt;
}

/// A sample that runs past the media data box that holds its chunk, which ends at `media_end`, has a size that damage
/// enlarged. Where the `behind` samples after it in the chunk, back to back up to the chunk's end (the next chunk, or
/// the end of the media data), leave it room, it ends where they begin. Else its `size` stands.
uint32_t undamaged_size(uint32_t size, uint64_t offset, std::optional<uint64_t> next_chunk, uint64_t media_end,
                        SampleSizes sizes, uint32_t behind) {
    if (media_end < offset || size <= media_end - offset) return size;
    const uint64_t room = std::min(next_chunk.value_or(media_end), media_end) - offset;
    uint64_t taken = 0;
    for (uint32_t n = 0; n < behind && taken <= room; ++n) taken += sizes.next();
    return taken <= room ? static_cast<uint32_t>(room - taken) : size;
}

/// Where the samples of a chunk must end: at the next chunk, or at the end of the media data box that holds it; nothing
/// where neither lies within the file, as in a file cut short.
std::optional<uint64_t> chunk_end(const ChunkStarts& starts, uint64_t chunk_start) {
    const std::optional<uint64_t> next_chunk = starts.next_after(chunk_start);
    const uint64_t end = std::min(next_chunk.value_or(UINT64_MAX), starts.media_end(chunk_start));
    return end <= starts.file_size() ? std::optional(end) : std::nullopt;
}

/// The bytes of the next `count` samples that `sizes` lists.
uint64_t bytes_of(SampleSizes sizes, uint32_t count) {
    uint64_t bytes = 0;
    for (uint32_t n = 0; n < count; ++n) bytes += sizes.next();
    return bytes;
}

/// A sample whose size damage enlarged, among those of a chunk, and by how much.
struct Enlargement {
    uint32_t sample = 0;  ///< Counted from the chunk's first
    uint32_t by = 0;
};

/// Which of the next `count` samples that `sizes` lists have sizes that damage enlarged, and by how much, where
/// together they run `excess` bytes past the end of their chunk, in the order of the samples. Flipped bits tell them:
/// one sample whose size holds every bit of the excess, else as many samples as the excess has bits, each holding one
/// of them; else, `by_bits_alone` aside, the largest of those that hold as much is taken for the one. Where several
/// hold a bit, the largest, which stands out the most, is taken. Nothing where no sample holds as much.
std::vector<Enlargement> enlargements(SampleSizes sizes, uint32_t count, uint64_t excess, bool by_bits_alone) {
    std::vector<uint32_t> listed(count);
    for (uint32_t& size : listed) size = sizes.next();
    const auto largest_where = [&](const auto& holds) {
        std::optional<uint32_t> found;
        for (uint32_t n = 0; n < count; ++n)
            if (listed[n] > excess && holds(n) && (!found || listed[n] > listed[*found])) found = n;
        return found;
    };
    if (excess <= UINT32_MAX) {
        const auto bits = static_cast<uint32_t>(excess);
        if (const std::optional<uint32_t> one = largest_where([&](uint32_t n) { return (listed[n] & bits) == bits; }))
            return {{*one, bits}};
        std::vector<Enlargement> found;
        for (uint32_t rest = bits; rest != 0 && found.size() < count; rest -= std::bit_floor(rest)) {
            const uint32_t bit = std::bit_floor(rest);
            std::optional<uint32_t> holder;
            for (uint32_t n = 0; n < count; ++n) {
                const bool taken = std::ranges::find(found, n, &Enlargement::sample) != found.end();
                if (!taken && (listed[n] & bit) != 0 && listed[n] > bit && (!holder || listed[n] > listed[*holder]))
                    holder = n;
            }
            if (!holder) break;
            found.push_back({*holder, bit});
            if (rest == bit) {
                std::ranges::sort(found, {}, &Enlargement::sample);
                return found;
            }
        }
        // A damaged byte sets several bits of one size: each bit of the excess is then held by the largest size that
        // still holds it once the higher bits are taken off, which may be one that took some already.
        std::vector<uint32_t> by(count, 0);
        uint32_t rest = bits;
        for (; rest != 0; rest -= std::bit_floor(rest)) {
            const uint32_t bit = std::bit_floor(rest);
            std::optional<uint32_t> holder;
            for (uint32_t n = 0; n < count; ++n) {
                const uint32_t left = listed[n] - by[n];
                if ((left & bit) != 0 && left > bit && (!holder || left > listed[*holder] - by[*holder])) holder = n;
            }
            if (!holder) break;
            by[*holder] += bit;
        }
        if (rest == 0) {
            std::vector<Enlargement> several;
            for (uint32_t n = 0; n < count; ++n)
                if (by[n] != 0) several.push_back({n, by[n]});
            return several;
        }
    }
    if (by_bits_alone) return {};
    if (const std::optional<uint32_t> one = largest_where([](uint32_t) { return true; }))
        return {{*one, static_cast<uint32_t>(excess)}};
    return {};
}

/// Whether the chunks of a track lie side by side with those after them: the samples of none that ends within the file
/// fall short of its end. Those of a chunk that run past it have a damaged size, which doesn't tell against it.
template <typename Walker>
bool chunks_lie_side_by_side(Walker chunks, SampleSizes sizes, const ChunkStarts& starts, uint32_t count) {
    uint32_t placed = 0;
    while (std::optional<Chunk> chunk = chunks.next()) {
        const uint32_t samples = std::min(chunk->sample_count, count - placed);
        const uint64_t bytes = bytes_of(sizes, samples);
        for (uint32_t n = 0; n < samples; ++n) sizes.next();
        placed += samples;
        const std::optional<uint64_t> end =
            chunk->offset < starts.file_size() ? chunk_end(starts, chunk->offset) : std::nullopt;
        if (end && bytes < *end - chunk->offset) return false;
    }
    return true;
}

/// Grows a table by doubling, short of the 2 GiB that none may reach.
Status make_room(TrackIndex& index) {
    const std::vector<IndexEntry>& entries = index.entries();
    if (entries.size() < entries.capacity()) return Status::kOk;
    if (entries.size() >= TrackIndex::kMostEntries) return Status::kAllocationFailed;
    index.Reserve(std::min(TrackIndex::kMostEntries, std::max<size_t>(64, 2 * entries.size())));
    return Status::kOk;
}

std::vector<uint32_t> sorted_sync_samples(Table table) {
    std::vector<uint32_t> numbers(table.count);
    for (uint32_t& number : numbers) number = table.entries.be32();
    std::ranges::sort(numbers);
    return numbers;
}

/// Whether each "sample" is a single frame of sound: of uncompressed sound, or of QuickTime's compressed sound, whose
/// tables list the frames that its packets play.
bool lists_pcm_frames(const TrackBox& track) {
    const Table& times = track.tables.time_to_sample;
    return track.kind == MediaKind::kSound && track.tables.constant_size != 0 && times.count == 1 &&
           RunWalker(times).next() == 1u;
}

/// How such sound is stored: in packets of `bytes` that each play `frames`, or frame by frame where `frames` is 1.
/// `bytes` is 0 where the entry doesn't tell.
struct SoundPackets {
    uint64_t bytes = 0;
    uint32_t frames = 1;
};

SoundPackets sound_packets(const SampleEntry& entry) {
    // QuickTime gives 1 as the size of every frame. No coding puts more frames than this into a packet; more is
    // damage.
    constexpr uint32_t kMostFramesPerPacket = 1 << 16;
    if (entry.frames_per_packet > 1 && entry.frames_per_packet <= kMostFramesPerPacket && entry.bytes_per_packet > 0)
        return {.bytes = entry.bytes_per_packet, .frames = entry.frames_per_packet};
    // The sample size of a description of version 0 is that of the decoded sound: of a coding that nothing here
    // reads, it tells nothing of the bytes.
    const bool coding_unknown = entry.object_type == ObjectType::kNone && !entry.is_pcm() && !entry.is_companded() &&
                                entry.format != fourcc("samr") && entry.format != fourcc("sawb");
    return {.bytes = coding_unknown ? 0 : entry.pcm_frame_bytes()};
}

Status expand_pcm_frames(const TrackBox& track, const ChunkStarts& starts, Timeline& timeline) {
    const uint64_t file_size = starts.file_size();
    constexpr uint32_t kFramesPerEntry = 1024;
    const SoundPackets packets = sound_packets(track.entry);
    if (packets.bytes == 0) return Status::kOk;
    if (packets.bytes > UINT32_MAX / kFramesPerEntry) return Status::kInvalidStream;
    // A packet's bytes for so many frames, its last perhaps not whole.
    const auto bytes_of = [&](uint64_t frames) {
        return (frames + packets.frames - 1) / packets.frames * packets.bytes;
    };
    const auto frames_in = [&](uint64_t room) { return room / packets.bytes * packets.frames; };
    // An entry holds whole packets.
    const uint32_t most_per_entry = std::max(kFramesPerEntry / packets.frames, 1u) * packets.frames;

    uint32_t frames_left = static_cast<uint32_t>(std::min<uint64_t>(track.tables.sample_count, frames_in(file_size)));
    const std::optional<std::vector<uint32_t>> counts =
        chunk_counts(track.tables, starts, frames_left, [&](uint64_t room, uint32_t left) {
            const uint64_t frames = frames_in(room);
            return room % packets.bytes == 0 && frames <= left ? std::optional(static_cast<uint32_t>(frames))
                                                               : std::nullopt;
        });
    if (!counts) return Status::kInvalidStream;
    for (ChunkWalker chunks(track.tables, *counts); std::optional<Chunk> chunk = chunks.next();) {
        const std::optional<uint64_t> next_chunk = starts.next_after(chunk->offset);
        uint64_t room = next_chunk ? frames_in(*next_chunk - chunk->offset) : UINT64_MAX;
        while (const uint32_t frames = std::min({chunk->sample_count, frames_left, most_per_entry})) {
            if (chunk->offset >= file_size) return Status::kOk;
            // Frames that the table puts beyond the next chunk have no place: they keep their time as one empty
            // entry, for which nothing is read, so that the sound after them keeps its own.
            const bool lost = room == 0;
            const uint32_t taken = lost ? std::min(chunk->sample_count, frames_left)
                                        : static_cast<uint32_t>(std::min<uint64_t>(frames, room));
            const auto size = static_cast<uint32_t>(lost ? 0 : bytes_of(taken));
            KVX_TRY(timeline.append({.offset = chunk->offset, .size = size, .duration = taken}));
            chunk->offset += size;
            if (!lost) room -= taken;
            chunk->sample_count -= taken;
            frames_left -= taken;
        }
    }
    return Status::kOk;
}

/// The start of the last chunk that begins within the file, and how many chunks the table lists up to the last of
/// them that does. A file cut short ends in that chunk; one listed before it that begins beyond the end has a damaged
/// offset.
struct LastChunkInFile {
    uint64_t offset = 0;
    uint32_t listed = 0;
};
LastChunkInFile last_chunk_in_file(const SampleTables& tables, uint64_t file_size) {
    LastChunkInFile last;
    uint32_t listed = 0;
    for (ChunkWalker chunks(tables); std::optional<Chunk> chunk = chunks.next();) {
        ++listed;
        if (chunk->offset > file_size) continue;
        last.offset = std::max(last.offset, chunk->offset);
        last.listed = listed;
    }
    return last;
}

Status expand_samples(const TrackBox& track, const ChunkStarts& starts, Timeline& timeline, bool by_layout) {
    const SampleTables& tables = track.tables;
    const uint64_t file_size = starts.file_size();
    const std::vector<uint32_t> sync_samples = sorted_sync_samples(tables.sync_samples);
    // Samples are placed in their order, so the next sync sample to come is found by walking on.
    auto next_sync = sync_samples.begin();
    const auto is_sync = [&](uint32_t number) {
        while (next_sync != sync_samples.end() && *next_sync < number) ++next_sync;
        return next_sync != sync_samples.end() && *next_sync == number;
    };
    const std::vector<DurationRun> runs =
        undamaged_durations(tables.time_to_sample, track.timing.duration, tables.sample_count);
    DurationWalker durations(runs);
    RunWalker composition_offsets(tables.composition_offsets);
    SampleSizes sizes(tables);
    const uint32_t count = samples_in_file(tables.sample_count, tables.constant_size, file_size);
    const LastChunkInFile last_chunk = last_chunk_in_file(tables, file_size);
    SampleSizes filling(tables);
    const std::optional<std::vector<uint32_t>> counts = chunk_counts(
        tables, starts, count,
        [&](uint64_t room, uint32_t left) {
            uint32_t samples = 0;
            for (; room > 0; ++samples) {
                const uint32_t size = tables.constant_size ? tables.constant_size : filling.next();
                if (samples == left || size == 0 || size > room) return std::optional<uint32_t>();
                room -= size;
            }
            return std::optional(samples);
        },
        by_layout);
    if (!counts) return Status::kInvalidStream;
    // Room for the samples that the sizes list, made at once: grown by doubling, the table left as much memory again
    // behind in the copies that it outgrew. Samples of one size take no room in the file's tables, and a count of them
    // that the chunks don't bear out, as damage leaves it, justifies no memory.
    if (tables.constant_size == 0)
        timeline.reserve(std::min<uint64_t>(count, tables.sizes.remaining() * 8 / tables.size_bits));
    uint32_t placed = 0;
    // A composition offset that moves a sample by more than the whole track lasts is damaged (a flipped bit). The
    // sample is shown where the one before it is moved to, which keeps it near its place.
    const auto most_offset = static_cast<int64_t>(std::min<uint64_t>(total_duration(runs), INT32_MAX));
    int32_t composition_offset = 0;
    uint32_t listed = 0;
    const bool side_by_side =
        !tables.constant_size && chunks_lie_side_by_side(ChunkWalker(tables, *counts), sizes, starts, count);
    for (ChunkWalker chunks(tables, *counts); std::optional<Chunk> chunk = chunks.next();) {
        const uint64_t chunk_start = chunk->offset;
        const std::optional<uint64_t> next_chunk = starts.next_after(chunk_start);
        const uint64_t media_end = starts.media_end(chunk_start);
        // A chunk said to begin beyond the end of the file, before others that begin within it, has a damaged offset
        // (a flipped bit): its samples keep their times as empty entries, and the track goes on behind it.
        bool lost = ++listed < last_chunk.listed && chunk_start > file_size;
        // Where chunks lie side by side, the samples of one that together run past its end have sizes that damage
        // enlarged by as much: each of those ends where the samples behind it begin, and each keeps its own bytes,
        // where it took theirs and they the next chunk's. Where they don't, as where damage shrank a size elsewhere,
        // only flipped bits tell the enlarged sizes.
        const uint32_t in_chunk = std::min(chunk->sample_count, count - placed);
        std::vector<Enlargement> enlarged;
        if (const std::optional<uint64_t> end = chunk_end(starts, chunk_start); !tables.constant_size && !lost && end) {
            const uint64_t bytes = bytes_of(sizes, in_chunk);
            if (bytes > *end - chunk_start)
                enlarged = enlargements(sizes, in_chunk, bytes - (*end - chunk_start), !side_by_side);
        }
        auto next_enlarged = enlarged.begin();
        bool unplaced = false;
        for (uint32_t n = 0; chunk->sample_count > 0; --chunk->sample_count, ++n) {
            // The runs of the time-to-sample table count as many samples as the sizes list (8.6.1.2). Where damage
            // left them short, the samples behind them last as those of the longest run.
            std::optional<uint32_t> duration = durations.next();
            if (!duration) duration = durations.longest();
            if (placed == count || !duration || (!lost && chunk->offset > file_size)) return Status::kOk;
            ++placed;
            uint32_t size = tables.constant_size ? tables.constant_size : sizes.next();
            if (next_enlarged != enlarged.end() && next_enlarged->sample == n) size -= (next_enlarged++)->by;
            if (!lost && !tables.constant_size)
                size = undamaged_size(size, chunk->offset, next_chunk, media_end, sizes, chunk->sample_count - 1);
            // A sample that runs into the next chunk, or past the end of the file before the last chunk, has a
            // damaged size or a chunk that is said to hold more than it does. The rest of its chunk has no place: each
            // keeps its time as an empty entry, for which nothing is read.
            if (!lost && ((next_chunk && size > *next_chunk - chunk->offset) ||
                          (chunk_start < last_chunk.offset && size > file_size - chunk->offset)))
                lost = unplaced = true;
            if (unplaced) timeline.note_unplaced(placed, chunk_start);
            // In the last chunk, a sample that runs past the end is where the file was cut: none is read from there.
            if (!lost && size > file_size - chunk->offset) return Status::kOk;
            Timeline::Sample sample{
                .offset = chunk->offset,
                .size = lost ? 0 : size,
                .duration = *duration,
                .sync = sync_samples.empty() || is_sync(placed),
                .description = chunk->description,
            };
            if (tables.composition_offsets.count > 0) {
                const auto offset = static_cast<int32_t>(composition_offsets.next().value_or(0));
                if (std::abs(int64_t{offset}) <= most_offset) composition_offset = offset;
                sample.composition_offset = composition_offset;
            }
            KVX_TRY(timeline.append(sample));
            chunk->offset += sample.size;
        }
    }
    return Status::kOk;
}

}  // namespace

bool sample_to_chunk_can_be_right(const SampleTables& tables) {
    ByteCursor runs = tables.sample_to_chunk.entries;
    bool beyond_the_chunks = false;
    for (uint32_t previous = 0; !runs.empty();) {
        const uint32_t first_chunk = runs.be32(), samples_per_chunk = runs.be32();
        runs.skip(4);  // sample_description_index
        // A chunk holds samples (8.7.4): a run of chunks that hold none is damaged.
        const bool within = first_chunk <= tables.chunk_offsets.count;
        if (first_chunk <= previous || samples_per_chunk > tables.sample_count || (within && samples_per_chunk == 0))
            return false;
        beyond_the_chunks = beyond_the_chunks || !within;
        previous = first_chunk;
    }
    if (!beyond_the_chunks) return true;
    // A run that begins beyond the last chunk does no harm where the others still place every sample.
    uint64_t placed = 0;
    for (ChunkWalker chunks(tables); std::optional<Chunk> chunk = chunks.next();) placed += chunk->sample_count;
    return placed == tables.sample_count;
}

ChunkStarts::ChunkStarts(const Movie& movie, uint64_t file_size, std::vector<MediaData> media_data)
    : file_size_(file_size), media_data_(std::move(media_data)) {
    // Each track's chunks mostly rise through the file already: those of each are sorted and merged with the others'.
    for (const TrackBox& track : movie.tracks) {
        const auto before = static_cast<std::ptrdiff_t>(starts_.size());
        for (ChunkWalker chunks(track.tables); std::optional<Chunk> chunk = chunks.next();)
            if (chunk->offset < file_size) starts_.push_back(chunk->offset);
        const auto own = starts_.begin() + before;
        if (!std::is_sorted(own, starts_.end())) std::sort(own, starts_.end());
        std::inplace_merge(starts_.begin(), own, starts_.end());
    }
}

void ChunkStarts::pass_over(uint64_t start) {
    if (const auto at = std::ranges::lower_bound(starts_, start); at != starts_.end() && *at == start)
        starts_.erase(at);
}

std::optional<uint64_t> ChunkStarts::next_after(uint64_t start) const {
    // A walk through a track's chunks mostly rises through the file, with a few chunks of other tracks between two of
    // its own: the search goes on from where the one before ended. Every start before `from` lies at or before `start`.
    auto from = starts_.begin() + static_cast<std::ptrdiff_t>(std::min(searched_to_, starts_.size()));
    if (from != starts_.begin() && *std::prev(from) > start) from = starts_.begin();
    const auto next = partition_point_near(from, starts_.end(), [start](uint64_t other) { return other <= start; });
    searched_to_ = static_cast<size_t>(next - starts_.begin());
    return next == starts_.end() ? std::nullopt : std::optional(*next);
}

uint64_t ChunkStarts::media_end(uint64_t start) const {
    const auto holding =
        std::ranges::find_if(media_data_, [&](const MediaData& box) { return box.start <= start && start < box.end; });
    return holding == media_data_.end() ? file_size_ : holding->end;
}

bool ChunkStarts::hold_each_chunk(const Movie& movie) const {
    for (const TrackBox& track : movie.tracks) {
        const SampleTables& tables = track.tables;
        const uint64_t frame_size = lists_pcm_frames(track) ? track.entry.pcm_frame_bytes() : tables.constant_size;
        if (!tables.sample_count || (tables.constant_size && !frame_size) || !sample_to_chunk_can_be_right(tables))
            continue;
        SampleSizes sizes(tables);
        uint32_t left = tables.sample_count;
        // The chunks of a track mostly rise through the file, and the next start is found by walking on.
        auto next = starts_.begin();
        uint64_t before = 0;
        for (ChunkWalker chunks(tables); std::optional<Chunk> chunk = chunks.next();) {
            const uint32_t samples = std::min(chunk->sample_count, left);
            left -= samples;
            uint64_t bytes = frame_size * samples;
            if (!frame_size)
                for (uint32_t n = 0; n < samples; ++n) bytes += sizes.next();
            if (chunk->offset >= file_size_) continue;
            if (chunk->offset < before) next = starts_.begin();
            before = chunk->offset;
            next = partition_point_near(next, starts_.end(), [&](uint64_t other) { return other < chunk->offset; });
            // `next` is this chunk's own start; a second at it is another chunk's.
            const auto after = next + 1;
            if (after != starts_.end() && *after == chunk->offset) return false;
            const uint64_t end = std::min(after == starts_.end() ? UINT64_MAX : *after, media_end(chunk->offset));
            if (bytes > std::min(end, file_size_) - chunk->offset) return false;
        }
    }
    return true;
}

namespace {

/// How the samples of `size` bytes each that a track's tables put in each chunk fill its room up to the next chunk
/// (and within its media data), of the chunks that the file holds with a chunk behind them.
enum class Filling { kOverrun, kShort, kExact };
Filling filling(const SampleTables& tables, const ChunkStarts& starts, uint64_t size) {
    bool bounded = false, exact = true;
    uint32_t left = tables.sample_count;
    for (ChunkWalker chunks(tables); std::optional<Chunk> chunk = chunks.next();) {
        const uint32_t samples = std::min(chunk->sample_count, left);
        left -= samples;
        const std::optional<uint64_t> next = starts.next_after(chunk->offset);
        if (!next || chunk->offset >= starts.file_size()) continue;
        const uint64_t room = std::min(*next, starts.media_end(chunk->offset)) - chunk->offset;
        if (size * samples > room) return Filling::kOverrun;
        exact = exact && size * samples == room;
        bounded = true;
    }
    return bounded && exact ? Filling::kExact : Filling::kShort;
}

}  // namespace

void mend_constant_sizes(Movie& movie, const ChunkStarts& starts) {
    for (TrackBox& track : movie.tracks) {
        SampleTables& tables = track.tables;
        if (tables.constant_size == 0 || lists_pcm_frames(track) || !sample_to_chunk_can_be_right(tables) ||
            filling(tables, starts, tables.constant_size) == Filling::kExact)
            continue;
        std::optional<uint32_t> mended;
        int found = 0;
        for (int bit = 0; bit < 32; ++bit) {
            const uint32_t size = tables.constant_size ^ (uint32_t{1} << bit);
            if (size != 0 && filling(tables, starts, size) == Filling::kExact && ++found == 1) mended = size;
        }
        if (found == 1) tables.constant_size = *mended;
    }
}

void Timeline::reserve(size_t samples) {
    const size_t size = index_.entries().size();
    if (size + samples > index_.entries().capacity())
        index_.Reserve(std::min(TrackIndex::kMostEntries, std::max(size + samples, 2 * size)));
}

void Timeline::decode_next_at(uint64_t ticks, bool is_32_bit) {
    if (samples_ == 0) {
        media_start_ = ticks;
        return;
    }
    // The gap that the time before opened lies behind the samples that followed it.
    const bool follows_gap = std::exchange(opened_gap_, false) && pending_gap_ == 0 && !gaps_.empty();
    uint64_t end = media_start_ + decode_ticks_;
    if (is_32_bit) {
        constexpr uint64_t kWrap = uint64_t{1} << 32, kHalf = kWrap / 2;
        ticks |= end & ~(kWrap - 1);
        if (ticks + kHalf < end)
            ticks += kWrap;
        else if (ticks >= end + kHalf && ticks >= kWrap)
            ticks -= kWrap;
    }
    if (follows_gap && ticks == end) gaps_.back().confirmed = true;
    if (follows_gap && ticks + gaps_.back().ticks == end) {
        const size_t last = gaps_.size() - 1;
        close_gaps_where([&](const Gap&, size_t gap) { return gap == last; });
        end = media_start_ + decode_ticks_;
    }
    pending_gap_ = ticks > end && ticks - end <= kLongestGap ? ticks - end : 0;
    opened_gap_ = pending_gap_ > 0;
}

double Timeline::unconfirmed_gap_seconds() const {
    uint64_t ticks = 0;
    for (const Gap& gap : gaps_)
        if (!gap.confirmed) ticks += gap.ticks;
    return timing_.seconds(static_cast<double>(ticks));
}

void Timeline::close_gaps() {
    close_gaps_where([](const Gap& gap, size_t) { return !gap.confirmed; });
}

template <typename Closes>
void Timeline::close_gaps_where(Closes closes) {
    const std::span<IndexEntry> entries = index_.MutableEntries();
    uint64_t closed = 0, closed_before_last_start = 0;
    std::vector<Gap> kept;
    size_t kept_before_last_start = 0;
    for (size_t gap = 0; gap < gaps_.size(); ++gap) {
        const bool before_last_start = gap < gaps_before_last_start_;
        if (closes(gaps_[gap], gap)) {
            closed += gaps_[gap].ticks;
            if (before_last_start) closed_before_last_start += gaps_[gap].ticks;
        } else {
            kept.push_back(gaps_[gap]);
            kept_before_last_start += before_last_start;
        }
        if (closed == 0) continue;
        const double seconds = timing_.seconds(static_cast<double>(closed));
        const size_t end = gap + 1 < gaps_.size() ? gaps_[gap + 1].entry : entries.size();
        for (size_t i = gaps_[gap].entry; i < end; ++i) {
            entries[i].presentation_time -= seconds;
            if (entries[i].decode_time >= 0) entries[i].decode_time -= seconds;
        }
    }
    decode_ticks_ -= closed;
    last_start_ -= static_cast<int64_t>(closed_before_last_start);
    gaps_ = std::move(kept);
    gaps_before_last_start_ = kept_before_last_start;
}

uint64_t Timeline::ticks_of_gaps(size_t count) const {
    uint64_t ticks = 0;
    for (size_t gap = 0; gap < count; ++gap) ticks += gaps_[gap].ticks;
    return ticks;
}

Status Timeline::append(const Sample& sample) {
    if (timing_.time_scale == 0) return Status::kInvalidStream;
    if (!budget_.take()) return Status::kInvalidStream;
    KVX_TRY(make_room(index_));
    const uint32_t description = description_changes_.empty() ? 1 : description_changes_.back().description;
    if (sample.description != description)
        description_changes_.push_back({index_.entries().size(), sample.description});
    if (pending_gap_ > 0) {
        gaps_.push_back({index_.entries().size(), pending_gap_});
        decode_ticks_ += pending_gap_;
        pending_gap_ = 0;
    }
    const auto ticks = static_cast<double>(decode_ticks_);
    bytes_ += sample.size;
    index_.Add({
        .offset = sample.offset,
        .presentation_time = timing_.seconds(ticks + sample.composition_offset.value_or(0)),
        .decode_time = sample.composition_offset ? timing_.seconds(ticks) : kNoTime,
        .size = sample.size,
        .key = sample.sync,
    });
    const int64_t start = static_cast<int64_t>(decode_ticks_) + sample.composition_offset.value_or(0);
    first_start_ = has_samples_ ? std::min(first_start_, start) : start;
    if (!has_samples_ || start >= last_start_) {
        last_start_ = start;
        last_duration_ = sample.duration;
        gaps_before_last_start_ = gaps_.size();
    }
    has_samples_ = true;
    // The sample before this one is not the last: its duration counts.
    if (samples_ > 0) durations_.add(last_decode_duration_);
    if (samples_ == 0) first_decode_duration_ = sample.duration;
    ++samples_;
    last_decode_duration_ = sample.duration;
    decode_ticks_ += sample.duration;
    if (initial_rate_ == 0 && sample.duration > 0) initial_rate_ = 1.0 * timing_.time_scale / sample.duration;
    return Status::kOk;
}

void Timeline::place_pictures_on_grid() {
    const std::span<IndexEntry> entries = index_.MutableEntries();
    if (entries.size() < 2 || durations_vary() || !(nominal_rate() > 0) || timing_.time_scale == 0) return;
    const double period = 1 / nominal_rate(), tick = 1.0 / timing_.time_scale;
    const std::span<const IndexEntry> items = entries;
    const bool has_decode_times = entries.front().decode_time != kNoTime;
    const double first_shown = std::min_element(items.begin(), items.end(), [](const auto& a, const auto& b) {
                                   return a.presentation_time < b.presentation_time;
                               })->presentation_time;
    const PictureGrid shown_grid = PictureGrid::fit(first_shown, period, tick, items, &IndexEntry::presentation_time);
    const PictureGrid decoded_grid =
        has_decode_times ? PictureGrid::fit(entries.front().decode_time, period, tick, items, &IndexEntry::decode_time)
                         : PictureGrid();
    if (!shown_grid || (has_decode_times && !decoded_grid)) return;
    grid_ = shown_grid;
    for (IndexEntry& entry : entries) {
        entry.presentation_time = shown_grid.place(entry.presentation_time);
        if (has_decode_times) entry.decode_time = decoded_grid.place(entry.decode_time);
    }
}

std::vector<ChunkExtent> chunk_extents(const TrackBox& track) {
    const SampleTables& tables = track.tables;
    const uint64_t frame_size = lists_pcm_frames(track) ? track.entry.pcm_frame_bytes() : tables.constant_size;
    const bool sized =
        tables.sample_count > 0 && (frame_size > 0 || !tables.constant_size) && sample_to_chunk_can_be_right(tables);
    std::vector<ChunkExtent> extents;
    extents.reserve(tables.chunk_offsets.count);
    SampleSizes sizes(tables);
    uint32_t left = tables.sample_count, number = 0;
    bool chunk_left_empty = false;
    for (ChunkWalker chunks(tables); std::optional<Chunk> chunk = chunks.next();) {
        ChunkExtent& extent = extents.emplace_back(ChunkExtent{.start = chunk->offset, .chunk = ++number});
        if (!sized) continue;
        chunk_left_empty = chunk_left_empty || left == 0;
        const uint32_t samples = std::min(chunk->sample_count, left);
        left -= samples;
        uint64_t bytes = frame_size * samples;
        if (!frame_size)
            for (uint32_t n = 0; n < samples; ++n) bytes += sizes.next();
        extent.bytes = bytes;
    }
    // Where the table's counts place every sample before the last chunks, which then hold none, a count is damaged, and
    // the chunks' extents that it gives are no sign of an offset that damage moved.
    if (chunk_left_empty)
        for (ChunkExtent& extent : extents) extent.bytes.reset();
    return extents;
}

uint64_t listed_duration(const TrackBox& track) {
    uint64_t ticks = 0;
    for (const DurationRun& run :
         undamaged_durations(track.tables.time_to_sample, track.timing.duration, track.tables.sample_count))
        ticks += uint64_t{run.count} * run.delta;
    return ticks;
}

Status expand_sample_tables(const TrackBox& track, const ChunkStarts& chunks, Timeline& timeline, bool by_layout) {
    const SampleTables& tables = track.tables;
    if (tables.sample_count == 0) return Status::kOk;
    if (!tables.sample_to_chunk.count || !tables.chunk_offsets.count || !tables.time_to_sample.count)
        return Status::kInvalidStream;
    return lists_pcm_frames(track) ? expand_pcm_frames(track, chunks, timeline)
                                   : expand_samples(track, chunks, timeline, by_layout);
}

}  // namespace kvx::mp4
