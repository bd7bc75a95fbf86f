#include "ffmpeg_module/container_end.h"

#include <array>
#include <cstring>
#include <optional>

namespace tavrik {

namespace {

// Elements or boxes walked at most: a file with more is not judged (each
// step is one small read).
constexpr int kMaxSteps = 1 << 20;

bool format_is(const std::string& format, const char* name) {
    // libavformat names a demuxer by a list: "matroska,webm".
    size_t start = 0;
    for (;;) {
        const size_t comma = format.find(',', start);
        if (format.compare(start, comma == std::string::npos ? std::string::npos : comma - start, name) == 0)
            return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

std::string ends_inside(int64_t file_size, const std::string& what, int64_t end) {
    return "the file ends at byte " + std::to_string(file_size) + ", inside its " + what + ", which ends at byte " +
           std::to_string(end);
}

// end = at + length, when it fits in int64_t.
std::optional<int64_t> end_of(int64_t at, uint64_t length) {
    if (at < 0 || length > static_cast<uint64_t>(INT64_MAX - at)) return std::nullopt;
    return at + static_cast<int64_t>(length);
}

// ---- Matroska: EBML elements, each an ID and a size, both of variable length.

struct EbmlElement {
    uint32_t id = 0;
    uint64_t size = 0;
    bool size_known = true;
    int64_t data = 0;  // where its content starts
};

// The element whose header starts at `at`; none when the bytes are no
// element header, or the file ends inside it.
std::optional<EbmlElement> read_ebml_element(const ReadAt& read_at, int64_t at) {
    std::array<uint8_t, 12> b{};
    const size_t got = read_at(at, b.data(), b.size());
    size_t i = 0;
    const auto length_of = [](uint8_t first, int most) {
        for (int n = 1; n <= most; ++n)
            if (first & (0x80 >> (n - 1))) return n;
        return 0;
    };
    if (got < 1) return std::nullopt;
    const int id_length = length_of(b[0], 4);
    if (id_length == 0 || got < static_cast<size_t>(id_length) + 1) return std::nullopt;
    EbmlElement e;
    for (; i < static_cast<size_t>(id_length); ++i) e.id = (e.id << 8) | b[i];
    const int size_length = length_of(b[i], 8);
    if (size_length == 0 || got < i + static_cast<size_t>(size_length)) return std::nullopt;
    uint64_t size = b[i] & (0xFFu >> size_length);
    bool all_ones = size == (0xFFu >> size_length);
    for (int k = 1; k < size_length; ++k) {
        size = (size << 8) | b[i + k];
        all_ones = all_ones && b[i + k] == 0xFF;
    }
    e.size = size;
    e.size_known = !all_ones;
    e.data = at + id_length + size_length;
    return e;
}

const char* matroska_top_level_name(uint32_t id) {
    switch (id) {
        case 0x114D9B74: return "Matroska seek head";
        case 0x1549A966: return "Matroska segment information";
        case 0x1654AE6B: return "Matroska track list";
        case 0x1F43B675: return "Matroska cluster";
        case 0x1C53BB6B: return "Matroska cues";
        case 0x1941A469: return "Matroska attachments";
        case 0x1043A770: return "Matroska chapters";
        case 0x1254C367: return "Matroska tags";
        case 0xEC: return "Matroska void element";
        case 0xBF: return "Matroska checksum";
        default: return nullptr;
    }
}

std::string matroska_cut(int64_t file_size, const ReadAt& read_at) {
    constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kVoid = 0xEC;
    std::optional<EbmlElement> e = read_ebml_element(read_at, 0);
    if (!e || e->id != kEbmlHeader || !e->size_known) return "";
    std::optional<int64_t> at = end_of(e->data, e->size);
    // Void elements may stand between the header and the segment.
    for (int step = 0; at && *at < file_size && step < kMaxSteps; ++step) {
        e = read_ebml_element(read_at, *at);
        if (!e || e->id != kVoid || !e->size_known) break;
        at = end_of(e->data, e->size);
    }
    if (!at || !e || e->id != kSegment) return "";
    const EbmlElement segment = *e;
    if (segment.size_known) {
        const std::optional<int64_t> end = end_of(segment.data, segment.size);
        if (end && *end > file_size) return ends_inside(file_size, "Matroska segment", *end);
        return "";
    }
    // A segment of unknown size (written to a pipe): its top-level
    // elements, up to the first that is not one or has no known size.
    at = segment.data;
    for (int step = 0; at && *at < file_size && step < kMaxSteps; ++step) {
        e = read_ebml_element(read_at, *at);
        if (!e || !e->size_known) return "";
        const char* name = matroska_top_level_name(e->id);
        if (name == nullptr) return "";
        const std::optional<int64_t> end = end_of(e->data, e->size);
        if (!end) return "";
        if (*end > file_size) return ends_inside(file_size, name, *end);
        at = end;
    }
    return "";
}

// ---- MP4 and MOV: boxes, each a 32-bit size (or 1 and a 64-bit size, or
// 0: up to the end of the file) and a type of four printable characters.

std::string quicktime_cut(int64_t file_size, const ReadAt& read_at) {
    int64_t at = 0;
    for (int step = 0; at < file_size && step < kMaxSteps; ++step) {
        std::array<uint8_t, 16> b{};
        const size_t got = read_at(at, b.data(), b.size());
        if (got < 8) return "";
        for (int k = 4; k < 8; ++k)
            if (b[k] < 0x20 || b[k] > 0x7E) return "";
        uint64_t size = (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
        uint64_t header = 8;
        if (size == 0) return "";  // runs to the end of the file, wherever that is
        if (size == 1) {
            if (got < 16) return "";
            size = 0;
            for (int k = 8; k < 16; ++k) size = (size << 8) | b[k];
            header = 16;
        }
        if (size < header) return "";
        const std::optional<int64_t> end = end_of(at, size);
        if (!end) return "";
        if (*end > file_size)
            return ends_inside(file_size, "'" + std::string(reinterpret_cast<const char*>(b.data()) + 4, 4) + "' box",
                               *end);
        at = *end;
    }
    return "";
}

// ---- AVI: RIFF chunks, "RIFF", a 32-bit little-endian size and the form
// ("AVI " for the first, "AVIX" for those after it, past 1 GiB), holding
// chunks of the same shape (lists of chunks among them: "LIST movi").

constexpr uint32_t kUnknownRiffSize = 0xFFFFFFFFu;  // left so by a writer that could not go back (into a pipe)

struct RiffChunk {
    std::string id;  // with a list's type: "LIST movi"
    uint32_t size = 0;
};

// The chunk whose header starts at `at`; none when the bytes are no chunk
// header (an ID of four printable characters) or the file ends inside it.
std::optional<RiffChunk> read_riff_chunk(const ReadAt& read_at, int64_t at) {
    std::array<uint8_t, 12> b{};
    const size_t got = read_at(at, b.data(), b.size());
    if (got < 8) return std::nullopt;
    for (int k = 0; k < 4; ++k)
        if (b[k] < 0x20 || b[k] > 0x7E) return std::nullopt;
    RiffChunk c;
    c.id.assign(reinterpret_cast<const char*>(b.data()), 4);
    c.size = uint32_t{b[4]} | (uint32_t{b[5]} << 8) | (uint32_t{b[6]} << 16) | (uint32_t{b[7]} << 24);
    if (c.id == "RIFF" || c.id == "LIST") {
        if (got < 12) return std::nullopt;
        c.id += " " + std::string(reinterpret_cast<const char*>(b.data()) + 8, 4);
    }
    return c;
}

// The chunks from `at` to the end of the file, inside a chunk whose size is
// not known: each must end within the file; a list of unknown size (the
// packets' "LIST movi" of such a file) is walked in turn.
std::string riff_children_cut(int64_t file_size, const ReadAt& read_at, int64_t at, int& steps) {
    for (; at < file_size && steps < kMaxSteps; ++steps) {
        const std::optional<RiffChunk> c = read_riff_chunk(read_at, at);
        if (!c) return "";
        if (c->size == kUnknownRiffSize) {
            if (c->id.compare(0, 4, "LIST") != 0) return "";
            return riff_children_cut(file_size, read_at, at + 12, ++steps);
        }
        const int64_t end = at + 8 + int64_t{c->size};
        if (end > file_size) return ends_inside(file_size, "'" + c->id + "' chunk", end);
        at = end + int64_t{c->size & 1};  // chunks are padded to an even size
    }
    return "";
}

std::string avi_cut(int64_t file_size, const ReadAt& read_at) {
    int64_t at = 0;
    int steps = 0;
    for (bool first = true; at < file_size && steps < kMaxSteps; ++steps, first = false) {
        const std::optional<RiffChunk> c = read_riff_chunk(read_at, at);
        if (!c || c->id != (first ? "RIFF AVI " : "RIFF AVIX")) return "";
        if (c->size == kUnknownRiffSize) return riff_children_cut(file_size, read_at, at + 12, ++steps);
        const int64_t end = at + 8 + int64_t{c->size};
        if (end > file_size) return ends_inside(file_size, "RIFF chunk", end);
        at = end + int64_t{c->size & 1};
    }
    return "";
}

// ---- MPEG-TS: packets of 188 bytes, each starting with the sync byte
// 0x47; 192 (a 4-byte time code first, as in .m2ts) or 204 (with
// Reed-Solomon parity).

std::string transport_stream_cut(int64_t file_size, const ReadAt& read_at) {
    struct Kind {
        int64_t size, sync;  // packet size, where in it the sync byte is
    };
    static constexpr Kind kKinds[] = {{188, 0}, {192, 4}, {204, 0}};
    // Packets lined up before the end that are checked.
    constexpr int kLinedUp = 3;
    constexpr int64_t kTail = 204 * (kLinedUp + 1);
    const int64_t from = file_size > kTail ? file_size - kTail : 0;
    std::array<uint8_t, kTail> tail{};
    const size_t got = read_at(from, tail.data(), static_cast<size_t>(file_size - from));
    if (static_cast<int64_t>(got) != file_size - from) return "";
    // Whether `count` packets of `kind` end at `end`, by their sync bytes.
    const auto lined_up = [&](const Kind& kind, int64_t end, int count) {
        for (int k = 1; k <= count; ++k) {
            const int64_t sync = end - k * kind.size + kind.sync;
            if (sync < from || tail[static_cast<size_t>(sync - from)] != 0x47) return false;
        }
        return true;
    };
    for (const Kind& kind : kKinds)
        if (lined_up(kind, file_size, kLinedUp)) return "";
    // Cut inside a packet: whole packets end a little before the end, and
    // what follows is shorter than a packet.
    for (const Kind& kind : kKinds)
        for (int64_t end = file_size - 1; end > file_size - kind.size && end > 0; --end)
            if (lined_up(kind, end, kLinedUp))
                return "the file ends " + std::to_string(file_size - end) + " bytes into a transport packet of " +
                       std::to_string(kind.size) + " bytes";
    return "";
}

}  // namespace

std::string cut_short_by_structure(const std::string& format, int64_t file_size, const ReadAt& read_at) {
    if (file_size <= 0) return "";
    if (format_is(format, "matroska") || format_is(format, "webm")) return matroska_cut(file_size, read_at);
    if (format_is(format, "mov") || format_is(format, "mp4")) return quicktime_cut(file_size, read_at);
    if (format_is(format, "avi")) return avi_cut(file_size, read_at);
    if (format_is(format, "mpegts")) return transport_stream_cut(file_size, read_at);
    return "";
}

}  // namespace tavrik
