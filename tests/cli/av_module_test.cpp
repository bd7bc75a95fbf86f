// FFmpeg's part of the tool is a module of its own (tavrik_av.so), loaded
// only when a run needs a video file: a YUV4MPEG2 run, --version, --help
// and a usage mistake never load it or FFmpeg's libraries. Without it (or
// with a broken one) those runs still work, and a video file gets one clear
// line, exit 1, and no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace tavrik_cli_test;
namespace fs = std::filesystem;

class AvModule : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        const tavrik::FrameFormat format = make_format(16, 8, tavrik::ChromaLayout::k420, 8);
        write_clip(path("clip.y4m"), format, {random_frame(format, 1), random_frame(format, 2)});
    }

    // The shared objects the dynamic loader opened for a run of `tool`
    // (LD_DEBUG=files), with the run's exit status appended.
    std::string loaded_by(const std::string& tool, const std::string& args) {
        return capture("cd " + quoted(dir_.string()) + " && LD_DEBUG=files " + quoted(tool) + " " + args +
                       " 2>&1 >/dev/null; echo exit=$?");
    }

    // tavrik and its filter module in a folder of their own, with
    // `av_module_bytes` as tavrik_av.so (or none when empty).
    std::string tool_with_av_module(const std::string& folder, const std::string& av_module_bytes) {
        fs::create_directories(path(folder));
        const std::string tool = path(folder + "/tavrik");
        fs::copy_file(tool_path(), tool);
        fs::copy_file(module_path(), path(folder + "/tavrik.so"));
        if (!av_module_bytes.empty()) write_file(path(folder + "/tavrik_av.so"), av_module_bytes);
        return tool;
    }
};

TEST_F(AvModule, RunsWithoutVideoFilesLoadNoFfmpegLibrary) {
    const std::vector<std::string> runs = {
        "--version", "--help", "apply --frobnicate clip.y4m out.y4m", "apply -q clip.y4m out.y4m",
        "apply -q clip.y4m out_without_extension", "apply -q --container yuv4mpegpipe clip.y4m out2.y4m",
        "info", "preview -q -i clip.y4m -o sheet.png"};
    for (const std::string& args : runs) {
        const std::string log = loaded_by(tool_path(), args);
        EXPECT_EQ(log.find("libavformat"), std::string::npos) << args << "\n" << log;
        EXPECT_EQ(log.find("libavcodec"), std::string::npos) << args;
        EXPECT_EQ(log.find("tavrik_av.so"), std::string::npos) << args;
    }
    // A video file loads both, and the run works through them.
    const std::string log = loaded_by(tool_path(), "apply -q clip.y4m out.mkv");
    EXPECT_NE(log.find("exit=0"), std::string::npos) << log;
    EXPECT_NE(log.find("tavrik_av.so"), std::string::npos) << log;
    EXPECT_NE(log.find("libavformat"), std::string::npos) << log;
    EXPECT_EQ(probe(path("out.mkv"), "-count_frames -show_entries stream=nb_read_frames -of csv=p=0"), "2\n");
}

struct BrokenModule {
    std::string name;
    std::string bytes;  // tavrik_av.so's content; empty: no file
    std::string message;
};

TEST_F(AvModule, AMissingOrBrokenModuleFailsVideoFilesInOneLine) {
    std::string other_library = read_file(fake_module_path("good"));
    const std::vector<BrokenModule> cases = {
        {"missing", "", "tavrik_av.so not found"},
        {"not_a_library", "not a shared object\n", "cannot load FFmpeg's module"},
        {"another_library", other_library, "is not tavrik's"},
    };
    ASSERT_EQ(run_tool({"apply", "-q", "--seed", "5", path("clip.y4m"), path("reference.y4m")}).exit_code, 0);
    ASSERT_EQ(run_tool({"apply", "-q", path("clip.y4m"), path("clip.mkv")}).exit_code, 0);
    for (const BrokenModule& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tool = tool_with_av_module(c.name, c.bytes);
        // YUV4MPEG2 needs no module: the same output as the whole tool's.
        const std::string y4m_out = path(c.name + "/out.y4m");
        EXPECT_EQ(run_shell(quoted(tool) + " apply -q --seed 5 " + quoted(path("clip.y4m")) + " " + quoted(y4m_out)), 0);
        EXPECT_EQ(read_file(y4m_out), read_file(path("reference.y4m")));
        // A video file, in or out: one line, exit 1, nothing written.
        for (const std::string& args : {"apply -q " + quoted(path("clip.y4m")) + " " + quoted(path(c.name + "/o.mkv")),
                                        "apply -q " + quoted(path("clip.mkv")) + " " + quoted(path(c.name + "/o.y4m"))}) {
            const std::string err = capture(quoted(tool) + " " + args + " 2>&1 >/dev/null; echo exit=$?");
            EXPECT_EQ(err.rfind("tavrik: ", 0), 0u) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_NE(err.find("\nexit=1\n"), std::string::npos) << "one line, exit 1: " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        }
        EXPECT_FALSE(fs::exists(path(c.name + "/o.mkv")));
        EXPECT_FALSE(fs::exists(path(c.name + "/o.y4m")));
    }
}

}  // namespace
