/*
 * Runs a demultiplexer that reads its input on a worker thread, so that a host can feed it with
 * `pushData` instead. Pushed bytes go through a `PushChannel` to the worker, whose samples, coding
 * changes and stream descriptions come back through it and are collected by `pull`. `open` starts
 * the worker and `close` joins it. The channel does the locking between the threads; `info_` and
 * `changes_` are used on the host's side alone and have no lock.
 */
#include "containers/push/push_demuxer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "api/media_sample.h"
#include "containers/push/push_channel.h"

namespace kovix::codecs {
namespace {

// A `write` takes all of its bytes or none, and they must fit an empty channel, so a large buffer
// has to go in pieces well below `PushChannel::kMaxBytes`.
constexpr size_t kPushStep = 64 * 1024;

/// The pushed bytes, as the inner demultiplexer sees them.
class PushDemuxerInputStream final : public ReferenceImp<Stream> {
public:
    explicit PushDemuxerInputStream(PushChannel& channel) : channel_(channel) {}

    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return false; }
    bool write(const void*, int32_t) override { return false; }
    // Pushed data has no known size or position, so the inner demultiplexer has to work forwards
    // only.
    int64_t size() const override { return -1; }
    int64_t position() const override { return -1; }
    bool seek(int64_t) override { return false; }

    bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
        const auto delivered = channel_.read({static_cast<uint8_t*>(buffer), static_cast<size_t>(count)});
        *bytes_read = static_cast<int32_t>(delivered.value_or(0));
        // The end of the data is a successful read of 0 bytes. Only a closed channel makes the
        // read fail, which lets the worker stop when the host closes.
        return delivered.has_value();
    }

private:
    PushChannel& channel_;
};

/// Runs `demuxer` over the channel until the data ends, it fails or the channel is closed.
ErrorInfoImpl demultiplex(Demuxer& demuxer, const DemuxerParams* params, PushChannel& channel) {
    if (!demuxer.open(make_ref<PushDemuxerInputStream>(channel).get(), params)) return *demuxer.errorInfo();
    channel.publish_info(*demuxer.splitterInfo());
    // `described` counts the streams published so far. With 2 streams at the opening, a first late
    // stream gives 2 + 1 > 2, so the description is published again, once, before that stream's
    // unit is queued.
    for (size_t described = demuxer.splitterInfo()->streams.size();;) {
        Ref<MediaSample> sample = create_media_sample();
        const bool pulled = demuxer.pull(sample.get(), Demuxer::kAnyStream);
        // The job learns of a stream that began after the opening with its first unit.
        if (const SplitterInfo* info = pulled ? demuxer.splitterInfo() : nullptr;
            info && info->streams.size() + info->lateStreams.size() > described) {
            described = info->streams.size() + info->lateStreams.size();
            channel.publish_info(*info);
        }
        if (!pulled) {
            // Running out of data is the normal end; any other error becomes the worker's outcome.
            if (!demuxer.errorInfo()->isCodecError(CodecError::EndOfStream)) return *demuxer.errorInfo();
            // The end may tell why streams that the tables list can't be had.
            channel.publish_info(*demuxer.splitterInfo());
            return {};
        }
        // Fetched now and queued with its sample, because the worker runs ahead of the host: when
        // the host pulls this sample, the inner demultiplexer may already be many units further.
        std::optional<CodingChange> change = demuxer.takeCodingChange(sample->streamIndex());
        // The channel refuses a sample only once the host has closed it, so that is no failure.
        if (!channel.put_sample({std::move(sample), std::move(change)})) return {};
    }
}

class PushDemuxerAdapter final : public Component<Demuxer> {
public:
    explicit PushDemuxerAdapter(Ref<Demuxer> inner) : Component(inner->name()), inner_(std::move(inner)) {}
    // Destroying a `std::thread` that is still joinable would terminate the process.
    ~PushDemuxerAdapter() override { close(); }

    // Success means only that the worker has started. What the inner `open` finds wrong comes out
    // later, through `pull` or `pushData`.
    bool open(Stream*, const DemuxerParams* params) override {
        if (isOpen()) return fail(CodecError::InvalidOperation);
        // Kept until the worker is joined, as the inner `open` runs there and may use them after
        // this call has returned.
        params_ = Ref<const DemuxerParams>(params);
        info_ = {};
        has_info_ = false;
        changes_.clear();
        channel_ = std::make_unique<PushChannel>();
        try {
            worker_ = std::thread(&PushDemuxerAdapter::runWorker, this);
        } catch (const std::system_error& failure) {
            return fail(CodecError::Failed, failure.what());
        }
        return report(CodecError::Success);
    }

    void close() override {
        if (!isOpen()) return;
        // The order matters: closing the channel wakes a worker that waits in it, without which
        // `join` could block forever, and the channel may go only when no worker uses it.
        channel_->close();
        worker_.join();
        channel_.reset();
        params_.reset();
    }

