// YUV4MPEG2 streams: the stream header, the frame layout it announces, and
// reading and writing frames. Everything that comes from the stream is
// checked before it is used: dimensions are bounded and every size is
// computed without overflow before anything is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tavrik {

// How chroma is sampled: one chroma sample per 2x2 pixels (4:2:0), per 2x1
// (4:2:2), per pixel (4:4:4), per 4x1 (4:1:1), or no chroma (mono).
enum class ChromaLayout { k420, k422, k444, k411, kMono };

// Largest accepted frame: 16384 pixels a side and 2^26 pixels in all (8K
// video is about half of that). Anything larger is refused as absurd.
constexpr int32_t kMaxDimension = 16384;
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// The sample layout of a frame: size, chroma subsampling, bit depth and an
// alpha plane.
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;
    ChromaLayout layout = ChromaLayout::k420;
    int depth = 8;  // 8, 9, 10, 12, 14 or 16 bits per sample
    bool full_range = false;  // XCOLORRANGE=FULL: codes span 0..max, not limited range
    bool alpha = false;       // a fourth plane (C444alpha), as large as luma

    // Planes in the stream: Y, then Cb and Cr unless mono, then alpha.
    int plane_count() const { return colour_plane_count() + (alpha ? 1 : 0); }
    // The planes the filter sees: Y, Cb and Cr, or Y alone for mono.
    int colour_plane_count() const { return layout == ChromaLayout::kMono ? 1 : 3; }
    // Luma pixels covered by one chroma sample, across and down.
    int chroma_step_x() const;
    int chroma_step_y() const;
    int32_t plane_width(int plane) const;
    int32_t plane_height(int plane) const;
    size_t bytes_per_sample() const { return depth > 8 ? 2 : 1; }
    size_t plane_samples(int plane) const;
    // Where plane `plane` starts in a frame as the stream stores it, in bytes.
    size_t plane_offset(int plane) const;
    size_t frame_bytes() const;
    uint16_t max_code() const { return static_cast<uint16_t>((1u << depth) - 1); }
};

// One frame as planes of integer codes (Y, then Cb and Cr unless mono, then
// alpha if any), each plane row-major without padding.
struct Frame {
    std::vector<uint16_t> planes[4];
    void allocate(const FrameFormat& format);
};

// One frame as the stream stores it: the planes one after another, one byte
// per sample at 8 bits, else two little-endian bytes. The storage is 16-bit
// words, so deep samples are read and written in place as words (this
// program runs on little-endian processors only). It is mapped from the
// system and not initialised: its memory is taken only as bytes are
// written, so a frame that is being read costs what has arrived.
struct PackedFrame {
    size_t size = 0;  // bytes of the frame

    PackedFrame() = default;
    ~PackedFrame();
    PackedFrame(const PackedFrame&) = delete;
    PackedFrame& operator=(const PackedFrame&) = delete;
    PackedFrame(PackedFrame&& other) noexcept { *this = std::move(other); }
    PackedFrame& operator=(PackedFrame&& other) noexcept {
        std::swap(size, other.size);
        std::swap(storage_, other.storage_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }

    // Makes room for a frame of `format` (keeping the storage if it is
    // large enough) and sets the size; the bytes are left as they are.
    // Throws std::bad_alloc when the system has no room.
    void allocate(const FrameFormat& format);
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage_); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage_); }
    uint16_t* words() { return storage_; }
    const uint16_t* words() const { return storage_; }
    // The frame's bytes, for comparisons.
    std::string contents() const { return std::string(reinterpret_cast<const char*>(bytes()), size); }

private:
    uint16_t* storage_ = nullptr;
    size_t capacity_ = 0;  // bytes mapped
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "deep samples are little-endian words in memory");

// Between the two forms. Unpacking reads codes above the depth's maximum
// as the maximum.
void pack_frame(const Frame& frame, const FrameFormat& format, PackedFrame& packed);
void unpack_frame(const PackedFrame& packed, const FrameFormat& format, Frame& frame);

// A stream header: the frame format plus everything that is passed through
// unchanged (frame rate, aspect ratio, interlacing, extension tokens).
struct Y4mHeader {
    FrameFormat format;
    std::string frame_rate;   // "30000:1001", empty when absent
    std::string aspect;       // "1:1", empty when absent
    std::string interlacing;  // "p", "t", "b", "m" or "?", empty when absent
    std::string siting;       // 4:2:0 chroma siting of an 8-bit tag: "jpeg", "mpeg2", "paldv" or ""
    std::vector<std::string> extensions;  // X tokens, without the X
};

