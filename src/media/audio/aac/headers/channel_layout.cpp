/*
 * Works out which speaker each coded channel feeds and where it lands in a PCM frame. Both
 * layout_of overloads pass their elements to a LayoutBuilder in stream order and then call
 * finish() once. Adding numbers the channels and collects pairs and runs of singles; finishing
 * assigns the pairs, whose speakers depend on how many there are, and then sorts the channels by
 * mask bit.
 */
#include "media/audio/aac/headers/channel_layout.h"

#include <algorithm>

#include "media/core/stream_records.h"

namespace kvx::aac {
namespace {

/// Sorts behind every bit of a channel mask.
constexpr uint32_t kNoSpeaker = 0x80000000;

/// The left speakers of one to four pairs, from the front backwards. Each right one is the next bit.
constexpr ChannelMask kPairSpeakers[4][4] = {
    {kFrontLeft},
    {kFrontLeft, kBackLeft},
    {kFrontLeft, kSideLeft, kBackLeft},
    {kFrontLeftOfCenter, kFrontLeft, kSideLeft, kBackLeft},
};

class LayoutBuilder {
public:
    enum class Group { kFront, kRear };

    void add(ElementId id, std::optional<int> tag, Group group) {
        // A run of singles ends at any other element or a change of group, so its channels are
        // adjacent. That lets pairs_ keep just the left channel, with the right one at + 1.
        if (id != ElementId::kSingle || group != singles_group_) close_singles();
        const size_t first = speakers_.size();
        elements_.push_back({id, tag, {}});
        speakers_.resize(first + channels_of(id), kNoSpeaker);

        if (id == ElementId::kPair) pairs_.push_back(first);
        // A second LFE finds the speaker taken and stays without one, which makes the whole mask
        // 0.
        if (id == ElementId::kLfe) claim(first, kLowFrequency);
        if (id == ElementId::kSingle) {
            singles_.push_back(first);
            singles_group_ = group;
        }
    }

    ChannelLayout finish() {
        // The last run may still be open, and closing it can add pairs, which must all be known
        // before they are counted.
        close_singles();
        const size_t placed_pairs = std::min(pairs_.size(), std::size(kPairSpeakers));
        for (size_t i = 0; i < placed_pairs; ++i) {
            claim(pairs_[i], kPairSpeakers[placed_pairs - 1][i]);
            claim(pairs_[i] + 1, kPairSpeakers[placed_pairs - 1][i] << 1);
        }

        size_t channel = 0;
        // Single, pair, pair, LFE feed centre, front left and right, back left and right, LFE. In
        // mask order the single lands at 2, the pairs at 0, 1 and 4, 5, and the LFE at 3.
        for (ChannelLayout::Element& element : elements_)
            for (int i = 0; i < channels_of(element.id); ++i) element.positions[i] = position_of(channel++);
        const bool all_placed = std::ranges::count(speakers_, kNoSpeaker) == 0;
        return {elements_, static_cast<int>(speakers_.size()), all_placed ? mask_ : 0};
    }

private:
    bool claim(size_t channel, uint32_t speaker) {
        if (mask_ & speaker) return false;
        mask_ |= speaker;
        speakers_[channel] = speaker;
        return true;
    }

    /// Neighbouring single channels form pairs. An odd one is a centre: the first in front, the last elsewhere.
    void close_singles() {
        std::span<const size_t> paired = singles_;
        if (paired.size() % 2 != 0) {
            // The claim fails when an earlier run holds the front centre. In single, pair, single
            // the last one becomes the back centre this way.
            const bool in_front = singles_group_ == Group::kFront && claim(paired.front(), kFrontCenter);
            if (!in_front) claim(paired.back(), kBackCenter);
            paired = paired.subspan(in_front ? 1 : 0, paired.size() - 1);
        }
        for (size_t i = 0; i < paired.size(); i += 2) pairs_.push_back(paired[i]);
        singles_.clear();
    }

    /// Channels without a speaker come last, in their own order.
    int position_of(size_t channel) const {
        // Counts the channels that sort before this one. The channel number breaks ties between
        // those without a speaker, so no two share a position.
        int position = 0;
        for (size_t other = 0; other < speakers_.size(); ++other)
            position += std::pair(speakers_[other], other) < std::pair(speakers_[channel], channel);
        return position;
    }

    std::vector<ChannelLayout::Element> elements_;
    std::vector<uint32_t> speakers_;  ///< by channel, in the order of the elements
    std::vector<size_t> pairs_;       ///< the left channel of each
    std::vector<size_t> singles_;     ///< the run of single channels being collected
    Group singles_group_ = Group::kFront;
    uint32_t mask_ = 0;
};

}  // namespace

std::vector<ElementId> default_elements(int channels) {
    if (channels < 1) return {};
    // The steps below would make two channels a single and an LFE.
    if (channels == 2) return {ElementId::kPair};
    // One single and otherwise pairs code an odd count. For 6 channels, (6 + 1) / 2 = 3 elements
    // hold five and the LFE adds the sixth; for 4 a second single does.
    std::vector<ElementId> elements((channels + 1) / 2, ElementId::kPair);
    elements.front() = ElementId::kSingle;
    if (channels % 2 == 0) elements.push_back(channels == 4 ? ElementId::kSingle : ElementId::kLfe);
    return elements;
}

ChannelLayout layout_of(const ProgramConfig& program) {
    LayoutBuilder builder;
    for (const auto* elements : {&program.front, &program.side, &program.back}) {
        // Side and back are one group, so a single that ends the side list and one that begins the
        // back list fall into the same run.
        const auto group = elements == &program.front ? LayoutBuilder::Group::kFront : LayoutBuilder::Group::kRear;
        for (const auto& [is_cpe, tag] : *elements)
            builder.add(is_cpe ? ElementId::kPair : ElementId::kSingle, tag, group);
    }
    for (const int tag : program.lfe_tags) builder.add(ElementId::kLfe, tag, LayoutBuilder::Group::kRear);
    return builder.finish();
}

ChannelLayout layout_of(std::span<const ElementId> elements) {
    LayoutBuilder builder;
    for (const ElementId id : elements) builder.add(id, std::nullopt, LayoutBuilder::Group::kFront);
    return builder.finish();
}

}  // namespace kvx::aac
