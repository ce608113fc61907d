#include "containers/ogg/vorbis_chain.h"

#include <utility>

namespace kovix::codecs::ogg {

void VorbisChain::add_link(std::unique_ptr<VorbisTrack> track, int64_t last_granule) {
    links_.push_back({std::move(track), last_granule});
}

bool VorbisChain::open() {
    for (size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        if (!link.track->open()) {
            failed_ = link.track.get();
            return false;
        }
        if (link.last_granule < 0) link.last_granule = link.track->counted_end();
        if (i == 0) continue;
        link.shift = end_of(links_[i - 1]) - link.track->start_time();
        link.track->set_aside();
    }
    return true;
}

std::optional<Packet> VorbisChain::next() {
    // The decoder is set up for the first link's sound, wherever a seek has placed the chain.
    if (links_.front().track->has_headers_due() && current_ > 0) return links_.front().track->next();
    for (;;) {
        const Link& link = links_[current_];
        if (std::optional<Packet> packet = link.track->next()) return shifted(std::move(packet), link);
        if (current_ + 1 == links_.size()) return std::nullopt;
        link.track->set_aside();
        links_[++current_].track->restart();
    }
}

std::optional<Packet> VorbisChain::shifted(std::optional<Packet> packet, const Link& link) const {
    if (packet->start_time >= 0) packet->start_time += link.shift;
    if (packet->end_time >= 0) packet->end_time += link.shift;
    return packet;
}

bool VorbisChain::seek(double seconds) {
    size_t target = 0;
    while (target + 1 < links_.size() && seconds >= end_of(links_[target])) ++target;
    const Link& link = links_[target];
    const bool has_left_first = current_ > 0;
    if (current_ != target) links_[current_].track->set_aside();
    current_ = target;
    if (!link.track->seek(seconds - link.shift)) return false;
    // The decoder needs the headers of the link that it goes on in, unless it has them: those of the first come first
    // anyway while the stream has not begun. The links after it start anew when they are reached.
    if (target > 0 || has_left_first) link.track->give_headers_again();
    return true;
}

}  // namespace kovix::codecs::ogg
