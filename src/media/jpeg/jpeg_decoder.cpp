/*
 * Drives one image through two calls: ParseHeader reads up to the first scan, then DecodeImage
 * checks the destination, sets up the components, decodes the scans and writes the samples out.
 * The first scan must decode or the call fails. Trouble in later scans, or a component that no
 * scan covered, only sets `damaged_`, and the image is still written.
 */
#include "media/jpeg/jpeg_decoder.h"

#include <algorithm>
#include <utility>

namespace kvx::jpeg {

using enum JpegStatus;

JpegStatus CJPEGDecoder::ParseHeader(ByteSpan data) {
    header_parsed_ = damaged_ = false;
    const JpegStatus status = headers_.read(data);
    header_parsed_ = status == kOk;
    return status;
}

JpegStatus CJPEGDecoder::DecodeImage(const Destination& destination) {
    // The flag is spent even when the destination is then refused, so each call needs a successful
    // ParseHeader before it.
    if (!std::exchange(header_parsed_, false)) return kWrongParameters;
    const FrameHeader& frame = headers_.frame();
    const Color image_color = color();
    if (const JpegStatus status = check_destination(frame, image_color, destination); status != kOk) return status;
    const std::span components = std::span(components_).first(frame.components.size());
    for (size_t i = 0; i < components.size(); ++i) {
        components[i].set_up(frame, i, output_unit_size(frame, i, destination));
        if (destination.planar) components[i].write_directly_to(destination.planes[i]);
    }

    if (const JpegStatus status = decode_scan(); status != kOk) return status;
    decode_further_scans();
    for (CJPEGColorComponent& component : components) {
        if (!component.was_scanned()) {
            component.conceal();
            damaged_ = true;
        } else if (frame.process == Process::kProgressive) {
            // Progressive scans refine the same coefficients in turn, so samples can be rebuilt
            // only after the last one.
            component.reconstruct_all();
        }
    }
    write_image(frame, image_color, components, destination);
    return kOk;
}

void CJPEGDecoder::decode_further_scans() {
    // A scan of a few bytes can visit every block, so their number is limited. Real images have about ten.
    constexpr size_t kMaxProgressiveScans = 128;
    const bool progressive = headers_.frame().process == Process::kProgressive;
    JpegStatus status = kOk;
    bool found_scan = true;
    // Counts from 1 because DecodeImage has decoded the first scan already. With kMaxComponents at
    // 4, a sequential image gets three more scans here, and another ends the loop as
    // kBadScanSegment.
    for (size_t scans = 1; status == kOk && found_scan; ++scans) {
        status = headers_.read_up_to_scan(found_scan);
        if (found_scan)
            status = scans < (progressive ? kMaxProgressiveScans : kMaxComponents) ? decode_scan() : kBadScanSegment;
    }
    // Where each component has a single scan, a missing end marker loses nothing.
    damaged_ |= status != kOk && (progressive || status != kDataEnded);
}

JpegStatus CJPEGDecoder::decode_scan() {
    return scan_decoder_.decode(
        {headers_.frame(), headers_.scan(), headers_.tables(), headers_.restart_interval(), components_},
        headers_.unread(), damaged_);
}

}  // namespace kvx::jpeg
