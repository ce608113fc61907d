// The macroblock layer (SMPTE 421M 7.1.3, 9.1.3) up to TTMB: reads a macroblock's header and derives its vectors.
#pragma once

#include "media/vc1/coding/intra_prediction.h"
#include "media/vc1/coding/motion_compensation.h"
#include "media/vc1/coding/vector_prediction.h"
#include "media/vc1/syntax/code_tables.h"

namespace kvx::vc1 {

/// A syntax error fails the reader, and leaves a record that is safe to reconstruct.
class MacroblockParser {
public:
    MacroblockParser(const PictureHeader& header, MacroblockGrid& grid, const VectorPrediction& vectors,
                     const IntraPrediction& intra, MotionCompensation& motion, BitReader& bits);

    /// Fills the current record of the grid.
    void parse();

private:
    /// MVDATA or BLKMVDATA.
    struct VectorData {
        Vector differential;
        bool intra = false;
        // For an interpolated B macroblock that isn't direct, the first vector read is the
        // backward one. Its flag announces the forward one, whose own flag announces CBPCY.
        bool more = false;
        bool non_dominant = false;
    };

    void parse_intra_picture(Macroblock& macroblock);
    void parse_progressive_p(Macroblock& macroblock);
    // A skipped macroblock keeps a pattern of zero, so it reads no BLKMVDATA, but a hybrid
    // predictor still takes its bit for each block. Three intra blocks make chroma intra too.
    void parse_four_vectors(Macroblock& macroblock, bool skipped);
    void parse_progressive_b(Macroblock& macroblock);
    void parse_progressive_intra(Macroblock& macroblock, bool has_pattern);
    // Index 8 gives x size class 8 % 6 = 2 and y class 8 / 6 = 1. An offset of 5 adds 5 >> 1 = 2
    // to the class's base, and its low bit makes the component negative.
    VectorData read_progressive_vector();

    void parse_frame(Macroblock& macroblock);
    void parse_frame_p_vectors(Macroblock& macroblock, int mode);
    void parse_frame_b(Macroblock& macroblock, int mode);
    void read_frame_vector(Macroblock& macroblock, int direction, int block, bool present, bool as_field);
    void parse_field(Macroblock& macroblock);
    void parse_field_b_vector(Macroblock& macroblock, bool has_vector);
    void read_field_vector(Macroblock& macroblock, int direction, int block, bool present);
    VectorData read_interlaced_vector();

    bool read(const Bitplane& plane) { return plane.read(bits_, grid_.index()); }
    void read_pattern(Macroblock& macroblock) { macroblock.coded = static_cast<uint8_t>(cbpcy_codes_.read(bits_)); }
    // Reads a bit where the predictor is hybrid, so calls must keep to the order of the syntax.
    Vector resolve(const VectorPredictor& predictor, Vector differential);
    Prediction read_bmvtype();
    int default_quantiser() const;
    // With PQUANT 10, an MQDIFF of 3 stores 26, twice 13. An MQUANT outside 1 to 31 fails the
    // reader and keeps the default.
    void read_mquant(Macroblock& macroblock);

    const PictureHeader& header_;
    MacroblockGrid& grid_;
    const VectorPrediction& vectors_;
    const IntraPrediction& intra_;
    MotionCompensation& motion_;
    BitReader& bits_;
    const CodeTable& cbpcy_codes_;
    const CodeTable& mvdata_codes_;
};

}  // namespace kvx::vc1
