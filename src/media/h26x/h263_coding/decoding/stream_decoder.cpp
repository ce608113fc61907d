/*
 * Cuts the stream into pictures at their start codes, places each on a time line and decodes it
 * against references kept per layer. A picture's header selects the references, which are
 * resampled or enlarged to its size where needed; then the clock advances, the temporal distances
 * follow from it, and PictureDecoder does the rest. Only afterwards does a reference picture move
 * into its layer, so that it can't replace what it is predicted from. Damaged headers count as
 * lost pictures and don't stop the stream.
 */
#include "media/h26x/h263_coding/decoding/stream_decoder.h"

#include <utility>

#include "primitives/video/prediction/picture_edges.h"

namespace kvx::h263 {
namespace {

using namespace h26x;
using enum PictureType;

Plane<uint8_t> visible_plane(Picture& picture, int index) {
    // Chroma is halved and rounded up: a width of 175 gives 88 samples.
    const int shift = index > 0;
    return picture.samples.plane(index).window(0, 0, (picture.width + shift) >> shift,
                                               (picture.height + shift) >> shift);
}

// Annex P
void resample(Picture& source, Picture& target, const Resampling& resampling, int rounding) {
    // With no displacements the warp is a plain change of size, for which exact factors of 2 have
    // filters of their own.
    const bool only_resizes = resampling.warp.displacements == ReferenceWarp{}.displacements;
    for (int index = 0; index < PaddedPicture::kPlaneCount; ++index) {
        const Plane<uint8_t> from = visible_plane(source, index), to = visible_plane(target, index);
        const Plane<uint8_t> grid = target.samples.plane(index);
        const auto fill = resampling.fill ? std::optional((*resampling.fill)[index]) : std::nullopt;
        // Fills the whole plane beforehand, so the part beyond the visible picture gets the fill
        // colour too. Without a fill, that part repeats the edge samples instead, below.
        for (int y = 0; fill && y < grid.height; ++y) std::ranges::fill(grid.samples(y), *fill);

        if (only_resizes && from.width == 2 * to.width && from.height == 2 * to.height) {
            downsample_2x_h263_u8(from, to, rounding);
        } else if (only_resizes && to.width == 2 * from.width && to.height == 2 * from.height) {
            upsample_2x_fill_h263_u8(from, to, rounding, fill);
        } else {
            resample_reference_h263_u8(from, to, index > 0, resampling.warp, rounding, fill);
        }
        if (!fill) extend_edges(to, {.right = grid.width - to.width, .bottom = grid.height - to.height});
    }
    target.samples.extend_borders();
    // The copy stands in for its source when the distances between pictures are worked out, so it
    // needs the same time.
    target.ticks = source.ticks;
}

}  // namespace

size_t StreamDecoder::find_picture(ByteSpan bytes, size_t from) const {
    // The third byte may be 0x80 to 0x83, or up to 0x87 in the variant, whose start code is one
    // bit shorter.
    const uint8_t mask = syntax_ == Syntax::kVariant ? 0xF8 : 0xFC;
    for (size_t at = from; at + 3 <= bytes.size(); ++at) {
        if (bytes[at + 1] != 0) {
            // A second byte that isn't 0 rules out a start at this byte and at the next, so both
            // are passed over.
            ++at;
        } else if (bytes[at] == 0 && (bytes[at + 2] & mask) == 0x80) {
            return at;
        }
    }
    return bytes.size();
}

Status StreamDecoder::parse_header(BitReader& bits, HeaderParser& parser, PictureHeader& header) const {
    const HeaderStatus status =
        syntax_ == Syntax::kVariant ? parse_variant_header(bits, header) : parser.parse(bits, header);
    if (status == HeaderStatus::kUnsupported) return Status::kUnsupported;
    if (status == HeaderStatus::kBroken) return Status::kInvalidStream;
    return syntax_ == Syntax::kShortVideoHeader && (header.extended || header.is_pb()) ? Status::kUnsupported
                                                                                       : Status::kOk;
}

Status StreamDecoder::describe(ByteSpan bytes, VideoStreamRecord& record) const {
    const size_t start = find_picture(bytes);
    if (start == bytes.size()) return Status::kNoSync;
    BitReader bits(bytes.subspan(start));
    // A parser of its own, so that describing a stream leaves the state of the one that decodes it
    // alone.
    HeaderParser parser;
    PictureHeader header;
    KVX_TRY(parse_header(bits, parser, header));
    header.format.complete(record);
    return Status::kOk;
}

Status StreamDecoder::decode(MediaData& in, OutputQueue& output, SkipControl& skip_control) {
    const ByteSpan bytes = in.Data();
    const size_t start = find_picture(bytes);
    if (start == bytes.size()) {
        // Keeps the last 3 bytes, as a start code may have begun there and go on in the data to
        // come.
        in.AdvanceData(std::max<ptrdiff_t>(std::ssize(bytes) - 3, 0));
        return Status::kNoSync;
    }
    // In the variant one picture takes all the data. Otherwise it ends at the next start code,
    // searched for behind its own 3 bytes, or at the end of the data.
    const size_t end = syntax_ == Syntax::kVariant ? bytes.size() : find_picture(bytes, start + 3);
    // Consumed before anything can fail, so a bad picture isn't met again on the next call. The
    // bytes are still read below.
    in.AdvanceData(static_cast<ptrdiff_t>(end));
    output.set_ticks_per_second(kClockFrequency);

    BitReader bits(bytes.subspan(start, end - start));
    PictureHeader header;
    const Status status = parse_header(bits, parser_, header);
    if (status == Status::kUnsupported) unsupported_tool_ = header.unsupported_tool;
    // Once the stream has shown its pictures' size, a header that reads as a tool not decoded here is damaged, as one
    // that doesn't parse is, unless the pictures that follow read so too: the stream itself uses the tool.
    const bool is_damage = status == Status::kInvalidStream || (status == Status::kUnsupported && format_.width > 0 &&
                                                                ++unsupported_run_ <= kMostUnsupportedRun);
    // Eight such headers in a row pass as lost pictures and the ninth is reported as unsupported.
    // Only a header that parses ends the run; a broken one in between doesn't.
    if (is_damage) {
        output.add_lost();
        return Status::kOk;
    }
    KVX_TRY(status);
    unsupported_run_ = 0;
    // Leaving out a B picture harms no later one: it is never kept as a reference and doesn't move
    // the clock.
    if (header.type != kB || !skip_control.skips_next_b_picture()) decode_picture(bits, header, output);
    return Status::kOk;
}

int64_t StreamDecoder::advance_clock(const PictureHeader& header) {
    const Moment start = {0, header.temporal_reference};
    // A B picture comes after its later reference, so it counts from the one before that. With
    // references at 10 and 13, a B picture at 11 is 1 step from 10, but counted from 13 it would
    // wrap to 254 of 256.
    const Moment since = !last_ ? start : header.type == kB ? before_last_ : *last_;
    // The mask takes the difference modulo a power of two: from 250 to 4 with a modulus of 256 is
    // 10 steps.
    const int steps =
        (header.temporal_reference - since.temporal_reference) & (header.temporal_reference_modulus() - 1);
    const int64_t ticks = since.ticks + int64_t{steps} * header.format.clock_period;
    // Enhancement layers read the clock without moving it, so a picture with the base picture's
    // temporal reference gets the same time.
    if (header.type != kB && header.layer == kBaseLayer) {
        before_last_ = last_.value_or(start);
        last_ = {ticks, header.temporal_reference};
    }
    return ticks;
}

PictureRef StreamDecoder::forward_reference(const PictureHeader& header) {
    const auto [width, height] = std::pair(header.format.width, header.format.height);
    // When a B picture arrives, the later of its references is already the layer's current
    // picture, so the forward one is the previous.
    const PictureRef source =
        header.type == kB ? layers_[header.reference_layer].previous : layers_[header.layer].current;
    if (!source) return pool_.acquire_blank(width, height);
    if (header.type == kI || header.type == kEi || (!header.resampling && source->has_size(width, height)))
        return source;
    const PictureRef resampled = pool_.acquire(width, height);
    resample(*source, *resampled, header.resampling.value_or(Resampling{}), header.rounding_type);
    return resampled;
}

PictureRef StreamDecoder::backward_reference(const PictureHeader& header) {
    if (header.type != kB && header.type != kEi && header.type != kEp) return nullptr;
    const PictureRef source = layers_[header.reference_layer].current;
    if (!source) return pool_.acquire_blank(header.format.width, header.format.height);
    // For a B picture the size may differ; PictureDecoder checks it before it uses this
    // reference's motion.
    if (header.type == kB || source->has_size(header.format.width, header.format.height)) return source;

    // O.6: a spatial layer is twice as wide as its reference layer, twice as high, or both.
    const PictureRef enlarged = pool_.acquire(16 * source->columns() << (header.format.width != source->width),
                                              16 * source->rows() << (header.format.height != source->height));
    for (int index = 0; index < PaddedPicture::kPlaneCount; ++index)
        upsample_scalable_h263_u8(source->samples.plane(index), enlarged->samples.plane(index));
    enlarged->samples.extend_borders();
    return enlarged;
}

void StreamDecoder::decode_picture(BitReader& bits, const PictureHeader& header, OutputQueue& output) {
    // These hold the pictures that References only points to, so they must live until decoding
    // ends.
    const PictureRef forward = forward_reference(header), backward = backward_reference(header);
    const auto new_picture = [&](FrameType type, int64_t ticks) {
        PictureRef picture = pool_.acquire(header.format.width, header.format.height);
        picture->type = type;
        picture->ticks = ticks;
        picture->quant = header.quant;
        return picture;
    };
    const FrameType type = header.type == kI ? FrameType::kI : header.type == kB ? FrameType::kB : FrameType::kP;
    const PictureRef picture = new_picture(type, advance_clock(header));

    References references{forward.get(), backward.get()};
    PictureRef b_part;
    if (header.is_pb()) {
        references.trb = int64_t{header.trb} * header.format.clock_period;
        // advance_clock() has just moved before_last_ to the picture preceding this one, so it
        // must run first. With a clock period of 100, a trb of 1 and a picture 3 steps on, the
        // distances are 100 and 300.
        references.trd = picture->ticks - before_last_.ticks;
        b_part = new_picture(FrameType::kB, before_last_.ticks + references.trb);
    } else if (header.type == kB) {
        references.trb = picture->ticks - forward->ticks;
        references.trd = backward->ticks - forward->ticks;
    }
    // Both references can have the same time, as when the first picture of a stream is a PB frame.
    // Vectors are scaled by trb over trd, so trd can't stay 0.
    if (references.trd == 0) references.trb = references.trd = 1;
    PictureDecoder(header, references, *picture, b_part.get(), edges_).decode(bits);

    const bool is_reference = header.type != kB && header.type != kDisposable;
    if (is_reference) {
        // Later pictures may have vectors that point outside the picture, so the borders are
        // filled once its samples are final.
        picture->samples.extend_borders();
        Layer& layer = layers_[header.layer];
        layer.previous = std::exchange(layer.current, picture);
    }
    // Enhancement pictures stop here, after their layer has been updated, since higher layers and
    // later pictures predict from them.
    if (header.layer != kBaseLayer) return;
    format_ = header.format;
    // B pictures follow their later reference in the stream but precede it in time, so references
    // are queued apart from pictures that can go out at once.
    if (is_reference && syntax_ == Syntax::kStandard) {
        output.add_reference(picture, b_part);
    } else {
        output.add_immediate(picture);
    }
}

}  // namespace kvx::h263
