// The command-line host with each of its allocations failing in turn, by
// the preloaded allocation-failure shim. For every allocation of a run, the
// program must either still succeed with the same output (a failure some
// library absorbs, like a stdio buffer), or exit with status 1 after one
// line "tavrik: ..." on standard error, leaving no output file and no
// temporary file behind. A crash, an abort or a second line fails the test.
// One exception is the filter's own: a generator that cannot get its row
// buffer leaves the field as it is and reports nothing (the filter's tests
// check that case exactly), so a run whose failed allocation was the
// module's may succeed with other, complete output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct Outcome {
    bool exited = false;  // false: killed by a signal
    int status = 0;       // exit status, or the signal
    std::string err;
    std::string failed_in;  // the object that asked for the failed allocation
};

// Runs the tool in `dir` with the shim preloaded, failing allocation
// `fail_at` (0: none) among those of at least `min_bytes`.
Outcome run_tool(const fs::path& dir, const std::vector<std::string>& args, uint64_t fail_at,
                 uint64_t min_bytes, const fs::path& count_file = {})
{
    const fs::path err_path = dir.parent_path() / (dir.filename().string() + ".stderr");
    std::vector<std::string> env_strings = {
        "LD_PRELOAD=" TAVRIK_SHIM_PATH,
        "TAVRIK_FAIL_ALLOCATION=" + std::to_string(fail_at),
        "TAVRIK_FAIL_MIN_BYTES=" + std::to_string(min_bytes),
        "PATH=/usr/bin:/bin",
    };
    const fs::path failed_path = dir.parent_path() / (dir.filename().string() + ".failed");
    env_strings.push_back("TAVRIK_FAILED_ALLOCATION_FILE=" + failed_path.string());
    if (!count_file.empty())
        env_strings.push_back("TAVRIK_ALLOCATION_COUNT_FILE=" + count_file.string());
    std::vector<std::string> arg_strings = {TAVRIK_TOOL_PATH};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());

    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv, envp;
        for (auto& a : arg_strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run " << TAVRIK_TOOL_PATH;
        return outcome;
    }
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    outcome.err = read_file(err_path);
    outcome.failed_in = read_file(failed_path);
    fs::remove(err_path);
    fs::remove(failed_path);
    return outcome;
}

std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A small YUV4MPEG2 clip with codes spread over the range.
std::string make_clip(int w, int h, const std::string& colour, int bytes_per_sample, int planes_samples_per_pixel_x2,
                      int frames)
{
    std::string clip = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C" + colour + "\n";
    const size_t frame_bytes = static_cast<size_t>(w) * h * planes_samples_per_pixel_x2 / 2 * bytes_per_sample;
    uint32_t seed = 12345;
    for (int f = 0; f < frames; ++f) {
        clip += "FRAME\n";
        for (size_t i = 0; i < frame_bytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Deep samples are little-endian 10-bit codes.
            clip += static_cast<char>(bytes_per_sample == 2 && i % 2 == 1 ? (seed >> 24) & 3 : seed >> 24);
        }
    }
    return clip;
}

// A complete output file: a picture ends with its end chunk; a stream has
// the reference's size (the same frames at the same depth).
bool complete_output(const std::string& written, const std::string& reference)
{
    static const std::string png_end("IEND\xAE\x42\x60\x82", 8);
    if (reference.compare(0, 4, "\x89PNG") == 0)
        return written.size() > png_end.size() && written.compare(written.size() - png_end.size(), png_end.size(), png_end) == 0;
    return written.size() == reference.size();
}

struct Scenario {
    const char* name;
    std::vector<std::string> args;  // IN and OUT are the files below
    const char* output;             // the file the run writes, or "" for none
};

