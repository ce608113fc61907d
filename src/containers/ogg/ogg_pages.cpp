#include "containers/ogg/ogg_pages.h"

#include <new>

#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::ogg {

bool PageReader::next(ogg_page& page) {
    constexpr long kReadSize = 65536;
    constexpr int64_t kFirstPageSearch = 4 << 20;
    for (int result; (result = ogg_sync_pageout(&sync_, &page)) != 1;) {
        if (result < 0) continue;
        if (!has_found_a_page_ && position_ >= kFirstPageSearch) return false;
        auto* const buffer = reinterpret_cast<uint8_t*>(ogg_sync_buffer(&sync_, kReadSize));
        if (!buffer) throw std::bad_alloc();
        const size_t count = input_.seek(position_) ? input_.read({buffer, kReadSize}) : 0;
        if (count == 0) return false;
        ogg_sync_wrote(&sync_, static_cast<long>(count));
        position_ += static_cast<int64_t>(count);
    }
    has_found_a_page_ = true;
    return true;
}

void PageReader::rewind() {
    ogg_sync_reset(&sync_);
    position_ = 0;
    has_found_a_page_ = false;
}

LogicalStream::LogicalStream(int serial_number) {
    if (ogg_stream_init(&state, serial_number) != 0) throw std::bad_alloc();
}

bool LogicalStream::take_packet(ogg_packet& packet) {
    int result;
    while ((result = ogg_stream_packetout(&state, &packet)) < 0) after_gap = true;
    return result == 1;
}

std::vector<uint8_t> LogicalStream::end_page() {
    constexpr uint8_t kVersion = 0, kEndOfStream = 0x04;
    kvx::ByteWriter header;
    header.text("OggS");
    header.u8(kVersion);
    header.u8(kEndOfStream);
    header.le64(static_cast<uint64_t>(int64_t{-1}));
    header.le32(static_cast<uint32_t>(state.serialno));
    header.le32(static_cast<uint32_t>(state.pageno++));
    header.le32(0);  // The checksum, which is taken over the page with this field 0
    header.u8(0);    // Segments
    std::vector<uint8_t> bytes = header.release();
    ogg_page page{bytes.data(), static_cast<long>(bytes.size()), bytes.data(), 0};
    ogg_page_checksum_set(&page);
    return bytes;
}

}  // namespace kovix::codecs::ogg
