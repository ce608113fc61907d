#include "media/avi/avi_header.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "media/avi/riff.h"
#include "media/index/index_splitter.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"

namespace kvx::avi {
namespace {

/// Chunk identifiers number the streams with two digits.
constexpr uint32_t kMaxStreams = 100;

StreamKind kind_of(uint32_t type) {
    switch (type) {
        case fourcc("auds"): return StreamKind::kAudio;
        case fourcc("vids"): return StreamKind::kVideo;
        case fourcc("iavs"):
        case fourcc("ivas"): return StreamKind::kInterleavedDv;
        default: return StreamKind::kOther;
    }
}

/// Whether a stream's type (fccType) is one that AVI files hold: sound, pictures, MIDI, text, or interleaved DV.
bool is_known_type(uint32_t type) {
    constexpr uint32_t kKnown[] = {fourcc("auds"), fourcc("vids"), fourcc("mids"),
                                   fourcc("txts"), fourcc("iavs"), fourcc("ivas")};
    return std::ranges::find(kKnown, type) != std::end(kKnown);
}

/// The kind of pictures or sound whose type (fccType) a flipped bit made unknown: a type one bit from theirs, which
/// the stream's format has to bear out. `kOther` for any other.
StreamKind kind_one_bit_from(uint32_t type) {
    for (const uint32_t known : {fourcc("vids"), fourcc("auds")})
        if (std::has_single_bit(type ^ known)) return kind_of(known);
    return StreamKind::kOther;
}

/// Reads a stream header; `damaged_type` tells whether its kind is one that a damaged type seemed to name.
bool parse_stream_header(ByteCursor strh, Stream& stream, bool& damaged_type) {
    const uint32_t type = strh.be32();
    stream.type = type;
    stream.kind = kind_of(type);
    damaged_type = stream.kind == StreamKind::kOther && kind_one_bit_from(type) != StreamKind::kOther;
    if (damaged_type) stream.kind = kind_one_bit_from(type);
    stream.handler = strh.be32();
    strh.skip(12);  // dwFlags, wPriority, wLanguage, dwInitialFrames
    stream.scale = strh.le32();
    stream.rate = strh.le32();
    stream.start = strh.le32();
    stream.length = strh.le32();
    strh.skip(8);  // dwSuggestedBufferSize, dwQuality
    stream.sample_size = strh.le32();
    if (strh.overrun()) return false;
    // rcFrame, the last field, which some writers leave out and damage may cut: without it the frame is the picture's.
    constexpr size_t kFrameRectangleSize = 8;
    if (strh.remaining() < kFrameRectangleSize) return true;
    const auto coordinate = [&] { return static_cast<int16_t>(strh.le16()); };
    const int left = coordinate(), top = coordinate();
    stream.frame_width = coordinate() - left;
    stream.frame_height = coordinate() - top;
    return true;
}

void parse_bitmap_info(ByteCursor& strf, BitmapInfo& bitmap) {
    constexpr uint32_t kHeaderSize = 40;
    const ByteSpan format = strf.rest();
    const uint32_t size = strf.le32();  // biSize
    bitmap.width = static_cast<int32_t>(strf.le32());
    bitmap.height = static_cast<int32_t>(strf.le32());
    strf.skip(2);  // biPlanes
    bitmap.bit_count = strf.le16();
    bitmap.compression = strf.be32();
    // Writers count the bytes behind the header in biSize, or leave it at 40 and only lengthen the chunk.
    if (format.size() > kHeaderSize) {
        const size_t end = size > kHeaderSize ? std::min<size_t>(size, format.size()) : format.size();
        bitmap.extra.assign(format.begin() + kHeaderSize, format.begin() + end);
    }
}

bool parse_stream_format(ByteCursor strf, Stream& stream) {
    if (stream.kind == StreamKind::kAudio) {
        std::optional<wave::WaveFormat> format = wave::read_wave_format(strf.rest());
        if (!format || (stream.sample_size != 0 && format->format.block_align == 0)) return false;
        stream.wave = std::move(*format);
    } else if (stream.kind == StreamKind::kVideo) {
        // A size that damage made negative leaves the pictures to state their own (BitmapInfo::has_size).
        parse_bitmap_info(strf, stream.bitmap);
    } else if (stream.kind == StreamKind::kInterleavedDv) {
        strf.skip(16);  // the audio packs
        stream.dv_video_source = strf.le32();
    }
    return !strf.overrun();
}

/// The Video Properties Header of OpenDML: VideoFormatToken, VideoStandard, dwVerticalRefreshRate, dwHTotalInT and
/// dwVTotalInLines, then dwFrameAspectRatio, the shape of the displayed frame with x in its high word and y in its low.
void parse_video_properties(ByteCursor vprp, Stream& stream) {
    vprp.skip(20);
    const uint32_t frame_aspect_ratio = vprp.le32();
    const int x = static_cast<int>(frame_aspect_ratio >> 16), y = static_cast<int>(frame_aspect_ratio & 0xFFFF);
    if (vprp.overrun() || x == 0 || y == 0) return;
    stream.aspect_width = x;
    stream.aspect_height = y;
}

/// Whether a rate that a header states is the one that a format gives. NTSC's pull-down makes 48048 of 48000 samples a
/// second; no writer strays further.
bool near(double rate, double given) {
    constexpr double kMostStray = 0.01;
    return given > 0 && std::abs(rate - given) <= kMostStray * given;
}

/// The bytes of one unit of a sound stream's time. dwSampleSize gives it where the header's rate, counted so, is the
/// format's byte rate (nAvgBytesPerSec). Where that rate is the header's own, the unit is a byte, as writers of sound
/// at a constant rate state it with dwScale 1 and any dwSampleSize; where it is the format's sample rate, of sound
/// whose blocks are samples, the unit is a block. Else a unit is a block where dwSampleSize counts bytes, as writers
/// of frames of varying size give the largest as both, and a chunk where it is 0.
uint32_t sound_unit_bytes(const Stream& stream) {
    const wave::Format& format = stream.wave.format;
    const double rate = stream.units_per_second();
    if (stream.sample_size != 0 && near(rate * stream.sample_size, format.bytes_per_second)) return stream.sample_size;
    if (near(rate, format.bytes_per_second)) return 1;
    if (format.hasConstantFrames() && near(rate, format.sample_rate)) return format.block_align;
    return stream.sample_size != 0 && format.block_align != 0 ? format.block_align : stream.sample_size;
}

/// Of sound whose every block is one sample of each channel, where its header and its format disagree on its rate, the
/// one that the format's byte rate (nAvgBytesPerSec) bears out: the format, whose three fields then agree, retimes a
/// header whose rate or scale damage changed; a header whose rate, in blocks, agrees with the byte rate gives its rate
/// to a format whose sample rate damage changed. Where the byte rate bears out neither, nothing changes.
void settle_sound_rate(Stream& stream) {
    wave::Format& format = stream.wave.format;
    if (stream.kind != StreamKind::kAudio || !format.hasConstantFrames() || format.block_align == 0 ||
        stream.unit_bytes == 0)
        return;
    const double header_rate = stream.units_per_second() * stream.unit_bytes / format.block_align;
    if (near(header_rate, format.sample_rate)) return;
    if (near(static_cast<double>(format.sample_rate) * format.block_align, format.bytes_per_second) &&
        !near(header_rate * format.block_align, format.bytes_per_second)) {
        stream.scale = 1;
        stream.rate = format.sample_rate;
        stream.unit_bytes = format.block_align;
    } else if (near(header_rate * format.block_align, format.bytes_per_second) && header_rate <= UINT32_MAX) {
        format.sample_rate = static_cast<uint32_t>(std::lround(header_rate));
    }
}

/// Where a list begins whose children lie in `children`: its id and size, then its form.
std::string place_of_list(const Extent& children) {
    return std::to_string(children.start - kFormSize - 8);
}

/// `status`, and where it is that of a search for a chunk that found none, the header's fault says what is missing: in
/// a list that the end of the file cuts, as a list is cut to fit it, that the file ends within it before `what`, else
/// `damaged`.
Status missing(Status status, Header& header, const Extent& list, uint64_t file_size, std::string_view within,
               std::string_view what, std::string damaged) {
    if (status != Status::kNoSync || !header.fault.empty()) return status;
    header.is_cut = list.end >= file_size;
    header.fault = header.is_cut ? "The file ends at byte " + std::to_string(file_size) + ", within " +
                                       std::string(within) + ", before " + std::string(what) + ": it is cut."
                                 : std::move(damaged);
    return status;
}

/// Whether a video stream's unit of time, one picture, lasts longer than the main header's time between frames
/// (dwMicroSecPerFrame, a count of microseconds in 32 bits) can state, 71 minutes: a rate that damage turned into a
/// picture of a century would have it shown again for every slot of an output's rate without end.
bool outlasts_any_frame(const Stream& stream) {
    constexpr uint64_t kMicrosecondsPerSecond = 1'000'000;
    return stream.kind == StreamKind::kVideo &&
           stream.scale * kMicrosecondsPerSecond > uint64_t{stream.rate} * std::numeric_limits<uint32_t>::max();
}

/// The fields of a BITMAPINFOHEADER and of a WAVEFORMAT, and the most bytes that a format is read with where damage
/// hid its size.
constexpr size_t kBitmapInfoSize = 40, kWaveFormatSize = 16;
/// The fields of the main header (avih) and of a stream header (strh), with rcFrame.
constexpr uint64_t kMainHeaderSize = 56, kStreamHeaderSize = 56;
constexpr uint64_t kMostFormat = 64 << 10;

/// Whether a format read for a stream of the kind that a damaged type seemed to name describes one: a bitmap header
/// of its own size and a picture of some size, or sound of some channels and rate.
bool bears_out_kind(const Stream& stream, ByteSpan strf) {
    if (stream.kind == StreamKind::kVideo)
        return strf.size() >= kBitmapInfoSize && load_le<uint32_t>(strf.data()) >= kBitmapInfoSize &&
               stream.bitmap.width > 0 && stream.bitmap.height != 0;
    const wave::Format& format = stream.wave.format;
    return format.channels > 0 && format.sample_rate > 0;
}

/// The main header opens the header list: a first chunk there of its size, whose identifier damage changed, is it, as
/// the lists of the streams that follow it name no other chunk of that size. `found` is `kNoSync` where none is.
Status renamed_main_header(DataReader& reader, const Extent& list, Extent& data, Status& found) {
    found = Status::kNoSync;
    if (list.start + kChunkHeaderSize + kMainHeaderSize > list.end) return Status::kOk;
    std::vector<uint8_t> chunk;
    KVX_TRY(read_at(reader, list.start, kChunkHeaderSize, chunk));
    const uint32_t id = load_be<uint32_t>(chunk.data());
    if (id == fourcc("LIST") || id == fourcc("JUNK") || load_le<uint32_t>(&chunk[4]) != kMainHeaderSize)
        return Status::kOk;
    data = {list.start + kChunkHeaderSize, list.start + kChunkHeaderSize + kMainHeaderSize};
    found = Status::kOk;
    return Status::kOk;
}

/// Where `name` first stands within the first `kLooked` bytes of `extent`, of the header list.
Status find_identifier(DataReader& reader, Extent extent, std::string_view name, std::optional<uint64_t>& found) {
    constexpr uint64_t kLooked = 1 << 20;
    std::vector<uint8_t> bytes;
    found.reset();
    if (extent.start >= extent.end) return Status::kOk;
    KVX_TRY(read_at(reader, extent.start, std::min(extent.end - extent.start, kLooked), bytes, false));
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    if (at != bytes.end()) found = extent.start + static_cast<uint64_t>(at - bytes.begin());
    return Status::kOk;
}

/// The main header (avih) and a stream header (strh) hold fields of `fields` bytes. One whose size damage changed is
/// told by the chunk of identifier `next` that follows them in the list that ends at `list_end`: its `data` then ends
/// with its fields, and the walk of the list goes on there.
Status end_fixed_fields(DataReader& reader, AVIChunk& list, uint64_t list_end, uint64_t fields, uint32_t next,
                        Extent& data) {
    const uint64_t end = data.start + fields;
    if (data.end - data.start == fields || end + kChunkHeaderSize > list_end) return Status::kOk;
    std::vector<uint8_t> id;
    KVX_TRY(read_at(reader, end, 4, id));
    if (load_be<uint32_t>(id.data()) != next) return Status::kOk;
    data.end = end;
    list.Enter({end, end});
    return Status::kOk;
}

/// Reads stream `number`'s list; a stream header that damage left without a rate, or with pictures that outlast any
/// frame, takes, for video, the main header's time between frames (dwMicroSecPerFrame), as players do, and for sound
/// its format's rate.
Status read_stream(DataReader& reader, const Extent& children, size_t number, uint32_t microseconds_per_frame,
                   uint64_t file_size, Header& header) {
    AVIChunk strl(reader, children);
    Stream& stream = header.streams[number];
    std::string& fault = header.fault;
    const std::string of_stream =
        " of stream " + std::to_string(number) + ", in the list at byte " + place_of_list(children) + ",";
    const std::string list_name =
        "the list of stream " + std::to_string(number) + " (LIST strl) at byte " + place_of_list(children);
    const std::string list = "T" + list_name.substr(1) + " holds no ";
    std::vector<uint8_t> bytes;
    Extent strh;
    KVX_TRY(missing(strl.FindChunk(fourcc("strh"), strh), header, children, file_size, list_name,
                    "its stream header (strh)", list + "stream header (strh): it is damaged."));
    KVX_TRY(end_fixed_fields(reader, strl, children.end, kStreamHeaderSize, fourcc("strf"), strh));
    KVX_TRY(read_at(reader, strh.start, strh.end - strh.start, bytes));
    bool damaged_type = false;
    if (!parse_stream_header(ByteCursor(bytes), stream, damaged_type)) {
        fault = "The stream header (strh)" + of_stream + " is cut short.";
        return Status::kInvalidStream;
    }
    const std::string rate_fault = "The stream header (strh)" + of_stream + " gives it " + std::to_string(stream.rate) +
                                   " units in " + std::to_string(stream.scale) + " seconds: it is damaged.";
    const bool has_rate = stream.rate != 0 && stream.scale != 0 && !outlasts_any_frame(stream);
    if (stream.kind != StreamKind::kOther && stream.kind != StreamKind::kAudio && !has_rate) {
        if (damaged_type && (stream.kind != StreamKind::kVideo || microseconds_per_frame == 0)) {
            stream.kind = StreamKind::kOther;
        } else if (stream.kind != StreamKind::kVideo || microseconds_per_frame == 0) {
            fault = rate_fault;
            return Status::kInvalidStream;
        } else {
            stream.rate = 1'000'000;
            stream.scale = microseconds_per_frame;
        }
    }
    // A stream header whose size damage enlarged ends within the format behind it, or past it: the format is then
    // looked for by its identifier behind the header's start, and the optional chunks behind the format. A format
    // that a writer or damage put before the header is read there, as players read it.
    Extent strf;
    Status found = strl.FindChunk(fourcc("strf"), strf);
    std::optional<AVIChunk> behind_format;
    if (found == Status::kNoSync) {
        std::optional<uint64_t> format;
        KVX_TRY(find_identifier(reader, {strh.start, children.end}, "strf", format));
        if (!format) KVX_TRY(find_identifier(reader, {children.start, strh.start}, "strf", format));
        if (format) {
            behind_format.emplace(reader, Extent{*format, children.end});
            found = behind_format->FindChunk(fourcc("strf"), strf);
        }
    }
    AVIChunk& rest = behind_format ? *behind_format : strl;
    KVX_TRY(missing(found, header, children, file_size, list_name, "its stream format (strf)",
                    list + "stream format (strf): it is damaged."));
    KVX_TRY(read_at(reader, strf.start, strf.end - strf.start, bytes));
    // A format whose size damage made too small for the fields of its kind reaches up to the next chunk that a
    // stream's list holds, or to the list's end.
    const size_t fields = stream.kind == StreamKind::kVideo   ? kBitmapInfoSize
                          : stream.kind == StreamKind::kAudio ? kWaveFormatSize
                                                              : 0;
    if (bytes.size() < fields && strf.start + fields <= children.end) {
        uint64_t end = children.end;
        for (const std::string_view next : {"strd", "strn", "vprp", "indx", "JUNK", "LIST"}) {
            std::optional<uint64_t> at;
            KVX_TRY(find_identifier(reader, {strf.start + fields, end}, next, at));
            if (at) end = *at;
        }
        KVX_TRY(read_at(reader, strf.start, std::min<uint64_t>(end - strf.start, kMostFormat), bytes));
    }
    // A type that damage changed names the kind of stream only where its format bears it out.
    if (damaged_type && (!parse_stream_format(ByteCursor(bytes), stream) || !bears_out_kind(stream, bytes)))
        stream.kind = StreamKind::kOther;
    // A type of no stream that AVI holds, whose format describes pictures or sound, was changed by damage beyond
    // telling which: the stream is lost, and a job that would take one of its kind is told why.
    if (stream.kind == StreamKind::kOther && !is_known_type(stream.type) && header.lost_stream.empty()) {
        for (const StreamKind kind : {StreamKind::kAudio, StreamKind::kVideo}) {
            Stream described = stream;
            described.kind = kind;
            if (!parse_stream_format(ByteCursor(bytes), described) || !bears_out_kind(described, bytes)) continue;
            header.lost_stream = "The stream header (strh)" + of_stream + " gives it the type '" +
                                 fourcc_text(stream.type) + "', of no stream that AVI holds, where its format (strf) " +
                                 (kind == StreamKind::kAudio ? "describes sound" : "describes pictures") +
                                 ": it is damaged, and the stream is lost.";
            break;
        }
    }
    if (!parse_stream_format(ByteCursor(bytes), stream)) {
        fault = "The stream format (strf)" + of_stream + " is damaged.";
        return Status::kInvalidStream;
    }
    if (stream.kind == StreamKind::kAudio && !has_rate) {
        // Sound is timed by its format where damage left its header without a rate: a unit is a byte at the format's
        // byte rate where dwSampleSize counts bytes, else a sample at its sample rate. Frames that tell their length
        // retime a coding whose chunks last otherwise.
        const wave::Format& format = stream.wave.format;
        stream.scale = 1;
        stream.rate =
            stream.sample_size != 0 && format.bytes_per_second != 0 ? format.bytes_per_second : format.sample_rate;
        if (stream.rate == 0 && damaged_type) {
            stream.kind = StreamKind::kOther;
        } else if (stream.rate == 0) {
            fault = rate_fault;
            return Status::kInvalidStream;
        }
    }
    if (stream.kind == StreamKind::kAudio) {
        stream.unit_bytes = sound_unit_bytes(stream);
        settle_sound_rate(stream);
    }
    // The optional chunks come in either order, so each is looked for from here.
    if (stream.kind == StreamKind::kVideo) {
        const Status status = AVIChunk(rest).ReadChunk(fourcc("vprp"), bytes);
        if (status == Status::kOk) parse_video_properties(ByteCursor(bytes), stream);
        if (status != Status::kOk && status != Status::kNoSync) return status;
    }
    const Status status = rest.ReadChunk(fourcc("indx"), stream.open_dml_index);
    return status == Status::kNoSync ? Status::kOk : status;
}

/// A stream list's form type and the identifier of the stream header that opens it.
constexpr uint64_t kStreamListOpening = kFormSize + 4;

/// Whether the list whose data is `list` is a stream's. A list whose form type is damaged is known by the stream
/// header that opens it, as no other list of the header begins with one.
Status is_stream_list(DataReader& reader, Extent list, bool& is) {
    is = false;
    const uint64_t size = list.end - list.start;
    if (size < kFormSize) return Status::kOk;
    std::vector<uint8_t> opening;
    KVX_TRY(read_at(reader, list.start, std::min(size, kStreamListOpening), opening));
    const bool opens_stream = opening.size() == kStreamListOpening && load_be<uint32_t>(&opening[4]) == fourcc("strh");
    is = load_be<uint32_t>(opening.data()) == fourcc("strl") || opens_stream;
    return Status::kOk;
}

/// Where the first stream's list within `children`, those of another stream's list, begins; none where it holds none.
Status find_held_stream_list(DataReader& reader, Extent children, std::optional<uint64_t>& held) {
    held.reset();
    AVIChunk lists(reader, children);
    for (Extent list;;) {
        const Status found = lists.FindChunk(fourcc("LIST"), list);
        if (found == Status::kNoSync) return Status::kOk;
        KVX_TRY(found);
        bool is = false;
        KVX_TRY(is_stream_list(reader, list, is));
        if (is) {
            held = list.start - kChunkHeaderSize;
            return Status::kOk;
        }
    }
}

/// Moves past the next stream's list in the header list, `header_list`, and gives its children.
Status find_stream_list(DataReader& reader, AVIChunk& hdrl, Extent header_list, Extent& children) {
    for (;;) {
        KVX_TRY(hdrl.FindChunk(fourcc("LIST"), children));
        // A list too small to hold its own opening, which its bytes show to be a stream's, has a size that damage
        // made smaller: it reaches as far as the header list allows.
        const bool too_small = children.end - children.start < kStreamListOpening;
        bool is = false;
        KVX_TRY(is_stream_list(reader, too_small ? Extent{children.start, header_list.end} : children, is));
        if (!is) continue;
        if (too_small) children.end = header_list.end;
        // A stream's list that claims more than the header list holds has a damaged size: the next one may stand
        // within what it claims, as no list of a stream holds another. One that holds another's within the header
        // list ends where that begins.
        children.start += kFormSize;
        if (hdrl.WasCut() || too_small) hdrl.Enter(children);
        std::optional<uint64_t> held;
        KVX_TRY(find_held_stream_list(reader, children, held));
        if (held) {
            children.end = *held;
            hdrl.Enter({*held, *held});
        }
        return Status::kOk;
    }
}

/// The bytes from the start of a stream's list to its stream header: the list's header and form type.
constexpr uint64_t kStreamListStart = kChunkHeaderSize + kFormSize;

/// Whether the header and the form type of a stream's list stand, within the header list, in front of the stream
/// header at `stream_header`.
Status opens_stream_list(DataReader& reader, Extent header_list, uint64_t stream_header, bool& opens) {
    opens = false;
    if (stream_header < header_list.start + kStreamListStart) return Status::kOk;
    std::vector<uint8_t> opening;
    KVX_TRY(read_at(reader, stream_header - kStreamListStart, kStreamListStart, opening));
    opens = load_be<uint32_t>(&opening[0]) == fourcc("LIST") && load_be<uint32_t>(&opening[8]) == fourcc("strl");
    return Status::kOk;
}

/// Whether a chunk that the RIFF form holds behind its header list begins at `at`: a list other than a stream's or
/// OpenDML's, a filler or the index.
Status begins_form_chunk(DataReader& reader, uint64_t at, bool& begins) {
    begins = false;
    std::vector<uint8_t> bytes;
    const Status status = read_at(reader, at, kChunkHeaderSize + kFormSize, bytes);
    if (status == Status::kEndOfStream) return Status::kOk;
    KVX_TRY(status);
    const uint32_t id = load_be<uint32_t>(&bytes[0]), form = load_be<uint32_t>(&bytes[8]);
    begins = id == fourcc("JUNK") || id == fourcc("idx1") ||
             (id == fourcc("LIST") && form != fourcc("strl") && form != fourcc("odml"));
    return Status::kOk;
}

/// The end of the header list whose children lie in `list`, within the form that ends at `form_end`. Where no chunk
/// of the form begins at its end, and its chunks, one after the other, run past it up to one that does, or to the
/// form's end, its size was damaged (halved, or a bit cleared): the list ends there, so that the streams behind its
/// stated end keep their lists.
Status header_list_end(DataReader& reader, Extent list, uint64_t form_end, uint64_t& end) {
    constexpr int kMostChunks = 256;
    end = list.end;
    bool begins = false;
    if (list.end >= form_end) return Status::kOk;
    KVX_TRY(begins_form_chunk(reader, list.end, begins));
    if (begins) return Status::kOk;
    std::vector<uint8_t> header;
    uint64_t at = list.start;
    for (int walked = 0; walked < kMostChunks && at + kChunkHeaderSize <= form_end; ++walked) {
        KVX_TRY(read_at(reader, at, kChunkHeaderSize, header));
        const auto printable = [](uint8_t c) { return c >= 0x20 && c <= 0x7E; };
        if (!std::all_of(header.begin(), header.begin() + 4, printable)) return Status::kOk;
        KVX_TRY(next_chunk_at(reader, at + kChunkHeaderSize, load_le<uint32_t>(&header[4]), at));
        if (at <= list.end) continue;
        if (at == form_end) {
            end = at;
            return Status::kOk;
        }
        KVX_TRY(begins_form_chunk(reader, at, begins));
        if (begins) {
            end = at;
            return Status::kOk;
        }
    }
    return Status::kOk;
}

}  // namespace

std::string rate_disagreement(const Stream& stream, size_t number) {
    const wave::Format& format = stream.wave.format;
    if (stream.kind != StreamKind::kAudio || !format.hasConstantFrames() || format.block_align == 0 ||
        stream.unit_bytes == 0)
        return {};
    const double header_rate = stream.units_per_second() * stream.unit_bytes / format.block_align;
    if (near(header_rate, format.sample_rate)) return {};
    std::ostringstream text;
    text << "The stream header (strh) of stream " << number << " times its sound at " << header_rate
         << " samples a second, and its format (strf) gives " << format.sample_rate << ": one of them is damaged.";
    return text.str();
}

Status read_header(DataReader& reader, Header& header) {
    // The file is a chunk from its first byte, and the header list is the first in it but for some padding, so that
    // another file is refused at once.
    constexpr int kChunksBeforeHeader = 16;
    Extent children;
    uint64_t next_form = 0;
    KVX_TRY(find_first_form(reader, children, next_form));
    const uint64_t file_size = reader.GetSize();
    std::vector<uint8_t> form_size;
    KVX_TRY(read_at(reader, 4, 4, form_size));
    header.form_runs_past_the_end = kChunkHeaderSize + uint64_t{load_le<uint32_t>(form_size.data())} > file_size;
    const Extent form = children;
    AVIChunk riff(reader, form);
    riff.LimitSearch(kChunksBeforeHeader);
    // The form holds the rest of the file, cut or not: a search that passed all the chunks that may come first found
    // damage, and one that came to the end of a form which claims more than the file holds found it cut.
    const Status found = riff.Descend(fourcc("LIST"), fourcc("hdrl"), children);
    KVX_TRY(missing(found, header, header.form_runs_past_the_end && riff.Exhausted() ? form : Extent{}, file_size,
                    "its RIFF form", "its header list (LIST hdrl)",
                    "The header list (LIST hdrl) is not among the first chunks of the file: it, or a chunk before "
                    "it, is damaged."));
    KVX_TRY(header_list_end(reader, children, form.end, children.end));
    AVIChunk hdrl(reader, children);
    const Extent header_extent = children;

    std::vector<uint8_t> bytes;
    const std::string header_name = "the header list (LIST hdrl) at byte " + place_of_list(children);
    const std::string header_list = "T" + header_name.substr(1);
    Extent main_header;
    Status found_main = hdrl.FindChunk(fourcc("avih"), main_header);
    if (found_main == Status::kNoSync) {
        KVX_TRY(renamed_main_header(reader, header_extent, main_header, found_main));
        if (found_main == Status::kOk) hdrl.Enter({main_header.end, main_header.end});
    }
    KVX_TRY(missing(found_main, header, header_extent, file_size, header_name, "its main header (avih)",
                    header_list + " holds no main header (avih): it is damaged."));
    KVX_TRY(end_fixed_fields(reader, hdrl, header_extent.end, kMainHeaderSize, fourcc("LIST"), main_header));
    // The main header comes first, but a list of a stream that a writer or damage put before it is read all the same,
    // as players find the lists wherever they stand in the header list.
    if (main_header.start != header_extent.start + kChunkHeaderSize)
        hdrl.Enter({header_extent.start, header_extent.start});
    KVX_TRY(read_at(reader, main_header.start, main_header.end - main_header.start, bytes));
    ByteCursor avih(bytes);
    const uint32_t microseconds_per_frame = avih.le32();
    header.max_bytes_per_second = avih.le32();
    avih.skip(16);  // dwPaddingGranularity, dwFlags, dwTotalFrames, dwInitialFrames
    const uint32_t stream_count = avih.le32();
    header.listed_streams = std::min(stream_count, kMaxStreams);
    avih.skip(4);  // dwSuggestedBufferSize
    header.width = static_cast<int>(avih.le32());
    header.height = static_cast<int>(avih.le32());
    if (avih.overrun()) {
        header.fault = "The main header (avih), in the list at byte " + place_of_list(children) + ", is cut short.";
        return Status::kInvalidStream;
    }

    // The streams are those whose lists the header list holds, as players read them: a count in the main header that
    // damage changed is passed over. Where it lists more, the missing lists are damage, unless no stream header stands
    // behind those found, as where the count alone is damaged.
    for (size_t number = 0; number < kMaxStreams; ++number) {
        const uint64_t searched_from = children.end;
        const std::string no_list = header_list + " holds no list (LIST strl) for stream " + std::to_string(number) +
                                    " of the " + std::to_string(stream_count) + " that the main header (avih) lists";
        Status found = find_stream_list(reader, hdrl, header_extent, children);
        if (found == Status::kNoSync && number > 0) {
            // A header list that the end of the file cuts may have lost the list to it.
            bool hidden = number < stream_count && header_extent.end >= file_size;
            std::optional<uint64_t> stream_header;
            if (!hidden && number < stream_count) {
                KVX_TRY(find_identifier(reader, {searched_from, header_extent.end}, "strh", stream_header));
                hidden = stream_header.has_value();
            }
            // A list whose opening the list before it claims, as where that one's size damage enlarged by a few
            // bytes, is found by the stream header that opens it.
            bool opened = false;
            if (stream_header) KVX_TRY(opens_stream_list(reader, header_extent, *stream_header, opened));
            if (opened) {
                hdrl.Enter({*stream_header - kStreamListStart, *stream_header});
                found = find_stream_list(reader, hdrl, header_extent, children);
            }
            // Where no stream header tells of the missing lists, chunks of their streams still may.
            const std::string_view cause =
                ", and the file holds chunks of it: a list or a chunk size in it is damaged.";
            if (!hidden && number < stream_count) header.hidden_lists = no_list + std::string(cause);
            if (!hidden) break;
        }
        KVX_TRY(missing(found, header, header_extent, file_size, header_name,
                        "its list (LIST strl) for stream " + std::to_string(number),
                        no_list + ": a list or a chunk size in it is damaged."));
        header.streams.emplace_back();
        KVX_TRY(read_stream(reader, children, number, microseconds_per_frame, file_size, header));
    }
    return Status::kOk;
}

}  // namespace kvx::avi
