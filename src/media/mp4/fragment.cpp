#include "media/mp4/fragment.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "media/mp4/box.h"
#include "media/mp4/edit_list.h"
#include "media/mp4/fragment_fields.h"

namespace kvx::mp4 {
namespace {

/// The boxes that a movie fragment holds, and a track fragment (ISO/IEC 14496-12 8.8.4 to 8.8.8, 8.8.12, 8.9, 8.7.7
/// to 8.7.9), among which a box whose size damage changed ends where the next of them begins.
constexpr uint32_t kFragmentBoxes[] = {fourcc("mfhd"), fourcc("traf")};
constexpr uint32_t kTrackFragmentBoxes[] = {fourcc("tfhd"), fourcc("tfdt"), fourcc("trun"), fourcc("sbgp"),
                                            fourcc("sgpd"), fourcc("subs"), fourcc("saiz"), fourcc("saio")};

/// Calls `visit(type, payload)` for each box of a track fragment, as `for_each_box` does.
template <typename Visit>
bool for_each_track_fragment_box(ByteCursor traf, Visit visit) {
    return for_each_box(traf, visit, nullptr, kTrackFragmentBoxes, nullptr, kTrackFragmentBoxes);
}

/// Calls `visit(traf)` for each track fragment of a movie fragment, as `for_each_box` does for its boxes.
template <typename Visit>
bool for_each_track_fragment(ByteSpan moof, Visit visit) {
    return for_each_box(
        ByteCursor(moof), [&](uint32_t type, ByteCursor& traf) { return type != fourcc("traf") || visit(traf); },
        nullptr, kFragmentBoxes);
}

constexpr uint32_t kSampleIsNonSync = 0x10000;

/// More pictures than a decoder holds back.
constexpr uint64_t kMostPicturesHeld = 16;

/// The layout that a track run states, and the bytes of its fields.
std::pair<RunLayout, uint64_t> stated_layout(ByteCursor trun) {
    const FullBox box(trun);
    const uint64_t fields = trun.remaining();
    return {{box.flags, trun.be32()}, fields};
}

/// The layouts that fill `fields` bytes exactly, where a bit of the flags that name the fields, or the sample count,
/// differs from `stated`: damage to either reads every field behind it from the wrong place.
std::vector<RunLayout> layouts_filling(RunLayout stated, uint64_t fields) {
    std::vector<RunLayout> layouts;
    for (const uint32_t flag : {kFirstSampleFlagsPresent, kDataOffsetPresent, kDurationPresent, kSizePresent,
                                kFlagsPresent, kCompositionOffsetPresent})
        if (const RunLayout toggled{stated.flags ^ flag, stated.sample_count}; toggled.size() == fields)
            layouts.push_back(toggled);
    const uint64_t fixed = RunLayout{stated.flags, 0}.size(), each = stated.sample_size();
    if (each > 0 && fields >= fixed && (fields - fixed) % each == 0 && (fields - fixed) / each <= UINT32_MAX &&
        (fields - fixed) / each != stated.sample_count)
        layouts.push_back({stated.flags, static_cast<uint32_t>((fields - fixed) / each)});
    return layouts;
}

/// Calls `take(i, value)` with `field`, one of the sample fields, of each sample `i` of a track run laid out as
/// `layout`, whose cursor stands at the first sample's fields, until it answers false or the fields run past the box.
template <typename Take>
void for_each_sample_field(ByteCursor& trun, RunLayout layout, uint32_t field, Take take) {
    const uint64_t before = layout.bytes_before(field), after = layout.sample_size() - before - 4;
    for (uint32_t i = 0; i < layout.sample_count && !trun.overrun(); ++i) {
        trun.skip(before);
        const uint32_t value = trun.be32();
        trun.skip(after);
        if (!take(i, value)) return;
    }
}

/// The durations of the samples of a track run (8.8.8) that its fields or `default_duration` give, and the index of
/// the longest.
struct RunDurations {
    uint64_t sum = 0;
    uint32_t longest = 0;
    uint32_t longest_duration = 0;
};
std::optional<RunDurations> durations_of(ByteCursor trun, RunLayout layout, uint32_t default_duration) {
    trun.skip(8);  // version, tr_flags, sample_count
    if (layout.has(kDataOffsetPresent)) trun.skip(4);
    if (layout.has(kFirstSampleFlagsPresent)) trun.skip(4);
    if (!layout.has(kDurationPresent)) {
        if (trun.overrun()) return std::nullopt;
        return RunDurations{uint64_t{layout.sample_count} * default_duration, 0, default_duration};
    }
    RunDurations durations;
    for_each_sample_field(trun, layout, kDurationPresent, [&](uint32_t i, uint32_t duration) {
        durations.sum += duration;
        if (duration > durations.longest_duration) durations = {durations.sum, i, duration};
        return true;
    });
    if (trun.overrun()) return std::nullopt;
    return durations;
}

/// Whether the fields of a track fragment header (8.8.7) that its flags name lie in the box.
bool header_is_whole(ByteCursor tfhd) {
    const uint64_t payload = tfhd.remaining();
    return payload >= header_fields_size(FullBox(tfhd).flags);
}

/// Whether the fields of a track run (8.8.8) that its flags name lie in the box, for each of its samples, or would
/// fill it where damage changed a flag or the count.
bool run_is_whole(ByteCursor trun) {
    const auto [stated, fields] = stated_layout(trun);
    return trun.remaining() >= 8 && (stated.size() <= fields || !layouts_filling(stated, fields).empty());
}

/// Whether a track fragment can be read: its boxes lie in it, one header opens it, and the fields of each lie in
/// their box. One that damage spoilt is lost whole, where reading it would place bytes that aren't its samples.
bool track_fragment_is_whole(ByteCursor traf) {
    int headers = 0;
    bool fields_whole = true;
    const bool boxes_whole = for_each_track_fragment_box(traf, [&](uint32_t type, ByteCursor& payload) {
        if (type == fourcc("tfhd")) fields_whole = fields_whole && ++headers == 1 && header_is_whole(payload);
        if (type == fourcc("trun")) fields_whole = fields_whole && headers == 1 && run_is_whole(payload);
        if (type == fourcc("tfdt")) {
            const FullBox box(payload);
            box.read_time(payload);
            fields_whole = fields_whole && headers == 1 && !payload.overrun();
        }
        return true;
    });
    return boxes_whole && fields_whole && headers == 1;
}

/// Where the track runs of a movie fragment place their data, in order: those that a data offset places from a base
/// that their track fragment's header states.
std::vector<uint64_t> run_starts_of(ByteSpan moof, uint64_t box_offset) {
    std::vector<uint64_t> starts;
    for_each_track_fragment(moof, [&](ByteCursor& traf) {
        std::optional<uint64_t> base;
        for_each_track_fragment_box(traf, [&](uint32_t type, ByteCursor& payload) {
            const FullBox box(payload);
            if (type == fourcc("tfhd")) {
                payload.skip(4);  // track_ID
                if (box.has(kBaseDataOffsetPresent))
                    base = payload.be64();
                else if (box.has(kDefaultBaseIsMoof))
                    base = box_offset;
            }
            if (type == fourcc("trun") && base && box.has(kDataOffsetPresent)) {
                payload.skip(4);  // sample_count
                const auto offset = static_cast<int32_t>(payload.be32());
                if (!payload.overrun()) starts.push_back(*base + offset);
            }
            return true;
        });
        return true;
    });
    std::ranges::sort(starts);
    return starts;
}

class FragmentIndexer {
public:
    FragmentIndexer(uint64_t box_offset, uint64_t file_size, FragmentData data, std::vector<uint64_t> run_starts,
                    const Movie& movie, std::span<Timeline> timelines, std::span<const TrackDecodeTime> next_times,
                    std::vector<bool>& waiting)
        : movie_(movie),
          timelines_(timelines),
          next_times_(next_times),
          waiting_(waiting),
          read_(timelines.size()),
          file_size_(file_size),
          data_(data),
          run_starts_(std::move(run_starts)),
          box_offset_(box_offset),
          next_offset_(box_offset) {}

