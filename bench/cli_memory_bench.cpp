// Peak memory of `tavrik apply` on 8K (7680x4320) 4:4:4 16-bit frames,
// 199 MB each as stored.
//
// BM_apply_8k_444_16bit: the frames piped into the program as they are
// made and written to /dev/null, as a multiple of the frame. The yardstick
// is the frame's size; the program's own footprint (its peak on a 64x64
// clip, measured in the same run) is taken off first. Counters: peak_MiB,
// the program's peak resident memory; frames, that peak less the
// footprint, in frames of the clip's size. Mode 0 shows what the host
// holds; mode 5 adds the filter's noise field (twice the frame's height
// of 6-byte records, as large as two frames of this layout).
//
// BM_ffv1_8k_444_16bit: the same frames (two) as files, in and out as
// YUV4MPEG2 or FFV1 in Matroska (libavcodec's encoder and decoder), in
// mode 5. The yardstick is the YUV4MPEG2 path's peak (YUV4MPEG2 in and
// out), measured in the same run; each other path's peak is a ratio to it:
// x_y4m_to_ffv1 (written as FFV1), x_ffv1_to_y4m (read from FFV1),
// x_ffv1_to_ffv1 (both); y4m_MiB is the yardstick's own peak.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Clip {
    int32_t width, height, frames;
    size_t frame_bytes() const { return static_cast<size_t>(width) * height * 3 * 2; }
};

// Writes all of `bytes` to `fd`; false when it cannot.
bool write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Writes `clip` as a YUV4MPEG2 stream to `fd`: codes spread at random over
// the limited range, made as they are written.
bool write_clip(int fd, const Clip& clip) {
    const std::string header = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" + std::to_string(clip.height) +
                               " F24:1 Ip C444p16\n";
    bool ok = write_all(fd, header.data(), header.size());
    std::vector<uint16_t> chunk(size_t{1} << 19);
    uint32_t state = 12345;
    for (int32_t f = 0; ok && f < clip.frames; ++f) {
        ok = write_all(fd, "FRAME\n", 6);
        size_t left = clip.frame_bytes() / 2;
        while (ok && left > 0) {
            const size_t n = left < chunk.size() ? left : chunk.size();
            for (size_t i = 0; i < n; ++i) {
                state = state * 1664525u + 1013904223u;
                chunk[i] = static_cast<uint16_t>(4096 + (state >> 16) % 56064);  // limited-range 16-bit codes
            }
            ok = write_all(fd, reinterpret_cast<const char*>(chunk.data()), n * 2);
            left -= n;
        }
    }
    return ok;
}

// Runs tavrik with `args`, its standard input fed by `feed` (given the
// pipe's writing end) when there is one; returns its peak resident memory
// in bytes, or -1 when it fails.
double peak_of_tavrik(const std::vector<std::string>& args, const std::function<bool(int)>& feed = nullptr) {
    int pipe_fds[2] = {-1, -1};
    if (feed && pipe(pipe_fds) != 0) return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TAVRIK_TOOL_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child is forked before any frame is made, so it starts small;
    // Linux counts the forking process's size in the child's peak.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (feed) {
            dup2(pipe_fds[0], 0);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        execv(TAVRIK_TOOL_PATH, argv.data());
        _exit(127);
    }
    bool ok = true;
    if (feed) {
        close(pipe_fds[0]);
        ok = feed(pipe_fds[1]);
        close(pipe_fds[1]);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024;
}

// tavrik apply on `clip` made on the fly and piped in, in mode `mode`,
// written to /dev/null.
double peak_of_apply(const Clip& clip, int mode) {
    return peak_of_tavrik({"apply", "-q", "--mode", std::to_string(mode), "--luma", "40", "--chroma", "20", "-",
                           "/dev/null"},
                          [&](int fd) { return write_clip(fd, clip); });
}

void BM_apply_8k_444_16bit(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const Clip small{64, 64, 1}, large{7680, 4320, 3};
    double footprint = 0, peak = 0;
    for (auto _ : state) {
        footprint = peak_of_apply(small, mode);
        peak = peak_of_apply(large, mode);
    }
    if (footprint < 0 || peak < 0) {
        state.SkipWithError("tavrik apply failed");
        return;
    }
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["frames"] = (peak - footprint) / static_cast<double>(large.frame_bytes());
}

}  // namespace

BENCHMARK(BM_apply_8k_444_16bit)->Arg(0)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

// A folder of its own in $TMPDIR (or /tmp), removed with what is in it.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrik-memory-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        for (const std::string& f : files_) unlink(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

void BM_ffv1_8k_444_16bit(benchmark::State& state) {
    const Clip clip{7680, 4320, 2};
    ScratchFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("cannot make a scratch folder");
        return;
    }
    const std::string y4m = folder.file("in.y4m"), ffv1 = folder.file("in.mkv"), out = folder.file("out.mkv");
    const int fd = open(y4m.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool made = fd >= 0 && write_clip(fd, clip);
    if (fd >= 0) close(fd);
    // The FFV1 input: the same frames, unchanged (mode 0).
    if (!made || peak_of_tavrik({"apply", "-q", "-y", "--codec", "ffv1", y4m, ffv1}) < 0) {
        state.SkipWithError("cannot make the clips");
        return;
    }
    const auto apply = [](const std::string& in, const std::string& to) {
        return peak_of_tavrik({"apply", "-q", "-y", "--mode", "5", "--luma", "40", "--chroma", "20", in, to});
    };
    double yardstick = 0, y4m_to_ffv1 = 0, ffv1_to_y4m = 0, ffv1_to_ffv1 = 0;
    for (auto _ : state) {
        yardstick = apply(y4m, "/dev/null");
        y4m_to_ffv1 = apply(y4m, out);
        ffv1_to_y4m = apply(ffv1, "/dev/null");
        ffv1_to_ffv1 = apply(ffv1, out);
    }
    if (yardstick <= 0 || y4m_to_ffv1 < 0 || ffv1_to_y4m < 0 || ffv1_to_ffv1 < 0) {
        state.SkipWithError("tavrik apply failed");
        return;
    }
    state.counters["y4m_MiB"] = yardstick / (1 << 20);
    state.counters["x_y4m_to_ffv1"] = y4m_to_ffv1 / yardstick;
    state.counters["x_ffv1_to_y4m"] = ffv1_to_y4m / yardstick;
    state.counters["x_ffv1_to_ffv1"] = ffv1_to_ffv1 / yardstick;
}

BENCHMARK(BM_ffv1_8k_444_16bit)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
