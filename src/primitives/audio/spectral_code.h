// The Huffman codes of quantised spectra, which code two or four values at a time. Sign bits are folded into the
// codewords, so that one lookup reads or writes a whole tuple.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "primitives/bitstream/code_window.h"
#include "primitives/bitstream/vlc_table.h"

namespace kvx {

/// A codebook as the standards print it.
struct SpectralCodebook {
    int dimension;   ///< values per codeword
    int largest;     ///< magnitude, at most 31
    bool is_signed;  ///< if not, it codes magnitudes, and each nonzero one is followed by a sign bit (1 for negative)
    std::span<const Codeword> codewords;  ///< by tuple in ascending order, the last value counting fastest
};

/// Reads and writes the signed tuples of one codebook. It never changes, so any number of threads may share it.
class SpectralCode {
public:
    explicit SpectralCode(const SpectralCodebook& codebook);

    int dimension() const { return dimension_; }
    int largest() const { return largest_; }

    /// No value may exceed largest() in magnitude.
    Codeword codeword(std::span<const int16_t> tuple) const {
        int index = 0;
        for (const int value : tuple) index = index * (2 * largest_ + 1) + value + largest_;
        return codewords_[index];
    }

    /// Reads one tuple. The codebooks are complete, so any bits give one.
    template <int Dimension>
    void read(BitReader& bits, int16_t* tuple) const {
        unpack<Dimension>(table_.decode(bits), tuple);
    }

    /// Reads the tuple at the top of `window`, whose first longest() bits must be the reader's, and gives its length.
    template <int Dimension>
    int read(uint64_t window, int16_t* tuple) const {
        const VlcTable::Match found = table_.match(window);
        unpack<Dimension>(found.symbol, tuple);
        return found.length;
    }

    /// Bits of the longest codeword.
    int longest() const { return longest_; }

    /// Reads `count` tuples.
    template <int Dimension>
    void read_run(BitReader& bits, int16_t* tuples, size_t count) const {
        CodeWindow window(bits, longest_);
        for (; count > 0; --count, tuples += Dimension) window.skip(read<Dimension>(window.bits(), tuples));
        window.finish();
    }

private:
    /// A symbol is the index of its tuple in `values_`, so that it is stored by one copy. The mask keeps bits that are
    /// no code, of a codebook that isn't complete, within the values.
    template <int Dimension>
    void unpack(int32_t symbol, int16_t* tuple) const {
        const size_t index = static_cast<size_t>(symbol) & tuple_mask_;
        std::memcpy(tuple, &values_[index * Dimension], sizeof(int16_t) * Dimension);
    }

    static std::vector<VlcCode> signed_rows(const SpectralCodebook& codebook);
    static std::vector<int16_t> tuple_values(const SpectralCodebook& codebook);
    SpectralCode(const SpectralCodebook& codebook, std::span<const VlcCode> rows);

    int dimension_;
    int largest_;
    int longest_;
    std::vector<Codeword> codewords_;
    /// By tuple, filled up with zeros to a power of two of tuples.
    std::vector<int16_t> values_;
    size_t tuple_mask_;
    VlcTable table_;
};

}  // namespace kvx