    bool index_track_fragment(ByteCursor traf) {
        timeline_ = nullptr;
        decode_time_.reset();
        shortened_.reset();
        runs_ = 0;
        if (!track_fragment_is_whole(traf)) {
            lose_fragment();
            return true;
        }
        bool states_decode_time = false;
        for_each_track_fragment_box(traf, [&](uint32_t type, ByteCursor&) {
            runs_ += type == fourcc("trun");
            states_decode_time = states_decode_time || type == fourcc("tfdt");
            return true;
        });
        return for_each_track_fragment_box(traf, [&](uint32_t type, ByteCursor& payload) {
            if (type == fourcc("tfhd")) parse_header(payload, states_decode_time);
            if (type == fourcc("tfdt") && timeline_) parse_decode_time(payload);
            if (type != fourcc("trun")) return true;
            const std::optional<RunLayout> layout = told_layout(payload);
            if (!layout) {
                lose_run();
                return true;
            }
            if (timeline_) judge_first_durations(payload, *layout);
            return index_run(payload, *layout);
        });
    }

    /// Where a track fragment of the box was lost, the tracks that no whole one of it read may have lost theirs: they
    /// wait for a decode time that places them again.
    void note_losses(bool box_is_whole) {
        if (box_is_whole && lost_ == 0) return;
        for (size_t track = 0; track < read_.size(); ++track)
            if (!read_[track]) waiting_[track] = true;
    }

private:
    void lose_fragment() {
        ++lost_;
        // The data of a fragment behind it, unless its header places it, followed the lost one's.
        offsets_known_ = false;
    }
    /// A run whose fields can't be read loses the rest of its track fragment, and its track waits as for a lost one.
    void lose_run() {
        lose_fragment();
        if (timeline_) read_[track_index_] = false;
        timeline_ = nullptr;
    }
    /// A track's first fragment has no fragment before it to judge its durations by: where they would run past the
    /// decode time of the next, which a damaged default duration or a flipped bit in one sample's makes them, the
    /// next one tells them. Durations by default all take the room that it leaves each, where it leaves them all the
    /// same; else the longest, where it lasts longer than the most pictures that a decoder holds back of the others,
    /// gives up what is too much.
    void judge_first_durations(ByteCursor trun, RunLayout layout) {
        if (timeline_->samples() > 0 || runs_ != 1 || !is_media_) return;
        const auto next = std::ranges::find(next_times_, track_id_, &TrackDecodeTime::track_id);
        const uint64_t start = decode_time_.value_or(0);
        if (next == next_times_.end() || next->ticks <= start) return;
        const uint64_t room = next->ticks - start;
        const std::optional<RunDurations> durations = durations_of(trun, layout, defaults_.duration);
        if (!durations || durations->sum <= room) return;
        const uint64_t excess = durations->sum - room;
        const uint32_t sample_count = layout.sample_count;
        if (!layout.has(kDurationPresent)) {
            if (sample_count > 0 && room % sample_count == 0)
                defaults_.duration = static_cast<uint32_t>(room / sample_count);
        } else if (const uint64_t others = durations->sum - durations->longest_duration;
                   durations->longest_duration > excess &&
                   (sample_count < 2 ||
                    durations->longest_duration > kMostPicturesHeld * others / (sample_count - 1))) {
            shortened_ = {durations->longest, static_cast<uint32_t>(durations->longest_duration - excess)};
        }
    }

