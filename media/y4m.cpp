#include "media/y4m.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>
#include <cstring>

#include "common/error.h"
#include "core/large_pages.h"
#include "files/positioned_read.h"

namespace tavrik {

namespace {

constexpr size_t kMaxLine = 4096;  // longer header or FRAME lines are refused

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A positive decimal dimension of at most kMaxDimension. Long digit strings
// are caught before they could overflow.
int32_t parse_dimension(const std::string& digits, const char* what) {
    if (digits.empty()) throw Error(std::string("invalid ") + what + ": no value in the header");
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            throw Error(std::string("invalid ") + what + " '" + digits + "' in the header");
        value = value * 10 + (c - '0');
        if (value > kMaxDimension)
            throw Error(std::string(what) + " " + digits + " is too large (at most " +
                        std::to_string(kMaxDimension) + ")");
    }
    if (value == 0) throw Error(std::string(what) + " must be positive");
    return static_cast<int32_t>(value);
}

// "N:D" with decimal N and D, as frame rates and aspect ratios are written.
bool is_ratio(const std::string& s) {
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i != colon && (s[i] < '0' || s[i] > '9')) return false;
    return s.size() <= 24;
}

// The colour tags of ffmpeg's YUV4MPEG2 writer: a layout name, then "p"
// and the depth for the deeper chroma layouts, or the bare depth for mono.
// 4:1:1 and 4:4:4 with alpha exist at 8 bits only, mono has no 14 bits.
struct TagInfo {
    const char* name;
    ChromaLayout layout;
    bool alpha;
    const char* depth_prefix;  // before the digits of a depth above 8
    int depths[6];             // the depths it can have; 0 ends the list early
};
const TagInfo kLayoutTags[] = {
    {"420", ChromaLayout::k420, false, "p", {8, 9, 10, 12, 14, 16}},
    {"422", ChromaLayout::k422, false, "p", {8, 9, 10, 12, 14, 16}},
    {"444", ChromaLayout::k444, false, "p", {8, 9, 10, 12, 14, 16}},
    {"444alpha", ChromaLayout::k444, true, "", {8}},
    {"411", ChromaLayout::k411, false, "", {8}},
    {"mono", ChromaLayout::kMono, false, "", {8, 9, 10, 12, 16}},
};

const TagInfo& tag_info(ChromaLayout layout, bool alpha) {
    for (const TagInfo& info : kLayoutTags)
        if (info.layout == layout && info.alpha == alpha) return info;
    throw Error(std::string("internal error: no colour tag for ") + layout_name(layout));
}

std::string supported_tags() {
    std::string list;
    for (const TagInfo& info : kLayoutTags)
        list += (list.empty() ? "" : ", ") + std::string(info.name) + " at " +
                supported_depths(info.layout, info.alpha) + " bits";
    return " (supported: " + list + ")";
}

void parse_colour_tag(const std::string& tag, Y4mHeader& header) {
    if (tag == "420jpeg" || tag == "420mpeg2" || tag == "420paldv") {
        header.format.layout = ChromaLayout::k420;
        header.format.alpha = false;  // a later tag replaces an earlier one whole
        header.format.depth = 8;
        header.siting = tag.substr(3);
        return;
    }
    // The longest name that starts the tag: "444alpha" before "444".
    const TagInfo* match = nullptr;
    for (const TagInfo& info : kLayoutTags)
        if (starts_with(tag, info.name) && (match == nullptr || std::strlen(info.name) > std::strlen(match->name)))
            match = &info;
    if (match == nullptr) throw Error("unsupported colour space 'C" + tag + "'" + supported_tags());
    std::string rest = tag.substr(std::strlen(match->name));
    int depth = 8;
    if (!rest.empty()) {
        const size_t prefix = std::strlen(match->depth_prefix);
        std::string digits = rest.compare(0, prefix, match->depth_prefix) == 0 ? rest.substr(prefix) : "";
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw Error("unsupported colour space 'C" + tag + "'" + supported_tags());
        depth = std::stoi(digits);
        if (depth <= 8) throw Error("unsupported colour space 'C" + tag + "'" + supported_tags());
    }
    if (!is_supported_depth(match->layout, match->alpha, depth))
        throw Error("unsupported bit depth " + std::to_string(depth) + " in 'C" + tag + "' (" +
                    std::string(match->name) + " comes at " + supported_depths(match->layout, match->alpha) +
                    " bits)");
    header.format.layout = match->layout;
    header.format.alpha = match->alpha;
    header.format.depth = depth;
    header.siting.clear();
}

}  // namespace