// The C token for a layout and depth, e.g. "420jpeg", "422p10", "mono16",
// "444alpha".
std::string colour_tag(ChromaLayout layout, int depth, const std::string& siting, bool alpha = false);
const char* layout_name(ChromaLayout layout);
// Whether a stream of this layout (with alpha or not) can have this depth:
// the combinations ffmpeg's YUV4MPEG2 writer emits.
bool is_supported_depth(ChromaLayout layout, bool alpha, int depth);
// The depths a layout can have, for messages: "8, 9, 10, 12, 14 or 16".
std::string supported_depths(ChromaLayout layout, bool alpha);

// Parses a header line (without its trailing newline). Throws Error.
Y4mHeader parse_y4m_header(const std::string& line);
// The header line for a stream, with its trailing newline.
std::string format_y4m_header(const Y4mHeader& header);

// Reads a stream: the header on construction, then frames one by one.
class Y4mReader {
public:
    // `name` is how errors refer to the stream (a path, or "standard input").
    Y4mReader(std::FILE* file, std::string name);
    const Y4mHeader& header() const { return header_; }
    // Reads the next frame into `frame`, whose planes are sized here and
    // filled as the data arrives. Returns false at a clean end of the
    // stream; throws Error on a malformed or truncated frame, naming it
    // (counting from 0): a frame whose data is shorter or longer than the
    // header says is named, not the one after it. A frame's length shows
    // only where the next FRAME marker stands, so a frame is returned once
    // the next one's FRAME line (or the stream's end) has been read: a
    // frame of the wrong length is never returned, it is the error.
    bool read_frame(Frame& frame);
    // The same, keeping the frame as stored (sized here; its memory is
    // touched as the data arrives, as above).
    bool read_frame(PackedFrame& frame);
    int64_t frames_read() const { return frames_read_; }
    // Parameters of the last frame's FRAME line (e.g. "Ib" for a field
    // order that changes per frame), without the leading space; often empty.
    const std::string& frame_parameters() const { return frame_parameters_; }
    // Bytes taken by the header line, to estimate the frame count of files.
    size_t header_bytes() const { return header_bytes_; }

private:
    std::string read_line(size_t limit, const char* what);
    std::string misplaced_marker_message(const std::string& after) const;
    // Reads a FRAME line; false at a clean end of the stream. `which` names
    // the frame for messages.
    bool read_frame_line(const std::string& which);
    // The FRAME line of the frame about to be read: the one read ahead, or
    // for the first frame, read now.
    bool take_frame_line(const std::string& which);
    // After a frame's data: reads the next FRAME line ahead. Throws at once
    // when it shows the frame just read had the wrong length; any other
    // failure waits for the next frame's turn.
    void read_next_frame_line();
    // Reads `bytes` of the frame's data into `to`, `done` of its bytes
    // having been read before; keeps its end in tail_ and throws Error when
    // the data ends early.
    void read_frame_data(uint8_t* to, size_t bytes, size_t& done, const std::string& which);
    // Counts `got` more bytes of the frame's data, at `to`, keeping its end.
    void note_frame_data(const uint8_t* to, size_t got, size_t& done);
    // Reads what it can of a regular file's frame data (`bytes` at `to`,
    // none read yet) with positioned reads (several at once for large
    // frames), then leaves the stream just after it; the rest, if any, is
    // read from the stream.
    void read_in_parts(uint8_t* to, size_t bytes, size_t& done);
    static constexpr int kReadParts = 2;
    bool regular_file_ = false;
    std::FILE* file_;
    std::string name_;
    Y4mHeader header_;
    size_t header_bytes_ = 0;
    int64_t frames_read_ = 0;
    std::string frame_parameters_;
    std::vector<uint8_t> buffer_;  // one chunk of bytes
    std::string tail_;             // the last bytes of the last frame's data
    // What the FRAME line read ahead said.
    enum class Ahead { nothing, frame, end, failure };
    Ahead ahead_ = Ahead::nothing;
    std::string ahead_parameters_;
    std::exception_ptr ahead_error_;  // kept as thrown: a truncation stays one
};

// Writes a stream: the header on construction, then frames.
class Y4mWriter {
public:
    Y4mWriter(std::FILE* file, std::string name, const Y4mHeader& header);
    // `parameters` go on the FRAME line (passed through from the input).
    void write_frame(const Frame& frame, const std::string& parameters = "");
    // The same for a frame as stored, of the header's format.
    void write_frame(const PackedFrame& frame, const std::string& parameters = "");

private:
    void write_bytes(const void* data, size_t size);
    std::FILE* file_;
    std::string name_;
    FrameFormat format_;
    std::vector<uint8_t> buffer_;  // one chunk of bytes
};

}  // namespace tavrik
