// Peak memory of `tavrik apply` as a multiple of the frame it works on:
// 8K (7680x4320) 4:4:4 16-bit frames, 199 MB each as stored, piped into
// the program as they are made and written to /dev/null. The yardstick is
// the frame's size; the program's own footprint (its peak on a 64x64 clip,
// measured in the same run) is taken off first.
//
// Counters: peak_MiB, the program's peak resident memory; frames, that peak
// less the footprint, in frames of the clip's size. Mode 0 shows what the
// host holds; mode 5 adds the filter's noise field (twice the frame's
// height of 6-byte records, as large as two frames of this layout).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Clip {
    int32_t width, height, frames;
    size_t frame_bytes() const { return static_cast<size_t>(width) * height * 3 * 2; }
};

// Runs tavrik apply on `clip` made on the fly, in mode `mode`; returns its
// peak resident memory in bytes, or -1.
double peak_of_apply(const Clip& clip, int mode) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const std::string mode_text = std::to_string(mode);
    // The child is forked before any frame is made, so it starts small;
    // Linux counts the forking process's size in the child's peak.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl(TAVRIK_TOOL_PATH, TAVRIK_TOOL_PATH, "apply", "-q", "--mode", mode_text.c_str(), "--luma", "40",
              "--chroma", "20", "-", "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[0]);
    const std::string header = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" + std::to_string(clip.height) +
                               " F24:1 Ip C444p16\n";
    bool ok = write(pipe_fds[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
    std::vector<uint16_t> chunk(size_t{1} << 19);
    uint32_t state = 12345;
    for (int32_t f = 0; ok && f < clip.frames; ++f) {
        ok = write(pipe_fds[1], "FRAME\n", 6) == 6;
        size_t left = clip.frame_bytes() / 2;
        while (ok && left > 0) {
            const size_t n = left < chunk.size() ? left : chunk.size();
            for (size_t i = 0; i < n; ++i) {
                state = state * 1664525u + 1013904223u;
                chunk[i] = static_cast<uint16_t>(4096 + (state >> 16) % 56064);  // limited-range 16-bit codes
            }
            const char* bytes = reinterpret_cast<const char*>(chunk.data());
            size_t remaining = n * 2;
            while (ok && remaining > 0) {
                const ssize_t written = write(pipe_fds[1], bytes, remaining);
                ok = written > 0;
                if (ok) {
                    bytes += written;
                    remaining -= static_cast<size_t>(written);
                }
            }
            left -= n;
        }
    }
    close(pipe_fds[1]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024;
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

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
