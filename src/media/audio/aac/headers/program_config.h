// The program config element, which lists the elements of a stream by speaker position (ISO/IEC 14496-3, 4.4.1.1).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/audio/aac/headers/syntax_elements.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::aac {

struct ProgramConfig {
    /// The counts have four bits, that of the LFE elements two.
    static constexpr size_t kMaxElementsPerGroup = 15;
    static constexpr size_t kMaxLfeElements = 3;

    struct Element {
        bool is_cpe;
        int tag_select;

        bool operator==(const Element&) const = default;
    };
    struct CouplingElement {
        bool is_ind_sw;
        int tag_select;

        bool operator==(const CouplingElement&) const = default;
    };

    int element_instance_tag = 0;
    int object_type = 0;  ///< a profile: see object_type_of_profile
    int sampling_frequency_index = 0;
    std::optional<int> mono_mixdown_element_number;
    std::optional<int> stereo_mixdown_element_number;
    std::optional<int> matrix_mixdown_idx;
    bool pseudo_surround_enable = false;
    std::vector<Element> front;
    std::vector<Element> side;
    std::vector<Element> back;
    std::vector<int> lfe_tags;
    std::vector<int> assoc_data_tags;
    std::vector<CouplingElement> coupling;
    std::string comment;

    bool operator==(const ProgramConfig&) const = default;
};

/// The caller checks `bits` for an overrun. Byte alignment counts from the start of `bits`.
ProgramConfig aac_read_program_config(BitReader& bits);

void aac_write_program_config(const ProgramConfig& program, BitWriter& bits);

}  // namespace kvx::aac
