/*
 * Feeds length-prefixed H.264 samples to the Annex B filter and compares the start-coded stream
 * that comes out. The filter is opened with a decoder configuration that holds one SPS and one
 * PPS. It remembers parameter sets from sample to sample, so the samples in each table form one
 * stream and their order matters. The two builders write the same units once behind lengths and
 * once behind start codes, which lets a table state input and expected output side by side.
 */
#include <gtest/gtest.h>

#include "adapters/h264_annex_b/annex_b_filter.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "support/files.h"

namespace kovix::codecs {
namespace {

using support::Bytes;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5}, kPps = {0x68, 0xCE, 0x3C, 0x80};

// The length takes four bytes, of which only the last is filled, so a unit must be shorter than
// 256 bytes.
Bytes behind_lengths(std::initializer_list<Bytes> units) {
    Bytes bytes;
    for (const Bytes& unit : units) {
        bytes.insert(bytes.end(), {0, 0, 0, static_cast<uint8_t>(unit.size())});
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

Ref<Codec> open_filter() {
    // An avcC record. The low bits of 0xFF announce lengths of four bytes, which has to agree with
    // behind_lengths; 0xE1 announces one SPS, and the 1 further down one PPS, each behind a length
    // of two bytes. The profile and level bytes repeat those of kSps.
    Bytes record = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(kSps.size())};
    record.insert(record.end(), kSps.begin(), kSps.end());
    record.insert(record.end(), {1, 0, static_cast<uint8_t>(kPps.size())});
    record.insert(record.end(), kPps.begin(), kPps.end());
    const Ref<VideoStreamInfo> info = create_video_stream_info();
    info->setStreamType(StreamType::H264);
    info->setStreamSubType(StreamSubType::Avc1);
    const Ref<VideoDecoderParams> params = make_ref<VideoDecoderParams>();
    params->decoderConfig = copy_to_media_buffer(record);
    Ref<Codec> filter = create_h264_annex_b_filter();
    EXPECT_TRUE(filter->open(info.get(), nullptr, params.get()));
    return filter;
}

// The library's own samples may have their lengths turned into start codes in place; a host's sample is only read. The
// stream is the same either way.
TEST(H264AnnexBFilter, GivesTheSameStreamWhetherItRewritesTheSampleOrCopiesIt) {
    const Bytes idr = {0x65, 0x88, 0x80, 0x10}, slice = {0x41, 0x9A, 0x22}, other_slice = {0x41, 0x9B, 0x33};
    const Bytes delimiter = {0x09, 0x10};
    const Bytes stream[] = {
        behind_lengths({idr}),                                      // the parameter sets go in front
        behind_lengths({slice, other_slice}),                       // as it lies
        behind_lengths({{0x41, 0x9A, 0x22, 0, 0, 1, 0x41, 0x9B}}),  // two units behind one length
        behind_lengths({slice, delimiter}),                         // the delimiter opens the next
        behind_lengths({slice}),
        {0, 0, 0, 9, 0x41, 0x9A},  // a length that runs past the end
    };
    // Each filter sees the whole stream through one kind of sample, so what it remembers from
    // earlier samples must stay the same in both.
    const Ref<Codec> rewriting = open_filter(), copying = open_filter();
    const Ref<MediaSample> own = create_media_sample(), hosts = create_media_sample(),
                           rewritten = create_media_sample(), copied = create_media_sample();
    // Marks this sample as one whose buffer the filter may rewrite; the host's sample goes without
    // the mark.
    set_lends_its_buffer(*own);
    for (size_t i = 0; i < std::size(stream); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(assign_data(*own, stream[i]) && assign_data(*hosts, stream[i]));
        own->setStartTime(0.04 * static_cast<double>(i));
        // Both pointers are taken before the call, since processing consumes the samples.
        const uint8_t* own_bytes = own->buffer()->data();
        const MediaBuffer* host_buffer = hosts->buffer();
        const bool succeeded = rewriting->process(own.get(), rewritten.get());
        ASSERT_EQ(copying->process(hosts.get(), copied.get()), succeeded);
        // start() is compared because the data has been consumed by now, while the bytes must
        // still lie unchanged in the host's buffer. This holds for a refused sample too.
        EXPECT_TRUE(std::equal(stream[i].begin(), stream[i].end(), host_buffer->start()));
        if (!succeeded) continue;
        const Bytes output(bytes_of(rewritten.get()).begin(), bytes_of(rewritten.get()).end());
        EXPECT_EQ(output, Bytes(bytes_of(copied.get()).begin(), bytes_of(copied.get()).end()));
        EXPECT_EQ(rewritten->startTime(), 0.04 * static_cast<double>(i));
        EXPECT_FALSE(has_data(own.get()) || has_data(hosts.get()));
        if (i == 1) {
            EXPECT_EQ(output, (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x22, 0, 0, 0, 1, 0x41, 0x9B, 0x33}));
            // A length and a start code both take four bytes, so 0, 0, 0, 3 can become 0, 0, 0, 1
            // where it stands. The equal address shows that nothing was copied.
            EXPECT_EQ(bytes_of(rewritten.get()).data(), own_bytes);
        }
    }
}

Bytes start_coded(std::initializer_list<Bytes> units) {
    Bytes bytes;
    for (const Bytes& unit : units) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

// An access unit that decoding can begin with has the parameter sets in force in front of it, and states each once:
// those that it brings itself, the last of their type and id, stand among them.
TEST(H264AnnexBFilter, StatesEachParameterSetOnceInFrontOfAnAccessUnitThatDecodingCanBeginWith) {
    const Bytes idr = {0x65, 0x88, 0x80, 0x10}, slice = {0x41, 0x9A, 0x22}, delimiter = {0x09, 0x10};
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80}, new_sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE6};
    // The first sample brings the sets that the configuration already gave, and they appear once.
    // In the third they move ahead of the SEI but stay behind the delimiter. new_sps differs from
    // kSps in its last byte and replaces it, so the last sample, a bare IDR picture, gets new_sps
    // with the old PPS.
    const struct {
        Bytes sample, annex_b;
    } stream[] = {
        {behind_lengths({kSps, kPps, idr}), start_coded({kSps, kPps, idr})},
        {behind_lengths({slice}), start_coded({slice})},
        {behind_lengths({delimiter, sei, kSps, kPps, idr}), start_coded({delimiter, kSps, kPps, sei, idr})},
        {behind_lengths({slice}), start_coded({slice})},
        {behind_lengths({new_sps, idr}), start_coded({new_sps, kPps, idr})},
        {behind_lengths({slice}), start_coded({slice})},
        {behind_lengths({idr}), start_coded({new_sps, kPps, idr})},
    };
    // One filter for all samples: a new one for each would forget new_sps before the last.
    const Ref<Codec> filter = open_filter();
    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    for (size_t i = 0; i < std::size(stream); ++i) {
        ASSERT_TRUE(assign_data(*input, stream[i].sample));
        ASSERT_TRUE(filter->process(input.get(), output.get()));
        EXPECT_EQ(Bytes(bytes_of(output.get()).begin(), bytes_of(output.get()).end()), stream[i].annex_b) << i;
    }
}

}  // namespace
}  // namespace kovix::codecs
