// The vectors that a search starts from: the predictor, the neighbours' vectors in space and time, and the like.
#pragma once

#include <array>
#include <cstdint>

#include "media/video/motion/patterns.h"

namespace kvx::motion {

/// Holds each candidate once, in the order given, so that of equal costs the earlier one wins. A repeat is dropped,
/// and so is every candidate after the first `Capacity`.
template <int Capacity = 16>
class CandidateList {
public:
    // The candidates are left unset: only the first `count_` are read, and every block's search makes a list.
    CandidateList() {}

    /// Whether `candidate` was taken.
    bool add(Vector candidate) {
        // Only the last candidate of each slot is remembered; one that was pushed out is merely taken twice, which
        // changes no search.
        const int slot = (candidate.x & 7) + 8 * (candidate.y & 7);
        const bool repeated = (slots_used_ >> slot & 1) && candidates_[slot_owners_[slot]] == candidate;
        if (repeated || count_ == Capacity) return false;
        slots_used_ |= uint64_t{1} << slot;
        slot_owners_[slot] = static_cast<uint8_t>(count_);
        candidates_[count_++] = candidate;
        return true;
    }

    int size() const { return count_; }
    const Vector& operator[](int index) const { return candidates_[index]; }
    Pattern points() const { return {candidates_.data(), static_cast<size_t>(count_)}; }

private:
    static_assert(Capacity <= 256, "the owner of a slot is kept in a byte");

    int count_ = 0;
    uint64_t slots_used_ = 0;
    std::array<uint8_t, 64> slot_owners_;
    union {
        std::array<Vector, Capacity> candidates_;
    };
};

}  // namespace kvx::motion