    void parse_header(ByteCursor& tfhd, bool states_decode_time) {
        const FullBox box(tfhd);
        const uint32_t track_id = tfhd.be32();
        track_id_ = track_id;
        const auto extends = std::ranges::find(movie_.extends, track_id, &TrackExtends::track_id);
        const auto track = std::ranges::find(movie_.tracks, track_id, &TrackBox::track_id);
        // The fragment of a track that isn't read still takes its room, where the next track fragment's data may begin.
        const bool is_read = extends != movie_.extends.end() && track != movie_.tracks.end() && track->damaged_box == 0;
        const auto index = static_cast<size_t>(track - movie_.tracks.begin());
        track_index_ = index;
        timeline_ = is_read ? &timelines_[index] : nullptr;
        is_media_ = is_read && track->kind != MediaKind::kOther;

        // Without either flag the data follows that of the track fragment before, or the start of the box.
        const bool placed = box.has(kDefaultBaseIsMoof) || box.has(kBaseDataOffsetPresent);
        if (box.has(kDefaultBaseIsMoof)) next_offset_ = box_offset_;
        if (box.has(kBaseDataOffsetPresent)) next_offset_ = tfhd.be64();
        offsets_known_ = offsets_known_ || placed;
        if (!offsets_known_) {
            lose_fragment();
            timeline_ = nullptr;
        } else if (timeline_) {
            // A track that lost a fragment goes on where a decode time places it; its fragments before are passed
            // over, as their samples' times are unknown.
            if (waiting_[index] && states_decode_time) waiting_[index] = false;
            if (waiting_[index]) timeline_ = nullptr;
            read_[index] = timeline_ != nullptr;
        }
        base_offset_ = next_offset_;
        composition_offset_ = 0;
        if (box.has(kSampleDescriptionIndexPresent)) tfhd.skip(4);
        defaults_ = extends != movie_.extends.end() ? extends->defaults : SampleDefaults{};
        if (box.has(kDefaultDurationPresent)) defaults_.duration = tfhd.be32();
        if (box.has(kDefaultSizePresent)) defaults_.size = tfhd.be32();
        if (box.has(kDefaultFlagsPresent)) defaults_.flags = tfhd.be32();
    }

