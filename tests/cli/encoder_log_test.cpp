// What encoders print of their own stays off standard error unless -v asks
// for it: x265's banner and summary, SVT-AV1's banner, x264's errors (which
// then explain the failure in tavrik's one line). And an SVT-AV1 encoder
// that never got a frame is closed without waiting forever.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "cli_test_support.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;

class EncoderLog : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // SVT-AV1 takes 64 rows or more.
        const tavrik::FrameFormat format = make_format(64, 64, ChromaLayout::k420, 8);
        write_clip(path("clip.y4m"), format, {random_frame(format, 1), random_frame(format, 2), random_frame(format, 3)});
    }
};

void require_encoder(const char* name) {
    ASSERT_NE(avcodec_find_encoder_by_name(name), nullptr)
        << "FFmpeg's libraries here have no " << name << " (Debian's libavcodec59 has it)";
}

// x265 3.5 does not free some of its frame filters' buffers when it closes
// (in x265_encoder_open's allocations): not this program's leak, so a
// sanitized build looks for none while x265 runs here.
class LeaksOfX265Ignored {
public:
    LeaksOfX265Ignored() {
#ifdef TAVRIK_SANITIZED
        const char* old = std::getenv("ASAN_OPTIONS");
        if (old != nullptr) old_ = old;
        had_ = old != nullptr;
        setenv("ASAN_OPTIONS", (old_ + (old_.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
#endif
    }
    ~LeaksOfX265Ignored() {
#ifdef TAVRIK_SANITIZED
        if (had_)
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
#endif
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST_F(EncoderLog, EncodersAreQuietUnlessAsked) {
    const LeaksOfX265Ignored x265_leaks;
    struct Case {
        const char* encoder;
        const char* own_line;  // what the encoder prints of its own with -v
    };
    const Case cases[] = {{"libx265", "x265 [info]"}, {"libsvtav1", "Svt[info]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        require_encoder(c.encoder);
        const RunResult quiet = run_tool({"apply", "-y", "--preset", "light", "--codec", c.encoder, path("clip.y4m"),
                                          path("out.mkv")});
        EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "") << "the encoder's own lines reach standard error";
        // Its own log-level in x265-params is the user's.
        const RunResult verbose = run_tool({"apply", "-y", "-v", "--preset", "light", "--codec", c.encoder,
                                            path("clip.y4m"), path("out.mkv")});
        EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
        EXPECT_NE(verbose.err.find(c.own_line), std::string::npos) << verbose.err;
    }
    require_encoder("libx265");
    const RunResult asked = run_tool({"apply", "-y", "--preset", "light", "--codec", "libx265", "--codec-option",
                                      "x265-params=log-level=info:keyint=10", path("clip.y4m"), path("out.mkv")});
    EXPECT_EQ(asked.exit_code, 0) << asked.err;
    EXPECT_NE(asked.err.find("x265 [info]"), std::string::npos) << asked.err;
}

TEST_F(EncoderLog, AnEncodersOwnErrorExplainsTheFailureInOneLine) {
    require_encoder("libx264");
    const RunResult r = run_tool({"apply", "--depth", "10", "--codec", "libx264", "--codec-option", "profile=baseline",
                                  path("clip.y4m"), path("out.mkv")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "tavrik: encoder libx264 cannot start: Invalid argument (baseline profile doesn't support a bit depth "
              "of 10)\n");
    EXPECT_FALSE(fs::exists(path("out.mkv")));
}

// SVT-AV1 waits in its close for an end of stream that it never gets when
// a run fails before its first frame: the run must end all the same.
TEST_F(EncoderLog, AFailureBeforeTheFirstFrameEndsTheRun) {
    require_encoder("libsvtav1");
    const pid_t pid = spawn_tool({"apply", "--module", fake_module_path("failing"), "--codec", "libsvtav1",
                                  path("clip.y4m"), path("out.mkv")},
                                 "", "", path("err.txt"));
    const int status = wait_for(pid, 60);
    ASSERT_NE(status, -1) << "still running after a minute";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_NE(read_file(path("err.txt")).find("the filter failed on frame 0"), std::string::npos)
        << read_file(path("err.txt"));
    EXPECT_EQ(files(), (std::vector<std::string>{"clip.y4m", "err.txt"}));
}

}  // namespace
