// Delivery, seeking and trick play for containers whose index lists every sample.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/core/splitter.h"
#include "media/index/track_index.h"
#include "media/mpeg2/headers/sequence_in_force.h"

namespace kvx {

/// Enough of a picture's entry for the headers in front of the picture and its own: a sequence header with both
/// matrices, a group, the picture header, and their extensions.
inline constexpr size_t kPictureHeadSize = 1024;

/// A subclass fills in the tracks. Samples are then read on the caller's thread, each when it is asked for.
class IndexSplitter : public Splitter {
public:
    KVX_CLASS_IDENTITY(IndexSplitter, Splitter);

    /// The reader must know its size and be able to seek.
    Status Init(SplitterParams* params) final;
    Status Close() override;
    /// The end time of a sample is its decode time. A track ends at the first sample that the file doesn't hold.
    Status LockNextData(MediaData* out, uint32_t track) override;
    Status ReadNextData(MediaData* out, uint32_t track) override { return LockNextData(out, track); }
    /// Counts from the video's first picture, and resumes all tracks at the last key picture presented at or before
    /// that time.
    Status SeekTime(double seconds) override;
    Status GetTime(double& seconds) override;
    Status GetInfo(SplitterInfo** info) override;
    /// A whole number of entries to step by. At any rate but 1, only key pictures are delivered.
    Status SetRate(double rate) override;
    Status EnableTrack(uint32_t track, bool enabled) override;
    Status Run() override { return reader_ ? Status::kOk : Status::kNotInitialized; }
    Status Stop() override { return Status::kOk; }

protected:
    struct Track {
        std::unique_ptr<TrackInfo> info;
        TrackIndex index;
        std::vector<uint8_t> sample;  ///< Lent to a receiver that has no buffer of its own
        /// Samples that follow the one last read from the file, back to back, and where they begin.
        std::vector<uint8_t> run;
        uint64_t run_offset = 0;
        /// The next sample, prefix and all, read with a small sample of another track that lies right behind it, and
        /// the entry it is of; none while `ahead_entry` is null, when the memory waits for the next such sample.
        UnclearedMemory ahead;
        size_t ahead_size = 0;
        const IndexEntry* ahead_entry = nullptr;
        /// Such a sample, lent to a receiver that can't keep it.
        UnclearedMemory ahead_lent;

        /// Of MPEG-1 and MPEG-2 video, by which a repeated sequence header that damage changed is mended.
        mpeg2::SequenceInForce sequence;

        /// Of the picture presented last, where the container says how long it lasts: its time and its end.
        double last_shown = kNoTime;
        double last_shown_until = kNoTime;

        void drop_ahead() { ahead_entry = nullptr; }
    };

    /// Fills `tracks_` and the container's part of `info_`.
    virtual Status ReadIndex() = 0;
    /// Bytes that a subclass puts in front of the sample of `entry`, valid until the next call.
    virtual ByteSpan SamplePrefix(uint32_t /*track*/, const IndexEntry& /*entry*/) { return {}; }
    /// When the key picture of entry `n` of a video track is shown, which a subclass whose entries are timed otherwise
    /// than by presentation works out.
    virtual double KeyShownAt(uint32_t track, size_t n) { return tracks_[track].index.entries()[n].presentation_time; }

    /// The bytes of the entry `n` places after a key in the table: all of the key's and the head of the others, empty
    /// for an entry without bytes, nothing past the table or where the file can't give them.
    using EntriesFromKey = std::function<std::optional<ByteSpan>(size_t n)>;
    /// When the picture of a key entry is shown, in a track whose entries follow each other in the order of decoding,
    /// each at the time of its place: at the time of the entry as many places later as `places` tells from the entries
    /// from the key on, and never where it tells none.
    double ShownInDecodingOrder(uint32_t track, size_t key,
                                const std::function<std::optional<size_t>(const EntriesFromKey&)>& places);
    /// The same for MPEG-4 Part 2 video that keeps a VOP to an entry, packed B-VOPs included, and whose layer
    /// `configuration` holds.
    double VopShownInDecodingOrder(uint32_t track, size_t key, ByteSpan configuration);
    /// How long before the time that a seek lands at a track of sound is read from: a frame that its chunks cut may
    /// begin in a chunk before the one that plays then.
    virtual double SoundSeekLead(uint32_t /*track*/) const { return 0; }
    /// Whether the tracks' times lie on one timeline, as an MP4 movie's do (ISO/IEC 14496-12 8.6.6),
    /// so that a seek counts from what any track presents first; else it counts from the first picture.
    virtual bool SharesOneTimeline() const { return false; }
    /// Lets a subclass rewrite in place a sample that has just been read from `entry`, behind its prefix.
    virtual void ProcessSample(uint32_t /*track*/, const IndexEntry& /*entry*/, std::span<uint8_t> /*sample*/) {}

