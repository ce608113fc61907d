#include "media/h264dec/stream/parameter_sets.h"

#include "media/h264/levels.h"

namespace kvx::h264 {
namespace {

/// Whether the tools that the sequence's profile calls for are decoded here. The 4:4:4 profiles but the withdrawn High
/// 4:4:4 code each colour component as luma is coded (ChromaArrayType 3), or as pictures of its own.
bool has_tools_for(const Sps& sps) {
    return sps.chroma_format != ChromaFormat::k444 ||
           (sps.profile_idc == profile::kHigh444 && !sps.separate_colour_plane_flag);
}

/// A stream beyond what is decoded here is unsupported, one that breaks its own rules invalid. A level_idc that names
/// no level, as damage leaves one, bounds nothing that decoding needs: the pictures are buffered as the highest level
/// buffers them (`level_buffer_size`). A repeat of such a set that changes the one in force is damage all the same.
Status decodability(const Sps& sps) {
    // Writers often name too low a level, and encoders that take a fine clock tick for the frame rate of variable-rate
    // video name levels 6 to 6.2 for small pictures, so only the highest level decoded here limits the size.
    if (sps.frame_size_in_mbs() > find_level(kHighestLevel)->max_fs) return Status::kUnsupported;
    if (!has_tools_for(sps)) return Status::kUnsupported;
    return buffers_too_few_frames(sps) ? Status::kInvalidStream : Status::kOk;
}

}  // namespace

Status ParameterSets::add_sps(ByteSpan unit) {
    std::optional<Sps> sps = parse_sps(unit);
    if (!sps) return Status::kInvalidStream;
    Sequence& sequence = sequences_[sps->seq_parameter_set_id];
    if (sequence.sps && replaces_as_damage(*sequence.sps, *sps, unit)) return Status::kInvalidStream;
    const Status status = decodability(*sps);
    if (status != Status::kOk) {
        sequence = {};
        unsupported_profile_idc_ = has_tools_for(*sps) ? 0 : sps->profile_idc;
        oversized_frame_.reset();
        if (sps->frame_size_in_mbs() > find_level(kHighestLevel)->max_fs)
            oversized_frame_ = std::pair{sps->coded_width(), sps->coded_height()};
        return status;
    }
    if (!sequence.sps || *sequence.sps != *sps) {
        // The content of a set may change only where an IDR picture activates it (ISO/IEC 14496-10 7.4.1.2.1): the
        // set in force waits to be restored until a picture activates the sequence, where a flipped bit can have made
        // the new one of it. The set of another sequence, spliced in at another picture as players follow, differs in
        // more and is taken.
        Sequence replacing = {.sps = std::make_shared<const Sps>(std::move(*sps)),
                              .unit = {unit.begin(), unit.end()},
                              .has_subset_sps = sequence.has_subset_sps};
        std::optional<HeldSequenceSet> held = sequence.in_force
                                                  ? HeldSequenceSet{std::move(sequence.sps), std::move(sequence.unit)}
                                                  : std::move(sequence.replaced);
        if (held && differs_in_one_bit(held->unit, unit)) replacing.replaced = std::move(held);
        sequence = std::move(replacing);
    }
    current_.sps = sequence.sps;
    return Status::kOk;
}

Status ParameterSets::add_pps(ByteSpan unit) {
    const std::optional<PpsIds> ids = parse_pps_ids(unit);
    if (!ids) return Status::kOk;
    const Sequence& sequence = sequences_[ids->seq_parameter_set_id];
    if (!sequence.sps) return sequence.has_subset_sps ? Status::kOk : Status::kInvalidStream;
    std::optional<Pps> pps = parse_pps(unit, *sequence.sps);
    if (!pps) return Status::kOk;
    current_ = {sequence.sps, std::make_shared<const Pps>(std::move(*pps))};
    pictures_[ids->pic_parameter_set_id] = {{unit.begin(), unit.end()}, current_};
    return Status::kOk;
}

Status ParameterSets::add_sps_extension(ByteSpan unit) {
    const std::optional<SpsExtension> extension = parse_sps_extension(unit);
    if (!extension) return Status::kInvalidStream;
    sequences_[extension->seq_parameter_set_id].extension = *extension;
    return Status::kOk;
}

/// It starts like a sequence parameter set.
void ParameterSets::add_subset_sps(ByteSpan unit) {
    if (const std::optional<Sps> sps = parse_sps(unit)) sequences_[sps->seq_parameter_set_id].has_subset_sps = true;
}

std::optional<ParameterSets::Active> ParameterSets::activate(int pps_id, bool idr) {
    auto& [unit, parsed] = pictures_[pps_id];
    if (!parsed.pps) return std::nullopt;
    Sequence& sequence = sequences_[parsed.pps->seq_parameter_set_id];
    // A set that a flipped bit made of the one in force, in front of another picture, is damage, however well it
    // reads, and decoding passes over it, as over one that breaks its rules.
    if (std::optional<HeldSequenceSet> replaced = std::exchange(sequence.replaced, std::nullopt); replaced && !idr) {
        sequence.sps = std::move(replaced->sps);
        sequence.unit = std::move(replaced->unit);
    }
    sequence.in_force = sequence.sps != nullptr;
    const std::shared_ptr<const Sps>& sps = sequence.sps;
    if (sps != parsed.sps) {
        std::optional<Pps> pps = sps ? parse_pps(unit, *sps) : std::nullopt;
        if (!pps) return std::nullopt;
        parsed = {sps, std::make_shared<const Pps>(std::move(*pps))};
    }
    return current_ = parsed;
}

std::shared_ptr<const Sps> ParameterSets::auxiliary_sps(const Sps& sps) {
    Sequence& sequence = sequences_[sps.seq_parameter_set_id];
    if (sequence.extension.aux_format_idc == 0) return nullptr;
    if (!sequence.auxiliary_sps || sequence.auxiliary_sps->bit_depth_luma != sequence.extension.bit_depth_aux) {
        Sps auxiliary = sps;
        auxiliary.chroma_format = ChromaFormat::kMonochrome;
        auxiliary.bit_depth_luma = auxiliary.bit_depth_chroma = sequence.extension.bit_depth_aux;
        sequence.auxiliary_sps = std::make_shared<const Sps>(std::move(auxiliary));
    }
    return sequence.auxiliary_sps;
}

}  // namespace kvx::h264
