// A short transform as a plain matrix: below about a hundred points, that beats a factorisation on vector registers.
#pragma once

#include "primitives/dispatch/primitive.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx {

class TransformMatrix {
public:
    static constexpr int kMaxOutputs = 100;

    /// Rows are padded with zeros to whole registers of any variant.
    static constexpr int padded(int outputs) { return round_up(outputs, 8); }

    TransformMatrix() = default;

    /// `weight(i, o)` is the share of input i in output o.
    template <typename Weight>
    TransformMatrix(int inputs, int outputs, Weight weight)
        : inputs_(inputs), outputs_(outputs), weights_(inputs * padded(outputs)) {
        for (int i = 0; i < inputs; ++i)
            for (int o = 0; o < outputs; ++o) weights_[i * padded(outputs) + o] = static_cast<float>(weight(i, o));
    }

    bool empty() const { return inputs_ == 0; }
    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }
    const float* row(int input) const { return weights_.data() + input * padded(outputs_); }

private:
    int inputs_ = 0;
    int outputs_ = 0;
    AlignedVector<float> weights_;
};

/// `dst` may overlap `src`.
KVX_PRIMITIVE(apply_transform_matrix, PrimitiveStatus(const float* src, float* dst, const TransformMatrix& matrix));

}  // namespace kvx
