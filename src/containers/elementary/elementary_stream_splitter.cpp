#include "containers/elementary/elementary_stream_splitter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "api/media_sample.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

constexpr double kTimeTolerance = 1e-6;

/// The end time of a video frame is its decode time, which may be the earlier one.
double latest_time(const MediaSample& sample) {
    return std::max(sample.startTime(), sample.endTime());
}

}  // namespace

int ElementaryStreamReader::takeFrame(StreamReader& source, size_t size, double start_time, double end_time,
                                      MediaSample& sample, bool may_be_cut) {
    const std::span<const uint8_t> frame = source.peek(size);
    if (frame.size() < size && !may_be_cut) return CodecError::EndOfStream;
    return takeFrame(source, frame, start_time, end_time, sample);
}

int ElementaryStreamReader::takeFrame(StreamReader& source, std::span<const uint8_t> bytes, double start_time,
                                      double end_time, MediaSample& sample) {
    sample.clear();
    if (!assign_data(sample, bytes)) return CodecError::OutOfMemory;
    sample.setStartTime(start_time);
    sample.setEndTime(end_time);
    source.skip(std::ssize(bytes));
    return CodecError::Success;
}

bool ElementaryStreamSplitterBase::open(Stream* stream, const DemuxerParams*) {
    close();
    if (!stream) return fail(CodecError::InvalidParams);
    stream_ = Ref<Stream>(stream);
    // A stream that can seek is read through once to measure it, and then again from its start; one that can't is
    // read once, and its duration is not known.
    if (!stream->canSeek()) {
        start_position_ = -1;
        source_.emplace(*stream_);
        passLeadingTag(*source_);
        std::optional<SplitterInfo> info = described(begin());
        if (!info) return false;
        info->streams.front().streamInfo->setDuration(kNoTime);
        completeSplitterInfo(*info, -1);
        info_ = std::move(info);
        return true;
    }
    start_position_ = stream->position();

    std::optional<SplitterInfo> info = scan();
    if (!info || !restart()) return false;
    info_ = std::move(info);
    return true;
}

std::optional<SplitterInfo> ElementaryStreamSplitterBase::described(const Ref<StreamInfo>& description) const {
    if (!description) return std::nullopt;
    SplitterInfo info{.containerType = description->streamType(), .streams = {{clone_of(description.get())}}};
    // Elementary streams have no container to present them: what a reader finds is an encoder's note.
    SplitterStreamInfo& stream = info.streams.front();
    stream.leadInIsNoted = true;
    const std::span<const uint8_t> header_frame = reader_->headerFrame();
    stream.headerFrame.assign(header_frame.begin(), header_frame.end());
    stream.leadIn = reader_->leadIn();
    return info;
}

std::optional<SplitterInfo> ElementaryStreamSplitterBase::scan() {
    std::optional<SplitterInfo> info = described(restart());
    if (!info) return std::nullopt;

    double last_end = 0, shown_end = 0;
    std::optional<double> first;
    resumptions_.clear();
    for (const Ref<MediaSample> frame = create_media_sample();;) {
        std::optional<Resumption> due = resumptionDue(last_end, shown_end);
        if (!readFrame(*frame)) break;
        if (due && reader_->isAtEntryPoint()) {
            due->entry_start = frame->startTime();
            keepResumption(std::move(*due));
        }
        last_end = std::max(last_end, latest_time(*frame));
        shown_end = std::max(shown_end, frame->startTime() + showing_period(*frame, *info->streams.front().streamInfo));
        if (frame->startTime() >= 0) first = std::min(first.value_or(frame->startTime()), frame->startTime());
    }
    if (!error().isCodecError(CodecError::EndOfStream)) return std::nullopt;
    error().reset();
    // A seek counts from the first frame shown, which MPEG video shows a frame period after it is decoded.
    info->startTime = first.value_or(0);

    // What an encoder's note leaves out at either end is decoded but not presented, as an MP4 edit leaves it out.
    SplitterStreamInfo& stream = info->streams.front();
    stream.leadIn = 0;
    // The duration runs from the first frame shown to the end of the last.
    if (const double shown_end = reader_->shownEnd(); shown_end != kNoTime) last_end = shown_end;
    const double decoded = last_end - info->startTime, lead_in = reader_->leadIn(), lead_out = reader_->leadOut();
    if (decoded > lead_in + lead_out) {
        stream.leadIn = lead_in;
        if (lead_out > 0) stream.presentedEnd = last_end - lead_out;
        stream.streamInfo->setDuration(decoded - lead_in - lead_out);
    } else {
        stream.streamInfo->setDuration(decoded);
    }
    // A tag whose size reaches beyond the end leaves the reader there, where no frame lies.
    const int64_t size = source_->size(), end = source_->position();
    const int64_t stream_bytes = (size >= 0 ? std::min(end, size) : end) - start_position_;
    const double duration = stream.streamInfo->duration(), bits = 8 * static_cast<double>(stream_bytes);
    const bool overstated = duration > 0 && stream.streamInfo->bitrate() > reader_->highestRate(bits, duration);
    if ((reader_->ratesVary() || overstated) && duration > 0) {
        const double bit_rate = bits / duration;
        // A mean is no rate for a new coding to take where the stream's is only estimated.
        const bool estimate = bitrate_is_estimate(*stream.streamInfo) || overstated;
        if (bit_rate <= std::numeric_limits<int>::max()) stream.streamInfo->setBitrate(static_cast<int>(bit_rate));
        set_bitrate_estimate(*stream.streamInfo, estimate);
    }
    completeSplitterInfo(*info, stream_bytes);
    return info;
}