bool is_supported_depth(ChromaLayout layout, bool alpha, int depth) {
    for (const TagInfo& info : kLayoutTags) {
        if (info.layout != layout || info.alpha != alpha) continue;
        for (int d : info.depths)
            if (d != 0 && d == depth) return true;
    }
    return false;
}

std::string supported_depths(ChromaLayout layout, bool alpha) {
    std::vector<int> depths;
    for (int d : tag_info(layout, alpha).depths)
        if (d != 0) depths.push_back(d);
    std::string list;
    for (size_t i = 0; i < depths.size(); ++i)
        list += (i == 0 ? "" : i + 1 == depths.size() ? " or " : ", ") + std::to_string(depths[i]);
    return list;
}

const char* layout_name(ChromaLayout layout) {
    switch (layout) {
        case ChromaLayout::k420: return "4:2:0";
        case ChromaLayout::k422: return "4:2:2";
        case ChromaLayout::k444: return "4:4:4";
        case ChromaLayout::k411: return "4:1:1";
        case ChromaLayout::kMono: return "mono";
    }
    return "?";
}

std::string colour_tag(ChromaLayout layout, int depth, const std::string& siting, bool alpha) {
    const TagInfo& info = tag_info(layout, alpha);
    const std::string base = info.name;
    if (depth == 8) return layout == ChromaLayout::k420 ? base + siting : base;
    return base + info.depth_prefix + std::to_string(depth);
}

int FrameFormat::chroma_step_x() const {
    switch (layout) {
        case ChromaLayout::k420:
        case ChromaLayout::k422: return 2;
        case ChromaLayout::k411: return 4;
        case ChromaLayout::k444:
        case ChromaLayout::kMono: return 1;
    }
    return 1;
}

int FrameFormat::chroma_step_y() const { return layout == ChromaLayout::k420 ? 2 : 1; }

// Plane 0 is luma, 1 and 2 chroma (none in mono), the last one alpha when
// present, as large as luma.
int32_t FrameFormat::plane_width(int plane) const {
    if (plane == 0 || plane == 3) return plane < plane_count() ? width : 0;
    if (layout == ChromaLayout::kMono) return 0;
    const int step = chroma_step_x();
    return (width + step - 1) / step;
}

int32_t FrameFormat::plane_height(int plane) const {
    if (plane == 0 || plane == 3) return plane < plane_count() ? height : 0;
    if (layout == ChromaLayout::kMono) return 0;
    const int step = chroma_step_y();
    return (height + step - 1) / step;
}

// Dimensions are bounded by kMaxDimension, so these products cannot overflow
// 64 bits, and with at most 2^26 pixels they fit any 64-bit size_t.
size_t FrameFormat::plane_samples(int plane) const {
    return static_cast<size_t>(static_cast<int64_t>(plane_width(plane)) * plane_height(plane));
}

size_t FrameFormat::plane_offset(int plane) const {
    size_t samples = 0;
    for (int p = 0; p < plane; ++p) samples += plane_samples(p);
    return samples * bytes_per_sample();
}

size_t FrameFormat::frame_bytes() const { return plane_offset(plane_count()); }

void Frame::allocate(const FrameFormat& format) {
    for (int p = 0; p < 4; ++p)
        planes[p].assign(p < format.plane_count() ? format.plane_samples(p) : 0, 0);
}

