// The threaded apply pipeline: any number of threads writes the same bytes
// as one thread, the module is called on one thread in frame order, and a
// failure anywhere (a truncated input, a failing filter, a failed write, a
// closed pipe) ends the run as it would on one thread: one line, a failure
// exit, no output file. Also the two pieces it is built from, the bounded
// queue and the worker pool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/bounded_queue.h"
#include "cli_test_support.h"
#include "pipeline/worker_pool.h"
#include "media/y4m.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;
using tavrik::Frame;
using tavrik::FrameFormat;

class StreamPipeline : public ScratchDir {
protected:
    // A clip of `frames` random frames.
    std::string make_clip(const std::string& name, FrameFormat format, int frames) {
        std::vector<Frame> clip;
        for (int i = 0; i < frames; ++i) clip.push_back(random_frame(format, 40 + i));
        write_clip(path(name), format, clip);
        return path(name);
    }
};

struct ThreadCase {
    const char* name;
    ChromaLayout layout;
    bool alpha;
    int depth;
    std::vector<std::string> options;
};

TEST_F(StreamPipeline, AnyThreadCountWritesTheSameBytesAsOneThread) {
    // Heights that do not divide into the bands evenly, odd widths, every
    // layout, the filter's modes and a change of depth.
    const ThreadCase cases[] = {
        {"4:2:0 8-bit grain", ChromaLayout::k420, false, 8, {"--mode", "2", "--luma", "40", "--chroma", "20"}},
        {"4:2:0 10-bit dither to 8", ChromaLayout::k420, false, 10, {"--mode", "1", "--depth", "8"}},
        {"4:2:2 12-bit gauss box", ChromaLayout::k422, false, 12, {"--mode", "7", "--luma", "90", "--chroma", "5"}},
        {"4:4:4 16-bit gauss pair", ChromaLayout::k444, false, 16, {"--mode", "6", "--luma", "30", "--chroma", "30"}},
        {"4:1:1 uniform pair", ChromaLayout::k411, false, 8, {"--mode", "3", "--luma", "50", "--chroma", "50"}},
        {"4:4:4 alpha uniform box", ChromaLayout::k444, true, 8, {"--mode", "4", "--luma", "60", "--chroma", "60"}},
        {"mono 9-bit gauss", ChromaLayout::kMono, false, 9, {"--mode", "5", "--luma", "25"}},
        {"4:2:0 14-bit off", ChromaLayout::k420, false, 14, {}},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameFormat format = make_format(67, 41, c.layout, c.depth);
        format.alpha = c.alpha;
        const std::string in = make_clip("in.y4m", format, 9);
        std::string one_thread;
        for (int threads : {1, 2, 3, 8, 13}) {
            std::vector<std::string> args = {"apply", "-y", "--threads", std::to_string(threads)};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {in, path("out.y4m")});
            const RunResult r = run_tool(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const std::string out = read_file(path("out.y4m"));
            if (threads == 1) {
                one_thread = out;
                EXPECT_EQ(read_clip(path("out.y4m")).size(), 9u);
            } else {
                EXPECT_TRUE(out == one_thread) << threads << " threads";
            }
        }
    }
}

