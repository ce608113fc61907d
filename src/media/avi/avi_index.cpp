#include "media/avi/avi_index.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

#include "media/avi/riff.h"
#include "media/index/index_splitter.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kvx::avi {
namespace {

/// The stream of a chunk such as "01wb". Nothing for lists and palette changes, which are no samples.
std::optional<size_t> stream_of(ByteSpan id, size_t stream_count) {
    const unsigned tens = id[0] - '0', ones = id[1] - '0';
    if (tens > 9 || ones > 9 || 10 * tens + ones >= stream_count || (id[2] == 'p' && id[3] == 'c')) return std::nullopt;
    return 10 * tens + ones;
}

/// Fails where the stream's table would take 2 GiB or more.
Status add(ChunkList& chunks, const Chunk& chunk) {
    if (chunks.size() == TrackIndex::kMostEntries) return Status::kAllocationFailed;
    chunks.push_back(chunk);
    return Status::kOk;
}

/// Whether a chunk's name gives it the kind of the other of sound and pictures than its stream's: '01dc' for sound,
/// '00wb' for pictures, as a flipped bit in the stream's number leaves it.
bool names_other_kind(ByteSpan id, StreamKind kind) {
    const bool pictures = (id[2] == 'd' && id[3] == 'c') || (id[2] == 'd' && id[3] == 'b');
    const bool sound = id[2] == 'w' && id[3] == 'b';
    return (kind == StreamKind::kAudio && pictures) || (kind == StreamKind::kVideo && sound);
}

/// The stream that a chunk such as "01wb" names among those that the main header counts beyond the header list's.
std::optional<size_t> unlisted_stream_of(ByteSpan id, const Header& header) {
    const std::optional<size_t> stream = stream_of(id, header.listed_streams);
    return stream && *stream >= header.streams.size() ? stream : std::nullopt;
}

/// `misnamed` tells whether an entry's name gives it the other kind than its stream's: damage moved it to another.
/// `unlisted` gets the first stream that the main header counts and the header list lacks, of which entries name a
/// chunk.
Status parse_idx1(ByteCursor idx1, uint64_t movi_offset, const Header& header, std::vector<ChunkList>& lists,
                  bool& misnamed, std::optional<size_t>& unlisted) {
    constexpr size_t kEntrySize = 16;
    constexpr uint32_t kKeyFrame = 0x10;
    std::optional<uint64_t> base;
    misnamed = false;
    while (idx1.remaining() >= kEntrySize) {
        const ByteSpan id = idx1.take(4);
        const std::optional<size_t> stream = stream_of(id, lists.size());
        const uint32_t flags = idx1.le32(), offset = idx1.le32(), size = idx1.le32();
        if (!stream && !unlisted) unlisted = unlisted_stream_of(id, header);
        if (!stream) continue;
        misnamed = misnamed || names_other_kind(id, header.streams[*stream].kind);
        // Offsets count from "movi" or from the start of the file. The first one tells which.
        if (!base) base = offset <= movi_offset ? movi_offset : 0;
        KVX_TRY(add(lists[*stream],
                    {.offset = *base + offset + kChunkHeaderSize, .size = size, .key = (flags & kKeyFrame) != 0}));
    }
    return Status::kOk;
}

/// Walks the chunks of a "movi" list (and of the "rec " lists in it) in file order, for a file without an index. Bytes
/// that begin no chunk, as damage leaves them in the middle of a chunk, are passed over to the next place where two
/// chunks follow one another; the walk ends where none does, as at a chunk that claims more than its list holds: a
/// recording cut short ends there. Without an index nothing marks key pictures: only each stream's first chunk is
/// taken to be one, unless the format is intra only. Audio chunks all are.
class MoviScanner {
public:
    MoviScanner(DataReader& reader, const Header& header, std::vector<ChunkList>& lists,
                std::optional<size_t>& unlisted)
        : reader_(reader), header_(header), lists_(lists), unlisted_(unlisted) {}

    /// A "rec " list holds chunks only: one within another isn't entered.
    Status scan(Extent list, bool is_record = false) {
        std::vector<uint8_t> chunk_header, form;
        for (uint64_t at = list.start; at + kChunkHeaderSize <= list.end;) {
            KVX_TRY(read_at(reader_, at, kChunkHeaderSize, chunk_header));
            const uint64_t start = at + kChunkHeaderSize;
            uint64_t size = load_le<uint32_t>(&chunk_header[4]);
            const ByteSpan id = ByteSpan(chunk_header).first(4);
            // The index follows the list: a list whose size runs into it claims more than it holds, and the index's
            // entries, which name chunks too, are none.
            if (load_be<uint32_t>(id.data()) == fourcc("idx1")) return Status::kOk;
            if (start + size > list.end || !is_movie_chunk_id(id)) {
                std::optional<uint64_t> found;
                KVX_TRY(find_chunks_from(at + 1, list, found));
                const std::optional<size_t> stream = stream_of(id, lists_.size());
                // What of a stream's chunk that claims more than its list holds can be read goes to the decoder: up to
                // the chunks that follow further on, where bytes within it were lost or its size enlarged, or up to
                // the end of the file that cuts it.
                const auto add_part = [&](uint64_t end) {
                    const uint32_t block = header_.streams[*stream].part_block;
                    const uint64_t part = block ? (end - start) / block * block : 0;
                    return part > 0 ? add_chunk(*stream, start, part) : Status::kOk;
                };
                const bool overruns = stream && start + size > list.end;
                if (found) {
                    if (overruns && *found > start) KVX_TRY(add_part(*found));
                    at = *found;
                    continue;
                }
                if (overruns && list.end >= reader_.GetSize()) KVX_TRY(add_part(list.end));
                return Status::kEndOfStream;
            }
            if (load_be<uint32_t>(id.data()) == fourcc("LIST") && size >= kFormSize) {
                KVX_TRY(read_at(reader_, start, kFormSize, form));
                if (!is_record && load_be<uint32_t>(form.data()) == fourcc("rec "))
                    KVX_TRY(scan({start + kFormSize, start + size}, true));
            } else if (const std::optional<size_t> stream = stream_of(id, lists_.size())) {
                uint64_t next = 0;
                const uint64_t claimed = size;
                KVX_TRY(undamaged_extent(at, list, size, next));
                // Of a chunk of blocks that damage cut short, the whole blocks are read, so that the samples of the
                // chunks behind it keep their places in the blocks.
                if (const uint32_t block = header_.streams[*stream].part_block; size < claimed && block > 1)
                    size = size / block * block;
                KVX_TRY(add_chunk(*stream, start, size));
                at = next;
                continue;
            }
            if (!unlisted_) unlisted_ = unlisted_stream_of(id, header_);
            KVX_TRY(next_chunk_at(reader_, start, size, at));
        }
        return Status::kOk;
    }

private:
    static constexpr size_t kSearchStep = 64 << 10;

