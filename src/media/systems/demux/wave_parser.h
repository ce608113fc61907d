// Lets the systems demultiplexer read WAVE files, of any coding that a format tag names and the demultiplexer knows.
#pragma once

#include "media/systems/demux/stream_parser.h"

namespace kvx {

/// Everything from the start of the data chunk to the end of the file counts as audio.
class WaveParser : public StreamParser {
public:
    explicit WaveParser(InputWindow input) : StreamParser(std::move(input), SystemStreamType::kWave) {}

    std::unique_ptr<StreamParser> Clone() const override { return std::make_unique<WaveParser>(*this); }
    Status Init() override;
    /// Stays within the audio, and for PCM on a sample frame.
    void SetPosition(uint64_t position) override;

private:
    Status read_format();
    Status find_data_chunk();

    uint64_t data_start_ = 0;
    uint64_t block_align_ = 1;
};

}  // namespace kvx