    std::vector<Track> tracks_;
    /// What follows the last sample of each track: an error when the index could be read only in part.
    Status end_status_ = Status::kEndOfStream;

private:
    Track* leading_video_track();
    /// The earliest time at which an enabled track presents a sample; infinity where none has a time.
    double earliest_presented() const;
    /// How long the input lasts from `SplitterInfo::start_time` to the end of the enabled track that ends last, of
    /// the tracks whose duration counts from their first sample, which may come after the input's start; kNoTime for
    /// none.
    double span_from_start() const;
    /// Goes to the last key picture of a video track shown at or before `seconds`; where the track's pictures end
    /// before then and another track goes on, to its last key picture.
    void seek_key(Track& track, double seconds);
    /// Whether a track that is read, other than `track`, has a sample at or after `seconds`.
    bool goes_on_without(const Track& track, double seconds) const;
    /// Reads `entry` of the track into `bytes`, which are as many as the entry has.
    Status read_sample(Track& track, const IndexEntry& entry, std::span<uint8_t> bytes);
    /// Fills the few `bytes` of `track` from `offset` on in one read with the next sample of another track, if one
    /// ends there; nothing, with nothing read, where none does.
    std::optional<Status> read_with_sample_before(Track& track, uint64_t offset, std::span<uint8_t> bytes);
    /// Gives `ProcessSample` the sample of `entry` that was just read; then a repeated sequence header of MPEG video
    /// that damage changed takes the one in force, for decoding passes over it and a copy would carry it on.
    void process_sample(uint32_t track, const IndexEntry& entry, std::span<uint8_t> sample);
    /// Hands the sample of `entry` that was read ahead over to `out`, and forgets it.
    Status deliver_ahead(uint32_t track, const IndexEntry& entry, MediaData* out);
    void advance(TrackIndex& index) const;
};

/// A file interleaved sample by sample has other tracks' bytes between two of a track's, so a reader of samples reads
/// together only those that lie back to back, and those only up to this size, which makes a read cheap.
inline constexpr uint64_t kMaxRunBytes = 32 << 10;
/// A sample this small is read together with a sample of another track that ends where it begins, which is how
/// sound frames lie between pictures, so that each costs no read of its own; the other sample is then held until its
/// track asks for it, up to this size.
inline constexpr uint64_t kMaxSmallSampleBytes = 8 << 10;
inline constexpr uint64_t kMaxAheadBytes = 8 << 20;

/// The bytes of `entries[n]` and of those behind it that lie back to back with it in a file of `file_size` bytes, as
/// far as `kMaxRunBytes` allow; at least those of `entries[n]`.
uint64_t run_size_from(std::span<const IndexEntry> entries, size_t n, uint64_t file_size);

/// `kEndOfStream`, with nothing allocated, when the file ends before these bytes do. Without `look_ahead`, no more
/// is taken from the file than these bytes.
Status read_at(DataReader& reader, uint64_t offset, uint64_t size, std::vector<uint8_t>& bytes, bool look_ahead = true);
/// The same into `bytes`, which the caller sized.
Status read_at(DataReader& reader, uint64_t offset, std::span<uint8_t> bytes, bool look_ahead = true);

/// The speakers that AVI and MP4 tracks are taken to have when they state only a count; 0 for unknown.
uint32_t channel_mask_of_count(int channels);

}  // namespace kvx
