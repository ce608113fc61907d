/*
 * Turns a parsed sequence header into what the picture decoder looks up: the frame format and the
 * quantiser matrices for luma and chroma, intra and non-intra. `check` has to pass before
 * construction, because the constructor treats every format but 4:2:2 as 4:2:0. Extensions read
 * later replace matrices in place, so they affect whatever is decoded after them.
 */
#include "media/mpeg2/decoder/sequence_state.h"

#include <climits>
#include <utility>

#include "media/core/ratio.h"
#include "media/mpeg2/headers/start_codes.h"

namespace kvx::mpeg2 {
namespace {

constexpr double kFallbackFrameRate = 30;
constexpr int kDataPartitioning = 0;  // scalable_mode
/// Width and height of an MPEG-1 pixel, by aspect_ratio_information.
constexpr std::pair<int, int> kMpeg1PixelShapes[16] = {{1, 1},   {1, 1},   {49, 33},   {64, 45}, {21, 16}, {36, 29},
                                                       {32, 27}, {47, 42}, {16, 15},   {54, 53}, {39, 40}, {72, 77},
                                                       {8, 9},   {19, 22}, {134, 161}, {1, 1}};

std::pair<int, int> pixel_shape(const Sequence& sequence) {
    // MPEG-1 codes the shape of a pixel, MPEG-2 that of the whole display, from which the pixel's
    // follows: 4:3 over 720x576 makes 16:15.
    if (!sequence.extension) return kMpeg1PixelShapes[sequence.header.aspect_ratio_information];
    const auto [display_width, display_height] = sequence.display_aspect_ratio();
    int x = 1, y = 1;
    reduce_ratio_by_small_primes(sequence.width(), sequence.height(), display_width, display_height, x, y);
    return {x, y};
}

}  // namespace

Status SequenceState::check(const Sequence& sequence) {
    if (sequence.width() == 0 || sequence.height() == 0) return Status::kOutOfRange;
    const bool is_444 = sequence.extension && sequence.extension->chroma_format == ChromaFormat::k444;
    return is_444 ? Status::kUnsupported : Status::kOk;
}

SequenceState::SequenceState(const Sequence& sequence) : sequence_(sequence) {
    const bool is_422 = sequence.extension && sequence.extension->chroma_format == ChromaFormat::k422;
    format_ = FrameFormat::of(sequence.width(), sequence.height(), is_422 ? ChromaFormat::k422 : ChromaFormat::k420,
                              is_progressive());
    // The defaults go in first, since `load_matrix` changes nothing where the header codes no
    // matrix. The inner index is `intra`, hence non-intra before intra.
    matrices_.fill({kDefaultNonIntraMatrix, kDefaultIntraMatrix});
    load_matrix(sequence.header.intra_quantiser_matrix, true, false);
    load_matrix(sequence.header.non_intra_quantiser_matrix, false, false);
}

void SequenceState::read_extension(BitReader bits) {
    const auto id = static_cast<ExtensionId>(bits.read(4));
    if (id == ExtensionId::kSequenceScalable) data_partitioned_ = bits.read(2) == kDataPartitioning;
    if (id != ExtensionId::kQuantMatrix) return;
    for (const bool chroma_only : {false, true}) {
        // In 4:2:0 the chroma blocks use the matrices that the first pass has stored for luma and
        // chroma alike.
        if (chroma_only && format_.chroma_format == ChromaFormat::k420) return;
        for (const bool intra : {true, false}) {
            const auto coded = parse_quantiser_matrix(bits);
            // A matrix that is cut short is dropped and the one in force stays.
            if (!bits.overrun()) load_matrix(coded, intra, chroma_only);
        }
    }
}

// A matrix for luma is stored for chroma too, so one meant for chroma only must be loaded after it
// or is overwritten. The coded values come in zigzag order and are put in their places here.
void SequenceState::load_matrix(const std::optional<CodedQuantiserMatrix>& coded, bool intra, bool chroma_only) {
    if (!coded) return;
    QuantiserMatrix& chroma = matrices_[true][intra];
    for (size_t i = 0; i < chroma.size(); ++i) chroma[kZigzag8x8[i]] = (*coded)[i];
    if (!chroma_only) matrices_[false][intra] = chroma;
}

double SequenceState::frame_rate() const {
    return sequence_.frame_rate() > 0 ? sequence_.frame_rate() : kFallbackFrameRate;
}

void SequenceState::describe(VideoStreamRecord& record) const {
    const int64_t bit_rate = sequence_.bit_rate();

    record.stream_type = is_mpeg1() ? VideoStreamType::kMpeg1 : VideoStreamType::kMpeg2;
    record.width = sequence_.width();
    record.height = sequence_.height();
    record.color_format = format_.chroma_format == ChromaFormat::k422 ? ColorFormat::kYuv422 : ColorFormat::kYuv420;
    // The record holds an int, so a rate beyond its range is given as -1.
    record.bit_rate = bit_rate <= INT_MAX ? static_cast<int>(bit_rate) : -1;
    record.frame_rate = frame_rate();
    std::tie(record.aspect_width, record.aspect_height) = pixel_shape(sequence_);
    // Only MPEG-2 has the extension that is read here; for MPEG-1 there is nothing to dereference.
    record.profile = is_mpeg1() ? profile::kMain : sequence_.extension->profile();
    record.level = is_mpeg1() ? level::kMain : sequence_.extension->level();
}

}  // namespace kvx::mpeg2