    Status add_chunk(size_t stream, uint64_t start, uint64_t size) {
        ChunkList& chunks = lists_[stream];
        const Stream& described = header_.streams[stream];
        const bool key = chunks.empty() || described.kind == StreamKind::kAudio || described.is_intra_only;
        return add(chunks, {.offset = start, .size = static_cast<uint32_t>(size), .key = key});
    }

    /// Where the chunk at `at` of `size` bytes ends, and the next one begins. A size that damage enlarged claims chunks
    /// that follow one another: the chunk then runs up to the first of them. Where bytes after a chunk were lost or
    /// spoilt, the next chunks begin only behind its end.
    Status undamaged_extent(uint64_t at, Extent list, uint64_t& size, uint64_t& next) {
        const uint64_t start = at + kChunkHeaderSize;
        KVX_TRY(next_chunk_at(reader_, start, size, next));
        if (next + kChunkHeaderSize > list.end) return Status::kOk;
        std::vector<uint8_t> header;
        KVX_TRY(read_at(reader_, next, kChunkHeaderSize, header));
        if (is_chunk_id(ByteSpan(header).first(4))) return Status::kOk;
        // No chunk begins within this one's header, which the size lies in.
        std::optional<uint64_t> found;
        KVX_TRY(find_chunks_from(start, list, found));
        if (found && *found < next) {
            size = *found - start;
            next = *found;
        }
        return Status::kOk;
    }

    /// Whether `id` may begin a chunk of "movi": one that names a stream names one of the file's, since samples, as of
    /// raw pictures, often hold two digits.
    bool is_chunk_id(ByteSpan id) const {
        const bool names_stream = id[0] >= '0' && id[0] <= '9';
        return is_movie_chunk_id(id) && (!names_stream || size_t{10} * (id[0] - '0') + (id[1] - '0') < lists_.size());
    }

    /// Whether the header of a stream's chunk, or of a list or filler, that the list holds whole stands at `bytes`.
    bool begins_chunk(ByteSpan bytes, uint64_t at, Extent list) const {
        const ByteSpan id = bytes.first(4);
        const uint32_t code = load_be<uint32_t>(id.data());
        const bool names_chunk = stream_of(id, lists_.size()) || code == fourcc("LIST") || code == fourcc("JUNK");
        return names_chunk && at + kChunkHeaderSize + load_le<uint32_t>(&bytes[4]) <= list.end;
    }

    /// The first place from `first` on where a chunk begins whose end is the list's or another chunk's beginning.
    Status find_chunks_from(uint64_t first, Extent list, std::optional<uint64_t>& found) {
        std::vector<uint8_t> window, next;
        for (uint64_t from = first; from + kChunkHeaderSize <= list.end; from += kSearchStep) {
            const uint64_t size = std::min<uint64_t>(kSearchStep + kChunkHeaderSize, list.end - from);
            KVX_TRY(read_at(reader_, from, size, window, false));
            for (size_t i = 0; i + kChunkHeaderSize <= window.size() && i < kSearchStep; ++i) {
                const ByteSpan candidate = ByteSpan(window).subspan(i, kChunkHeaderSize);
                if (!begins_chunk(candidate, from + i, list)) continue;
                uint64_t after = 0;
                KVX_TRY(next_chunk_at(reader_, from + i + kChunkHeaderSize, load_le<uint32_t>(&candidate[4]), after));
                if (after + kChunkHeaderSize > list.end) {
                    found = from + i;
                    return Status::kOk;
                }
                KVX_TRY(read_at(reader_, after, kChunkHeaderSize, next));
                if (is_chunk_id(ByteSpan(next).first(4))) {
                    found = from + i;
                    return Status::kOk;
                }
            }
        }
        return Status::kOk;
    }