PackedFrame::~PackedFrame() {
    if (storage_ != nullptr) munmap(storage_, capacity_);
}

void PackedFrame::allocate(const FrameFormat& format) {
    const size_t bytes = format.frame_bytes();
    if (bytes > capacity_ || storage_ == nullptr) {
        if (storage_ != nullptr) munmap(storage_, capacity_);
        storage_ = nullptr;
        capacity_ = 0;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t wanted = std::max<size_t>(bytes, 2);
        if (wanted > SIZE_MAX - page) throw std::bad_alloc();
        const size_t mapped = (wanted + page - 1) / page * page;
        // Unused until written: a frame takes memory only as its bytes
        // arrive, to within one large page.
        void* p = map_on_large_pages(mapped, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
        if (p == nullptr) throw std::bad_alloc();
        storage_ = static_cast<uint16_t*>(p);
        capacity_ = mapped;
    }
    size = bytes;
}

void pack_frame(const Frame& frame, const FrameFormat& format, PackedFrame& packed) {
    packed.allocate(format);
    for (int p = 0; p < format.plane_count(); ++p) {
        const std::vector<uint16_t>& plane = frame.planes[p];
        const size_t n = format.plane_samples(p);
        if (plane.size() != n) throw Error("internal error: frame plane has the wrong size");
        if (format.depth == 8) {
            uint8_t* out = packed.bytes() + format.plane_offset(p);
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(plane[i]);
        } else {
            std::copy(plane.begin(), plane.end(), packed.words() + format.plane_offset(p) / 2);
        }
    }
}

void unpack_frame(const PackedFrame& packed, const FrameFormat& format, Frame& frame) {
    const uint16_t max = format.max_code();
    for (int p = 0; p < 4; ++p) {
        std::vector<uint16_t>& plane = frame.planes[p];
        const size_t n = p < format.plane_count() ? format.plane_samples(p) : 0;
        if (plane.size() != n) plane.assign(n, 0);
        if (n == 0) continue;
        if (format.depth == 8) {
            const uint8_t* in = packed.bytes() + format.plane_offset(p);
            for (size_t i = 0; i < n; ++i) plane[i] = in[i];
        } else {
            const uint16_t* in = packed.words() + format.plane_offset(p) / 2;
            for (size_t i = 0; i < n; ++i) plane[i] = in[i] > max ? max : in[i];
        }
    }
}

Y4mHeader parse_y4m_header(const std::string& line) {
    if (!(starts_with(line, "YUV4MPEG2") && (line.size() == 9 || line[9] == ' ')))
        throw Error("not a YUV4MPEG2 stream (convert other video with ffmpeg -f yuv4mpegpipe)");
    Y4mHeader header;
    bool have_width = false, have_height = false;
    size_t pos = 9;
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string token = line.substr(pos, end - pos);
        pos = end;
        std::string value = token.substr(1);
        switch (token[0]) {
            case 'W':
                header.format.width = parse_dimension(value, "width");
                have_width = true;
                break;
            case 'H':
                header.format.height = parse_dimension(value, "height");
                have_height = true;
                break;
            case 'F':
                if (!is_ratio(value)) throw Error("invalid frame rate '" + token + "' in the header");
                header.frame_rate = value;
                break;
            case 'A':
                if (!is_ratio(value)) throw Error("invalid aspect ratio '" + token + "' in the header");
                header.aspect = value;
                break;
            case 'I':
                if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr)
                    throw Error("invalid interlacing '" + token + "' in the header");
                header.interlacing = value;
                break;
            case 'C':
                parse_colour_tag(value, header);
                break;
            case 'X':
                if (value == "COLORRANGE=FULL") header.format.full_range = true;
                header.extensions.push_back(value);
                break;
            default:
                throw Error("unknown token '" + token + "' in the YUV4MPEG2 header");
        }
    }
    if (!have_width) throw Error("the YUV4MPEG2 header gives no width (W)");
    if (!have_height) throw Error("the YUV4MPEG2 header gives no height (H)");
    int64_t pixels = int64_t{header.format.width} * header.format.height;
    if (pixels > kMaxPixels)
        throw Error("frame size " + std::to_string(header.format.width) + "x" +
                    std::to_string(header.format.height) + " is too large (at most " +
                    std::to_string(kMaxPixels) + " pixels)");
    return header;
}

