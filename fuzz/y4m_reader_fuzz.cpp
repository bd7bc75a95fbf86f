// Fuzz target: the YUV4MPEG2 reader, on arbitrary bytes as a stream (huge,
// zero and negative sizes, frame sizes that overflow, missing or repeated
// FRAME markers, truncation anywhere). A malformed stream must end in the
// reader's one error type; anything else escaping, or any invalid access,
// is a fault. Streams that read cleanly are written back out and read
// again, and must give the same header and frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "media/y4m.h"

namespace {

// Frames larger than this are not read by the target (the header still is):
// a header may promise 2^26 pixels, and buffers of that size would only
// measure the machine's memory, which the reader's own tests bound.
constexpr size_t kMaxFuzzFrameBytes = size_t{1} << 24;
constexpr int kMaxFrames = 8;

std::FILE* open_bytes(const uint8_t* data, size_t size)
{
    // fmemopen needs at least one byte; an empty stream is an empty file.
    return size == 0 ? std::tmpfile() : fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

void fail(const char* what)
{
    std::fprintf(stderr, "y4m_reader_fuzz: %s\n", what);
    std::abort();
}

bool same_frame(const tavrik::Frame& a, const tavrik::Frame& b, int planes)
{
    for (int p = 0; p < planes; ++p)
        if (a.planes[p] != b.planes[p])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = open_bytes(data, size);
    if (file == nullptr)
        return 0;
    std::vector<tavrik::Frame> frames;
    std::vector<std::string> parameters;
    tavrik::Y4mHeader header;
    bool clean = false;
    try {
        tavrik::Y4mReader reader(file, "fuzz input");
        header = reader.header();
        if (header.format.frame_bytes() <= kMaxFuzzFrameBytes) {
            tavrik::Frame frame;
            frame.allocate(header.format);
            while (frames.size() < kMaxFrames && reader.read_frame(frame)) {
                frames.push_back(frame);
                parameters.push_back(reader.frame_parameters());
            }
            clean = true;
        }
    } catch (const tavrik::Error&) {
        // A malformed or truncated stream: reported, as it must be.
    }
    std::fclose(file);
    if (!clean)
        return 0;

    // Write what was read and read it back.
    char* written = nullptr;
    size_t written_size = 0;
    std::FILE* out = open_memstream(&written, &written_size);
    try {
        tavrik::Y4mWriter writer(out, "fuzz output", header);
        for (size_t i = 0; i < frames.size(); ++i)
            writer.write_frame(frames[i], parameters[i]);
    } catch (const tavrik::Error&) {
        fail("a stream that was read could not be written");
    }
    std::fclose(out);
    std::FILE* again = open_bytes(reinterpret_cast<const uint8_t*>(written), written_size);
    try {
        tavrik::Y4mReader reader(again, "written stream");
        if (tavrik::format_y4m_header(reader.header()) != tavrik::format_y4m_header(header))
            fail("header changed on a round trip");
        tavrik::Frame frame;
        frame.allocate(header.format);
        for (size_t i = 0; i < frames.size(); ++i) {
            if (!reader.read_frame(frame))
                fail("frame lost on a round trip");
            if (!same_frame(frame, frames[i], header.format.plane_count()))
                fail("frame changed on a round trip");
            if (reader.frame_parameters() != parameters[i])
                fail("frame parameters changed on a round trip");
        }
        if (reader.read_frame(frame))
            fail("frame added on a round trip");
    } catch (const tavrik::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fail("a written stream could not be read back");
    }
    std::fclose(again);
    std::free(written);
    return 0;
}
