// The choice of the code tables of a picture (CBPTAB, MVTAB, TRANSACFRM; SMPTE 421M 7.1.1) by the bits that each set
// would take for the decided macroblocks.
#include "media/vc1/encoder/estimation/motion_estimator.h"

namespace kvx::vc1 {

void MotionEstimator::measure_tables() {
    const bool intra = record_->is_intra();
    if (!intra && (record_->mode != EstimatedMode::kForward || record_->four_vectors)) return;
    const Vector vector = record_->vectors[kForward];
    refer_to(Candidates::kSearched);
    const BlockSamples source = current_block();
    const BlockSamples predicted = intra ? source : prediction(kFromForward, vector, {}, true);
    for (int set = 0; set < kTableSets; ++set) {
        PictureHeader own = header_;
        own.cbptab = own.mvtab = set;
        own.transacfrm = own.transacfrm2 = std::min(set, 2);
        RdPricer pricer(sequence_, own, lambda_, settings_.chroma_cost);
        RdResult result;
        DcLevels levels;
        if (intra) {
            result = pricer.intra_macroblock(source, nullptr, nullptr, nullptr, levels);
        } else {
            result = pricer.inter_macroblock(source, predicted);
        }
        table_bits_[2][set] += result.bits;
        if (result.cbp) table_bits_[0][set] += pricer.pattern_bits(result.cbp);
        table_bits_[1][set] += intra ? pricer.intra_vector_bits(result.cbp != 0)
                                     : pricer.vector_bits(vector - prediction_for(kForward, vector), result.coded);
    }
}

std::array<int, 3> MotionEstimator::chosen_tables() const {
    std::array<int, 3> chosen{};
    for (int kind = 0; kind < 3; ++kind) {
        const int sets = kind == 2 ? 3 : kTableSets;
        for (int set = 0; set < sets; ++set)
            if (table_bits_[kind][set] <= table_bits_[kind][chosen[kind]]) chosen[kind] = set;
    }
    return chosen;
}

}  // namespace kvx::vc1