std::string format_y4m_header(const Y4mHeader& header) {
    std::string line = "YUV4MPEG2 W" + std::to_string(header.format.width) + " H" +
                       std::to_string(header.format.height);
    if (!header.frame_rate.empty()) line += " F" + header.frame_rate;
    if (!header.interlacing.empty()) line += " I" + header.interlacing;
    if (!header.aspect.empty()) line += " A" + header.aspect;
    line += " C" + colour_tag(header.format.layout, header.format.depth, header.siting, header.format.alpha);
    for (const std::string& x : header.extensions) line += " X" + x;
    return line + "\n";
}

Y4mReader::Y4mReader(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    struct stat st {};
    const int fd = fileno(file_);
    regular_file_ = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string line = read_line(kMaxLine, "header");
    if (line.empty() && std::feof(file_)) throw Error(name_ + " is empty");
    // Header errors name the stream; a foreign file is reported as such
    // before anything is said about the length or end of its first line.
    const auto parse = [this](const std::string& text) {
        try {
            return parse_y4m_header(text);
        } catch (const Error& e) {
            throw Error(name_ + ": " + e.what());
        }
    };
    if (line.size() >= kMaxLine) {
        if (!starts_with(line, "YUV4MPEG2")) parse(line);
        throw Error("the YUV4MPEG2 header of " + name_ + " is longer than " +
                    std::to_string(kMaxLine) + " bytes");
    }
    if (std::feof(file_)) {
        parse(line);
        throw Error("the YUV4MPEG2 header of " + name_ + " has no end of line");
    }
    header_ = parse(line);
    header_bytes_ = line.size() + 1;
}

// Reads up to and without the next '\n', at most `limit` bytes.
std::string Y4mReader::read_line(size_t limit, const char* what) {
    std::string line;
    while (line.size() < limit) {
        int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_))
                throw Error("cannot read the " + std::string(what) + " of " + name_ + ": " +
                            std::strerror(errno));
            break;
        }
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
    return line;
}

