// The threaded apply pipeline: any number of threads writes the same bytes
// as one thread, the module is called on one thread in frame order, and a
// failure anywhere (a truncated input, a failing filter, a failed write, a
// closed pipe) ends the run as it would on one thread: one line, a failure
// exit, no output file. Also the two pieces it is built from, the bounded
// queue and the worker pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bounded_queue.h"
#include "cli_test_support.h"
#include "worker_pool.h"
#include "y4m.h"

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
            std::vector<std::string> args = {"apply", "--threads", std::to_string(threads)};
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
        // Call t + 1 stamps 100 * (t + 1) units: code 16 + floor(v * 219 / 4096).
        const uint16_t expected = static_cast<uint16_t>(16 + 100 * (t + 1) * 219 / 4096);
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
    // Cut inside frame 5.
    const size_t frame_bytes = format.frame_bytes() + 6;
    const size_t header_bytes = clip.find('\n') + 1;
    write_file(path("cut.y4m"), clip.substr(0, header_bytes + 5 * frame_bytes + 100));
    // Far more than a pipe holds, so that writing into a closed one fails.
    make_clip("large.y4m", make_format(640, 360, ChromaLayout::k444, 16), 6);
    const FailureCase cases[] = {
        {"truncated input", "TOOL apply --threads THREADS --mode 5 --luma 30 cut.y4m out.y4m",
         "frame 5 of cut.y4m is truncated: 94 of 2640 bytes"},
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
