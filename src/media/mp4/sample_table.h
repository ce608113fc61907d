// Turns the run-length tables of a track into one index entry for each sample.
#pragma once

#include <optional>
#include <vector>

#include "media/core/picture_grid.h"
#include "media/core/picture_intervals.h"
#include "media/index/track_index.h"
#include "media/mp4/movie.h"

namespace kvx::mp4 {

/// Appends samples to a track's index and keeps its decode time, from the movie box on through the fragments.
class Timeline {
public:
    struct Sample {
        uint64_t offset = 0;
        uint32_t size = 0;
        uint32_t duration = 0;
        std::optional<int32_t> composition_offset;
        bool sync = true;
        uint32_t description = 1;  ///< Which sample entry, from 1
    };

    /// From which sample on another sample entry applies than before, and which.
    struct DescriptionChange {
        size_t sample = 0;
        uint32_t description = 1;
    };

    Timeline(const Timing& timing, TrackIndex& index, EntryBudget& budget)
        : timing_(timing), index_(index), budget_(budget) {}

    /// Fails without a time scale, and on more samples than the file could hold.
    Status append(const Sample& sample);
    /// Makes room for this many more samples, which the tables list.
    void reserve(size_t samples);
    /// Where a track fragment says its first sample is decoded, in ticks of the track's media (its tfdt). Before any
    /// sample it is where the track's media begins; later, a time beyond the samples so far is a gap of that many
    /// ticks before the next. A time before their end, or a jump beyond `kLongestGap`, is damage and changes nothing.
    /// A time of 32 bits (a tfdt of version 0) counts on past 2^32 as such a counter does: it is the one nearest the
    /// samples' end that leaves those bits.
    void decode_next_at(uint64_t ticks, bool is_32_bit);
    /// Where the first sample is decoded, in the track's seconds of media: 0 unless fragments say otherwise.
    double media_start() const { return timing_.seconds(static_cast<double>(media_start_)); }
    /// Seconds of the gaps that decode times left between samples.
    double gap_seconds() const { return timing_.seconds(static_cast<double>(ticks_of_gaps(gaps_.size()))); }
    /// Of those, the gaps that no later decode time confirms: the time after a gap continues from its end, where a
    /// time that a flipped bit moved alone would be followed by one that goes back by the gap, which takes it out.
    double unconfirmed_gap_seconds() const;
    /// Takes the gaps that no later decode time confirms out again, as damage: each sample follows the one before it.
    void close_gaps();
    uint64_t samples() const { return samples_; }

    /// A gap that takes a field of 32 bits beyond its full range, where a lost segment of a recording of hours takes
    /// far fewer, is a flipped bit of a 64-bit time.
    static constexpr uint64_t kLongestGap = uint64_t{1} << 32;

    double end_time() const { return timing_.seconds(static_cast<double>(decode_ticks_)); }
    /// The bits a second that the samples hold over the time that they take, from where the media begins to the end
    /// of the last, whatever part of them an edit presents; 0 before they take any time.
    double bit_rate() const {
        const double seconds = end_time() - media_start();
        return seconds > 0 ? static_cast<double>(bytes_) * 8 / seconds : 0;
    }
    /// The same in the track's ticks.
    uint64_t end_ticks() const { return decode_ticks_; }
    /// Of the last sample appended, in ticks; 0 before the first.
    uint64_t last_sample_duration() const { return last_decode_duration_; }
    /// From the first presented sample to the end of the last presented one. 0 before any sample.
    double presented_duration() const {
        if (!grid_) return timing_.seconds(static_cast<double>(last_start_ + last_duration_ - first_start_));
        return grid_.place(timing_.seconds(static_cast<double>(last_start_))) + last_presented_duration() -
               grid_.place(timing_.seconds(static_cast<double>(first_start_)));
    }
    /// How long the last presented sample lasts, in seconds.
    double last_presented_duration() const {
        return grid_.length(timing_.seconds(static_cast<double>(last_duration_)));
    }
    /// Where the last presented sample ends, in the track's seconds.
    double presented_end() const { return timing_.seconds(static_cast<double>(last_start_ + last_duration_)); }
    /// As the first sample that lasts at all suggests; 0 before that.
    double initial_rate() const { return initial_rate_; }
    /// Samples a second from the first sample's start to the last one's, which no short or empty last sample
    /// distorts; 0 before two samples.
    double mean_rate() const {
        const uint64_t span = decode_ticks_ - last_decode_duration_;
        return samples_ > 1 && span > 0 ? static_cast<double>(samples_ - 1) / timing_.seconds(static_cast<double>(span))
                                        : 0;
    }
    /// Whether the samples, the first and the last left aside, last for different times beyond the rounding to a tick:
    /// pictures that keep to no one period, as a phone's that holds a picture while nothing moves.
    bool durations_vary() const { return !rhythm().keep_to_one_period(); }
    /// Samples a second in periods of the usual duration (the first and the last sample left aside): the rate at which
    /// a camera takes pictures, whatever pictures it holds or drops, and what a player shows as the stream's rate. 0
    /// before two samples.
    double nominal_rate() const { return timing_.time_scale ? rhythm().rate(1.0 / timing_.time_scale) : 0; }
    /// Places pictures of one rate on its grid where their ticks are too coarse for its period, as milliseconds are
    /// for 15 a second, and every time lies less than a tick from the grid: both the times at which they are shown and
    /// those at which they are decoded, each from its first.
    void place_pictures_on_grid();
    /// Empty while every sample has the first sample entry.
    const std::vector<DescriptionChange>& description_changes() const { return description_changes_; }

