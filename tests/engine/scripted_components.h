// Components that do what a test tells them, for the turns of a job that real files take rarely or by accident.
// Every container is read and written by them, and every codec and filter but the PCM converter is one of them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/codec.h"
#include "api/demuxer.h"
#include "jobs/support/job.h"

namespace jobs {

struct Unit {
    int stream = 0;
    double time = kNoTime;
    std::string bytes = "x";
};

struct Script {
    /// What demultiplexers find. They give the units strictly in this order, and the pushed one a unit for each byte.
    std::vector<SplitterStreamInfo> streams;
    std::vector<Unit> units;
    /// A seek arrives at the last unit whose time is a multiple of this and not too late.
    double key_interval = 1;
    bool refuses_seeks = false;

    /// Takes the place of a decoder's work. It may change `format`, and returns a `CodecError`. Without it, and in all
    /// other codecs, a sample is passed on as it is.
    std::function<int(MediaSample* input, MediaSample& output, StreamInfo& format)> decode;
    /// Whether the encoder lends a buffer for each frame that it takes, in order. The memory that it lends stays here
    /// by the frame's index, as an encoder keeps the pictures that it codes from.
    std::vector<bool> lends;
    std::map<int, Bytes> lent;
    /// For each frame that the encoder took, 'L' where it came in the buffer lent for it, 'o' where in another.
    std::string taken;

    /// The codecs in the order of their opening, and what multiplexers were given.
    std::vector<std::string> opened;
    std::vector<Ref<codecs::CodecParams>> opened_with;
    std::vector<Unit> written;
};

inline Script script;

}  // namespace jobs
