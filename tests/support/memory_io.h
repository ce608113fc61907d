// A reader and a writer over memory, for tests of splitters and multiplexers. They need `media_core`.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "media/core/data_io.h"
#include "support/files.h"

namespace support {

class MemoryReader : public kvx::DataReader {
public:
    explicit MemoryReader(Bytes bytes) : bytes_(std::move(bytes)) {}

    kvx::Status Reset() override { return SetPosition(0); }
    kvx::Status ReadData(std::span<uint8_t> buffer, size_t& count) override {
        const kvx::Status status = PeekData(buffer, count, 0);
        position_ += count;
        return status;
    }
    kvx::Status MovePosition(int64_t distance) override {
        position_ += distance;
        return kvx::Status::kOk;
    }
    kvx::Status PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) override {
        const size_t start = std::min(position_ + offset, bytes_.size());
        count = std::min(buffer.size(), bytes_.size() - start);
        std::copy_n(bytes_.data() + start, count, buffer.data());
        if (count > 0) given_.push_back({start, start + count});
        return count == buffer.size() ? kvx::Status::kOk : kvx::Status::kEndOfStream;
    }
    uint64_t GetPosition() override { return position_; }
    uint64_t GetSize() override { return size_.value_or(bytes_.size()); }
    /// Cuts the bytes to `size` while the size told stays that of the whole, as for a file cut after it was opened.
    void cut(size_t size) {
        size_ = bytes_.size();
        bytes_.resize(std::min(size, bytes_.size()));
    }
    /// The number of reads and peeks that gave bytes.
    size_t reads() const { return given_.size(); }
    /// The bytes that reads and peeks have given from `offset` on, each time they gave them.
    uint64_t given_from(size_t offset) const {
        uint64_t given = 0;
        for (const auto& [begin, end] : given_) given += end > offset ? end - std::max(begin, offset) : 0;
        return given;
    }
    kvx::Status SetPosition(double fraction) override {
        position_ = static_cast<size_t>(fraction * bytes_.size());
        return kvx::Status::kOk;
    }

private:
    Bytes bytes_;
    std::optional<size_t> size_;
    size_t position_ = 0;
    std::vector<std::pair<size_t, size_t>> given_;  ///< Ranges
};

/// Only appends.
struct MemoryWriter : kvx::DataWriter {
    kvx::Status PutData(kvx::ByteSpan data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return kvx::Status::kOk;
    }

    Bytes bytes;
};

}  // namespace support
