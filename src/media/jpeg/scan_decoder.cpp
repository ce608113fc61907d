/*
 * Decodes the entropy-coded data of one scan of a sequential, progressive or lossless image.
 * decode() checks the tables, gives each component its quantisation table and picks a decoder by
 * process, which passes for_each_unit() a callback for one data unit. That walk counts the restart
 * interval and calls restart() between intervals; `entropy_`, `data_` and the interval fields
 * carry state from unit to unit. Sequential and lossless units go to their component at once,
 * while progressive ones change coefficients that it keeps between scans.
 */
#include "media/jpeg/scan_decoder.h"

#include <algorithm>

#include "primitives/memory/block_clearing.h"

namespace kvx::jpeg {
namespace {

// The decoders dereference codes() without a check, so each table that the chosen process reads
// has to be found here first.
bool has_tables(const ScanDecoder::Scan& scan, const ScanComponent& component) {
    const bool has_dc = scan.tables.dc[component.dc_table].codes(), has_ac = scan.tables.ac[component.ac_table].codes();
    if (scan.frame.process == Process::kLossless) return has_dc;
    if (!scan.tables.quant[scan.frame.components[component.index].quant_table]) return false;
    if (scan.frame.process != Process::kProgressive) return has_dc && has_ac;
    // An AC scan needs no DC table. A DC refinement reads no Huffman table at all, so it passes
    // with neither defined.
    return scan.header.spectral_start > 0 ? has_ac : has_dc || scan.header.approximation_high > 0;
}

// Table H.1
int predict(int predictor, int left, int above, int above_left) {
    // The shifts round down for negative differences too. With left 100, above 110 and above_left
    // 105, predictor 4 gives 105, 5 gives 100 + 2 = 102, 6 gives 110 - 3 = 107 and 7, by the
    // default, 105.
    switch (predictor) {
        case 1: return left;
        case 2: return above;
        case 3: return above_left;
        case 4: return left + above - above_left;
        case 5: return left + ((above - above_left) >> 1);
        case 6: return above + ((left - above_left) >> 1);
        default: return (left + above) >> 1;
    }
}

}  // namespace

// On kBadScanSegment `data` hasn't moved, but components listed before the failing one have
// already begun the scan.
JpegStatus ScanDecoder::decode(const Scan& scan, ByteSpan& data, bool& damaged) {
    for (const ScanComponent& component : scan.header.components) {
        if (!has_tables(scan, component)) return JpegStatus::kBadScanSegment;
        const size_t quant_table = scan.frame.components[component.index].quant_table;
        // A lossless scan passes has_tables() without a quantisation table, hence the default one.
        scan.components[component.index].begin_scan(scan.tables.quant[quant_table].value_or(QuantTable{}));
    }
    data_ = data;
    damaged_ = false;
    entropy_.start_interval(data_);
    switch (scan.frame.process) {
        case Process::kProgressive: decode_progressive(scan); break;
        case Process::kLossless: decode_lossless(scan); break;
        default: decode_sequential(scan);
    }
    data = data_;
    // Earlier intervals left their failures in `damaged_`; the last has no restart() after it, so
    // its own is added here. The caller's flag is only ever raised, which lets it gather several
    // scans.
    damaged |= damaged_ || entropy_.failed();
    return JpegStatus::kOk;
}

/// Calls `decode_unit(scan component, column, row)` in the order of coding.
template <typename DecodeUnit>
void ScanDecoder::for_each_unit(const Scan& scan, DecodeUnit decode_unit) {
    // A scan of one component isn't grouped into minimum coded units: it walks the component's own
    // coded units, with factors taken as 1. The scan has to name at least one component.
    const bool interleaved = scan.header.components.size() > 1;
    const CJPEGColorComponent& first = scan.components[scan.header.components[0].index];
    const int columns = interleaved ? scan.frame.mcu_columns() : first.coded_columns();
    const int rows = interleaved ? scan.frame.mcu_rows() : first.coded_rows();

    // The data units of a minimum coded unit in the order of coding, each component's across and down, as one list.
    struct Unit {
        const ScanComponent* component;
        int h, v;  ///< The component's units across and down in a minimum coded unit.
        int x, y;  ///< This one's place among them.
    };
    // Factors of 2x2, 1x1 and 1x1 make six units. For the first component, the minimum coded unit
    // at column 3, row 1 then covers columns 6 and 7 of rows 2 and 3.
    std::array<Unit, kMaxComponents * kMaxSamplingFactor * kMaxSamplingFactor> units{};
    size_t count = 0;
    for (const ScanComponent& component :
         std::span(scan.header.components).first(std::min(scan.header.components.size(), kMaxComponents))) {
        const FrameComponent& factors = scan.frame.components[component.index];
        const int h = interleaved ? factors.h : 1, v = interleaved ? factors.v : 1;
        for (int y = 0; y < v; ++y)
            for (int x = 0; x < h; ++x) units[count++] = {&component, h, v, x, y};
    }

    int64_t decoded = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column, ++decoded) {
            // Tested before a unit rather than after it, so that no restart is looked for behind
            // the scan's last one: with an interval of 4 and 8 units, only the fifth is preceded
            // by a restart.
            if (scan.restart_interval > 0 && decoded == scan.restart_interval) {
                restart();
                decoded = 0;
            }
            // Both fields are for decode_lossless(), whose prediction starts afresh with each
            // interval.
            at_interval_start_ = decoded == 0;
            if (at_interval_start_) interval_first_row_ = row;
            for (const Unit& unit : std::span(units).first(count))
                decode_unit(*unit.component, column * unit.h + unit.x, row * unit.v + unit.y);
        }
    }
}

