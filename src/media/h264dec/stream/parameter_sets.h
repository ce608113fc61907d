// The parameter sets that have been received. Pictures share ownership of theirs, so a set can be replaced while
// pictures that use it are still being decoded.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media/core/status.h"
#include "media/h264/pps.h"
#include "media/h264/sps.h"

namespace kvx::h264 {

class ParameterSets {
public:
    struct Active {
        std::shared_ptr<const Sps> sps;
        std::shared_ptr<const Pps> pps;
    };

    // Each takes a whole NAL unit.
    /// kInvalidStream for a broken set, and for a sequence that this decoder can't decode.
    Status add_sps(ByteSpan unit);
    /// kInvalidStream when its sequence is unknown; a set that is broken or serves another layer is ignored.
    Status add_pps(ByteSpan unit);
    Status add_sps_extension(ByteSpan unit);
    void add_subset_sps(ByteSpan unit);

    /// The sets for a slice, of an IDR picture or not, which become the current ones; nothing when one of them is
    /// missing.
    std::optional<Active> activate(int pps_id, bool idr);

    /// Those last received or activated; either may be null.
    const Active& current() const { return current_; }
    /// 0 unless the sequence has auxiliary pictures.
    int aux_format_idc(const Sps& sps) const { return sequences_[sps.seq_parameter_set_id].extension.aux_format_idc; }
    /// Of the last sequence refused for tools of its profile that aren't decoded here; 0 if none was.
    int unsupported_profile_idc() const { return unsupported_profile_idc_; }
    /// The coded frame size, in pixels, of the last sequence refused for frames larger than any level decoded here
    /// holds; none if none was.
    std::optional<std::pair<int, int>> oversized_frame() const { return oversized_frame_; }
    /// `sps` as it applies to its auxiliary pictures, which are monochrome; null when it has none.
    std::shared_ptr<const Sps> auxiliary_sps(const Sps& sps);

private:
    struct Sequence {
        std::shared_ptr<const Sps> sps;
        /// `sps` as the stream brought it.
        std::vector<uint8_t> unit;
        SpsExtension extension;
        std::shared_ptr<const Sps> auxiliary_sps;
        bool has_subset_sps = false;
        /// The set that a picture activated last, where one that a flipped bit can have made of it has replaced it
        /// since and no picture activated that.
        std::optional<HeldSequenceSet> replaced;
        /// A picture activated `sps`.
        bool in_force = false;
    };

    /// Its meaning depends on its sequence, so it is parsed again when that has been replaced.
    struct Picture {
        std::vector<uint8_t> unit;
        Active parsed;
    };

    std::array<Sequence, kMaxSpsCount> sequences_;
    std::array<Picture, kMaxPpsCount> pictures_;
    Active current_;
    int unsupported_profile_idc_ = 0;
    std::optional<std::pair<int, int>> oversized_frame_;
};

}  // namespace kvx::h264