    DataReader& reader_;
    const Header& header_;
    std::vector<ChunkList>& lists_;
    std::optional<size_t>& unlisted_;
};

/// Whether a stream's chunk or a list of them follows the last chunk that the index lists within "movi": the index of
/// a writer that stopped before the end of the recording lists only its first part.
Status continues_past_index(DataReader& reader, Extent movi, const std::vector<ChunkList>& lists, bool& continues) {
    Chunk last = {.offset = movi.start};
    for (const ChunkList& chunks : lists)
        if (!chunks.empty() && chunks.back().offset > last.offset) last = chunks.back();
    uint64_t next = 0;
    KVX_TRY(next_chunk_at(reader, last.offset, last.size, next));
    continues = false;
    if (next + kChunkHeaderSize > movi.end) return Status::kOk;
    std::vector<uint8_t> chunk_header;
    KVX_TRY(read_at(reader, next, kChunkHeaderSize, chunk_header));
    const ByteSpan id = ByteSpan(chunk_header).first(4);
    continues = load_be<uint32_t>(id.data()) == fourcc("LIST") || stream_of(id, lists.size()).has_value();
    return Status::kOk;
}

/// Whether the chunks that an index lists lie within "movi" and apart, as chunks do. An offset or a size that damage
/// changed makes a chunk overlap its neighbour or leave the list. Empty chunks read nothing and aren't looked at, and
/// a chunk listed again, as some writers repeat a picture, is the same chunk.
bool chunks_lie_apart(const std::vector<ChunkList>& lists, Extent movi) {
    std::vector<Extent> extents;
    for (const ChunkList& chunks : lists)
        for (const Chunk& chunk : chunks)
            if (chunk.size > 0) extents.push_back({chunk.offset - kChunkHeaderSize, chunk.offset + chunk.size});
    std::ranges::sort(extents, {}, &Extent::start);
    for (size_t i = 0; i < extents.size(); ++i) {
        const bool repeats = i > 0 && extents[i].start == extents[i - 1].start && extents[i].end == extents[i - 1].end;
        if (extents[i].start < movi.start || extents[i].end > movi.end ||
            (i > 0 && !repeats && extents[i].start < extents[i - 1].end))
            return false;
    }
    return true;
}

/// Whether a chunk identifier, or the end of "movi", follows the chunk whose `size` bytes of data begin at `offset`.
Status chunk_follows(DataReader& reader, Extent movi, uint64_t offset, uint64_t size, bool& follows) {
    uint64_t next = 0;
    KVX_TRY(next_chunk_at(reader, offset, size, next));
    follows = next == movi.end || next + 1 == movi.end;
    if (next + kChunkHeaderSize > movi.end) return Status::kOk;
    std::vector<uint8_t> id;
    KVX_TRY(read_at(reader, next, 4, id));
    follows = is_movie_chunk_id(id);
    return Status::kOk;
}

/// Whether the index lists the first chunk of "movi" as its header gives it. Damage to the name or the size of the
/// first entry loses the first picture, a key picture that those behind it refer to, while the chunks still lie apart.
/// Where the entry's size, and not the header's, is the one behind which the next chunk stands, damage changed the
/// header, and the entry is right. A list or a filler first is not looked at.
Status lists_first_chunk(DataReader& reader, Extent movi, const std::vector<ChunkList>& lists, bool& listed) {
    listed = true;
    if (movi.start + kChunkHeaderSize > movi.end) return Status::kOk;
    std::vector<uint8_t> chunk_header;
    KVX_TRY(read_at(reader, movi.start, kChunkHeaderSize, chunk_header));
    const std::optional<size_t> stream = stream_of(ByteSpan(chunk_header).first(4), lists.size());
    if (!stream) return Status::kOk;
    const Chunk first = {.offset = movi.start + kChunkHeaderSize, .size = load_le<uint32_t>(&chunk_header[4])};
    listed = std::ranges::any_of(
        lists[*stream], [&](const Chunk& chunk) { return chunk.offset == first.offset && chunk.size == first.size; });
    const auto entry = std::ranges::find(lists[*stream], first.offset, &Chunk::offset);
    if (listed || entry == lists[*stream].end()) return Status::kOk;
    bool after_header = false, after_entry = false;
    KVX_TRY(chunk_follows(reader, movi, first.offset, first.size, after_header));
    KVX_TRY(chunk_follows(reader, movi, first.offset, entry->size, after_entry));
    listed = after_entry && !after_header;
    return Status::kOk;
}

/// Whether the chunks that an index lists follow one another, or leave room only for chunks of no stream: a list, an
/// index or filler. Damage to an entry's size that made it shorter, or to its name, so that no stream has it, leaves
/// room behind a chunk where the bytes of a listed or unlisted chunk stand, while the chunks still lie apart. Only
/// the room is read, at most `kMostLooked` times, as a file whose writer pads every chunk has room behind each.
Status chunks_follow_one_another(DataReader& reader, Extent movi, const std::vector<ChunkList>& lists, bool& follow) {
    constexpr int kMostLooked = 256;
    struct Listed {
        uint64_t offset = 0;
        uint32_t size = 0;
    };
    std::vector<Listed> listed;
    for (const ChunkList& chunks : lists)
        for (const Chunk& chunk : chunks) listed.push_back({chunk.offset, chunk.size});
    std::ranges::sort(listed, {}, &Listed::offset);
    follow = true;
    // An index that lists a chunk again, as an editor repeats a picture, chooses what plays: chunks that it leaves out
    // are left out.
    const auto same_place = [](const Listed& a, const Listed& b) { return a.offset == b.offset; };
    if (std::ranges::adjacent_find(listed, same_place) != listed.end()) return Status::kOk;
    std::vector<uint8_t> header;
    int looked = 0;
    for (size_t i = 0; i < listed.size() && looked < kMostLooked; ++i) {
        // Some writers leave out the byte that pads an odd size.
        const uint64_t padded = listed[i].offset + listed[i].size + listed[i].size % 2;
        const uint64_t listed_next = i + 1 < listed.size() ? listed[i + 1].offset - kChunkHeaderSize : movi.end;
        if (padded >= listed_next || padded + kChunkHeaderSize > movi.end) continue;
        uint64_t next = 0;
        KVX_TRY(next_chunk_at(reader, listed[i].offset, listed[i].size, next));
        ++looked;
        KVX_TRY(read_at(reader, next, kChunkHeaderSize, header, false));
        const ByteSpan id = ByteSpan(header).first(4);
        if (!is_movie_chunk_id(id) || stream_of(id, lists.size())) {
            follow = false;
            return Status::kOk;
        }
    }
    return Status::kOk;
}

/// The walk's chunks in place of a damaged index's, with the key frames that it marks where it gives a chunk's place
/// right, under whichever stream's name: damage may have moved an entry to another stream.
void take_walked_chunks(std::vector<ChunkList>& lists, std::vector<ChunkList>& walked) {
    std::vector<uint64_t> keys;
    for (const ChunkList& chunks : lists)
        for (const Chunk& chunk : chunks)
            if (chunk.key) keys.push_back(chunk.offset);
    std::ranges::sort(keys);
    for (size_t i = 0; i < lists.size(); ++i) {
        for (Chunk& chunk : walked[i]) chunk.key = chunk.key || std::ranges::binary_search(keys, chunk.offset);
        lists[i] = std::move(walked[i]);
    }
}

/// Whether the index lists another number of chunks for a stream whose every chunk is one unit, pictures as a rule,
/// than its header's dwLength: an entry that damage renamed in both stream and kind, as "00dc" to "01wb", names its
/// chunk well in all but the stream, and only the count, or the chunk's own header, tells.
bool counts_disagree(const Header& header, const std::vector<ChunkList>& lists) {
    for (size_t i = 0; i < lists.size() && i < header.streams.size(); ++i) {
        const Stream& stream = header.streams[i];
        if (stream.sample_size == 0 && stream.length > 0 && lists[i].size() != stream.length) return true;
    }
    return false;
}

/// Where damage changed the form type of the list of chunks ("movi"), the first list of another form than the header's
/// or the tags' whose first chunk is one of a stream; `riff` then stands behind it.
Status find_renamed_movie_list(DataReader& reader, size_t stream_count, AVIChunk& riff, Extent& movi) {
    for (std::vector<uint8_t> head;;) {
        KVX_TRY(riff.FindChunk(fourcc("LIST"), movi));
        if (movi.end - movi.start < kFormSize + kChunkHeaderSize) continue;
        KVX_TRY(read_at(reader, movi.start, kFormSize + 4, head));
        const uint32_t form = load_be<uint32_t>(head.data());
        if (form == fourcc("hdrl") || form == fourcc("INFO")) continue;
        if (!stream_of(ByteSpan(head).subspan(kFormSize), stream_count)) continue;
        movi.start += kFormSize;
        return Status::kOk;
    }
}

/// Where damage to the size of a chunk in front of it hid the list of chunks from the walk, the list whose header
/// stands in the first bytes of the form, searched for by its identifier and form type; `movi` then holds its chunks.
Status find_hidden_movie_list(DataReader& reader, Extent riff, Extent& movi) {
    constexpr uint64_t kLooked = 1 << 20;
    constexpr std::string_view kListHeader = "LIST";
    std::vector<uint8_t> bytes;
    KVX_TRY(read_at(reader, riff.start, std::min(riff.end - riff.start, kLooked), bytes, false));
    for (size_t at = 0; at + kChunkHeaderSize + kFormSize <= bytes.size(); ++at) {
        if (!std::equal(kListHeader.begin(), kListHeader.end(), bytes.begin() + static_cast<ptrdiff_t>(at)) ||
            load_be<uint32_t>(&bytes[at + kChunkHeaderSize]) != fourcc("movi"))
            continue;
        movi.start = riff.start + at + kChunkHeaderSize + kFormSize;
        movi.end = std::min(riff.end, movi.start - kFormSize + load_le<uint32_t>(&bytes[at + 4]));
        return Status::kOk;
    }
    return Status::kNoSync;
}

/// Whether the list of chunks ends before its first chunk, a stream's, which the form holds whole: damage shrank its
/// size, as to 0, and the chunks behind it are its own, up to the index.
Status ends_within_first_chunk(DataReader& reader, Extent movi, Extent riff, size_t stream_count, bool& shrunk) {
    shrunk = false;
    if (movi.start + kChunkHeaderSize > riff.end) return Status::kOk;
    std::vector<uint8_t> header;
    KVX_TRY(read_at(reader, movi.start, kChunkHeaderSize, header));
    if (!stream_of(ByteSpan(header).first(4), stream_count)) return Status::kOk;
    const uint64_t next = movi.start + kChunkHeaderSize + load_le<uint32_t>(&header[4]);
    shrunk = next > movi.end && next <= riff.end;
    return Status::kOk;
}

/// Where no header of the list of chunks stands in the form, as where damage overwrote it or the bytes from within the
/// header list to within the list of chunks were lost, the chunks of the streams that the form holds are walked from
/// its start: the header list is passed over, and the bytes that begin no chunk up to the first two that follow one
/// another. An index, if one is left, counts from a list that can't be placed, and isn't read.
Status walk_form_without_list(DataReader& reader, const Header& header, Extent riff, std::vector<ChunkList>& lists,
                              std::optional<size_t>& unlisted) {
    std::vector<ChunkList> walked(lists.size());
    const Status status = MoviScanner(reader, header, walked, unlisted).scan(riff);
    if (status != Status::kOk && status != Status::kEndOfStream) return status;
    // Without a chunk, the file is taken for one that holds no list, or is cut before it.
    if (std::ranges::all_of(walked, &ChunkList::empty)) return Status::kNoSync;
    take_walked_chunks(lists, walked);
    return Status::kOk;
}

/// From "idx1" when it lists every chunk, else by walking "movi". A file cut short within "idx1" still holds all of
/// "movi"; the chunks past the end of what remains of the index, or of an index that ends early, are then found by the
/// walk, and all of them where the index is damaged.
Status read_legacy_index(DataReader& reader, const Header& header, Extent riff_extent, std::vector<ChunkList>& lists,
                         std::optional<size_t>& unlisted, bool is_only_form) {
    AVIChunk named(reader, riff_extent);
    Extent movi, idx1;
    const Status named_found = named.Descend(fourcc("LIST"), fourcc("movi"), movi);
    std::optional<AVIChunk> renamed;
    if (named_found == Status::kNoSync) {
        renamed.emplace(reader, riff_extent);
        const Status renamed_found = find_renamed_movie_list(reader, lists.size(), *renamed, movi);
        if (renamed_found != Status::kNoSync && renamed_found != Status::kEndOfStream) KVX_TRY(renamed_found);
        if (renamed_found != Status::kOk) {
            const Status hidden = find_hidden_movie_list(reader, riff_extent, movi);
            if (hidden == Status::kNoSync) return walk_form_without_list(reader, header, riff_extent, lists, unlisted);
            KVX_TRY(hidden);
            renamed.emplace(reader, Extent{movi.end, riff_extent.end});
        }
    } else {
        KVX_TRY(named_found);
    }
    bool regrown = false;
    if (!renamed) {
        KVX_TRY(ends_within_first_chunk(reader, movi, riff_extent, lists.size(), regrown));
        if (regrown) {
            movi.end = riff_extent.end;
            named.Enter(movi);
        }
    }
    AVIChunk& riff = renamed ? *renamed : named;
    const Status found = riff.FindChunk(fourcc("idx1"), idx1);
    if (found == Status::kOk && regrown) movi.end = idx1.start - kChunkHeaderSize;
    if (found != Status::kOk && found != Status::kNoSync) return found;
    bool damaged = false;
    if (found == Status::kOk) {
        std::vector<uint8_t> bytes;
        KVX_TRY(read_at(reader, idx1.start, idx1.end - idx1.start, bytes));
        bool misnamed = false;
        KVX_TRY(parse_idx1(ByteCursor(bytes), movi.start - 4, header, lists, misnamed, unlisted));
        // The index follows the list of chunks. Where it stands further on, bytes were written twice within the list,
        // and every chunk behind them has moved from where the index lists it, though it lists them apart: they are
        // walked up to the index.
        const uint64_t index_header = idx1.start - kChunkHeaderSize;
        // An index within a chunk header's bytes behind the list's end, where no chunk fits between them, ends the
        // list: its size was cut by a few bytes, or the list pads its odd size.
        if (index_header > movi.end && index_header - movi.end < kChunkHeaderSize) movi.end = index_header;
        const bool moved = index_header > movi.end + 1;
        damaged =
            moved || misnamed || !chunks_lie_apart(lists, movi) || (is_only_form && counts_disagree(header, lists));
        if (!damaged) {
            bool listed = true;
            KVX_TRY(lists_first_chunk(reader, movi, lists, listed));
            if (listed) KVX_TRY(chunks_follow_one_another(reader, movi, lists, listed));
            damaged = !listed;
        }
        if (moved) movi.end = index_header;
        bool continues = riff.WasCut() || damaged;
        if (!continues) KVX_TRY(continues_past_index(reader, movi, lists, continues));
        if (!continues) return Status::kOk;
    }
    std::vector<ChunkList> walked(lists.size());
    const Status status = MoviScanner(reader, header, walked, unlisted).scan(movi);
    if (status != Status::kOk && status != Status::kEndOfStream) return status;
    if (damaged) {
        take_walked_chunks(lists, walked);
        return Status::kOk;
    }
    for (size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].empty()) {
            lists[i] = std::move(walked[i]);
            continue;
        }
        const uint64_t indexed_end = lists[i].back().offset;
        for (const Chunk& chunk : walked[i])
            if (chunk.offset > indexed_end) KVX_TRY(add(lists[i], chunk));
    }
    return Status::kOk;
}

