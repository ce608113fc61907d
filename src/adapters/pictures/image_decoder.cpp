/*
 * Decodes a still picture by offering the sample's bytes to the BMP, PNG, JPEG and TIFF readers in
 * turn until one recognizes them. That reader's picture is copied into the output sample, and the
 * codec's output format is rewritten from it, so the size and colour format are settled only once
 * a picture has been decoded. A reader's failure becomes a codec error that carries the reader's
 * own explanation.
 */
#include "adapters/pictures/image_decoder.h"

#include <algorithm>
#include <string>

#include "adapters/pictures/img_decoder.h"
#include "api/media_sample.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

using namespace image;

// The order in which the formats are tried; the name goes into the error texts.
constexpr struct {
    std::unique_ptr<IImgDecoder> (*create)();
    const char* format;
} kReaders[] = {{create_bmp_decoder, "BMP"},
                {create_png_decoder, "PNG"},
                {create_jpeg_decoder, "JPEG"},
                {create_tiff_decoder, "TIFF"}};

// Where there is no video description to clone, a fresh one takes its place instead of failing
// open, as describe fills in the fields later.
Ref<VideoStreamInfo> video_or_empty(const StreamInfo* info) {
    return as_video(info) ? clone_of(as_video(info)) : create_video_stream_info();
}

class ImageDecoderImpl final : public CodecBase {
public:
    ImageDecoderImpl() : CodecBase("image-dec", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams*) override {
        close();
        input_info_ = video_or_empty(input);
        output_info_ = video_or_empty(output);
        input_buffer_size_ = 1;
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!input || !input->buffer()) return fail(CodecError::NoOutput);
        if (!output) return fail(CodecError::InvalidParams);

        for (const auto& [create, format] : kReaders) {
            // A new reader for each attempt carries nothing over from an earlier one. It has to
            // outlive deliver, which reads the bitmap that it owns.
            const std::unique_ptr<IImgDecoder> reader = create();
            switch (reader->decode(bytes_of(input))) {
                case DecodeResult::kDecoded: return deliver(reader->bitmap(), *input, *output);
                case DecodeResult::kInvalid:
                    if (!reader->unreadKind().empty()) {
                        return fail(CodecError::InvalidStream, std::string("The ") + format + " picture has " +
                                                                   reader->unreadKind() + ", which are not read here");
                    }
                    return fail(CodecError::InvalidStream, std::string("The ") + format + " picture is damaged" +
                                                               (reader->fault().empty() ? "" : ": " + reader->fault()));
                case DecodeResult::kMissingLibrary: return fail(CodecError::MissingDependency, reader->libraryName());
                // Only this result moves on to the next reader. Damage or a missing library ends
                // the search, since the format is known by then.
                case DecodeResult::kOtherFormat: break;
            }
        }
        return fail(CodecError::Unsupported, "The picture is none of BMP, PNG, JPEG and TIFF, the kinds read here");
    }

    bool close() override {
        error().reset();
        forgetFormats();
        return true;
    }

    bool isOpen() const override { return output_info_.get() != nullptr; }

private:
    bool deliver(const BitmapData& bitmap, MediaSample& input, MediaSample& output) {
        // The stride is widened before the product, so the size isn't computed in int. A failure
        // here leaves the output format and the input as they were.
        if (!assign_data(output, {bitmap.data(), static_cast<size_t>(bitmap.stride()) * bitmap.height()})) {
            return fail(CodecError::OutOfMemory);
        }
        describe(bitmap, *as_video(output_info_.get()));
        // A start of -1 becomes 0, while the end time is passed on as it is.
        output.setStartTime(std::max(input.startTime(), 0.0));
        output.setEndTime(input.endTime());
        // Emptied only on success; a picture that failed stays in its buffer.
        input.buffer()->clear();
        return true;
    }

    static void describe(const BitmapData& bitmap, VideoStreamInfo& info) {
        info.setStreamType(StreamType::UncompressedVideo);
        info.setColorFormat(bitmap.colorFormat());
        info.setFrameWidth(bitmap.width());
        info.setFrameHeight(bitmap.height());
        info.setDisplayRatioWidth(bitmap.width());
        info.setDisplayRatioHeight(bitmap.height());
        info.setScanType(ScanType::Progressive);
        info.setStride(0);
        info.setBottomUp(0);
    }
};

}  // namespace

Ref<Codec> create_image_decoder() {
    return make_ref<ImageDecoderImpl>();
}

}  // namespace kovix::codecs
