// Helpers shared by the command-line host's tests: a scratch folder per
// test, running the tavrik executable, and small generated clips.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/y4m.h"

namespace tavrik_cli_test {

namespace fs = std::filesystem;

// Paths of the built programs, from the build.
inline std::string tool_path() { return TAVRIK_TOOL_PATH; }
inline std::string module_path() { return TAVRIK_MODULE_PATH; }
// FFmpeg's part of the tool, loaded from beside it (media/av_library.h).
inline std::string av_module_path() { return TAVRIK_AV_MODULE_PATH; }
inline std::string peak_memory_path() { return TAVRIK_PEAK_MEMORY_PATH; }
inline std::string fake_module_path(const std::string& kind) {
    return std::string(TAVRIK_FAKE_MODULE_DIR) + "/fake_" + kind + ".so";
}

// A fresh, empty folder for one test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Names of the files in the folder, sorted.
    std::vector<std::string> files() const;

    fs::path dir_;
};

struct RunResult {
    int exit_code;  // -1 when the program did not exit normally (a crash)
    std::string out;
    std::string err;
};

// Runs tavrik with `args` (each passed as one argument), standard input
// from `stdin_path` when given.
RunResult run_tool(const std::vector<std::string>& args, const std::string& stdin_path = "");
// Starts tavrik with `args` in the background, its standard streams opened
// from the given paths (empty: /dev/null), or an already open descriptor
// when `stderr_fd` is not negative, and SIGINT, SIGTERM, SIGHUP and the
// other signals that end a program at their default actions whatever this
// process does with them.
pid_t spawn_tool(const std::vector<std::string>& args, const std::string& stdin_path = "",
                 const std::string& stdout_path = "", const std::string& stderr_path = "", int stderr_fd = -1);
// Runs tavrik with `args` and returns its peak resident memory in bytes
// (-1 on failure); `exit_code` receives its exit status.
double peak_memory_of_tool(const std::vector<std::string>& args, int& exit_code);
// Waits for a spawned program: its wait status, or -1 when it did not end
// within `seconds` (it is then killed). `usage` receives its resource use.
int wait_for(pid_t pid, double seconds, struct rusage* usage = nullptr);

// For running tavrik as another user (nobody) when the tests run as root,
// whom limits on processes and permissions do not bind: a shell prefix
// that runs a command as nobody, and a copy of tavrik and its module in
// `folder` (made, and readable by everyone), whose tavrik path it returns,
// as the build's own folder may be closed to others.
std::string as_nobody();
std::string tool_copy_for_others(const std::string& folder);

// Runs a shell command line; for ffmpeg.
int run_shell(const std::string& command);
bool have_program(const std::string& name);
// A path or word in single quotes, for a shell command line.
std::string quoted(const std::string& s);
// Standard output of a shell command line.
std::string capture(const std::string& command);
// What ffprobe prints of `file` for the options `what`.
std::string probe(const std::string& file, const std::string& what);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A format and frames with codes spread over each plane's whole range.
tavrik::FrameFormat make_format(int32_t w, int32_t h, tavrik::ChromaLayout layout, int depth);
tavrik::Frame random_frame(const tavrik::FrameFormat& format, uint32_t seed);
// Writes frames as a stream (F25:1, progressive).
void write_clip(const std::string& path, const tavrik::FrameFormat& format,
                const std::vector<tavrik::Frame>& frames);
std::vector<tavrik::Frame> read_clip(const std::string& path, tavrik::Y4mHeader* header = nullptr);

}  // namespace tavrik_cli_test