/// The first form, and the "AVIX" forms of OpenDML that extend the file: those behind it, and those that its size takes
/// in, as where damage, or a writer that gave it the size of the file, enlarged it.
Status find_forms(DataReader& reader, std::vector<Extent>& forms) {
    Extent first;
    uint64_t next_form = 0;
    KVX_TRY(find_first_form(reader, first, next_form));
    forms = {first};
    for (const Extent within : {first, Extent{next_form, reader.GetSize()}}) {
        AVIChunk chunks(reader, within);
        Status status;
        for (Extent form; (status = chunks.Descend(fourcc("RIFF"), fourcc("AVIX"), form)) == Status::kOk;)
            forms.push_back(form);
        if (status != Status::kNoSync) return status;
    }
    return Status::kOk;
}

Status read_legacy_indexes(DataReader& reader, const Header& header, std::vector<ChunkList>& lists,
                           std::optional<size_t>& unlisted) {
    std::vector<Extent> forms;
    KVX_TRY(find_forms(reader, forms));
    // The stream headers count the chunks of all forms, which an index of the first alone may not.
    for (size_t i = 0; i < forms.size(); ++i)
        KVX_TRY(read_legacy_index(reader, header, forms[i], lists, unlisted, i == 0 && forms.size() == 1));
    return Status::kOk;
}

