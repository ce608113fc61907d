/*
 * Collects the planes that the motion estimator compares, builds the estimator on them and prices
 * vectors for the picture coder's own searches. A frame passes on the reduced pictures that its
 * anchors bring. A field has its reference fields cut out, padded and, for a downsampled search,
 * reduced into arrays of the object, to which the planes point. An intra picture gets no
 * estimator, so its decisions must not be asked for.
 */
#include "media/vc1/encoder/motion_search.h"

#include <cstdlib>

namespace kvx::vc1 {

namespace {

EstimatorPictures estimator_pictures(const MotionSearch::Pictures& pictures,
                                     const std::array<Plane<const uint8_t>, 3>& source) {
    // A missing picture and an empty one both become null, so later code has one test to make.
    const auto usable = [](const CoarsePicture* picture) { return picture && !picture->empty() ? picture : nullptr; };
    EstimatorPictures planes{source,
                             usable(&pictures.coarse_source),
                             &pictures.references,
                             {usable(pictures.coarse_references[0]), usable(pictures.coarse_references[1])}};
    // Reduced references are of no use without a reduced source to compare them with.
    if (!planes.reduced_source) planes.reduced_references = {};
    return planes;
}

}  // namespace

MotionSearch::MotionSearch(const Sequence& sequence, const PictureHeader& header, MotionCompensation& motion,
                           const Pictures& pictures, const std::array<Plane<const uint8_t>, 3>& source,
                           const EstimatorSettings& settings)
    : header_(header) {
    if (header.is_intra()) return;
    EstimatorPictures planes = estimator_pictures(pictures, source);
    if (header.is_field()) {
        // The planes of the frames hold both fields; the search compares lines of one field with those of another.
        const bool reduced = planes.reduced_source && settings.search() == SearchKind::kDownsampled;
        if (reduced) reduced_fields_[0] = DownsampledPicture(source[0]);
        planes.reduced_source = reduced ? &reduced_fields_[0] : nullptr;
        for (const int direction : {kForward, kBackward}) {
            for (const bool opposite : {false, true}) {
                const Frame* frame = pictures.references.of(header, direction, opposite).frame.get();
                // A P field looks forward alone. With numref both parities are references; without
                // it just the one that reffield picks.
                const bool is_used = (direction == kForward || header.type == PictureType::kB) &&
                                     (header.numref || opposite != header.reffield);
                if (!frame || !is_used) continue;
                PaddedPicture& field = reference_fields_[2 * direction + opposite];
                // The parity flips for the opposite field and stays for the same one.
                field = field_with_borders(frame->picture, header.parity() ^ opposite, sequence.reference_width(),
                                           sequence.reference_height());
                planes.reference_fields[direction][opposite] = &field;
                if (!reduced) continue;
                // Entry 0 is the source, so the references begin at 1: backward and opposite gives
                // 1 + 2 + 1 = 4, the last.
                reduced_fields_[1 + 2 * direction + opposite] = DownsampledPicture(field.plane(0));
                (opposite ? planes.reduced_opposite : planes.reduced_references)[direction] =
                    &reduced_fields_[1 + 2 * direction + opposite];
            }
        }
    }
    // For a field searched without reduction this also drops the frames' reduced pictures, which
    // estimator_pictures put in and which mix the lines of both fields.
    if (!planes.reduced_source) planes.reduced_references = planes.reduced_opposite = {};
    estimator_.emplace(sequence, header, settings, planes, motion);
}

VectorMode MotionSearch::choose_vector_mode(const Sequence& sequence, const PictureHeader& header,
                                            const Pictures& pictures, const std::array<Plane<const uint8_t>, 3>& source,
                                            const EstimatorSettings& settings) {
    return vc1::choose_vector_mode(sequence, header, settings, estimator_pictures(pictures, source));
}

int MotionSearch::vector_cost(Vector differential) const {
    // A differential of (3, -5) has distance 8, which takes 4 bits, and costs 40 at a double
    // quantiser of 10. A zero differential is free.
    const unsigned distance = std::abs(differential.x) + std::abs(differential.y);
    return header_.double_quantiser() * static_cast<int>(std::bit_width(distance));
}

}  // namespace kvx::vc1