namespace {

// Bytes read or written at a time: frames are converted as their data
// arrives, so no frame-sized byte buffer exists.
constexpr size_t kChunkBytes = size_t{1} << 16;
// The end of each frame's data that is kept to explain a misplaced FRAME
// marker: a frame short or long by up to this many bytes is measured.
constexpr size_t kTailBytes = size_t{1} << 16;
// Frames of regular files from this size on are read in parts on threads
// of their own: one thread copying a 2160p frame from the system's cache
// took longer than the filter's threads took for it.
constexpr size_t kPartedReadBytes = size_t{4} << 20;
// Frames of regular files from this size on are read straight into the
// frame (read_in_parts); smaller ones through the stream's buffer.
constexpr size_t kDirectReadBytes = size_t{64} << 10;

std::string frame_description(const FrameFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + " " + layout_name(f.layout) + " " +
           std::to_string(f.depth) + "-bit";
}

std::string bytes_text(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

// The frame before `frame_index` ended where the header's layout says, but
// no FRAME marker follows there. `tail` is the end of that frame's data and
// `after` what was read after it. A marker found nearby tells how many
// bytes that frame really had, so the error names the frame at fault, not
// the one after it.
std::string Y4mReader::misplaced_marker_message(const std::string& after) const {
    const FrameFormat& f = header_.format;
    const std::string previous = "frame " + std::to_string(frames_read_ - 1) + " of " + name_;
    const std::string joined = tail_ + after;
    const size_t boundary = tail_.size();
    const auto distance = [boundary](size_t at) { return at > boundary ? at - boundary : boundary - at; };
    // The marker nearest the expected place; data may hold the word by chance.
    size_t best = std::string::npos;
    for (size_t at = joined.find("FRAME"); at != std::string::npos; at = joined.find("FRAME", at + 1)) {
        const char next = at + 5 < joined.size() ? joined[at + 5] : '\n';
        if ((next == ' ' || next == '\n') && (best == std::string::npos || distance(at) < distance(best)))
            best = at;
    }
    const size_t expected = f.frame_bytes();
    if (best == std::string::npos)
        return previous + " is not followed by a FRAME marker where its " + std::to_string(expected) +
               " bytes (" + frame_description(f) + ") end: the frame is longer than that, or the stream is damaged";
    if (best > boundary)
        return previous + " has " + bytes_text(best - boundary) + " more than the " +
               std::to_string(expected) + " of a " + frame_description(f) + " frame";
    const size_t missing = boundary - best;
    std::string message = previous + " is " + bytes_text(missing) + " short: it has " +
                          std::to_string(expected - missing) + " of the " + std::to_string(expected) +
                          " bytes of a " + frame_description(f) + " frame";
    // ffmpeg 5.1 writes the chroma rows of such streams one byte short.
    const bool ffmpeg_short = f.width % 2 == 1 && f.depth > 8 &&
                              (f.layout == ChromaLayout::k420 || f.layout == ChromaLayout::k422) &&
                              missing == 2 * static_cast<size_t>(f.plane_height(1));
    if (ffmpeg_short)
        message += " (ffmpeg 5.1 writes deep 4:2:0 and 4:2:2 streams of odd width so; give them an even width)";
    return message;
}

namespace {
// The FRAME marker after a frame is not where its length says: the frame
// just read is at fault, not the one whose marker was looked for.
class MisplacedMarker : public Error {
public:
    using Error::Error;
};
}  // namespace

bool Y4mReader::take_frame_line(const std::string& which) {
    switch (ahead_) {
        case Ahead::nothing:
            return read_frame_line(which);
        case Ahead::frame:
            ahead_ = Ahead::nothing;
            frame_parameters_ = ahead_parameters_;
            return true;
        case Ahead::end:
            return false;
        case Ahead::failure:
            break;
    }
    std::rethrow_exception(ahead_error_);
}

void Y4mReader::read_next_frame_line() {
    const std::string which = "frame " + std::to_string(frames_read_) + " of " + name_;
    const std::string parameters = frame_parameters_;
    try {
        ahead_ = read_frame_line(which) ? Ahead::frame : Ahead::end;
        ahead_parameters_ = frame_parameters_;
    } catch (const MisplacedMarker&) {
        throw;
    } catch (const Error&) {
        ahead_ = Ahead::failure;
        ahead_error_ = std::current_exception();
    }
    frame_parameters_ = parameters;
}

bool Y4mReader::read_frame_line(const std::string& which) {
    std::string line = read_line(kMaxLine, "frame header");
    if (line.empty() && std::feof(file_)) return false;
    if (!(starts_with(line, "FRAME") && (line.size() == 5 || line[5] == ' '))) {
        if (frames_read_ == 0) throw Error(which + " does not start with FRAME");
        const bool ended = line.size() < kMaxLine && !std::feof(file_);
        if (!ended && line.size() < 5 && std::string("FRAME").compare(0, line.size(), line) == 0)
            throw DamagedInput(which + " is truncated (inside its FRAME line)", frames_read_);
        throw MisplacedMarker(misplaced_marker_message(ended ? line + "\n" : line));
    }
    if (std::feof(file_)) throw DamagedInput(which + " is truncated (inside its FRAME line)", frames_read_);
    if (line.size() >= kMaxLine) throw Error(which + " has a FRAME line that is too long");
    frame_parameters_ = line.size() > 6 ? line.substr(6) : std::string();
    tail_.clear();
    return true;
}

void Y4mReader::note_frame_data(const uint8_t* to, size_t got, size_t& done) {
    const size_t expected = header_.format.frame_bytes();
    if (done + got + kTailBytes > expected) {
        const size_t skip = done + kTailBytes >= expected ? 0 : expected - kTailBytes - done;
        tail_.append(reinterpret_cast<const char*>(to) + skip, got - std::min(skip, got));
    }
    done += got;
}

void Y4mReader::read_frame_data(uint8_t* to, size_t bytes, size_t& done, const std::string& which) {
    const size_t expected = header_.format.frame_bytes();
    const size_t got = std::fread(to, 1, bytes, file_);
    note_frame_data(to, got, done);
    if (got != bytes) {
        if (std::ferror(file_)) throw Error("cannot read " + which + ": " + std::strerror(errno));
        throw DamagedInput(which + " is truncated: " + std::to_string(done) + " of " + std::to_string(expected) +
                               " bytes",
                           frames_read_);
    }
}

bool Y4mReader::read_frame(Frame& frame) {
    const std::string which = "frame " + std::to_string(frames_read_) + " of " + name_;
    if (!take_frame_line(which)) return false;

    // Each plane is sized from the header but filled as the data arrives:
    // reserve() takes address space without touching it, so a header that
    // promises a huge frame with no data behind it costs only what is read.
    const FrameFormat& f = header_.format;
    const size_t sample_bytes = f.bytes_per_sample();
    const uint16_t max = f.max_code();
    if (buffer_.size() != kChunkBytes) buffer_.resize(kChunkBytes);
    std::vector<uint16_t> codes(kChunkBytes / sample_bytes);
    size_t done = 0;
    for (size_t p = 0; p < std::size(frame.planes); ++p) {
        std::vector<uint16_t>& plane = frame.planes[p];
        plane.clear();
        if (static_cast<int>(p) >= f.plane_count()) continue;
        const size_t n = f.plane_samples(static_cast<int>(p));
        plane.reserve(n);
        while (plane.size() < n) {
            const size_t count = std::min(n - plane.size(), codes.size());
            read_frame_data(buffer_.data(), count * sample_bytes, done, which);
            const uint8_t* in = buffer_.data();
            if (sample_bytes == 1) {
                for (size_t i = 0; i < count; ++i) codes[i] = in[i];
            } else {
                // Little-endian 16-bit words; codes above the depth's
                // maximum are read as the maximum.
                for (size_t i = 0; i < count; ++i) {
                    const uint16_t v = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
                    codes[i] = v > max ? max : v;
                }
            }
            plane.insert(plane.end(), codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(count));
        }
    }
    ++frames_read_;
    read_next_frame_line();
    return true;
}

void Y4mReader::read_in_parts(uint8_t* to, size_t bytes, size_t& done) {
    const int fd = fileno(file_);
    const off_t start = ftello(file_);
    if (fd < 0 || start < 0) return;
    // Equal parts, each on its own thread but the first; a thread that
    // cannot start leaves its part to this one. Smaller frames are one part.
    const int parts = bytes >= kPartedReadBytes ? kReadParts : 1;
    size_t got[kReadParts] = {};
    const size_t part = (bytes + parts - 1) / parts;
    const auto read_part = [&](int i) {
        const size_t begin = std::min(bytes, part * static_cast<size_t>(i));
        const size_t size = std::min(bytes - begin, part);
        got[i] = read_at(fd, to + begin, size, start + static_cast<off_t>(begin));
    };
    std::thread helpers[kReadParts];
    bool started[kReadParts] = {};
    for (int i = 1; i < parts; ++i) {
        try {
            helpers[i] = std::thread(read_part, i);
            started[i] = true;
        } catch (const std::system_error&) {
        }
    }
    read_part(0);
    for (int i = 1; i < parts; ++i) {
        if (started[i])
            helpers[i].join();
        else
            read_part(i);
    }
    // What came without a gap from the start counts; a part cut short (the
    // file ends, or a read fails) ends it, and the reads that follow, from
    // the stream, meet the end or the failure as they would have.
    size_t whole = 0;
    for (int i = 0; i < parts; ++i) {
        whole += got[i];
        const size_t begin = std::min(bytes, part * static_cast<size_t>(i));
        if (got[i] < std::min(bytes - begin, part)) break;
    }
    if (fseeko(file_, start + static_cast<off_t>(whole), SEEK_SET) != 0) return;
    note_frame_data(to, whole, done);
}

bool Y4mReader::read_frame(PackedFrame& frame) {
    const std::string which = "frame " + std::to_string(frames_read_) + " of " + name_;
    if (!take_frame_line(which)) return false;
    // The storage is only touched as the data arrives (see PackedFrame).
    const size_t expected = header_.format.frame_bytes();
    frame.allocate(header_.format);
    size_t done = 0;
    // A regular file's frame comes straight into the frame with one read
    // (two at once for large frames) from the stream's place, not through
    // the stream's buffer in pieces: the data is copied once, by the
    // system, into the memory the conversions read. (Mapping the file
    // would spare that copy but not the mapping's page faults, some 10
    // microseconds a page on a virtual machine, several times the copy;
    // and a file that shrinks while mapped ends the program with SIGBUS
    // instead of the error below naming the frame.)
    if (regular_file_ && expected >= kDirectReadBytes) read_in_parts(frame.bytes(), expected, done);
    while (done < expected) read_frame_data(frame.bytes() + done, std::min(kChunkBytes, expected - done), done, which);
    ++frames_read_;
    read_next_frame_line();
    return true;
}

Y4mWriter::Y4mWriter(std::FILE* file, std::string name, const Y4mHeader& header)
    : file_(file), name_(std::move(name)), format_(header.format) {
    std::string line = format_y4m_header(header);
    write_bytes(line.data(), line.size());
}

// Written in chunks as the planes are packed, so that no frame-sized byte
// buffer is needed.
void Y4mWriter::write_frame(const Frame& frame, const std::string& parameters) {
    const std::string marker = parameters.empty() ? "FRAME\n" : "FRAME " + parameters + "\n";
    write_bytes(marker.data(), marker.size());
    const size_t sample_bytes = format_.bytes_per_sample();
    if (buffer_.size() != kChunkBytes) buffer_.resize(kChunkBytes);
    const size_t chunk_samples = kChunkBytes / sample_bytes;
    for (int p = 0; p < format_.plane_count(); ++p) {
        const std::vector<uint16_t>& plane = frame.planes[p];
        const size_t n = format_.plane_samples(p);
        if (plane.size() != n) throw Error("internal error: frame plane has the wrong size");
        for (size_t start = 0; start < n; start += chunk_samples) {
            const size_t count = std::min(chunk_samples, n - start);
            const uint16_t* in = plane.data() + start;
            uint8_t* out = buffer_.data();
            if (sample_bytes == 1) {
                for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(in[i]);
            } else {
                for (size_t i = 0; i < count; ++i) {
                    out[2 * i] = static_cast<uint8_t>(in[i] & 0xff);
                    out[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
                }
            }
            write_bytes(out, count * sample_bytes);
        }
    }
}

void Y4mWriter::write_frame(const PackedFrame& frame, const std::string& parameters) {
    if (frame.size != format_.frame_bytes()) throw Error("internal error: frame has the wrong size");
    const std::string marker = parameters.empty() ? "FRAME\n" : "FRAME " + parameters + "\n";
    write_bytes(marker.data(), marker.size());
    write_bytes(frame.bytes(), frame.size);
}

void Y4mWriter::write_bytes(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size)
        throw Error("cannot write " + name_ + ": " + std::strerror(errno));
}

}  // namespace tavrik
