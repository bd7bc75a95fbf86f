// Unusual and hostile video files given to `tavrik apply`, made with the
// ffmpeg tool: streams that appear partway through, playlists and lists of
// files that would pull other files in, a video whose layout is known only
// from its first frame, runs under the system's limits, and many packets of
// other streams before the video. Each run must finish or fail with the
// right words, read no file but its input, and hold memory within bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace tavrik_cli_test;

constexpr char kNeedsFfmpeg[] =
    "ffmpeg and ffprobe are not installed: these tests need them (bash scripts/install_deps.sh ffmpeg)";

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Subtitles numbered from 0, one every 10 ms from `start_ms`.
std::string many_subtitles(int count, int start_ms = 0) {
    std::string srt;
    char line[128];
    for (int i = 0; i < count; ++i) {
        const auto stamp = [](int ms) {
            char t[32];
            std::snprintf(t, sizeof t, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
            return std::string(t);
        };
        const int at = start_ms + i * 10;
        std::snprintf(line, sizeof line, "%d\n%s --> %s\nx%d\n\n", i + 1, stamp(at).c_str(), stamp(at + 5).c_str(), i);
        srt += line;
    }
    return srt;
}

// A run watched by strace: the leak checker of a sanitized build cannot
// work under it, and is turned off there.
const std::string kUnderStrace = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=open,openat -o trace.txt ";

class HostileInputs : public ScratchDir {
protected:
    // Runs a shell command line in the scratch folder.
    int in_dir(const std::string& command) { return run_shell("cd " + tavrik_cli_test::quoted(dir_.string()) + " && " + command); }
    void ffmpeg(const std::string& args) {
        const std::string command = "ffmpeg -nostdin -v error -y " + args;
        ASSERT_EQ(in_dir(command), 0) << command;
    }
    std::string probe(const std::string& file, const std::string& what) {
        return capture("ffprobe -v error -probesize 100M -analyzeduration 1000M " + what + " " + tavrik_cli_test::quoted(path(file)));
    }
    int video_frames(const std::string& file) {
        return std::atoi(probe(file, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0").c_str());
    }
    // Runs tavrik in the scratch folder, standard error kept in err.txt.
    int tavrik(const std::string& args, const std::string& prefix = "") {
        return in_dir(prefix + tavrik_cli_test::quoted(tool_path()) + " " + args + " 2>err.txt");
    }
    std::string err() { return read_file(path("err.txt")); }
};

// MPEG-TS files joined end to end, the later ones adding an audio stream:
// read from a pipe, and as a regular file of three parts. The stream the
// output was not made with is dropped, with one notice, and every frame of
// the video is kept.
TEST_F(HostileInputs, StreamsThatAppearPartwayAreDroppedWithOneNotice) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    const std::string video = "-f lavfi -i testsrc2=size=64x48:rate=25 ";
    ffmpeg(video + "-t 3 -c:v libx264 -f mpegts a.ts");
    ffmpeg(video + "-f lavfi -i sine -t 1 -c:v libx264 -c:a aac -output_ts_offset 3 -f mpegts b.ts");
    ffmpeg(video + "-f lavfi -i sine=frequency=660 -t 1 -c:v libx264 -c:a mp2 -output_ts_offset 6 -f mpegts c.ts");
    ASSERT_EQ(in_dir("cat a.ts b.ts > ab.ts && cat a.ts b.ts c.ts > abc.ts"), 0);
    struct Case {
        const char* how;
        std::string command;
        const char* input;
    };
    const Case cases[] = {
        {"from a pipe", "cat ab.ts | " + tavrik_cli_test::quoted(tool_path()) + " apply -q /dev/stdin out.mkv 2>err.txt", "ab.ts"},
        {"a regular file", tavrik_cli_test::quoted(tool_path()) + " apply -q abc.ts out.mkv 2>err.txt", "abc.ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(in_dir(c.command), 0) << err();
        EXPECT_EQ(count_of(err(), "\n"), 1u) << "one notice: " << err();
        EXPECT_NE(err().find("stream 1 (audio) starts partway through the file"), std::string::npos) << err();
        EXPECT_EQ(video_frames("out.mkv"), video_frames(c.input));
        std::remove(path("out.mkv").c_str());
    }
}

// A playlist or a list of files, whatever its name, is refused: no file
// but the input is opened (as strace sees the run). With --allow-playlists,
// the local files it names beside it are read.
TEST_F(HostileInputs, PlaylistsAndListsOfFilesOpenNoOtherFile) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    ASSERT_TRUE(have_program("strace")) << "strace is not installed: this test watches the files a run opens "
                                           "(bash scripts/install_deps.sh strace)";
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -t 1 -c:v libx264 -f mpegts private.ts");
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -t 1 -c:v libx264 -f mpegts beside.ts");
    const std::string absolute = path("private.ts");
    struct Case {
        const char* name;
        std::string contents;
        bool readable;  // with --allow-playlists: names only files beside it
    };
    const Case cases[] = {
        {"hls_absolute_and_relative",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + absolute + "\n#EXTINF:1,\nbeside.ts\n#EXT-X-ENDLIST\n", false},
        {"hls_relative", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nbeside.ts\n#EXT-X-ENDLIST\n", true},
        {"ffconcat_relative_and_absolute", "ffconcat version 1.0\nfile beside.ts\nfile " + absolute + "\n", false},
        {"ffconcat_relative", "ffconcat version 1.0\nfile beside.ts\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("holiday.mp4"), c.contents);
        EXPECT_EQ(tavrik("apply -q holiday.mp4 out.mkv", kUnderStrace), 1)
            << err();
        EXPECT_NE(err().find("holiday.mp4 is a playlist or list of other files"), std::string::npos) << err();
        EXPECT_NE(err().find("--allow-playlists"), std::string::npos) << err();
        const std::string trace = read_file(path("trace.txt"));
        EXPECT_NE(trace.find("holiday.mp4"), std::string::npos) << "the trace shows the input opened";
        EXPECT_EQ(trace.find("private.ts"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("beside.ts"), std::string::npos) << trace;
        EXPECT_FALSE(fs::exists(path("out.mkv")));
        // Asked for, the list reads the files beside it, and no network.
        const int asked = tavrik("apply -q --allow-playlists holiday.mp4 out.mkv",
                                 kUnderStrace);
        if (c.readable) {
            EXPECT_EQ(asked, 0) << err();
            EXPECT_NE(read_file(path("trace.txt")).find("beside.ts"), std::string::npos);
            EXPECT_EQ(video_frames("out.mkv"), 25);
        }
        std::remove(path("out.mkv").c_str());
    }
}

// One 4:4:4 10-bit frame behind 10,000 subtitles: its layout is unknown
// when the file is opened, and is taken from the decoded frame, not
// guessed as 8-bit 4:2:0. The subtitles are all copied.
TEST_F(HostileInputs, TheLayoutOfAVideoFoundLateIsItsOwn) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    write_file(path("many.srt"), many_subtitles(10000));
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 1 -c:v libx264 -pix_fmt yuv444p10le one.mkv");
    ffmpeg("-i many.srt -itsoffset 200 -i one.mkv -map 1:v -map 0:s -c:v copy -c:s srt late.mkv");
    ASSERT_EQ(capture("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 " +
                      tavrik_cli_test::quoted(path("late.mkv"))),
              "unknown\n")
        << "the file's start must not tell its layout";
    ASSERT_EQ(tavrik("apply -q --mode 5 --luma 30 late.mkv out.y4m"), 0) << err();
    EXPECT_EQ(err(), "");
    tavrik::Y4mHeader header;
    EXPECT_EQ(read_clip(path("out.y4m"), &header).size(), 1u);
    EXPECT_EQ(header.format.layout, tavrik::ChromaLayout::k444);
    EXPECT_EQ(header.format.depth, 10);
#ifndef TAVRIK_SANITIZED
    // Matroska's muxer grows its index a packet at a time, which the
    // sanitizer's allocator makes take minutes here: a plain build only.
    ASSERT_EQ(tavrik("apply -q --mode 5 --luma 30 late.mkv out.mkv"), 0) << err();
    EXPECT_EQ(err(), "");
    const std::string what = "-select_streams v:0 -show_entries stream=pix_fmt,width,height -of csv=p=0";
    EXPECT_EQ(probe("out.mkv", what), "64,48,yuv444p10le\n");
    const std::string packets = "-count_packets -select_streams s:0 -show_entries stream=nb_read_packets -of csv=p=0";
    EXPECT_EQ(probe("out.mkv", packets), "10000\n");
#endif
}

// Under a limit on processes or on address space, a video file's run uses
// fewer of the decoder's and encoder's own threads, down to one, and
// finishes; when memory does not suffice, it says so, as a run failure.
TEST_F(HostileInputs, LibraryThreadsBackOffUnderTheSystemsLimits) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
    ASSERT_TRUE(have_program("prlimit")) << "prlimit (util-linux) is needed for this test";
    ffmpeg("-f lavfi -i testsrc2=size=960x540:rate=25 -f lavfi -i sine -t 0.4 -c:v libx264 -c:a aac in.mp4");
    std::vector<std::string> limits;
#ifndef TAVRIK_SANITIZED
    for (const char* as : {"400000000", "600000000"}) limits.push_back(std::string("--as=") + as);
#endif
    // A limit on processes binds only users other than root: as root, the
    // program runs as nobody, from a copy that nobody may read.
    const bool root = geteuid() == 0;
    std::string tool = tool_path();
    if (root) {
        ASSERT_TRUE(have_program("setpriv")) << "setpriv (util-linux) is needed to run as another user";
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(path("in.mp4").c_str(), 0644), 0);
        for (const char* n : {"--nproc=3", "--nproc=5"}) limits.push_back(n);
        tool = tool_copy_for_others(path("bin"));
    }
    if (limits.empty())
        GTEST_SKIP() << "a limit on processes needs root here (to run the program as another user), and sanitized "
                        "programs take no limit on address space";
    int finished = 0;
    for (const std::string& limit : limits) {
        SCOPED_TRACE(limit);
        const bool processes = limit.rfind("--nproc", 0) == 0;
        // An encoder that fails to start with many threads leaves some memory
        // behind (libx264's own), which a sanitized build's leak checker
        // would report.
        const int status = in_dir((processes ? as_nobody() : "") + "env ASAN_OPTIONS=detect_leaks=0 prlimit " + limit +
                                  " -- " + tavrik_cli_test::quoted(tool) +
                                  " apply -q --mode 5 --luma 30 in.mp4 out.mp4 2>err.txt");
        const std::string e = err();
        if (status == 0) {
            ++finished;
            EXPECT_EQ(video_frames("out.mp4"), 10);
        } else {
            EXPECT_EQ(status, 1) << "a run failure, not a usage error: " << e;
            EXPECT_NE(e.find("out of memory"), std::string::npos) << e;
        }
        EXPECT_EQ(e.find("Generic error"), std::string::npos) << e;
        EXPECT_EQ(e.find("damaged"), std::string::npos) << e;
        if (processes) {
            EXPECT_EQ(status, 0) << e;
        }
        std::remove(path("out.mp4").c_str());
    }
    EXPECT_GT(finished, 0) << "no limit let the run finish";
}

// Packets of other streams waiting for the video are bounded: 100,000
// subtitles before the second video frame cost little more than 1,000.
TEST_F(HostileInputs, PacketsWaitingForTheVideoAreBounded) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
#ifdef TAVRIK_SANITIZED
    GTEST_SKIP() << "the sanitizer keeps freed memory for a while: peaks say nothing here";
#endif
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 1 -c:v libx264 one.mkv");
    double peak[2] = {};
    const int counts[2] = {1000, 100000};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(counts[i]);
        write_file(path("s.srt"), many_subtitles(counts[i]));
        ffmpeg("-i one.mkv -i s.srt -map 0:v -map 1:s -c:v copy -c:s srt subs" + n + ".mkv");
        int status = -1;
        peak[i] = peak_memory_of_tool({"apply", "-q", path("subs" + n + ".mkv"), path("out" + n + ".mkv")}, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(probe("out" + n + ".mkv", "-count_packets -select_streams s:0 -show_entries stream=nb_read_packets "
                                            "-of csv=p=0"),
                  n + "\n");
    }
    // Held without bound, each packet costs about 450 bytes (44 MB here);
    // what is left is libavformat's index of the packets.
    EXPECT_LT(peak[1] - peak[0], 25e6) << "peaks " << peak[0] << " and " << peak[1] << " bytes";
}

// A video file's frames take little more memory than the same frames as
// YUV4MPEG2: large 16-bit 4:4:4 frames, decoded by the decoder's threads.
TEST_F(HostileInputs, AVideoFileTakesLittleMoreMemoryThanItsFramesAsYuv4mpeg) {
    ASSERT_TRUE(have_program("ffmpeg")) << kNeedsFfmpeg;
#ifdef TAVRIK_SANITIZED
    GTEST_SKIP() << "the sanitizer keeps freed memory for a while: peaks say nothing here";
#endif
    ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 6 -c:v ffv1 -slices 4 -pix_fmt yuv444p16le in.mkv");
    ffmpeg("-i in.mkv -strict -1 in.y4m");
    int status = -1;
    // The YUV4MPEG2 run with FFmpeg's libraries in memory too, as the video
    // file's run has them: a YUV4MPEG2 run alone never loads them.
    setenv("LD_PRELOAD", av_module_path().c_str(), 1);
    const double yuv = peak_memory_of_tool({"apply", "-q", "--mode", "5", "--luma", "30", path("in.y4m"), path("a.y4m")}, status);
    unsetenv("LD_PRELOAD");
    ASSERT_EQ(status, 0);
    const double file = peak_memory_of_tool({"apply", "-q", "--mode", "5", "--luma", "30", path("in.mkv"), path("b.y4m")}, status);
    ASSERT_EQ(status, 0);
    // The same frames (the headers' tags differ: ffmpeg's file has its own).
    const auto frames = [](const std::string& stream) { return stream.substr(stream.find('\n')); };
    EXPECT_TRUE(frames(read_file(path("a.y4m"))) == frames(read_file(path("b.y4m")))) << "the same frames";
    EXPECT_LT(file, 1.5 * yuv) << "peaks " << yuv << " and " << file << " bytes";
}

}  // namespace