/// The fields that all OpenDML index chunks begin with.
struct IndexChunk {
    enum Type { kOfIndexes = 0, kOfChunks = 1, kOfFields = 3 };

    explicit IndexChunk(ByteSpan bytes) {
        ByteCursor cursor(bytes);
        entry_size = size_t{4} * cursor.le16();
        cursor.skip(1);  // bIndexSubType
        type = cursor.u8();
        const size_t entries_in_use = cursor.le32();
        cursor.skip(4);  // dwChunkId
        // Each type fixes the size of its entries (wLongsPerEntry): one of another size was changed by damage, and
        // read at it, the entries would list every other chunk, or chunks made of their fields' halves.
        const size_t fixed_size = type == kOfIndexes ? 16 : type == kOfChunks ? 8 : type == kOfFields ? 12 : 0;
        if (fixed_size != 0) {
            base_offset = cursor.le64();
            cursor.skip(4);
            if (entry_size == 0) entry_size = fixed_size;
        }
        sound = !cursor.overrun() && fixed_size != 0 && entry_size == fixed_size;
        if (sound) entries = cursor.child(std::min(entries_in_use, cursor.remaining() / entry_size) * entry_size);
    }

    int type = 0;
    size_t entry_size = 0;
    uint64_t base_offset = 0;
    ByteCursor entries;
    bool sound = false;
};

