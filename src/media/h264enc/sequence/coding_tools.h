// Which searches and trials the mode decision runs. They follow from quality_speed, me_split_mode and me_method; none
// changes the syntax of the stream.
#pragma once

#include "media/h264/levels.h"
#include "media/h264enc/motion/search_settings.h"
#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx::h264::enc {

struct CodingTools {
    explicit CodingTools(const H264EncoderParams& params)
        : partitions(params.me_split_mode >= 1),
          sub_partitions(params.me_split_mode >= 2),
          quarter_pieces(sub_partitions && holds_quarter_pieces(params.level_idc)),
          sad_estimates(params.quality_speed <= 0),
          drop_poor_references(params.quality_speed <= 0),
          prune_candidates(params.quality_speed <= 1),
          spare_unlikely_modes(params.quality_speed <= 0),
          chroma_estimates(params.quality_speed >= 2 && params.chroma_format_idc != 0),
          rate_distortion(params.quality_speed >= 2 && params.entropy_coding_mode != 0),
          trial_every_candidate(params.quality_speed >= 3 && rate_distortion),
          sad_search(params.quality_speed <= 3),
          preselect_intra_modes(params.quality_speed <= 3),
          refine_bi_prediction(params.quality_speed >= 4),
          all_references(params.quality_speed >= 5),
          search{.method = integer_method(params.me_method),
                 .range = {params.me_range_search_x, params.me_range_search_y},
                 .local_presearch = params.quality_speed <= 1,
                 .extend_window = params.quality_speed >= 6},
          refinement(params.me_method == 0 ? Refinement::kFull : Refinement::kSquareDescent) {}

    /// Whether two macroblocks of 4x4 pieces, 16 vectors each, keep within MaxMvsPer2Mb of the level (Table A-1): from
    /// level 3.1 on, two macroblocks that follow each other hold 16 vectors, as two of 8x4 or 4x8 pieces do.
    static bool holds_quarter_pieces(int level_idc) {
        const LevelLimits* level = find_level(level_idc);
        return !level || level->max_mvs_per_2mb == 0 || level->max_mvs_per_2mb >= 32;
    }

    /// Whether a search through `count` references ends with one that brought no improvement.
    bool stops_after(int reference, int count) const { return prune_candidates && reference > count / 2; }

    bool partitions;      ///< 16x8, 8x16 and 8x8.
    bool sub_partitions;  ///< 8x4, 4x8 and 4x4, in P slices.
    bool quarter_pieces;  ///< 4x4 among them.

    bool sad_estimates;  ///< Estimates measure absolute differences, not their Hadamard transform.
    /// A P macroblock looks no further back once a reference starts out clearly worse than the nearest one, nor at
    /// all when the nearest one matches well.
    bool drop_poor_references;
    /// Cheap tests spare partitions (an even residual, a low cost, a better intra cost) and the far references.
    bool prune_candidates;
    /// In P slices, a skip is probed only at a cost that leaves it a chance, and small intra blocks are tried only
    /// where the best inter cost is high.
    bool spare_unlikely_modes;
    bool chroma_estimates;  ///< Estimates count chroma too.

    bool rate_distortion;        ///< The best inter candidate, the transform size and intra types are coded on trial.
    bool trial_every_candidate;  ///< So are the other inter candidates and the intra modes.

    bool sad_search;             ///< The refinement compares absolute differences, whatever measures its winner.
    bool preselect_intra_modes;  ///< Only a block's three best modes by estimate go on trial.
    bool refine_bi_prediction;   ///< The two vectors of a bi-predicted partition are searched together.
    bool all_references;         ///< Partitions search every reference.

    SearchSettings search;
    Refinement refinement;
};

}  // namespace kvx::h264::enc