    // A worker that has run to its end stays joinable until `close`, so the samples it left in the
    // queue can still be pulled.
    bool isOpen() const override { return worker_.joinable(); }
    bool seek(double) override { return fail(CodecError::InvalidOperation); }
    const SplitterInfo* splitterInfo() const override { return &info_; }
    bool enableStream(int, bool) override { return fail(CodecError::InvalidOperation); }
    void setContainerType(int stream_type) override {
        if (!isOpen()) inner_->setContainerType(stream_type);
    }
    int flags() const override { return DemuxerFlags::Pushed; }
    Ref<DemuxerParams> paramsFor(const DemuxerRequest& request) const override { return inner_->paramsFor(request); }
    bool timesPicturesByDecoding(int stream_index) const override {
        return inner_->timesPicturesByDecoding(stream_index);
    }

    bool pull(MediaSample* sample, int) override {
        if (!isOpen()) return fail(CodecError::InvalidOperation);
        if (!sample) return fail(CodecError::InvalidParams);
        DemuxedUnit queued = channel_->take_sample();
        // Taken after the sample: the worker publishes a description before the first sample that
        // needs it, so the other order could deliver a sample whose stream `info_` doesn't mention
        // yet.
        if (auto info = channel_->take_info()) takeInfo(std::move(*info));
        if (!queued.sample) return failLikeWorkerOr(CodecError::NoOutput);
        sample->setBuffer(queued.sample->buffer());
        copy_properties(*queued.sample, *sample);
        if (queued.change) changes_.insert_or_assign(sample->streamIndex(), std::move(*queued.change));
        return report(CodecError::Success);
    }

    bool pushData(MediaBuffer* buffer) override {
        if (!isOpen()) return fail(CodecError::InvalidOperation);
        if (!buffer) channel_->end_data();
        // Each piece is consumed once it is written, so after `BuffersFull` the buffer holds just
        // what is left and can be pushed again. Of 150 KiB, the pieces are 64, 64 and 22 KiB; if
        // the last finds no room, 22 KiB remain.
        for (std::span<const uint8_t> rest; !(rest = bytes_of(buffer)).empty();) {
            const size_t count = std::min(rest.size(), kPushStep);
            if (!channel_->write(rest.first(count))) return failLikeWorkerOr(CodecError::BuffersFull);
            buffer->consume(static_cast<int>(count));
        }
        return report(CodecError::Success);
    }

    bool pushSample(MediaSample* sample) override { return pushData(sample ? sample->buffer() : nullptr); }

    /// That of the sample pulled last of the stream.
    std::optional<CodingChange> takeCodingChange(int stream_index) override {
        const auto change = changes_.find(stream_index);
        if (change == changes_.end()) return std::nullopt;
        std::optional<CodingChange> taken = std::move(change->second);
        // A change is handed out once.
        changes_.erase(change);
        return taken;
    }

private:
    void runWorker() {
        ErrorInfoImpl outcome;
        try {
            outcome = demultiplex(*inner_, params_.get(), *channel_);
        } catch (const std::bad_alloc&) {
            // An exception that left the thread's function would end the process, so this one
            // becomes an outcome that the host can read.
            outcome.setCodecError(CodecError::OutOfMemory);
        }
        // Closed while the channel still exists, as the inner demultiplexer's stream refers to it.
        inner_->close();
        channel_->finish(outcome);
    }

    /// The first description stands, as the streams that the job reads were found in it; a later one adds why
    /// streams can't be had.
    void takeInfo(SplitterInfo info) {
        if (!has_info_) {
            info_ = std::move(info);
            has_info_ = true;
            return;
        }
        // The two descriptions may differ in length, and a refusal already known is kept.
        for (size_t index = 0; index < info_.streams.size() && index < info.streams.size(); ++index)
            if (info_.streams[index].refusal.empty()) info_.streams[index].refusal = info.streams[index].refusal;
        if (info.lateStreams.size() > info_.lateStreams.size()) info_.lateStreams = std::move(info.lateStreams);
    }

    bool failLikeWorkerOr(int code) {
        // The channel reports success for a worker that runs or ended normally; only then does
        // `code` apply.
        error() = channel_->failure();
        return error().failed() ? false : fail(code);
    }

    Ref<Demuxer> inner_;  ///< The worker's alone while it runs
    Ref<const DemuxerParams> params_;
    SplitterInfo info_;
    bool has_info_ = false;
    /// Of each stream, where the sample pulled last of it is the first in another coding.
    std::map<int, CodingChange> changes_;
    std::unique_ptr<PushChannel> channel_;
    std::thread worker_;
};

}  // namespace

Ref<Demuxer> create_push_demuxer_adapter(Ref<Demuxer> inner) {
    return make_ref<PushDemuxerAdapter>(std::move(inner));
}

}  // namespace kovix::codecs
