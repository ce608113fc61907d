// H.264 access units whose NAL units stand behind their lengths, as MP4 files hold them (ISO/IEC 14496-15 5.3.2),
// taken apart for a stream of start codes or for another track.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "media/h264/parameter_set_units.h"

namespace kvx::h264 {

/// Splits each access unit into its NAL units. The parameter sets of the configuration record, and those that the
/// stream brings since, open the access unit of the first picture of the stream and of each IDR picture that follows
/// other pictures, so that decoding can begin there.
class LengthPrefixedUnits {
public:
    /// Nothing for what is no configuration record, or one whose lengths take 3 bytes.
    static std::optional<LengthPrefixedUnits> from_record(ByteSpan record);
    /// Why `from_record` gives nothing for a record, for a refusal; empty where it gives units.
    static std::string_view refusal_of(ByteSpan record);

    /// False for an access unit that holds no NAL unit, as an empty one. A length that runs past the access unit is cut
    /// to it. The units are valid until the next call.
    bool split(ByteSpan access_unit);
    const std::vector<ByteSpan>& units() const { return units_; }
    /// Whether the units are all those of the access unit last split, as they lie in it, each behind a length of 4
    /// bytes: a start code can then take each length's place.
    bool lie_behind_lengths_of_4(ByteSpan access_unit) const;

private:
    explicit LengthPrefixedUnits(int length_size) : length_size_(length_size) {}

    void take(ByteSpan unit);
    /// The content of a sequence parameter set may change only where an IDR picture activates it (7.4.1.2.1): in front
    /// of another picture a set that a flipped bit changed is damage, and is left out, for a player would decode by it.
    void settle_changed_sets();
    void insert_parameter_sets();

    int length_size_;
    ParameterSetUnits parameter_sets_;
    std::optional<NalUnitType> previous_slice_;
    std::vector<ByteSpan> units_;             ///< Of the access unit in hand.
    std::vector<size_t> changed_sets_;        ///< Where in `units_` sequence parameter sets of changed content stand.
    std::vector<ByteSpan> sets_;              ///< Those that open it.
    std::vector<uint8_t> delimiter_held_;     ///< That ended the access unit in hand, for the next.
    std::vector<uint8_t> delimiter_in_hand_;  ///< That ended the one before, opening the one in hand.
};

}  // namespace kvx::h264
