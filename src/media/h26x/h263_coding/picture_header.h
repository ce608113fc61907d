// The picture layer of H.263 (5.1), and that of the variant stream.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "media/h26x/headers/picture_format.h"
#include "primitives/video/h263/coefficients.h"
#include "primitives/video/h263/resampling.h"

namespace kvx::h263 {

inline constexpr Codeword kPictureStartCode = {0x20, 22};
inline constexpr Codeword kGobStartCode = {1, 17};
inline constexpr int kBaseLayer = 1;
inline constexpr int kLayerLimit = 16;

/// The first six are the codes of MPPTYPE.
enum class PictureType { kI, kP, kImprovedPb, kB, kEi, kEp, kPb, kDisposable };

/// The annexes in force.
struct OptionalModes {
    bool unrestricted_vectors = false;         ///< D
    bool arithmetic_coding = false;            ///< E
    bool advanced_prediction = false;          ///< F
    bool advanced_intra = false;               ///< I
    bool deblocking = false;                   ///< J
    bool slices = false;                       ///< K
    bool reference_picture_selection = false;  ///< N
    bool independent_segments = false;         ///< R
    bool alternative_inter_vlc = false;        ///< S
    bool modified_quantisation = false;        ///< T
};

/// RPRP (Annex P). The defaults are those of a change of size that the header doesn't announce.
struct Resampling {
    ReferenceWarp warp;
    std::optional<std::array<uint8_t, 3>> fill;  ///< Y, Cb and Cr outside the reference; absent to repeat its edges.
};

struct PictureHeader {
    bool is_pb() const { return type == PictureType::kPb || type == PictureType::kImprovedPb; }
    bool has_reversible_vectors() const { return extended && modes.unrestricted_vectors; }
    int temporal_reference_modulus() const { return custom_clock ? 1024 : 256; }

    int temporal_reference = 0;
    PictureType type = PictureType::kI;
    PictureFormat format;
    bool extended = false;  ///< PLUSPTYPE
    bool custom_clock = false;
    OptionalModes modes;
    H263Escape escape = H263Escape::kBaseline;
    bool has_gob_headers = true;
    int rounding_type = 0;
    bool continuous_presence = false;  ///< CPM
    int layer = kBaseLayer;            ///< ELNUM
    int reference_layer = kBaseLayer;  ///< RLNUM
    std::optional<Resampling> resampling;
    int quant = 0;
    int trb = 0;
    int dbquant = 0;
    std::string_view unsupported_tool;  ///< Of a header that is refused as unsupported, in words
};

enum class HeaderStatus { kOk, kBroken, kUnsupported };

/// Remembers what a header may leave out.
class HeaderParser {
public:
    /// `bits` stands at the picture start code. Only a sound header changes the parser.
    HeaderStatus parse(BitReader& bits, PictureHeader& header);

private:
    struct Layer {
        PictureFormat format;
        OptionalModes modes;
        bool custom_clock = false;
        int reference_layer = kBaseLayer;
        int b_reference_layer = kBaseLayer;
        PictureType last_type = PictureType::kI;
        ReferenceWarp warp;
    };

    HeaderStatus parse_extended(BitReader& bits, PictureHeader& header, Layer& layer) const;
    bool parse_resampling(BitReader& bits, PictureHeader& header) const;

    std::array<Layer, kLayerLimit> layers_;
    Resampling last_resampling_;
};

/// Streams with a start code of 17 bits, any size, disposable pictures and no GOB headers.
HeaderStatus parse_variant_header(BitReader& bits, PictureHeader& header);

}  // namespace kvx::h263