std::optional<ElementaryStreamSplitterBase::Resumption> ElementaryStreamSplitterBase::resumptionDue(
    double latest, double shown) const {
    const double last = resumptions_.empty() ? 0 : resumptions_.back().latest_before;
    if (!reader_ || !reader_->resumesFromACopy() || latest < last + resumption_step_) return std::nullopt;
    std::unique_ptr<ElementaryStreamReader> copy = copyOf(*reader_);
    if (!copy) return std::nullopt;
    return Resumption{
        .position = source_->position(), .latest_before = latest, .shown_before = shown, .reader = std::move(copy)};
}

void ElementaryStreamSplitterBase::keepResumption(Resumption resumption) {
    resumptions_.push_back(std::move(resumption));
    if (resumptions_.size() < kMostResumptions) return;
    // Every other one goes; of an even count, the last one stays.
    std::vector<Resumption> kept;
    for (size_t i = 1; i < resumptions_.size(); i += 2) kept.push_back(std::move(resumptions_[i]));
    resumptions_ = std::move(kept);
    resumption_step_ *= 2;
}

const ElementaryStreamSplitterBase::Resumption* ElementaryStreamSplitterBase::resumptionBefore(double seconds) const {
    // Those whose frames before stay short of both of the search's bounds come first, as those times only grow.
    const auto reaching = std::ranges::partition_point(resumptions_, [&](const Resumption& at) {
        return at.latest_before < seconds && at.shown_before <= seconds + kTimeTolerance;
    });
    for (auto at = reaching; at != resumptions_.begin();) {
        if ((--at)->entry_start <= seconds + kTimeTolerance) return &*at;
    }
    return nullptr;
}

bool ElementaryStreamSplitterBase::resume(const Resumption* from) {
    if (!from) return restart() != nullptr;
    sought_frame_.reset();
    reader_.reset();
    if (!stream_->seek(from->position)) return fail(CodecError::Failed, "The stream cannot seek.");
    source_.emplace(*stream_);
    reader_ = copyOf(*from->reader);
    return true;
}

Ref<StreamInfo> ElementaryStreamSplitterBase::restart() {
    sought_frame_.reset();
    reader_.reset();
    if (!stream_->canSeek()) {
        fail(CodecError::Unsupported, kInputMustSeek);
        return nullptr;
    }
    if (start_position_ < 0 || !stream_->seek(start_position_)) {
        fail(CodecError::Failed, "The stream cannot seek.");
        return nullptr;
    }
    source_.emplace(*stream_);
    return begin();
}

Ref<StreamInfo> ElementaryStreamSplitterBase::begin() {
    std::unique_ptr<ElementaryStreamReader> reader = createReader();
    Ref<StreamInfo> description = reader->open(*source_);
    if (description)
        reader_ = std::move(reader);
    else if (!reader->refusal().empty())
        fail(CodecError::Unsupported, reader->refusal());
    else if (!reader->damage().empty() && !source_->failed())
        fail(CodecError::InvalidStream, reader->damage());
    else
        fail(source_->errorOr(CodecError::InvalidStream), source_->shortfall());
    return description;
}

