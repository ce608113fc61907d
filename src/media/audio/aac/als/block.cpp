/*
 * Parses one block into a `Block`, whose first flag chooses between a constant and a predicted
 * block. A predicted one gives its sub-block division and code parameters, then the shift, the
 * predictor order and coefficients, the long-term predictor and at last the residuals. The order
 * of the calls is that of the bits, and later steps also need earlier results: the lag depends on
 * the number of coefficients, and the start residuals on the first sub-block's parameter. Any step
 * can refuse the block by returning false.
 */
#include "media/audio/aac/als/block.h"

#include "media/audio/aac/als/bgmc.h"
#include "media/audio/aac/als/prediction_tables.h"
#include "media/audio/aac/als/rice.h"

namespace kvx::als {
namespace {

constexpr int kMaxSubBlocks = 8;
constexpr int kMaxRiceParameter = 32;
constexpr int kPlainCoefTable = 3;
constexpr int kParcorIndexLimit = 64;

// Without `const_block` the block is silence and no value is read. `shift`, `parcor` and `ltp`
// aren't touched, so a reused `Block` still has those of an earlier block.
void read_constant(BitReader& bits, const Config& config, Block& block) {
    const bool const_block = bits.read_flag();
    block.js_block = bits.read_flag();
    bits.skip(5);
    std::ranges::fill(block.residuals, const_block ? bits.read_signed(config.integer_resolution()) : 0);
}

// With both options two bits give 1, 2, 4 or 8; with one of them a flag chooses 4 or 1; with
// neither no bit is read.
int read_sub_block_count(BitReader& bits, const Config& config) {
    if (config.bgmc_mode && config.sb_part) return 1 << bits.read(2);
    return (config.bgmc_mode || config.sb_part) && bits.read_flag() ? 4 : 1;
}

// The first parameter is sent whole and the others as signed differences from the one before. With
// BGMC it counts sixteenths: 37 gives `s` 2 and `sx` 5. The range is checked after every step,
// before the value is split, as a negative one would give a negative `sx`.
bool read_code_parameters(BitReader& bits, const Config& config, std::span<SubBlock> sub_blocks) {
    const int fraction_bits = config.bgmc_mode ? 4 : 0;
    int64_t parameter = bits.read(4 + (config.integer_resolution() > 16) + fraction_bits);
    for (size_t i = 0; i < sub_blocks.size(); ++i) {
        if (i > 0) parameter += als_rice_decode(bits, config.bgmc_mode ? 2 : 0);
        if (parameter < 0 || parameter >> fraction_bits > kMaxRiceParameter) return false;
        sub_blocks[i].s = static_cast<int>(parameter >> fraction_bits);
        sub_blocks[i].sx = static_cast<int>(parameter % (1 << fraction_bits));
    }
    return true;
}

int read_order(BitReader& bits, const Config& config, int length) {
    if (!config.adapt_order) return config.max_order;
    // A length of 256 and a `max_order` of 20 give min(31, 21) = 21 choices, so 5 bits. These can
    // also say 21 to 31, which is why the caller checks the order again.
    const unsigned choices = std::max(2, std::min(length / 8 - 1, config.max_order + 1));
    return bits.read(std::bit_width(choices - 1));
}

// ISO/IEC 14496-3 subpart 11: every table quantises to -64..63; coef_table 3 sends that index plainly, in 7 bits offset
// by 64.
int64_t read_parcor_index(BitReader& bits, int coef_table, size_t position) {
    if (coef_table == kPlainCoefTable) return int64_t{bits.read(7)} - kParcorIndexLimit;
    // Positions the table covers have their own offset and Rice parameter; those behind it share
    // fixed ones. The sums are 64 bits wide, so that an extreme code can't wrap round into the
    // valid range.
    if (position < std::size(kParcorCodes[coef_table])) {
        const auto [offset, parameter] = kParcorCodes[coef_table][position];
        return int64_t{als_rice_decode(bits, parameter)} + offset;
    }
    return position < 127 ? int64_t{als_rice_decode(bits, 2)} + (position % 2 == 1) : als_rice_decode(bits, 1);
}

/// The first two coefficients are companded, since they lie close to -1 and 1.
int32_t parcor_of(int index, size_t position) {
    // Later coefficients are evenly spaced, at the middle of their step: -64 gives -1040384 and 63
    // gives 1040384, where 1 << 20 is 1.
    if (position >= 2) return index * (1 << 14) + (1 << 13);
    // Neighbouring values lie 256 * (step + 1) apart, so they are closest at -1: step 0 gives
    // -1048544 and step 127 gives 1032224. The second coefficient is negated, which puts its fine
    // steps near 1.
    const int step = index + kParcorIndexLimit;
    const int32_t value = 32 + 128 * step * (step + 1) - (1 << kParcorBits);
    return position == 0 ? value : -value;
}

bool read_parcor(BitReader& bits, int coef_table, std::span<int32_t> parcor) {
    for (size_t position = 0; position < parcor.size(); ++position) {
        const int64_t index = read_parcor_index(bits, coef_table, position);
        if (index < -kParcorIndexLimit || index >= kParcorIndexLimit) return false;
        parcor[position] = parcor_of(static_cast<int>(index), position);
    }
    return true;
}

bool read_long_term_predictor(BitReader& bits, const Config& config, Block& block) {
    // A reused block must not keep its earlier predictor when this one has none.
    block.ltp.reset();
    if (!config.long_term_prediction || !bits.read_flag()) return true;
    const auto outer_gain = [&bits](int parameter) { return wrap(int64_t{8} * als_rice_decode(bits, parameter)); };

    auto& [gains, lag] = block.ltp.emplace(LongTermPredictor{});
    gains[0] = outer_gain(1);
    gains[1] = outer_gain(2);
    // The centre gain's index is a unary row and a two-bit column: row 2 and column 3 give 11. The
    // row has no limit of its own, hence the check.
    const size_t row = read_ones(bits);
    const size_t index = 4 * row + bits.read(2);
    if (index >= std::size(kLtpCentreGains)) return false;
    gains[2] = kLtpCentreGains[index];
    gains[3] = outer_gain(2);
    gains[4] = outer_gain(1);
    // The smallest lag lies beyond the short-term predictor's reach. With 10 coefficients a 7 read
    // here means a lag of 18.
    lag = bits.read(config.ltp_lag_bits()) + std::max<int>(4, block.parcor.size() + 1);
    return true;
}

/// After a random access point the first residuals are large, and have codes of their own.
bool read_start_residuals(BitReader& bits, const Config& config, size_t order, SubBlock& first) {
    // At most three residuals are coded this way, fewer if the order is lower. They are then cut
    // off the front of `first`, so that the ordinary residual code goes on behind them.
    const int parameters[] = {config.integer_resolution() - 4, std::min(first.s + 3, 31), std::min(first.s + 1, 31)};
    const size_t count = std::min(order, std::size(parameters));
    if (count > first.residuals.size()) return false;
    for (size_t i = 0; i < count; ++i) first.residuals[i] = als_rice_decode(bits, parameters[i]);
    first.residuals = first.residuals.subspan(count);
    return true;
}

// Every code takes a bit at least, so a block whose input ends stops within a run of residuals.
bool read_rice_residuals(BitReader& source, std::span<const SubBlock> sub_blocks) {
    constexpr size_t kRun = 64;
    BitReader bits = source;  // a local copy stays in registers
    for (const SubBlock sub_block : sub_blocks) {
        // Overrun is tested once per 64 residuals, which bounds the work on input that ends early
        // without a test for each one.
        for (size_t start = 0; start < sub_block.residuals.size() && !bits.overrun(); start += kRun)
            for (int32_t& residual :
                 sub_block.residuals.subspan(start, std::min(kRun, sub_block.residuals.size() - start)))
                residual = als_rice_decode(bits, sub_block.s);
    }
    // The position goes back on failure too, so that the caller's reader shows the overrun.
    source = bits;
    return !bits.overrun();
}

bool read_predicted(BitReader& bits, const Config& config, int length, Block& block) {
    block.js_block = bits.read_flag();
    const int count = read_sub_block_count(bits, config);
    if (length % count != 0) return false;
    std::array<SubBlock, kMaxSubBlocks> storage;
    const std::span sub_blocks = std::span(storage).first(count);
    // Each sub-block is a view into `block.residuals`, which must not be resized from here on.
    for (int i = 0; i < count; ++i)
        sub_blocks[i].residuals = std::span(block.residuals).subspan(i * length / count, length / count);
    if (!read_code_parameters(bits, config, sub_blocks)) return false;

    // The flag already says that the shift isn't zero, so four bits cover 1 to 16.
    block.shift = bits.read_flag() ? bits.read(4) + 1 : 0;
    const int order = read_order(bits, config, length);
    if (order > config.max_order) return false;
    block.parcor.resize(order);
    if (!read_parcor(bits, config.coef_table, block.parcor)) return false;
    if (!read_long_term_predictor(bits, config, block)) return false;

    if (block.random_access && !read_start_residuals(bits, config, order, sub_blocks[0])) return false;
    // BGMC is given the length of the whole block, not of a sub-block, since its split depends on
    // that.
    return config.bgmc_mode ? als_bgmc_decode(bits, length, sub_blocks) : read_rice_residuals(bits, sub_blocks);
}

}  // namespace

bool als_read_block_data(BitReader& bits, const Config& config, int length, bool random_access, Block& block) {
    block.random_access = random_access;
    block.residuals.resize(length);
    block.constant = !bits.read_flag();
    if (block.constant)
        read_constant(bits, config, block);
    else if (!read_predicted(bits, config, length, block))
        return false;
    // A constant block has no checks of its own, so its overrun is found here.
    return !bits.overrun();
}

}  // namespace kvx::als
