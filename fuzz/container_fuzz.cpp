// Fuzz target: the container path of `tavrik apply` without the filter, on
// arbitrary bytes as an input file: opened as apply opens it (playlists and
// lists of files refused), its video decoded, and its other streams copied
// beside the frames into a NUT file (raw video, which takes every layout),
// as an output that copies them does. A file that cannot be done must end
// in the host's one error type or a lack of memory; anything else escaping,
// or any invalid access, is a fault. The seeds hold the shapes that once
// broke it: MPEG-TS parts whose later ones add a stream, and playlists and
// lists of files named like videos.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

extern "C" {
#include <libavutil/cpu.h>
}

#include "common/error.h"
#include "ffmpeg_module/av_input.h"
#include "ffmpeg_module/av_output.h"
#include "media/media_io.h"

namespace {

// Larger frames are not decoded: their buffers would only measure the
// machine's memory, which the host's own tests bound.
constexpr size_t kMaxFuzzFrameBytes = size_t{1} << 24;
constexpr int kMaxFrames = 8;

void run(const std::string& path)
{
    tavrik::MediaInput input(path);
    auto* source = static_cast<tavrik::AvSource*>(input.av_source());
    if (source == nullptr || source->format().frame_bytes() > kMaxFuzzFrameBytes)
        return;
    std::FILE* out = std::tmpfile();
    if (out == nullptr)
        return;
    try {
        tavrik::OutputOptions options;
        options.encoder.codec = "rawvideo";
        tavrik::AvSink sink(av_guess_format("nut", nullptr, nullptr), source->format(), source->info(), source,
                            options);
        sink.open(out, "fuzz output");
        tavrik::PackedFrame frame;
        tavrik::FrameInfo info;
        for (int i = 0; i < kMaxFrames && source->read_frame(frame, info); ++i)
            sink.write_frame(frame, info);
        sink.finish();
    } catch (...) {
        std::fclose(out);
        throw;
    }
    std::fclose(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One decoder thread: starting a processor's worth per input would
    // take most of the time the fuzzer has.
    static const bool one_thread = [] {
        av_cpu_force_count(1);
        return true;
    }();
    (void)one_thread;
    char path[] = "/tmp/tavrik-container-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        try {
            run(path);
        } catch (const tavrik::Error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    unlink(path);
    return 0;
}