/// Any other marker than a restart ends the scan's data: the intervals that are left then have none.
void ScanDecoder::restart() {
    // Has to be collected before the next interval starts, as decoding is taken up again there.
    damaged_ |= entropy_.failed();
    while (data_.size() > 2 && data_[0] == marker::kPrefix && data_[1] == marker::kPrefix) data_ = data_.subspan(1);
    // Fill bytes are gone by now: FF FF D3 has become FF D3, and both bytes are passed over. Any
    // other marker stays in front, for the caller to find.
    if (data_.size() >= 2 && marker::is_restart(data_[1])) data_ = data_.subspan(2);
    entropy_.start_interval(data_);
}

void ScanDecoder::decode_sequential(const Scan& scan) {
    // What each component's blocks need, looked up once for the scan rather than for each block.
    struct Coding {
        CJPEGColorComponent* target;
        const HuffmanTable* dc;
        const HuffmanTable* ac;
        const ZigzagSteps* steps;  ///< Where the component takes dequantised blocks.
    };
    std::array<Coding, kMaxComponents> codings{};
    for (const ScanComponent& component : scan.header.components) {
        CJPEGColorComponent& target = scan.components[component.index];
        codings[component.index] = {&target, &scan.tables.dc[component.dc_table], &scan.tables.ac[component.ac_table],
                                    target.takes_dequantised() ? &target.zigzag_steps() : nullptr};
    }

    // One block serves all units. It has to be zero before decode_block(), and the second branch
    // below clears it again after each use.
    Block block;
    clear_block(block);
    for_each_unit(scan, [&](const ScanComponent& component, int column, int row) {
        const Coding& coding = codings[component.index];
        if (coding.steps) {
            int last = 0;
            if (!entropy_.failed())
                last = entropy_.decode_dequantised_block(*coding.dc, *coding.ac, component.index, *coding.steps, block);
            coding.target->reconstruct_dequantised(block, last, column, row);
        } else {
            // After a failure the units are still reconstructed, from the cleared block, so that
            // the rest of the interval gets defined samples.
            if (!entropy_.failed())
                entropy_.decode_block(*coding.dc->codes(), *coding.ac->codes(), component.index, block);
            coding.target->reconstruct(block, column, row);
            clear_block(block);
        }
    });
}

void ScanDecoder::decode_progressive(const Scan& scan) {
    const ScanHeader& header = scan.header;
    const bool refines = header.approximation_high > 0;
    for_each_unit(scan, [&](const ScanComponent& component, int column, int row) {
        // Skipping the unit keeps what earlier scans gave its coefficients.
        if (entropy_.failed()) return;
        Block& block = scan.components[component.index].coefficients(column, row);
        // A scan holds either DC or AC coefficients, told apart by where its band starts;
        // has_tables() chose by the same test.
        if (header.spectral_start > 0) {
            const VlcTable& ac = *scan.tables.ac[component.ac_table].codes();
            refines ? entropy_.decode_ac_refinement(ac, header, block) : entropy_.decode_ac_first(ac, header, block);
        } else if (refines) {
            entropy_.decode_dc_refinement(header.approximation_low, block);
        } else {
            entropy_.decode_dc_first(*scan.tables.dc[component.dc_table].codes(), component.index,
                                     header.approximation_low, block);
        }
    });
}

// H.1.2.1. Prediction works on the samples as they were coded, before the point transform is undone.
void ScanDecoder::decode_lossless(const Scan& scan) {
    const int shift = scan.header.approximation_low, width = scan.frame.width;
    // Two rows for each component, which swap roles by the parity of `y`: for component 1 at y =
    // 5, row 3 is current and row 2 above.
    std::vector<uint16_t> last_two_rows(kMaxComponents * 2 * width);
    for_each_unit(scan, [&](const ScanComponent& component, int x, int y) {
        uint16_t* const current = &last_two_rows[(2 * component.index + y % 2) * width];
        const uint16_t* const above = &last_two_rows[(2 * component.index + 1 - y % 2) * width];
        // Half the range of the coded samples: 128 for 8 bits without a shift, 512 for 12 bits
        // with a shift of 2. It stands as the prediction at an interval's start, and as the sample
        // itself after a failure.
        int value = 1 << (scan.frame.precision - shift - 1);
        if (!at_interval_start_ && !entropy_.failed()) {
            if (y == interval_first_row_) {
                value = current[x - 1];
            } else {
                // In a lossless scan `spectral_start` holds the predictor's number. The first
                // column has no left neighbour and takes the sample above.
                value = x == 0 ? above[0] : predict(scan.header.spectral_start, current[x - 1], above[x], above[x - 1]);
            }
        }
        if (!entropy_.failed()) value += entropy_.decode_difference(*scan.tables.dc[component.dc_table].codes());
        // The cast wraps modulo 65536, so 65535 plus a difference of 2 is stored as 1.
        current[x] = static_cast<uint16_t>(value);

        CJPEGColorComponent& target = scan.components[component.index];
        // Only the output is shifted: with a shift of 2, a coded 50 goes out as 200, while the
        // next prediction still sees 50.
        if (target.is_wide()) {
            target.samples<uint16_t>().at(x, y) = static_cast<uint16_t>(current[x] << shift);
        } else {
            target.samples<uint8_t>().at(x, y) = static_cast<uint8_t>(current[x] << shift);
        }
    });
}

}  // namespace kvx::jpeg