class OpenDmlReader {
public:
    explicit OpenDmlReader(DataReader& reader) : reader_(reader), bytes_left_(reader.GetSize()) {}

    Status read(const Stream& stream, ChunkList& list) {
        IndexChunk index(stream.open_dml_index);
        if (!index.sound || index.type != IndexChunk::kOfIndexes) return add_chunks(index, list);
        while (!index.entries.empty()) {
            ByteCursor entry = index.entries.child(index.entry_size);
            const uint64_t offset = entry.le64(), size = entry.le32();
            const Status status = read_at(reader_, offset, size, bytes_);
            if (status == Status::kEndOfStream) {
                cut_ = true;
                break;
            }
            KVX_TRY(status);
            // Index chunks don't overlap, so together they are no larger than the file. An entry that damage moved
            // from its index chunk ("ix00", or "00ix" as some writers name it) points at other bytes.
            if (size < kChunkHeaderSize || size > bytes_left_ || !names_index_chunk(ByteSpan(bytes_).first(4)))
                return Status::kInvalidStream;
            bytes_left_ -= size;
            KVX_TRY(add_chunks(IndexChunk(ByteSpan(bytes_).subspan(kChunkHeaderSize)), list));
        }
        return Status::kOk;
    }

    /// Whether an index chunk lay past the end of the file.
    bool cut() const { return cut_; }

private:
    static bool names_index_chunk(ByteSpan id) {
        const auto digits = [](ByteSpan two) { return std::isdigit(two[0]) && std::isdigit(two[1]); };
        return (id[0] == 'i' && id[1] == 'x' && digits(id.subspan(2))) || (digits(id) && id[2] == 'i' && id[3] == 'x');
    }

    static Status add_chunks(IndexChunk index, ChunkList& list) {
        constexpr uint32_t kNoKeyFrame = 0x80000000;
        if (!index.sound || index.type == IndexChunk::kOfIndexes) return Status::kInvalidStream;
        while (!index.entries.empty()) {
            ByteCursor entry = index.entries.child(index.entry_size);
            const uint32_t offset = entry.le32(), size = entry.le32();
            KVX_TRY(
                add(list,
                    {.offset = index.base_offset + offset, .size = size & ~kNoKeyFrame, .key = !(size & kNoKeyFrame)}));
        }
        return Status::kOk;
    }

    DataReader& reader_;
    uint64_t bytes_left_;
    std::vector<uint8_t> bytes_;
    bool cut_ = false;
};

/// The lists of chunks ("movi") of the file's forms.
Status movie_lists(DataReader& reader, std::vector<Extent>& movies) {
    std::vector<Extent> forms;
    KVX_TRY(find_forms(reader, forms));
    for (const Extent form : forms) {
        AVIChunk chunks(reader, form);
        Extent movi;
        const Status found = chunks.Descend(fourcc("LIST"), fourcc("movi"), movi);
        if (found == Status::kOk) movies.push_back(movi);
        if (found != Status::kOk && found != Status::kNoSync && found != Status::kEndOfStream) return found;
    }
    return Status::kOk;
}

