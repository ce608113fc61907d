// The layers of a frame of bit-sliced arithmetic coding (BSAC, ISO/IEC 14496-3 subpart 4): which lines, 32-line
// units and bands each layer brings, and where in the frame it lies. The base layer has a sub-layer for each unit of
// its band; every enhancement layer widens one window group.
#pragma once

#include <array>
#include <vector>

#include "media/audio/aac/ics_info.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac::bsac {

inline constexpr int kMaxChannels = 2;
inline constexpr int kUnitLines = 32;
inline constexpr int kMaxLayers = 100;

/// bsac_header(), and what the general header adds of BSAC's own.
struct Header {
    int frame_length = 0;  ///< in bytes
    int header_length = 0;
    bool sba_mode = false;
    int top_layer = 0;
    int base_snf_thr = 0;
    int base_band = 0;
    std::array<int, kMaxChannels> max_scalefactor{};
    std::array<int, kMaxChannels> cband_si_type{};
    std::array<int, kMaxChannels> base_scf_model{};
    std::array<int, kMaxChannels> enh_scf_model{};
    std::array<int, kMaxChannels> max_sfb_si_len{};
    bool pns_data_present = false;
    int pns_start_sfb = 0;
    int ms_mask_present = 0;
    int channels = 1;

    int side_info_bits() const;
};

/// Reads bsac_header() from frame_length on.
void bsac_parse_header(BitReader& bits, int channels, Header& header);

struct Layer {
    int group = 0;
    int start_line = 0, end_line = 0;  ///< the new lines, within the group
    int start_unit = 0, end_unit = 0;  ///< the new units
    int first_band = 0, end_band = 0;  ///< the new bands of the group
    bool base = false;
    bool new_segment = false;
    size_t start_bit = 0, end_bit = 0;  ///< within the frame
};

/// Where each window group's lines lie: `lines` of them, the band edges within the group scaled by its length.
struct GroupLayout {
    int first_window;
    int length;  ///< windows
    int lines;   ///< up to the end of the band at max_sfb
};

std::vector<GroupLayout> bsac_groups(const IcsInfo& ics);

/// Every layer of the frame, base sub-layers first; starts and ends capped at the frame's end.
std::vector<Layer> bsac_layer_structure(const Header& header, const IcsInfo& ics, int sampling_frequency,
                                        size_t header_end_bit);

}  // namespace kvx::aac::bsac
