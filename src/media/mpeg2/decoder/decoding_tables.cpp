#include "media/mpeg2/decoder/decoding_tables.h"

namespace kvx::mpeg2 {

const DecodingTables& DecodingTables::get() {
    static const DecodingTables tables{
        .address_increment = VlcTable(kAddressIncrementCodes, 8),
        .macroblock_type = {VlcTable(kIMacroblockTypeCodes, 2), VlcTable(kPMacroblockTypeCodes, 6),
                            VlcTable(kBMacroblockTypeCodes, 6)},
        .coded_block_pattern = VlcTable(kCodedBlockPatternCodes, 9),
        .motion_code = VlcTable(kMotionCodes, 8),
        .dc_size = {VlcTable(kDcSizeLuminanceCodes, 8), VlcTable(kDcSizeChrominanceCodes, 8)},
        .coefficients = {VlcTable(kCoefficientCodesZero, 10), VlcTable(kCoefficientCodesOne, 10)},
    };
    return tables;
}

}  // namespace kvx::mpeg2