    // 8.8.12: the sum of the durations of all earlier samples of the track's media.
    void parse_decode_time(ByteCursor& tfdt) {
        const FullBox box(tfdt);
        const uint64_t base_media_decode_time = box.read_time(tfdt);
        if (tfdt.overrun()) return;
        decode_time_ = base_media_decode_time;
        timeline_->decode_next_at(base_media_decode_time, box.version == 0);
    }

    /// The layout of a track run whose fields don't fill its box, as the sizes of its samples tell it against the
    /// media data: of the run's own and those of a flag or the count that damage changed, under which the fields fill
    /// the box, the first whose samples end where the data of another run begins or where the media data ends. A flags
    /// field or a data offset read as a size puts them elsewhere. Else the run's own, where its fields lie in the box;
    /// nothing where they don't.
    std::optional<RunLayout> told_layout(ByteCursor trun) const {
        const auto [stated, fields] = stated_layout(trun);
        if (stated.size() == fields) return stated;
        std::vector<RunLayout> layouts = layouts_filling(stated, fields);
        if (stated.size() < fields) layouts.insert(layouts.begin(), stated);
        for (const RunLayout& layout : layouts) {
            const std::optional<std::pair<uint64_t, uint64_t>> span = samples_span(trun, layout);
            if (span && span->second != span->first &&
                (span->second == data_.end || std::ranges::binary_search(run_starts_, span->second)))
                return offsets_in_place_of_flags(trun, stated, layout);
        }
        if (stated.size() < fields) return stated;
        return std::nullopt;
    }

    /// Of a run whose stated flags name neither sample flags nor composition offsets, and whose box holds a field more
    /// for each sample: either flag that damage cleared puts that field behind the sizes, so the samples lie alike, and
    /// the values tell which it is. Sample flags (8.8.3.1) keep their 4 top bits reserved as 0, and a writer that
    /// gives each sample its own states more than a degradation priority, the low 16 bits, in some of them: values that
    /// state only that, or that set a reserved bit, as a negative offset does, are composition offsets (8.8.8).
    RunLayout offsets_in_place_of_flags(ByteCursor trun, RunLayout stated, RunLayout layout) const {
        constexpr uint32_t kReserved = 0xF0000000, kStatements = 0xFFFF0000;
        if (stated.has(kFlagsPresent | kCompositionOffsetPresent) || layout.flags != (stated.flags | kFlagsPresent))
            return layout;
        trun.skip(8);  // version, tr_flags, sample_count
        if (layout.has(kDataOffsetPresent)) trun.skip(4);
        if (layout.has(kFirstSampleFlagsPresent)) trun.skip(4);
        bool states_more = false, reserved = false;
        for_each_sample_field(trun, layout, kFlagsPresent, [&](uint32_t, uint32_t flags) {
            states_more = states_more || (flags & kStatements) != 0;
            reserved = reserved || (flags & kReserved) != 0;
            return true;
        });
        if (states_more && !reserved) return layout;
        return {stated.flags | kCompositionOffsetPresent, stated.sample_count};
    }