TEST_F(StreamPipeline, TheModuleIsCalledOnOneThreadOneFrameAtATimeInOrder) {
    // The stand-in module fails any call from another thread than its first
    // call's, and stamps its call count on the first luma sample of each row.
    const FrameFormat format = make_format(16, 6, ChromaLayout::k444, 8);
    std::vector<Frame> clip;
    for (int i = 0; i < 40; ++i) {
        clip.push_back(random_frame(format, 70 + i));
        for (int32_t y = 0; y < format.height; ++y) clip.back().planes[0][y * format.width] = 16;  // filter value 0
    }
    write_clip(path("in.y4m"), format, clip);
    const RunResult r = run_tool({"apply", "--threads", "8", "--module", fake_module_path("one_thread"), "--luma",
                                  "0", "--chroma", "0", path("in.y4m"), path("out.y4m")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Frame> out = read_clip(path("out.y4m"));
    ASSERT_EQ(out.size(), 40u);
    for (size_t t = 0; t < out.size(); ++t) {
        // Call t + 1 stamps 100 * (t + 1) units: the nearest code to 16 + v * 219 / 4096.
        const uint16_t expected = static_cast<uint16_t>(16 + (100 * (t + 1) * 219 + 2048) / 4096);
        for (int32_t y = 0; y < format.height; ++y)
            EXPECT_EQ(out[t].planes[0][y * format.width], expected) << "frame " << t << " row " << y;
    }
}

struct FailureCase {
    const char* name;
    std::string command;  // shell command; IN, TOOL and THREADS are replaced
    std::string message;
};

TEST_F(StreamPipeline, FailuresEndTheRunAsOnOneThread) {
    const FrameFormat format = make_format(40, 22, ChromaLayout::k420, 10);
    const std::string clip = read_file(make_clip("clip.y4m", format, 8));
    // Frame 5 100 bytes short. (A stream cut short is not a failure: the
    // frames before the cut are written, see program_test.cpp.)
    const size_t frame_bytes = format.frame_bytes() + 6;
    const size_t header_bytes = clip.find('\n') + 1;
    write_file(path("cut.y4m"), clip.substr(0, header_bytes + 5 * frame_bytes + 100) +
                                    clip.substr(header_bytes + 5 * frame_bytes + 200));
    // Far more than a pipe holds, so that writing into a closed one fails.
    make_clip("large.y4m", make_format(640, 360, ChromaLayout::k444, 16), 6);
    const FailureCase cases[] = {
        {"malformed input", "TOOL apply --threads THREADS --mode 5 --luma 30 cut.y4m out.y4m",
         "frame 5 of cut.y4m is 100 bytes short"},
        {"failing filter", "TOOL apply --threads THREADS --module FAILING clip.y4m out.y4m", "the filter failed on frame 0"},
        {"full disk", "TOOL apply --threads THREADS --mode 2 --luma 9 clip.y4m - >/dev/full",
         "cannot write standard output: No space left on device"},
        {"closed pipe", "TOOL apply --threads THREADS --mode 2 --luma 9 large.y4m - | head -c 100 >/dev/null",
         "cannot write standard output: Broken pipe"},
    };
    for (const FailureCase& c : cases) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            std::string command = c.command;
            const auto replace = [&](const std::string& what, const std::string& with) {
                command.replace(command.find(what), what.size(), with);
            };
            replace("TOOL", "'" + tool_path() + "'");
            replace("THREADS", std::to_string(threads));
            if (command.find("FAILING") != std::string::npos) replace("FAILING", "'" + fake_module_path("failing") + "'");
            // The exit code of tavrik itself, also when it writes into a pipe.
            const std::string shell = "cd '" + dir_.string() + "' && { " + command.substr(0, command.find(" |")) +
                                      " 2>err.txt; echo $? >code.txt; }" +
                                      (command.find(" |") == std::string::npos ? "" : command.substr(command.find(" |")));
            run_shell(shell);
            const std::string err = read_file(path("err.txt"));
            const std::string code = read_file(path("code.txt"));
            EXPECT_TRUE(!code.empty() && code != "0\n") << "exit code " << code << " of " << shell;
            EXPECT_EQ(err.rfind("tavrik: ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(path("out.y4m"))) << "no output file";
            for (const std::string& name : files()) EXPECT_EQ(name.find("tavrik-"), std::string::npos) << name;
        }
    }
}

TEST_F(StreamPipeline, AFailureWritesNothingAfterTheFramesBeforeIt) {
    // Into a pipe the frames before a truncated one are already out; exactly
    // those, whatever the thread count.
    const FrameFormat format = make_format(30, 10, ChromaLayout::k422, 8);
    const std::string clip = read_file(make_clip("clip.y4m", format, 12));
    const size_t frame_bytes = format.frame_bytes() + 6;
    const size_t header_bytes = clip.find('\n') + 1;
    write_file(path("cut.y4m"), clip.substr(0, header_bytes + 7 * frame_bytes + 3));
    std::string one_thread;
    for (int threads : {1, 2, 8}) {
        const RunResult r = run_tool({"apply", "--threads", std::to_string(threads), "--mode", "3", "--luma", "20",
                                      path("cut.y4m"), "-"});
        EXPECT_GT(r.exit_code, 0);
        EXPECT_NE(r.err.find("frame 7 of"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.size(), header_bytes + 7 * frame_bytes) << threads << " threads";
        if (threads == 1) one_thread = r.out;
        EXPECT_TRUE(r.out == one_thread) << threads << " threads";
    }
}

// A failure is reported as soon as it is known, even when the input then
// delivers nothing more (a stalled live source): the read that waits for it
// is cut short.
TEST_F(StreamPipeline, AFailureEndsTheRunWhileTheInputStalls) {
    // Two frames large enough for the default to take threads; the whole
    // stream sits in the pipe before the program starts, so its reader is
    // soon waiting for a third frame that never comes.
    const FrameFormat format = make_format(640, 480, ChromaLayout::k420, 8);
    const std::string clip = read_file(make_clip("clip.y4m", format, 2));
    ASSERT_EQ(mkfifo(path("live").c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string output;  // where standard output goes
        std::string message;
    };
    const Case cases[] = {
        {"full disk, default threads", {}, "/dev/full", "No space left on device"},
        {"full disk, 4 threads", {"--threads", "4"}, "/dev/full", "No space left on device"},
        {"failing filter, 4 threads", {"--threads", "4", "--module", fake_module_path("failing")}, path("out.y4m"),
         "the filter failed on frame 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened for reading and writing, so that opening does not wait,
        // and kept open: the input never ends.
        const int live = open(path("live").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(live, 0);
        ASSERT_GE(fcntl(live, F_SETPIPE_SZ, 1 << 20), static_cast<int>(clip.size())) << "a pipe that holds the clip";
        ASSERT_EQ(write(live, clip.data(), clip.size()), static_cast<ssize_t>(clip.size()));
        std::vector<std::string> args = {"apply", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-", "-"});
        const pid_t pid = spawn_tool(args, path("live"), c.output, path("err.txt"));
        const int status = wait_for(pid, 20);
        close(live);
        ASSERT_NE(status, -1) << "still waiting for its stalled input after the failure";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_NE(read_file(path("err.txt")).find(c.message), std::string::npos) << read_file(path("err.txt"));
    }
}

// A frame whose data is shorter or longer than the header says is found
// when the next FRAME marker is not where it should be. Nothing of it may
// reach the output before that: not into a pipe, whatever the threads.
TEST_F(StreamPipeline, AFrameOfTheWrongLengthNeverReachesTheOutput) {
    const FrameFormat format = make_format(30, 10, ChromaLayout::k420, 8);
    const std::string clip = read_file(make_clip("clip.y4m", format, 4));
    const size_t frame_bytes = format.frame_bytes() + 6;
    const size_t header_bytes = clip.find('\n') + 1;
    const std::string header = clip.substr(0, header_bytes);
    const auto frame = [&](int k) { return clip.substr(header_bytes + k * frame_bytes, frame_bytes); };
    struct Case {
        const char* name;
        std::string stream;
        size_t good_frames;  // frames before the faulty one
        std::string message;
    };
    const Case cases[] = {
        {"frame 2 short", header + frame(0) + frame(1) + frame(2).substr(0, frame_bytes - 5) + frame(3), 2,
         "frame 2 of standard input is 5 bytes short"},
        {"frame 0 long", header + frame(0) + "extra" + frame(1), 0, "frame 0 of standard input has 5 bytes more"},
        {"last frame long", header + frame(0) + frame(1) + "x", 1, "frame 1 of standard input is not followed"},
    };
    for (const Case& c : cases) {
        write_file(path("in.y4m"), c.stream);
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
            // Through a pipe, not a file, as a live source would come.
            const std::string shell = "cat '" + path("in.y4m") + "' | '" + tool_path() + "' apply -q --threads " +
                                      threads + " - - >'" + path("out.y4m") + "' 2>'" + path("err.txt") + "'";
            EXPECT_NE(run_shell(shell), 0);
            EXPECT_NE(read_file(path("err.txt")).find(c.message), std::string::npos) << read_file(path("err.txt"));
            const std::string out = read_file(path("out.y4m"));
            EXPECT_EQ(out.size(), header_bytes + c.good_frames * frame_bytes);
            EXPECT_EQ(out, header + c.stream.substr(header_bytes, c.good_frames * frame_bytes));
        }
    }
}

// When no thread count is asked for, a system that lets fewer threads
// start, or gives less address space, gets fewer threads (down to one)
// instead of a failed run; an asked-for count still fails there.
TEST_F(StreamPipeline, TheDefaultThreadCountBacksOffUnderTheSystemsLimits) {
    const std::string in = make_clip("in.y4m", make_format(1280, 720, ChromaLayout::k420, 8), 4);
    ASSERT_EQ(run_tool({"apply", "-q", "--threads", "1", "--mode", "5", "--luma", "30", in, path("one.y4m")}).exit_code, 0);
    const std::string one_thread = read_file(path("one.y4m"));
    ASSERT_TRUE(have_program("prlimit")) << "prlimit (util-linux) is needed for this test";
    std::vector<std::string> limits;
#ifndef TAVRIK_SANITIZED
    for (const char* as : {"60000000", "80000000", "100000000", "150000000"}) limits.push_back(std::string("--as=") + as);
#endif
    // A limit on processes binds only users other than root: as root, the
    // program runs as nobody, from a copy that nobody may read.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_TRUE(have_program("setpriv")) << "setpriv (util-linux) is needed to run as another user";
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(chmod(in.c_str(), 0644), 0);
        limits.push_back("--nproc=3");
    }
    if (limits.empty())
        GTEST_SKIP() << "a limit on processes needs root here (to run the program as another user), and sanitized "
                        "programs take no limit on address space";
    const std::string other_tool = root ? tool_copy_for_others(path("bin")) : "";
    int tried = 0;
    for (const std::string& limit : limits) {
        SCOPED_TRACE(limit);
        const bool processes = limit == "--nproc=3";
        const auto run = [&](const std::string& threads) {
            return run_shell("cd '" + dir_.string() + "' && " + (processes ? as_nobody() : "") + "prlimit " + limit +
                             " -- '" + (processes ? other_tool : tool_path()) + "' apply -q " + threads +
                             " --mode 5 --luma 30 - - <in.y4m >out.y4m 2>err.txt");
        };
        // Limits too tight for even one thread say nothing about threads.
        if (run("--threads 1") != 0) continue;
        ++tried;
        EXPECT_EQ(run(""), 0) << read_file(path("err.txt"));
        EXPECT_TRUE(read_file(path("out.y4m")) == one_thread);
        if (processes) {
            EXPECT_NE(run("--threads 8"), 0);
            EXPECT_NE(read_file(path("err.txt")).find("cannot start a thread"), std::string::npos)
                << read_file(path("err.txt"));
        }
    }
    EXPECT_GT(tried, 0) << "no limit let even one thread run";
}

// Frames too small to share out run on one thread: no thread is woken per
// frame. Counted as the context switches of a run of many tiny frames,
// which a thread hand-off per frame would make tens of thousands of.
TEST_F(StreamPipeline, TinyFramesWakeNoThreads) {
    const FrameFormat format = make_format(2, 2, ChromaLayout::k420, 8);
    const int frames = 20000;
    std::string clip = "YUV4MPEG2 W2 H2 F25:1 Ip C420jpeg\n";
    for (int i = 0; i < frames; ++i) clip += "FRAME\n" + std::string(format.frame_bytes(), static_cast<char>(16 + i % 200));
    write_file(path("tiny.y4m"), clip);
    const pid_t pid = spawn_tool({"apply", "-q", "--mode", "2", "--luma", "20", path("tiny.y4m"), path("out.y4m")});
    struct rusage usage {};
    const int status = wait_for(pid, 60, &usage);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_LT(usage.ru_nvcsw, frames / 10) << "voluntary context switches";
}

TEST(BoundedQueue, HoldsAtMostItsCapacityAndClosingWakesEveryone) {
    tavrik::BoundedQueue<int> q(2);
    EXPECT_TRUE(q.push(1));
    EXPECT_TRUE(q.push(2));
    std::atomic<bool> third_pushed{false};
    std::thread producer([&] {
        q.push(3);  // waits for room
        third_pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third_pushed);
    int v = 0;
    ASSERT_TRUE(q.pop(v));
    EXPECT_EQ(v, 1);
    producer.join();
    EXPECT_TRUE(third_pushed);
    ASSERT_TRUE(q.pop(v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(q.pop(v));
    EXPECT_EQ(v, 3);

    std::thread consumer([&] { EXPECT_FALSE(q.pop(v)); });  // waits, then the queue closes
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.close();
    consumer.join();
    EXPECT_FALSE(q.push(4));
}

TEST(WorkerPool, RunsEveryPartOnceAlsoForCallersAtTheSameTime) {
    for (int threads : {1, 2, 5}) {
        tavrik::WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        std::vector<std::thread> callers;
        std::vector<std::vector<std::atomic<int>>> counts(3);
        for (auto& c : counts) c = std::vector<std::atomic<int>>(200);
        for (int k = 0; k < 3; ++k)
            callers.emplace_back([&, k] {
                for (int round = 0; round < 20; ++round) pool.run(10, [&](int i) { ++counts[k][round * 10 + i]; });
            });
        for (std::thread& t : callers) t.join();
        for (auto& c : counts)
            for (auto& n : c) EXPECT_EQ(n, 1);
    }
}

TEST(WorkerPool, RethrowsWhatAPartThrewAfterAllParts) {
    tavrik::WorkerPool pool(4);
    std::atomic<int> done{0};
    EXPECT_THROW(pool.run(16,
                          [&](int i) {
                              ++done;
                              if (i == 3) throw std::runtime_error("part 3");
                          }),
                 std::runtime_error);
    EXPECT_EQ(done, 16);
    // And it still works.
    pool.run(4, [&](int) { ++done; });
    EXPECT_EQ(done, 20);
}

}  // namespace
