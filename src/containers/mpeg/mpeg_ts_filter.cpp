/*
 * Passes on the transport packets whose PID is in an accepted set and drops the others. Opening
 * fills the set with the PIDs given, and programs given by number add theirs during processing,
 * once the demuxer that came with the parameters can list its streams. Each call takes one sample
 * and gives it back whole or empty.
 */
#include "containers/mpeg/mpeg_ts_filter.h"

#include <set>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "media/systems/syntax/codes.h"

namespace kovix::codecs {
namespace {

bool holds_transport_packets(int stream_type) {
    return stream_type == StreamType::MpegTs || stream_type == StreamType::MpegTsPackets ||
           stream_type == StreamType::MpegPsiPackets;
}

class MpegTsFilter final : public CodecBase {
public:
    MpegTsFilter() : CodecBase("mpeg-ts-filter", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        // A refused open has thus already let go of the demuxer of an earlier one.
        close();
        const auto* own = dynamic_cast<const MpegTsFilterParams*>(params);
        if (!input || !holds_transport_packets(input->streamType()) || !own) return fail(CodecError::InvalidParams);
        input_info_ = clone_of(input);
        output_info_ = clone_of(output ? output : input);
        input_buffer_size_ = 1;
        accepted_pids_ = {own->packetIds.begin(), own->packetIds.end()};
        unresolved_programs_ = {own->programNumbers.begin(), own->programNumbers.end()};
        demuxer_ = own->demuxer;
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::InvalidParams);
        output->clear();
        if (!input || !input->buffer()) return true;

        copy_properties(*input, *output);
        resolvePrograms();
        // A packet that is left out still succeeds: the output then has the input's properties but
        // no data.
        if (accepts(bytes_of(input)) && !assign_data(*output, bytes_of(input))) return fail(CodecError::OutOfMemory);
        // Emptied only after the copy, which reads from this buffer; when the copy fails, the
        // input keeps its data.
        input->buffer()->clear();
        return true;
    }

    bool close() override {
        forgetFormats();
        demuxer_.reset();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return input_info_ != nullptr; }

private:
    /// Turns the programs into PIDs, as soon as the demultiplexer knows any stream.
    void resolvePrograms() {
        const SplitterInfo* const info = demuxer_ && !unresolved_programs_.empty() ? demuxer_->splitterInfo() : nullptr;
        if (!info || info->streams.empty()) return;
        for (const SplitterStreamInfo& stream : info->streams)
            if (unresolved_programs_.contains(stream.streamInfo->programNumber()))
                accepted_pids_.insert(stream.streamInfo->streamId());
        // Numbers that matched no stream go too, so the lookup is made once per opening.
        unresolved_programs_.clear();
    }

    bool accepts(std::span<const uint8_t> packet) const {
        constexpr size_t kShortestPacket = 8;
        // The size is tested first, since the header bytes are read next. A sample that begins 47
        // 41 00 has PID 0x100, so it passes if 256 is in the set.
        return packet.size() >= kShortestPacket && packet[0] == kvx::systems::kSyncByte &&
               accepted_pids_.contains(kvx::systems::pid_of(packet.data()));
    }

    std::set<int> accepted_pids_;
    std::set<int> unresolved_programs_;
    Ref<Demuxer> demuxer_;
};

}  // namespace

Ref<Codec> create_mpeg_ts_filter() {
    return make_ref<MpegTsFilter>();
}

}  // namespace kovix::codecs