    /// Where the samples of a track run laid out as `layout` begin and end, where they lie in the media data.
    std::optional<std::pair<uint64_t, uint64_t>> samples_span(ByteCursor trun, RunLayout layout) const {
        trun.skip(8);  // version, tr_flags, sample_count
        const uint64_t start =
            layout.has(kDataOffsetPresent) ? base_offset_ + static_cast<int32_t>(trun.be32()) : next_offset_;
        if (layout.has(kFirstSampleFlagsPresent)) trun.skip(4);
        if (start < data_.start || start > data_.end) return std::nullopt;
        const uint64_t room = data_.end - start;
        uint64_t sizes = 0;
        if (!layout.has(kSizePresent)) {
            if (defaults_.size > 0 && layout.sample_count > room / defaults_.size) return std::nullopt;
            sizes = uint64_t{layout.sample_count} * defaults_.size;
        }
        if (layout.has(kSizePresent))
            for_each_sample_field(trun, layout, kSizePresent, [&](uint32_t, uint32_t size) {
                sizes += size;
                return sizes <= room;
            });
        if (trun.overrun() || sizes > room) return std::nullopt;
        return std::pair{start, start + sizes};
    }

    bool index_run(ByteCursor& trun, RunLayout layout) {
        trun.skip(8);  // version, tr_flags, sample_count
        const uint32_t sample_count = layout.sample_count;
        if (layout.has(kDataOffsetPresent)) next_offset_ = base_offset_ + static_cast<int32_t>(trun.be32());
        const uint32_t first_flags = layout.has(kFirstSampleFlagsPresent) ? trun.be32() : defaults_.flags;
        if (!timeline_ && !layout.has(kSampleFields)) {
            next_offset_ += uint64_t{sample_count} * defaults_.size;
            return !trun.overrun();
        }

        // Without fields of its own a sample takes no room in the box, but it has to lie in the file.
        bool lost = false;
        for (uint32_t i = 0; i < sample_count && next_offset_ <= file_size_; ++i) {
            Timeline::Sample sample{.offset = next_offset_};
            sample.duration = layout.has(kDurationPresent) ? trun.be32() : defaults_.duration;
            if (shortened_ && shortened_->first == i) sample.duration = shortened_->second;
            // A sample of pictures or sound that would last longer than the track has lasted before it, and than
            // the most pictures that a decoder holds back of the one before it, has a damaged duration (a flipped
            // bit, in its run or in the fragment's default): it lasts as the one before it. The next decode time
            // still places the samples after it.
            if (const uint64_t before = timeline_ && is_media_ ? timeline_->last_sample_duration() : 0;
                before > 0 && sample.duration > timeline_->end_ticks() && sample.duration > kMostPicturesHeld * before)
                sample.duration = static_cast<uint32_t>(before);
            sample.size = layout.has(kSizePresent) ? trun.be32() : defaults_.size;
            const uint32_t flags = layout.has(kFlagsPresent) ? trun.be32() : i == 0 ? first_flags : defaults_.flags;
            sample.sync = !(flags & kSampleIsNonSync);
            if (layout.has(kCompositionOffsetPresent)) {
                const auto offset = static_cast<int32_t>(trun.be32());
                // An offset that moves a sample by more than the track has lasted to its end, and by more than the
                // most pictures that a decoder holds back, is damaged (a flipped bit). The sample is shown where the
                // one before it is moved to, which keeps it near its place.
                const uint64_t lasted = timeline_ ? timeline_->end_ticks() + sample.duration : 0;
                if (std::cmp_less_equal(std::abs(int64_t{offset}),
                                        std::max(lasted, kMostPicturesHeld * sample.duration)))
                    composition_offset_ = offset;
                sample.composition_offset = composition_offset_;
            }
            if (trun.overrun()) return false;
            // A sample that begins in the media data behind the fragment and runs past its end, where the file goes
            // on, has a size that damage made (a flipped bit), and those behind it in the run have lost their places:
            // each keeps its time as an empty entry, for which nothing is read.
            lost = lost || (data_.end < file_size_ && next_offset_ >= data_.start && next_offset_ < data_.end &&
                            sample.size > data_.end - next_offset_);
            const uint32_t size = sample.size;
            if (lost) sample.size = 0;
            // A sample that runs past the end is where the file was cut: none is read from there.
            const bool in_file = lost || sample.size <= file_size_ - next_offset_;
            if (in_file && timeline_ && timeline_->append(sample) != Status::kOk) return false;
            next_offset_ += size;
        }
        return true;
    }

