// H.264 and HEVC in MP4 (ISO/IEC 14496-15): start codes become lengths, and the parameter sets form a record.
#pragma once

#include "containers/mp4/writer/avc_picture_order.h"
#include "containers/mp4/writer/parameter_set_descriptions.h"
#include "containers/mp4/writer/sample_converter.h"
#include "media/h264/length_prefixed_units.h"
#include "media/hevc/hevc_configuration.h"
#include "media/hevc/parameter_sets.h"

namespace kovix::codecs::mp4 {

/// Samples hold slices and SEI units as they came (ISO/IEC 14496-15 5.3.3), among them the recovery points where
/// decoding may begin without an IDR picture; delimiters, filler and ends of sequence are dropped. Where the stream
/// redefines a parameter set, as where a broadcast joins programmes coded otherwise, the samples from there on have a
/// sample entry of their own (`ParameterSetDescriptions`). A parameter set too long for a record stays in the samples,
/// and so do all that follow it. A length-prefixed stream gives the same samples as the stream of start codes made
/// from it.
class AvcSampleConverter final : public SampleConverter {
public:
    /// A length-prefixed stream begins with its configuration record; one that doesn't has start codes.
    explicit AvcSampleConverter(bool length_prefixed) : length_prefixed_(length_prefixed) {}

    bool convert(ByteSpan unit, double time, SampleQueue& samples) override { return take(unit, {}, time, samples); }
    /// Start codes of 4 bytes become the lengths of the units that follow them, where those lie back to back.
    bool convert_in_place(std::span<uint8_t> unit, double time, SampleQueue& samples) override {
        return take(unit, unit, time, samples);
    }
    std::vector<SampleDescription> describe() const override;
    std::string refusal() const override { return refusal_; }
    void order_times(std::span<int64_t> times) const override { picture_order_.reorder(times); }
    int reorder_depth() const override { return picture_order_.reorder_depth(); }

private:
    /// Whether the sample keeps the unit: it does where it begins a description anew, and after a set too long for a
    /// record.
    bool take_parameter_set(ByteSpan nal_unit);

    /// `writable` is empty, or the unit's bytes.
    bool take(ByteSpan unit, std::span<uint8_t> writable, double time, SampleQueue& samples);
    /// The kept units, each behind a length in place of its start code, where they lie back to back to the end.
    std::optional<ByteSpan> lengths_in_place(std::span<uint8_t> access_unit) const;
    /// The kept units moved to the front of the access unit, each behind a length, where each length fits in front of
    /// the place where its unit lies: the units that the sample leaves out, as parameter sets and delimiters, and the
    /// lengths of 4 bytes that the stream had make room for them.
    std::optional<ByteSpan> packed_in_place(std::span<uint8_t> access_unit) const;

    ParameterSetDescriptions<kvx::h264::ParameterSetUnits> descriptions_;
    AvcPictureOrder picture_order_;
    bool sets_in_band_ = false;
    std::vector<uint8_t> next_sample_;                     ///< Waits here until it has a slice.
    std::vector<ByteSpan> kept_units_;                     ///< Of the unit in hand, that the sample keeps
    bool length_prefixed_;                                 ///< Until the first unit
    std::optional<kvx::h264::LengthPrefixedUnits> units_;  ///< Of a length-prefixed stream
    std::string refusal_;                                  ///< Of a unit that holds no NAL unit
    bool had_start_codes_ = false;                         ///< Whether a sample of start codes came before
};

/// Samples keep all their units, the parameter sets among them ("hev1"). Where the stream redefines a parameter set,
/// the samples from there on have a sample entry of their own, as H.264 ones do.
class HevcSampleConverter final : public SampleConverter {
public:
    bool convert(ByteSpan unit, double time, SampleQueue& samples) override;
    std::vector<SampleDescription> describe() const override;

private:
    ParameterSetDescriptions<kvx::hevc::HevcParameterSets> descriptions_;
};

}  // namespace kovix::codecs::mp4
