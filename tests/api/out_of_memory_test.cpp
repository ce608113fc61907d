/*
 * Checks that public operations answer false or null when memory runs out, and that no exception
 * leaves them. The helper template repeats an operation with a growing number of permitted
 * allocations in the shared counter allocations_left, where -1 lifts the limit. The test builds
 * all its objects first, while memory is unlimited.
 */
#include <gtest/gtest.h>

#include "api/error_info.h"
#include "api/media_sample.h"
#include "api/media_socket.h"
#include "api/metadata.h"
#include "api/stream_info.h"
#include "api/video_frame.h"
#include "support/allocation_limit.h"

namespace kovix::corvana {
namespace {

using namespace codecs;
using support::allocations_left;

/// Lets memory run out at each of an operation's allocations in turn, until it succeeds.
template <typename Operation>
void expect_refusals_until_memory_suffices(Operation operation) {
    // An upper bound, so that an operation that never succeeds ends the loop and fails the check
    // after it.
    constexpr int kPlenty = 200;
    int limit = 0;
    for (bool succeeded = false; !succeeded && limit < kPlenty; ++limit) {
        // With 0 the first allocation fails, with 1 the second, and so on. The operation starts
        // over each time, so a refused try must leave its objects usable.
        allocations_left = limit;
        try {
            succeeded = static_cast<bool>(operation());
        } catch (...) {
            // The limit is lifted before gtest builds its message, which needs memory itself.
            allocations_left = -1;
            FAIL() << "threw with " << limit << " allocations";
        }
        allocations_left = -1;
    }
    // The loop adds one after the success: an operation with three allocations succeeds at 3 and
    // leaves 4. A result of 1 would mean that nothing was ever refused.
    EXPECT_TRUE(limit > 1 && limit < kPlenty) << limit;
}

TEST(OutOfMemory, PublicOperationsAnswerFalseOrNull) {
    // Short texts would fit inside the string object and allocate nothing, so these are long.
    const char16_t* text = u"longer than any string's own storage";
    const char* name = "LONGER_THAN_ANY_STRINGS_OWN_STORAGE";
    const auto socket = create_media_socket();
    const auto sample = create_media_sample();
    const auto frame = create_video_frame();
    const auto picture = create_meta_picture();
    const auto video = create_video_stream_info();
    const auto error = ErrorInfoImpl::initWithCodecError(CodecError::Failed, name);
    allocate_data(*sample, 10);
    add_pin(*socket, video.get()).params()->addMediaBuffer(name, sample->buffer());
    socket->setMetadata(create_metadata().get());
    add_attribute(*socket->metadata(), name, text);

    expect_refusals_until_memory_suffices([&] { return socket->setFile(text); });
    expect_refusals_until_memory_suffices([&] { return socket->params()->addString(name, L"a rather long value"); });
    expect_refusals_until_memory_suffices([&] { return picture->setDescription(text) && picture->setMimeType(name); });
    expect_refusals_until_memory_suffices([&] { return socket->metadata()->pictures()->add(picture.get()); });
    expect_refusals_until_memory_suffices([&] { return frame->init(16, 16, ColorFormat::YUV420, 0, 0); });
    // adopt takes over the reference that clone returns, so each copy is released again.
    expect_refusals_until_memory_suffices([&] { return adopt(socket->clone()); });
    expect_refusals_until_memory_suffices([&] { return adopt(sample->clone()); });
    expect_refusals_until_memory_suffices([&] { return adopt(error.clone()); });
    // The refused tries left no entry behind; the one is from the addString that succeeded. The
    // media buffer went into the pin's list, not this one.
    EXPECT_EQ(socket->params()->count(), 1);
}

}  // namespace
}  // namespace kovix::corvana