/// Whether the chunks that the OpenDML indexes list lie in the lists of chunks of the file's forms, each list's
/// apart, one after the other and from its first chunk on, as an undamaged "idx1" lists those of the first. A base
/// offset, an offset or a size that damage changed moves chunks out of their places, and a count that it lowered
/// leaves a list's chunks unlisted.
Status open_dml_lists_hold(DataReader& reader, const std::vector<ChunkList>& lists, bool& damaged) {
    std::vector<Extent> movies;
    KVX_TRY(movie_lists(reader, movies));
    size_t listed = 0, placed = 0;
    for (const ChunkList& chunks : lists)
        listed += std::ranges::count_if(chunks, [](const Chunk& c) { return c.size; });
    std::vector<ChunkList> in_movie(lists.size());
    for (const Extent& movi : movies) {
        for (size_t i = 0; i < lists.size(); ++i) {
            in_movie[i].clear();
            for (const Chunk& chunk : lists[i])
                if (chunk.offset >= movi.start + kChunkHeaderSize && chunk.offset <= movi.end)
                    in_movie[i].push_back(chunk);
            placed += std::ranges::count_if(in_movie[i], [](const Chunk& c) { return c.size; });
        }
        bool holds = chunks_lie_apart(in_movie, movi);
        if (holds) KVX_TRY(lists_first_chunk(reader, movi, in_movie, holds));
        if (holds) KVX_TRY(chunks_follow_one_another(reader, movi, in_movie, holds));
        if (!holds) {
            damaged = true;
            return Status::kOk;
        }
    }
    damaged = placed != listed;
    return Status::kOk;
}

/// Writers of variable-rate audio give the largest frame as the size of a unit.
bool has_variable_rate(const Stream& stream, std::span<const Chunk> chunks) {
    constexpr size_t kChunksLookedAt = 101;
    const auto is_short = [&](const Chunk& chunk) { return std::cmp_less(chunk.size, stream.unit_bytes); };
    return std::ranges::any_of(chunks.first(std::min(kChunksLookedAt, chunks.size())), is_short);
}

}  // namespace

Status order_streams_by_chunks(DataReader& reader, Header& header) {
    constexpr uint64_t kLooked = 256 << 10;
    constexpr int kMostChunks = 64;
    const size_t count = header.streams.size();
    if (count < 2) return Status::kOk;
    Extent form, movi;
    uint64_t next_form = 0;
    if (find_first_form(reader, form, next_form) != Status::kOk ||
        AVIChunk(reader, form).Descend(fourcc("LIST"), fourcc("movi"), movi) != Status::kOk)
        return Status::kOk;
    std::vector<uint8_t> bytes;
    KVX_TRY(read_at(reader, movi.start, std::min(movi.end - movi.start, kLooked), bytes, false));
    // The kind that the chunks of each number name, where they all name one.
    std::vector<std::optional<StreamKind>> named(count);
    std::vector<bool> mixed(count, false);
    ByteCursor chunks(bytes);
    for (int walked = 0; walked < kMostChunks && chunks.remaining() >= kChunkHeaderSize; ++walked) {
        const ByteSpan id = chunks.take(4);
        const uint32_t size = chunks.le32();
        if (load_be<uint32_t>(id.data()) == fourcc("LIST")) {
            chunks.skip(kFormSize);  // a "rec " list, whose chunks follow
            continue;
        }
        if (const std::optional<size_t> stream = stream_of(id, count)) {
            const bool pictures = id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
            const bool sound = id[2] == 'w' && id[3] == 'b';
            const std::optional<StreamKind> kind = pictures ? std::optional(StreamKind::kVideo)
                                                   : sound  ? std::optional(StreamKind::kAudio)
                                                            : std::nullopt;
            if (named[*stream] && named[*stream] != kind) mixed[*stream] = true;
            if (!named[*stream]) named[*stream] = kind;
        }
        chunks.skip(round_up(size, 2));
    }
    // Each number whose chunks name another kind than its list takes the first list of that kind that is likewise
    // another's, once.
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::vector<bool> taken(count, false);
    bool moved = false;
    for (size_t number = 0; number < count; ++number) {
        const StreamKind listed = header.streams[number].kind;
        if (!named[number] || *named[number] == listed) continue;
        if (mixed[number]) return Status::kOk;
        const auto fits = [&](size_t other) {
            return !taken[other] && header.streams[other].kind == *named[number] && named[other] &&
                   *named[other] != header.streams[other].kind && !mixed[other];
        };
        size_t other = 0;
        while (other < count && !fits(other)) ++other;
        if (other == count) return Status::kOk;
        taken[other] = true;
        order[number] = other;
        moved = true;
    }
    if (!moved) return Status::kOk;
    // Every list goes to one number.
    std::vector<bool> used(count, false);
    for (const size_t list : order) {
        if (used[list]) return Status::kOk;
        used[list] = true;
    }
    std::vector<Stream> streams;
    streams.reserve(count);
    for (const size_t list : order) streams.push_back(std::move(header.streams[list]));
    header.streams = std::move(streams);
    return Status::kOk;
}

Status read_chunk_lists(DataReader& reader, const Header& header, std::vector<ChunkList>& lists,
                        std::optional<size_t>& unlisted) {
    lists.assign(header.streams.size(), {});
    const auto lacks_index = [](const Stream& stream) {
        return stream.kind != StreamKind::kOther && stream.open_dml_index.empty();
    };
    if (std::ranges::any_of(header.streams, lacks_index)) return read_legacy_indexes(reader, header, lists, unlisted);

    OpenDmlReader open_dml(reader);
    bool damaged = false;
    for (size_t i = 0; i < lists.size() && !damaged; ++i) {
        if (header.streams[i].kind == StreamKind::kOther) continue;
        const Status status = open_dml.read(header.streams[i], lists[i]);
        damaged = status == Status::kInvalidStream;
        if (!damaged) KVX_TRY(status);
    }
    if (!damaged && !open_dml.cut()) KVX_TRY(open_dml_lists_hold(reader, lists, damaged));
    // A recording cut short before its last index chunks were written still holds the chunks they would list, and
    // those of indexes that damage spoilt are walked, as behind a damaged "idx1".
    if (open_dml.cut() || damaged) {
        lists.assign(header.streams.size(), {});
        return read_legacy_indexes(reader, header, lists, unlisted);
    }
    return Status::kOk;
}

