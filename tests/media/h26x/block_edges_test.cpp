// The neighbours that intra blocks predict from, against a plain model of which blocks were kept in which segment.
#include <map>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "media/h26x/macroblock/block_edges.h"

namespace {

using namespace kvx;
using h26x::BlockEdges;
using h26x::BlockEdgeStore;
using h26x::MacroblockPosition;

/// A block by its plane and its place in the plane's grid of blocks.
using Place = std::tuple<int, int, int>;

Place place_of(MacroblockPosition at, int block) {
    if (h26x::is_chroma(block)) return {block - h26x::kLumaBlockCount + 1, at.row, at.column};
    return {0, 2 * at.row + block / 2, 2 * at.column + block % 2};
}

/// What each block was kept with, by a count of segments that `start_picture` and `start_segment` advance.
class Model {
public:
    void start_picture() {
        kept_.clear();
        ++segment_;
    }
    void start_segment() { ++segment_; }
    void keep(MacroblockPosition at, int block, int16_t value) { kept_[place_of(at, block)] = {segment_, value}; }
    void forget(MacroblockPosition at) {
        for (int block = 0; block < h26x::kBlockCount; ++block) kept_.erase(place_of(at, block));
    }

    /// The first levels of the left, above left and above neighbours, or nothing where they are not available.
    std::array<std::optional<int16_t>, 3> neighbours(MacroblockPosition at, int block) const {
        const auto [plane, y, x] = place_of(at, block);
        const auto level = [&](int y, int x) -> std::optional<int16_t> {
            const auto found = kept_.find({plane, y, x});
            if (found == kept_.end() || found->second.first != segment_) return std::nullopt;
            return found->second.second;
        };
        return {level(y, x - 1), level(y - 1, x - 1), level(y - 1, x)};
    }

private:
    std::map<Place, std::pair<int, int16_t>> kept_;
    int segment_ = 0;
};

std::optional<int16_t> level_of(const BlockEdges* edges) {
    return edges ? std::optional<int16_t>(edges->row[0]) : std::nullopt;
}

// Among inter macroblocks, across segments, after an encoder's trials and after macroblocks that ended at damage
// with only some of their blocks kept, and in pictures of another size, where the store's slots hold what older
// pictures and rows further up left. Each pass over a picture, as a coder's, starts a segment.
TEST(BlockEdgeStore, OffersTheNeighboursKeptInTheSegmentAndNoOthers) {
    std::mt19937 random(7);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    BlockEdgeStore store;
    Model model;
    for (const auto& [columns, rows] :
         {std::pair(5, 4), std::pair(9, 3), std::pair(3, 6), std::pair(4, 9), std::pair(9, 3)}) {
        store.start_picture(columns);
        model.start_picture();
        for (int pass = 0; pass < 4; ++pass) {
            store.start_segment();
            model.start_segment();
            for (int row = 0; row < rows; ++row) {
                for (int column = 0; column < columns; ++column) {
                    const MacroblockPosition at = {column, row};
                    if (chance(10)) {
                        store.start_segment();
                        model.start_segment();
                    }
                    if (!chance(40)) continue;
                    const int kept_blocks =
                        chance(20) ? static_cast<int>(random() % h26x::kBlockCount) : h26x::kBlockCount;
                    for (int block = 0; block < kept_blocks; ++block) {
                        SCOPED_TRACE(testing::Message() << columns << "x" << rows << " pass " << pass << " at "
                                                        << column << "," << row << " block " << block);
                        const auto [left, above_left, above] = store.neighbours(at, block);
                        const std::array<std::optional<int16_t>, 3> got = {level_of(left), level_of(above_left),
                                                                           level_of(above)};
                        ASSERT_EQ(got, model.neighbours(at, block));

                        // The candidates are the same blocks, with a mid-grey stand-in of no segment for the others.
                        const auto candidates = store.candidates(at, block);
                        for (const auto& [candidate, neighbour] :
                             {std::pair(candidates.left, left), std::pair(candidates.above_left, above_left),
                              std::pair(candidates.above, above)}) {
                            ASSERT_NE(candidate, nullptr);
                            if (neighbour) {
                                EXPECT_EQ(candidate, neighbour);
                            } else {
                                EXPECT_EQ(candidate->segment, 0u);
                                EXPECT_EQ(candidate->dc, 1024);
                            }
                        }

                        CoefficientBlock levels{};
                        levels[0] = static_cast<int16_t>(random() % 2000);
                        store.keep(at, block, levels);
                        model.keep(at, block, levels[0]);
                    }
                    if (chance(25)) {
                        store.forget(at);
                        model.forget(at);
                    }
                }
            }
        }
    }
}

}  // namespace
