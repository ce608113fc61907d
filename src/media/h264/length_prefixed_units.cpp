#include "media/h264/length_prefixed_units.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "media/h264/avc_configuration.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {

namespace {

/// The record's configuration where it is one that is read here, else why it isn't.
std::variant<AvcConfiguration, std::string_view> judge_record(ByteSpan record) {
    constexpr uint8_t kConfigurationVersion = 1;
    if (record.empty())
        return "The H.264 NAL units behind their lengths come without their decoder configuration record.";
    auto configuration = parse_avc_configuration(record);
    if (record[0] != kConfigurationVersion || !configuration)
        return "The H.264 decoder configuration record is damaged.";
    if (configuration->length_size == 3)
        return "The H.264 decoder configuration record gives NAL unit lengths of 3 bytes, which aren't read here.";
    return *std::move(configuration);
}

}  // namespace

std::optional<LengthPrefixedUnits> LengthPrefixedUnits::from_record(ByteSpan record) {
    const auto judged = judge_record(record);
    const auto* configuration = std::get_if<AvcConfiguration>(&judged);
    if (!configuration) return std::nullopt;
    LengthPrefixedUnits units(configuration->length_size);
    for (const ByteSpan unit : configuration->sequence_parameter_sets) units.parameter_sets_.store(unit);
    for (const ByteSpan unit : configuration->picture_parameter_sets) units.parameter_sets_.store(unit);
    return units;
}

std::string_view LengthPrefixedUnits::refusal_of(ByteSpan record) {
    const auto judged = judge_record(record);
    const auto* refusal = std::get_if<std::string_view>(&judged);
    return refusal ? *refusal : std::string_view{};
}

/// Parameter sets in the stream replace those of the record.
bool LengthPrefixedUnits::split(ByteSpan access_unit) {
    units_.clear();
    delimiter_in_hand_.swap(delimiter_held_);
    delimiter_held_.clear();
    // A length that runs past the sample is cut to it, as the decoder reads it: a damaged sample keeps its units.
    for (ByteSpan remaining = access_unit; const auto taken = take_length_prefixed_unit(remaining, length_size_);) {
        const ByteSpan unit = *taken;
        // No NAL unit holds 00 00 01 or ends in a zero byte (7.4.1): where one does, its writer has put units of a
        // stream of start codes behind one length, and they are taken apart as that stream would give them.
        const size_t inner = find_start_code(unit);
        ByteSpan first = unit.first(inner);
        while (!first.empty() && first.back() == 0) first = first.first(first.size() - 1);
        take(first);
        for (ByteSpan rest = unit.subspan(inner), piece; !(piece = next_start_code_unit(rest)).empty();) take(piece);
    }
    settle_changed_sets();
    if (units_.empty()) return false;
    // A delimiter opens an access unit (7.4.1.2.3), so one that ends a sample belongs to the picture of the next.
    if (units_.size() > 1 && nal_unit_type(units_.back()[0]) == NalUnitType::kAccessUnitDelimiter) {
        delimiter_held_.assign(units_.back().begin(), units_.back().end());
        units_.pop_back();
    }
    if (!delimiter_in_hand_.empty() && nal_unit_type(units_.front()[0]) != NalUnitType::kAccessUnitDelimiter)
        units_.insert(units_.begin(), delimiter_in_hand_);
    insert_parameter_sets();
    return true;
}

bool LengthPrefixedUnits::lie_behind_lengths_of_4(ByteSpan access_unit) const {
    constexpr size_t kLengthSize = 4;
    if (length_size_ != kLengthSize) return false;
    const uint8_t* next = access_unit.data();
    for (const ByteSpan unit : units_) {
        if (unit.data() != next + kLengthSize || load_be<uint32_t>(next) != unit.size()) return false;
        next = unit.data() + unit.size();
    }
    return next == access_unit.data() + access_unit.size();
}

void LengthPrefixedUnits::take(ByteSpan unit) {
    // A sequence parameter set that decoding passes over as damage is left out, for a player would decode by it.
    if (unit.empty() || parameter_sets_.replaces_as_damage(unit)) return;
    if (parameter_sets_.changes_sequence_in_one_bit(unit)) {
        changed_sets_.push_back(units_.size());
    } else {
        parameter_sets_.store(unit);
    }
    units_.push_back(unit);
}

void LengthPrefixedUnits::settle_changed_sets() {
    if (changed_sets_.empty()) return;
    const auto slice =
        std::ranges::find_if(units_, [](ByteSpan unit) { return is_coded_slice(nal_unit_type(unit[0])); });
    if (slice == units_.end() || nal_unit_type(slice->front()) == NalUnitType::kIdrSlice) {
        for (const size_t changed : changed_sets_) parameter_sets_.store(units_[changed]);
    } else {
        for (auto changed = changed_sets_.rbegin(); changed != changed_sets_.rend(); ++changed)
            units_.erase(units_.begin() + static_cast<std::ptrdiff_t>(*changed));
    }
    changed_sets_.clear();
}

void LengthPrefixedUnits::insert_parameter_sets() {
    const auto slice =
        std::ranges::find_if(units_, [](ByteSpan unit) { return is_coded_slice(nal_unit_type(unit[0])); });
    if (slice == units_.end()) return;
    const NalUnitType type = nal_unit_type(slice->front());
    const std::optional<NalUnitType> previous = std::exchange(previous_slice_, type);
    if (previous && (type != NalUnitType::kIdrSlice || previous == type)) return;

    // The sets that the access unit brings itself are those held now, as a set replaces the one before it of its type
    // and id (7.4.1.2.1): they are stated once, among the others in front.
    std::erase_if(units_, [&](ByteSpan unit) {
        const NalUnitType unit_type = nal_unit_type(unit[0]);
        return (unit_type == NalUnitType::kSps || unit_type == NalUnitType::kPps) && parameter_sets_.has_set_of(unit) &&
               !parameter_sets_.conflicts_with(unit);
    });
    sets_ = parameter_sets_.of_type(NalUnitType::kSps);
    std::ranges::copy(parameter_sets_.of_type(NalUnitType::kPps), std::back_inserter(sets_));
    // At the start of the access unit, behind its delimiter (7.4.1.2.3): the SEI messages in front of the slice are
    // read against the active sequence parameter set, as picture timing is (D.1.3).
    const bool delimited = nal_unit_type(units_.front()[0]) == NalUnitType::kAccessUnitDelimiter;
    units_.insert(units_.begin() + (delimited ? 1 : 0), sets_.begin(), sets_.end());
}

}  // namespace kvx::h264