    /// Samples whose sizes run past the end of their chunk by more than nothing tells, from the first of them to the
    /// end of its chunk: each keeps its time as an empty entry.
    struct Unplaced {
        uint64_t first = 0;  ///< Counted from 1, as the tables count
        uint64_t count = 0;
        uint64_t chunk = 0;  ///< Where the first one's chunk begins
    };
    void note_unplaced(uint64_t sample, uint64_t chunk) {
        if (!unplaced_) unplaced_ = Unplaced{sample, 0, chunk};
        ++unplaced_->count;
    }
    const std::optional<Unplaced>& unplaced() const { return unplaced_; }

private:
    /// The ticks of the first `count` gaps.
    uint64_t ticks_of_gaps(size_t count) const;
    /// Takes out the gaps for which `closes(gap, index)` holds.
    template <typename Closes>
    void close_gaps_where(Closes closes);
    /// The durations that tell the rate: the first sample is left aside too where others remain, since a cut may
    /// have shortened it as it shortens the last.
    PictureIntervals rhythm() const {
        PictureIntervals inner = durations_;
        if (samples_ > 2) inner.remove(first_decode_duration_);
        return inner;
    }

    Timing timing_;
    TrackIndex& index_;
    EntryBudget& budget_;
    /// Of the times at which pictures are shown, where they were placed on one.
    PictureGrid grid_;
    uint64_t decode_ticks_ = 0;
    uint64_t bytes_ = 0;
    uint64_t media_start_ = 0;
    /// A gap lies before the index's entry `entry`.
    struct Gap {
        size_t entry = 0;
        uint64_t ticks = 0;
        bool confirmed = false;
    };
    std::vector<Gap> gaps_;
    /// Of a gap before the next sample.
    uint64_t pending_gap_ = 0;
    /// Whether the last decode time opened the last gap, which the next may confirm or take back.
    bool opened_gap_ = false;
    /// How many gaps lie before the last presented sample.
    size_t gaps_before_last_start_ = 0;
    /// In ticks of decode time, which composition offsets may take below 0.
    int64_t first_start_ = 0, last_start_ = 0, last_duration_ = 0;
    bool has_samples_ = false;
    uint64_t samples_ = 0;
    uint64_t last_decode_duration_ = 0;
    uint64_t first_decode_duration_ = 0;
    /// The samples' durations, the last left aside.
    PictureIntervals durations_;
    double initial_rate_ = 0;
    std::vector<DescriptionChange> description_changes_;
    std::optional<Unplaced> unplaced_;
};

/// Where the chunks of all of a movie's tracks begin, which bounds each chunk: a chunk is a run of one track's samples
/// side by side (8.7.4), and the samples that its table puts in it must end before the next chunk of any track.
class ChunkStarts {
public:
    /// The payloads of the media data boxes (mdat), in file order, bound the chunks in them too.
    struct MediaData {
        uint64_t start = 0;
        uint64_t end = 0;
    };

    ChunkStarts(const Movie& movie, uint64_t file_size, std::vector<MediaData> media_data = {});

    uint64_t file_size() const { return file_size_; }
    /// Where the room of a chunk that begins at `start` ends: at the next chunk within the file, if there is one.
    std::optional<uint64_t> next_after(uint64_t start) const;
    /// Where the media data box that holds a chunk that begins at `start` ends: the end of the file where none is
    /// known.
    uint64_t media_end(uint64_t start) const;
    /// Whether the samples of each chunk of the movie's tracks, as far as their tables tell, end by the next chunk and
    /// within their media data, and no two chunks begin at one byte: where they don't, a chunk offset may be damaged.
    bool hold_each_chunk(const Movie& movie) const;
    /// Leaves out a chunk that begins at `start`, whose offset damage moved into another chunk: it bounds none.
    void pass_over(uint64_t start);

private:
    std::vector<uint64_t> starts_;  ///< Sorted
    /// Where the last search in `starts_` ended.
    mutable size_t searched_to_ = 0;
    uint64_t file_size_ = 0;
    std::vector<MediaData> media_data_;
};

/// A size that all samples of a track share (8.7.3.2), which a flipped bit changed, moves every sample but the first
/// of each chunk from its place. Where the samples don't fill each chunk up to the next one at the stated size, and
/// do at the one size that a flipped bit of it gives, that one is the size. Sound listed frame by frame and tracks
/// whose chunks don't tell are left as they are.
void mend_constant_sizes(Movie& movie, const ChunkStarts& starts);

/// Whether the sample-to-chunk table can be right (8.7.4): its runs begin at chunks that rise from the first, none puts
/// more samples in a chunk than the track has, and where one begins beyond the last chunk, the others place every
/// sample. Where it can't, the samples of each chunk are those that fill it up to the next chunk, and a layout of
/// which that isn't so can't be read.
bool sample_to_chunk_can_be_right(const SampleTables& tables);

/// Where a chunk of a track begins, and how many bytes the samples that its tables put in it take.
struct ChunkExtent {
    uint64_t start = 0;
    std::optional<uint64_t> bytes;  ///< Unknown where the sample-to-chunk table can't be right
    uint32_t chunk = 0;             ///< Counted from 1, as the tables count
};

/// The chunks of a track, in the order of its table.
std::vector<ChunkExtent> chunk_extents(const TrackBox& track);

/// The ticks of the track's media that its time-to-sample table gives its samples (8.6.1.2), its damage mended as the
/// index mends it: the time of samples that can't be placed, as of sound whose description doesn't tell its bytes.
uint64_t listed_duration(const TrackBox& track);

/// Indexes the samples that all tables cover, up to the first that lies beyond the end of the file. With `by_layout`,
/// the samples of each chunk are those that fill it up to the next, whatever the sample-to-chunk table says.
Status expand_sample_tables(const TrackBox& track, const ChunkStarts& chunks, Timeline& timeline,
                            bool by_layout = false);

}  // namespace kvx::mp4
