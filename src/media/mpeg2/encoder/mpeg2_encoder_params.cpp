/*
 * Fills in the encoder's default settings and reads custom quantiser matrices from text files,
 * where one short file can describe a whole matrix.
 */
#include "media/mpeg2/encoder/mpeg2_encoder_params.h"

#include <fstream>

#include "media/mpeg2/headers/sequence_header.h"

namespace kvx {
namespace {

// On failure `custom` stays true and `matrix` may be partly overwritten.
Status read_matrix(const char* path, const mpeg2::QuantiserMatrix& default_matrix, bool& custom,
                   mpeg2::QuantiserMatrix& matrix) {
    custom = path && path[0] != '\0' && path[0] != '-';
    if (!custom) {
        matrix = default_matrix;
        return Status::kOk;
    }
    std::ifstream file(path);
    if (!file) return Status::kOpenFailed;
    int weight = 0;
    for (int16_t& entry : matrix) {
        // Once a read fails, the stream stays failed and `weight` keeps its value: "16 20" gives
        // 16, then 20 for the other entries. An empty file leaves the initial 0, which the range
        // check refuses.
        if (int next; file >> next) weight = next;
        if (weight < 1 || weight > 255) return Status::kFailed;
        entry = static_cast<int16_t>(weight);
    }
    return Status::kOk;
}

}  // namespace

MPEG2EncoderParams::MPEG2EncoderParams() {
    thread_count = 1;
    profile = mpeg2::profile::kMain;
    level = mpeg2::level::kMain;
    info.bit_rate = 5'000'000;
    info.aspect_width = 4;
    info.aspect_height = 3;
    quality_measure = -1;
}

Status MPEG2EncoderParams::ReadQuantMatrices(const char* intra_path, const char* non_intra_path) {
    KVX_TRY(read_matrix(intra_path, mpeg2::kDefaultIntraMatrix, customIntraMatrix, intraMatrix));
    return read_matrix(non_intra_path, mpeg2::kDefaultNonIntraMatrix, customNonIntraMatrix, nonIntraMatrix);
}

}  // namespace kvx
