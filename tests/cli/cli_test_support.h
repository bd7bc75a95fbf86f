// Helpers shared by the command-line host's tests: a scratch folder per
// test, running the tavrik executable, and small generated clips.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "y4m.h"

namespace tavrik_cli_test {

namespace fs = std::filesystem;

// Paths of the built programs, from the build.
inline std::string tool_path() { return TAVRIK_TOOL_PATH; }
inline std::string module_path() { return TAVRIK_MODULE_PATH; }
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
// Runs a shell command line; for ffmpeg.
int run_shell(const std::string& command);
bool have_program(const std::string& name);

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
