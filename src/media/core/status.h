// The result of every media-class operation. Failures are negative; positive values come with a usable result.
#pragma once

namespace kvx {

enum class Status : int {
    kFailed = -999,
    kNotInitialized = -998,
    kNeedMoreInput = -996,  ///< Nothing to deliver yet: call again with more.
    kNullPointer = -995,    ///< Also a parameter record of the wrong class.
    kTimeout = -987,
    kInvalidParams = -899,
    kNoSync = -897,  ///< No frame start or header found so far.
    kBufferTooSmall = -896,
    kEndOfStream = -895,
    kOpenFailed = -894,
    kAllocationFailed = -883,
    kInvalidStream = -882,
    kLockFailed = -881,
    kUnsupported = -879,
    kNotImplemented = -878,
    kOutOfRange = -876,

    kOk = 0,

    kDamaged = 1,         ///< The unit was delivered, but parts of it are concealed or missing.
    kNotReady = 2,        ///< A splitter's next unit is still being read.
    kNothingDecoded = 3,  ///< An audio decoder knows its buffer sizes, but not the stream's format yet.
    kTablesChanged = 4,   ///< A transport stream's tables have changed, which ends all its tracks.
};

constexpr bool failed(Status status) {
    return status < Status::kOk;
}

}  // namespace kvx

/// Returns from the calling function unless `call` gives `Status::kOk`.
#define KVX_TRY(call)                                                                                     \
    do {                                                                                                  \
        if (const ::kvx::Status kvx_status = (call); kvx_status != ::kvx::Status::kOk) return kvx_status; \
    } while (false)