bool ElementaryStreamSplitterBase::readFrame(MediaSample& sample) {
    if (!reader_) return fail(CodecError::StreamSeek);
    const int result = reader_->readFrame(*source_, sample);
    if (result == CodecError::Success) return true;
    return fail(source_->errorOr(result),
                source_->failed() || reader_->damage().empty() ? source_->shortfall() : reader_->damage());
}

void ElementaryStreamSplitterBase::close() {
    info_.reset();
    held_.clear();
    end_of_read_.reset();
    first_start_.reset();
    sought_frame_.reset();
    reader_.reset();
    source_.reset();
    stream_.reset();
    resumptions_.clear();
    resumption_step_ = 1;
    error().reset();
}

bool ElementaryStreamSplitterBase::seek(double seconds) {
    if (!requireOpen()) return false;
    seconds += info_->startTime;
    // A pass from a resumption reads what one from the start reads from there on, and the entry point that it finds.
    const Resumption* const from = resumptionBefore(seconds);
    if (!resume(from)) return false;
    const Ref<MediaSample> frame = create_media_sample();
    int64_t frames_read = 0, frames_to_entry = 1;
    do {
        if (!readFrame(*frame)) return false;
        ++frames_read;
        if (reader_->isAtEntryPoint() && frame->startTime() <= seconds + kTimeTolerance) frames_to_entry = frames_read;
    } while (latest_time(*frame) < seconds &&
             frame->startTime() + showing_period(*frame, *info_->streams.front().streamInfo) <=
                 seconds + kTimeTolerance);

    // The frames before the entry point are read again, so that the reader knows where decoding begins.
    if (frames_read > 1 || from) {
        if (!resume(from)) return false;
        for (; frames_to_entry > 1; --frames_to_entry)
            if (!readFrame(*frame)) return false;
        reader_->enterAtNextFrame();
        if (!readFrame(*frame)) return false;
    }
    sought_frame_ = frame;
    return true;
}

bool ElementaryStreamSplitterBase::pull(MediaSample* sample, int stream_index) {
    if (!requireOpen()) return false;
    if (!sample || stream_index != 0) return fail(CodecError::InvalidParams);
    const Ref<MediaSample> sought = std::exchange(sought_frame_, nullptr);
    if (!sought) return start_position_ < 0 ? readBeforeLeadOut(*sample) : readFrame(*sample);
    sample->setBuffer(sought->buffer());
    copy_properties(*sought, *sample);
    return true;
}

// What an encoder's note leaves out at the end is measured from the end of the stream, which one that can't seek shows
// only as it ends: the frames whose sound may reach into that lead-out wait until it is found, and then tell where the
// presentation ends, as a stream that can seek tells it at the opening.
bool ElementaryStreamSplitterBase::readBeforeLeadOut(MediaSample& sample) {
    const double lead_out = reader_ ? reader_->leadOut() : 0;
    if (lead_out <= 0) return readFrame(sample);
    while (!end_of_read_ && (held_.empty() || latest_time(*held_.back()) - latest_time(*held_.front()) < lead_out)) {
        const Ref<MediaSample> frame = create_media_sample();
        if (readFrame(*frame)) {
            if (!first_start_ && frame->startTime() >= 0) first_start_ = frame->startTime();
            held_.push_back(frame);
            continue;
        }
        end_of_read_.emplace(error());
        // As `scan` does, a note that leaves out more than the stream holds is no note.
        const double end = held_.empty() ? 0 : latest_time(*held_.back());
        if (error().isCodecError(CodecError::EndOfStream) &&
            end - first_start_.value_or(0) > reader_->leadIn() + lead_out)
            info_->streams.front().presentedEnd = end - lead_out;
    }
    if (held_.empty()) {
        error().copyFrom(&*end_of_read_);
        return false;
    }
    const Ref<MediaSample> frame = std::move(held_.front());
    held_.pop_front();
    sample.setBuffer(frame->buffer());
    copy_properties(*frame, sample);
    error().reset();
    return true;
}

bool ElementaryStreamSplitterBase::enableStream(int index, bool enabled) {
    if (!requireOpen()) return false;
    if (index != 0) return fail(CodecError::InvalidParams);
    info_->streams.front().isEnabled = enabled;
    return true;
}

}  // namespace kovix::codecs