double picture_rate(const Stream& stream, const ChunkList& chunks) {
    // More than any encoder here takes: a header that counts more units a second counts them in a clock.
    constexpr double kMostPicturesASecond = 240;
    // Each picture lasts from its chunk to the next picture's, and the last one to the end of the stream's chunks.
    std::vector<size_t> gaps;
    std::optional<size_t> previous;
    size_t step = 0;
    for (size_t unit = 0; unit < chunks.size(); ++unit) {
        if (chunks[unit].size == 0) continue;
        if (previous) gaps.push_back(unit - *previous);
        previous = unit;
    }
    for (const size_t gap : gaps) step = std::gcd(step, gap);
    if (previous) step = std::gcd(step, chunks.size() - *previous);
    const double rate = stream.units_per_second() / static_cast<double>(std::max<size_t>(step, 1));
    if (rate <= kMostPicturesASecond || gaps.empty()) return rate;
    // The spacing between pictures in a clock varies by a unit, as 33 and 34 ms at 29.97 a second; a gap of more
    // than half as long again as the shortest holds a dropped picture.
    const size_t shortest = std::ranges::min(gaps);
    double sum = 0;
    size_t usual = 0;
    for (const size_t gap : gaps) {
        if (2 * gap >= 3 * shortest) continue;
        sum += static_cast<double>(gap);
        ++usual;
    }
    const double mean_rate = stream.units_per_second() * static_cast<double>(usual) / sum;
    // Writers' rates are whole pictures a second, or NTSC's 1000/1001 of them, which lie a part in a thousand apart;
    // the spacing, rounded to the clock, comes nearer one than that.
    const double whole = std::round(mean_rate), ntsc = std::round(mean_rate * 1.001) / 1.001;
    const double nearest = std::abs(ntsc - mean_rate) < std::abs(whole - mean_rate) ? ntsc : whole;
    constexpr double kMostStray = 0.0005;
    return std::abs(nearest - mean_rate) <= kMostStray * mean_rate ? nearest : mean_rate;
}

void show_again_for_cut_pictures(ChunkList& chunks, size_t picture_size) {
    // A writer that lays its pictures out otherwise has no chunk of that size.
    if (std::ranges::none_of(chunks, [&](const Chunk& chunk) { return chunk.size >= picture_size; })) return;
    std::optional<Chunk> whole;
    for (Chunk& chunk : chunks) {
        if (chunk.size >= picture_size) whole = chunk;
        if (chunk.size == 0 || chunk.size >= picture_size) continue;
        chunk = whole.value_or(Chunk{.offset = chunk.offset, .size = 0, .key = chunk.key});
    }
}

namespace {

/// Walks the chunks of a stream with the unit at which each begins, counted from its start, and gives the unit where
/// they end.
template <typename Visit>
double walk_units(const Stream& stream, std::span<const Chunk> chunks, Visit visit) {
    const bool counts_blocks = stream.kind == StreamKind::kAudio && stream.unit_bytes != 0;
    const bool whole_blocks = counts_blocks && has_variable_rate(stream, chunks);
    double units = stream.start;
    for (const Chunk& chunk : chunks) {
        visit(chunk, units);
        if (stream.kind == StreamKind::kAudio && chunk.size == 0) continue;
        const double length = counts_blocks ? static_cast<double>(chunk.size) / stream.unit_bytes : 1;
        units += whole_blocks ? std::ceil(length) : length;
    }
    return units;
}

}  // namespace

void settle_starts(std::span<Stream> streams, std::span<const ChunkList> chunks) {
    double longest = 0;
    for (size_t i = 0; i < streams.size() && i < chunks.size(); ++i) {
        const double units = walk_units(streams[i], chunks[i], [](const Chunk&, double) {});
        longest = std::max(longest, (units - streams[i].start) * streams[i].unit());
    }
    // A delay that a writer gives, to keep sound in step, is a fraction of what the file lasts.
    constexpr double kFarBeyond = 10;
    for (Stream& stream : streams) {
        if (stream.start * stream.unit() > kFarBeyond * longest) stream.start = 0;
    }
}

void time_by_frames(Stream& stream, std::span<const Chunk> first_chunks, double frames_seconds) {
    const double header_seconds =
        (walk_units(stream, first_chunks, [](const Chunk&, double) {}) - stream.start) * stream.unit();
    if (!(frames_seconds > 0 && header_seconds > 0)) return;
    if (header_seconds <= 2 * frames_seconds && frames_seconds <= 2 * header_seconds) return;
    stream.frames_unit = stream.unit() * frames_seconds / header_seconds;
}

PresentedSpan index_chunks(const Stream& stream, ChunkList chunks, TrackIndex& index) {
    std::optional<double> first;
    index.Reserve(chunks.size());
    const double end = walk_units(stream, chunks, [&](const Chunk& chunk, double units) {
        index.Add(
            {.offset = chunk.offset, .presentation_time = units * stream.unit(), .size = chunk.size, .key = chunk.key});
        if (!first && chunk.size > 0) first = units;
    });
    return {.first = first.value_or(end) * stream.unit(), .end = end * stream.unit()};
}

}  // namespace kvx::avi