    const Movie& movie_;
    std::span<Timeline> timelines_;
    std::span<const TrackDecodeTime> next_times_;
    std::vector<bool>& waiting_;
    std::vector<bool> read_;  ///< Of each track, whether a fragment of it was read whole from the box
    int lost_ = 0;            ///< Track fragments of the box
    bool offsets_known_ = true;
    uint64_t file_size_;
    FragmentData data_;
    std::vector<uint64_t> run_starts_;  ///< Where the track runs of the box that state it place their data, in order
    uint64_t box_offset_;
    uint64_t next_offset_;

    // Of the present track fragment. One of an unknown track has no timeline.
    Timeline* timeline_ = nullptr;
    bool is_media_ = false;  ///< Of pictures or sound
    uint64_t base_offset_ = 0;
    int32_t composition_offset_ = 0;
    SampleDefaults defaults_;
    uint32_t track_id_ = 0;
    size_t track_index_ = 0;
    std::optional<uint64_t> decode_time_;
    int runs_ = 0;  ///< Of the present track fragment
    /// Which sample of the run lasts less than its field says, and how long.
    std::optional<std::pair<uint32_t, uint32_t>> shortened_;
};

}  // namespace

std::vector<TrackDecodeTime> decode_times_of(ByteSpan moof) {
    std::vector<TrackDecodeTime> times;
    for_each_track_fragment(moof, [&](ByteCursor& traf) {
        std::optional<uint32_t> track_id;
        for_each_track_fragment_box(traf, [&](uint32_t type, ByteCursor& payload) {
            const FullBox box(payload);
            if (type == fourcc("tfhd")) track_id = payload.be32();
            if (type == fourcc("tfdt") && track_id) {
                const uint64_t ticks = box.read_time(payload);
                if (!payload.overrun()) times.push_back({*track_id, ticks});
            }
            return true;
        });
        return true;
    });
    return times;
}

Status index_fragment(ByteSpan moof, uint64_t box_offset, uint64_t file_size, FragmentData data, const Movie& movie,
                      std::span<Timeline> timelines, std::span<const TrackDecodeTime> next_times,
                      std::vector<bool>& waiting) {
    waiting.resize(timelines.size());
    FragmentIndexer indexer(box_offset, file_size, data, run_starts_of(moof, box_offset), movie, timelines, next_times,
                            waiting);
    bool indexed = true;
    const bool whole = for_each_track_fragment(moof, [&](ByteCursor& traf) {
        indexed = indexer.index_track_fragment(traf);
        return indexed;
    });
    if (!indexed) return Status::kInvalidStream;
    indexer.note_losses(whole);
    return Status::kOk;
}

void close_damaged_gaps(std::span<Timeline> timelines) {
    double media_seconds = 0;
    for (const Timeline& timeline : timelines)
        media_seconds = std::max(media_seconds, timeline.end_time() - timeline.gap_seconds());
    for (Timeline& timeline : timelines)
        if (waits_far_beyond(timeline.unconfirmed_gap_seconds(), media_seconds)) timeline.close_gaps();
}

// A recording of a live stream starts its tracks at the times that they had there. The earliest starts the movie,
// and each other follows it by the difference, as an empty edit would delay it.
std::vector<double> place_fragmented_tracks(std::span<const Timeline> timelines, double media_seconds) {
    std::optional<double> earliest;
    for (const Timeline& timeline : timelines)
        if (timeline.samples() > 0)
            earliest = std::min(earliest.value_or(timeline.media_start()), timeline.media_start());
    std::vector<double> placed(timelines.size());
    for (size_t i = 0; i < timelines.size() && earliest; ++i) {
        if (timelines[i].samples() == 0) continue;
        placed[i] = timelines[i].media_start() - *earliest;
        if (waits_far_beyond(placed[i], media_seconds)) placed[i] = 0;
    }
    return placed;
}

}  // namespace kvx::mp4