class CliAllocationFailures : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        char name[] = "/tmp/tavrik-allocfail-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs `scenario` once to count its allocations and keep its output,
    // then once per allocation with that one failing.
    void check(const Scenario& scenario, const std::string& input_name, const std::string& input,
               uint64_t min_bytes)
    {
        const fs::path dir = root / scenario.name;
        fs::create_directories(dir);
        write_file(dir / input_name, input);
        const fs::path count_file = root / "count";
        const Outcome reference = run_tool(dir, scenario.args, 0, min_bytes, count_file);
        ASSERT_TRUE(reference.exited && reference.status == 0) << scenario.name << ": " << reference.err;
        const std::string expected = *scenario.output ? read_file(dir / scenario.output) : "";
        if (*scenario.output)
            fs::remove(dir / scenario.output);
        const uint64_t allocations = std::strtoull(read_file(count_file).c_str(), nullptr, 10);
        ASSERT_GT(allocations, 0u);
        std::printf("%s: %llu allocations of at least %llu bytes, each failed in turn\n", scenario.name,
                    static_cast<unsigned long long>(allocations), static_cast<unsigned long long>(min_bytes));

        // TAVRIK_ALLOCATION_SHARD=K/N: this process fails allocations K+1,
        // K+1+N, ... only, so that N processes share one scenario's runs.
        uint64_t shard = 0, shards = 1;
        if (const char* text = std::getenv("TAVRIK_ALLOCATION_SHARD")) {
            char* slash = nullptr;
            shard = std::strtoull(text, &slash, 10);
            shards = *slash == '/' ? std::strtoull(slash + 1, nullptr, 10) : 0;
            ASSERT_TRUE(shards > 0 && shard < shards) << "TAVRIK_ALLOCATION_SHARD=" << text << " is not K/N with K < N";
        }
        int failed_runs = 0;
        for (uint64_t n = 1 + shard; n <= allocations; n += shards) {
            SCOPED_TRACE(testing::Message() << scenario.name << ", allocation " << n << " of " << allocations);
            const Outcome outcome = run_tool(dir, scenario.args, n, min_bytes);
            ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.status << "; stderr: " << outcome.err;
            if (outcome.status == 0) {
                // The failure was absorbed: the result must be the same,
                // unless the filter absorbed a failure of its own.
                if (*scenario.output) {
                    const std::string written = read_file(dir / scenario.output);
                    const bool in_module = outcome.failed_in.size() >= 10 &&
                                           outcome.failed_in.compare(outcome.failed_in.size() - 10, 10, "/tavrik.so") == 0;
                    if (in_module)
                        EXPECT_TRUE(complete_output(written, expected)) << "output cut short";
                    else
                        EXPECT_TRUE(written == expected) << "other output after a failure in " << outcome.failed_in;
                    fs::remove(dir / scenario.output);
                }
            } else {
                ++failed_runs;
                EXPECT_EQ(outcome.status, 1) << outcome.err;
                EXPECT_EQ(outcome.err.rfind("tavrik: ", 0), 0u) << outcome.err;
                EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
                EXPECT_EQ(outcome.err.back(), '\n') << outcome.err;
            }
            const std::vector<std::string> left = files_in(dir);
            EXPECT_EQ(left, std::vector<std::string>{input_name})
                << "left behind: " << testing::PrintToString(left) << "; status " << outcome.status << ", " << outcome.err;
            for (const std::string& name : left)
                if (name != input_name)
                    fs::remove(dir / name);
        }
        EXPECT_GT(failed_runs, 0) << "no allocation failure reached the program";
        fs::remove_all(dir);
    }
};

// Every allocation, of any size: the option parser's, the module's
// loading, frames and records, the filter's field and row buffers, stdio
// buffers, error messages. One scenario a test, so that they run side by
// side (each runs the program once per allocation, about two thousand
// times).
TEST_F(CliAllocationFailures, ApplyGaussReportsEachFailureOnOneLineAndLeavesNoOutput)
{
    const Scenario gauss{"apply-gauss", {"apply", "-q", "--mode", "5", "--luma", "30", "--chroma", "10", "in.y4m", "out.y4m"}, "out.y4m"};
    check(gauss, "in.y4m", make_clip(36, 20, "420jpeg", 1, 3, 3), 0);
}

TEST_F(CliAllocationFailures, ApplyBoxReportsEachFailureOnOneLineAndLeavesNoOutput)
{
    const Scenario box{"apply-box", {"apply", "-q", "--mode", "7", "--luma", "30", "--chroma", "10", "--depth", "8", "in.y4m", "out.y4m"}, "out.y4m"};
    check(box, "in.y4m", make_clip(18, 10, "444p10", 2, 6, 2), 0);
}

TEST_F(CliAllocationFailures, ApplyDitherReportsEachFailureOnOneLineAndLeavesNoOutput)
{
    const Scenario dither{"apply-dither", {"apply", "-q", "--mode", "1", "--depth", "8", "in.y4m", "out.y4m"}, "out.y4m"};
    check(dither, "in.y4m", make_clip(18, 10, "444p10", 2, 6, 2), 0);
}

TEST_F(CliAllocationFailures, PreviewReportsEachFailureOnOneLineAndLeavesNoOutput)
{
    const std::string clip420 = make_clip(36, 20, "420jpeg", 1, 3, 2);
    const Scenario preview{"preview", {"preview", "--mode", "4", "--luma", "30", "--chroma", "10", "-i", "in.y4m", "--frame", "1", "--compare", "-o", "out.png"}, "out.png"};
    check(preview, "in.y4m", clip420, 0);
}

} // namespace
