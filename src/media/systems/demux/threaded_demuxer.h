// A splitter over `Demuxer` that chooses tracks by rules and lets its user take frames from any of them in any order.
#pragma once

#include <vector>

#include "media/systems/demux/demuxer.h"

namespace kvx {

/// It behaves as if a thread of its own always read far enough ahead, but it reads on its caller's thread, when a
/// track is asked for a frame that it doesn't have yet.
class ThreadedDemuxer : public Splitter {
public:
    KVX_CLASS_IDENTITY(ThreadedDemuxer, Splitter);

    /// The low four bits of the parameters' flags; other values mean the rules of a `DemuxerParams`.
    enum Preset { kOneAudio = 1, kOneVideo, kOneOfEach, kTwoAudioOneVideo, kAllAudioOneVideo, kAllAudioAndVideo };
    /// Further flags. `Init` reads nothing beyond what finds the tracks, so the first is always obeyed.
    static constexpr int kStopAfterDiscovery = 0x10000;
    static constexpr int kSkipDiscovery = 0x20000;  ///< Makes every rule required.
    /// In the flags of the information: a track was accepted since the last `GetInfo`.
    static constexpr int kInfoChanged = 0x40000;

    /// Reads until the wanted tracks have been found, or no more can be expected. Those frames are not lost.
    Status Init(SplitterParams* params) override;
    Status Close() override;
    /// After `kTablesChanged` the caller calls `Run`, which finds the new tracks.
    Status LockNextData(MediaData* out, uint32_t track) override;
    Status ReadNextData(MediaData* out, uint32_t track) override { return LockNextData(out, track); }
    Status SeekTime(double seconds) override { return demuxer_.SeekTime(seconds); }
    /// Tracks that no rule wants, or that have given no frame, are reported as disabled.
    Status GetInfo(SplitterInfo** info) override;
    Status SetRate(double rate) override { return demuxer_.SetRate(rate); }
    Status EnableTrack(uint32_t track, bool enabled) override;
    int ContinuationOf(uint32_t track) const override { return demuxer_.ContinuationOf(track); }
    Status Run() override;
    Status Stop() override { return demuxer_.Stop(); }
    void NoteTimeStamp(double seconds) { demuxer_.NoteTimeStamp(seconds); }
    /// Of a file read to its end in search of the tracks that its tables promise by their kind alone: why those that
    /// never began can't be had. Empty where all began.
    const std::string& RefusalOfAwaitedKinds() const { return refusal_of_awaited_kinds_; }
    /// The memory that the frames waiting to be taken take.
    size_t QueuedBytes() const { return demuxer_.QueuedBytes(); }

private:
    struct Rule : TrackSelectionRule {
        int accepted = 0;
        bool has_room() const { return max_count == kAny || accepted < max_count; }
        bool matches(const TrackInfo& track) const;
    };

    Status set_rules(const SplitterParams& params);
    Status discover_tracks();
    bool expects_more_tracks() const;
    /// Of a file that the opening has not read to its end: finds the first frame of each track that the rules take
    /// and that the tables list but that hasn't begun.
    Status find_late_tracks();
    /// Whether a rule with room takes the track.
    bool wants(const TrackInfo& track) const;
    Status read_frame();
    /// Lets the rules decide on a track at its first frame.
    Status judge(int track);
    Status lock_next_data(MediaData* out, uint32_t track);
    bool RuleAccepts(const TrackInfo& track);
    /// Whether the track takes on another's stream in a new coding: it is enabled as that one is, whatever the rules.
    bool continues_a_track(int track) const;

    Demuxer demuxer_;
    int flags_ = 0;
    Event* table_change_event_ = nullptr;
    std::vector<Rule> rules_;
    std::vector<bool> judged_;  ///< By track: the rules, or the user, have decided on it.
    bool discovered_ = false;
    bool info_changed_ = false;
    bool ended_in_discovery_ = false;  ///< The input ended before every track that it may hold had begun.
    std::vector<int> never_began_;     ///< Tracks that a search to the input's end has not found, to be refused.
    std::string refusal_of_awaited_kinds_;
};

}  // namespace kvx
