// The Vorbis streams of the successive links of a chained Ogg file (RFC 3533, 4), read as one track.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "containers/ogg/vorbis_track.h"

namespace kovix::codecs::ogg {

/// Each link brings a new logical stream with headers of its own, which may change the rate, the channels and the
/// codebooks: its headers come before its sound, and its times go on from the end of the link before. The first
/// link's times are those of the file, which may start after 0.
class VorbisChain {
public:
    /// `last_granule` is the stream's largest granule position in its link, or -1 where the pages don't tell it: the
    /// link's packets are then counted.
    void add_link(std::unique_ptr<VorbisTrack> track, int64_t last_granule);

    /// Reads the headers of every link. False when those of a link are missing or bad: `failed` tells which.
    bool open();
    const VorbisTrack* failed() const { return failed_; }
    const VorbisTrack& first() const { return *links_.front().track; }
    size_t link_count() const { return links_.size(); }

    double start_time() const { return first().start_time(); }
    /// From the first link's start to the last one's end.
    double duration() const { return end_of(links_.back()) - start_time(); }

    /// The first link's headers, then each link's sound, its headers going before all but the first.
    std::optional<Packet> next();
    /// Places the next packet as `VorbisTrack::seek` does, in the link that plays at that time of the chain. False if
    /// the chain ends before it.
    bool seek(double seconds);

private:
    struct Link {
        std::unique_ptr<VorbisTrack> track;
        int64_t last_granule = 0;
        double shift = 0;  ///< Added to the link's own times.
    };

    double end_of(const Link& link) const { return link.track->time_of(link.last_granule) + link.shift; }
    std::optional<Packet> shifted(std::optional<Packet> packet, const Link& link) const;

    std::vector<Link> links_;
    const VorbisTrack* failed_ = nullptr;
    size_t current_ = 0;
};

}  // namespace kovix::codecs::ogg
