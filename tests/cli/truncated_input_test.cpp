// Files cut short are told from whole ones, in every common container.
//
// Some demuxers take a file cut short for a normal end (Matroska drops a
// cluster cut in half, MPEG-TS a transport packet cut in half). The run
// must then end as for any damaged input: the frames before the cut
// written, a warning naming the frame, exit status 3. Whole files written
// by ffmpeg in the same containers (to a file and to a pipe, where sizes
// are left unknown) must run as whole, exit status 0 and no warning.
//
// First the structure check alone, on bytes laid out by hand (sizes that
// overflow, sizes left unknown, garbage after the end); then files made by
// ffmpeg, whole and cut at several points, through `tavrik apply`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "ffmpeg_module/container_end.h"

namespace {

using namespace tavrik_cli_test;

constexpr char kNeedsFfmpeg[] =
    "ffmpeg and ffprobe are not installed: the truncated-file tests need them (bash scripts/install_deps.sh ffmpeg)";

// ---- Bytes laid out by hand.

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

// An EBML element: its ID as written, and an 8-byte size (or unknown).
std::string ebml(uint32_t id, const std::string& body, bool size_known = true, uint64_t declared = UINT64_MAX) {
    std::string e;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0 || shift == 0) e += static_cast<char>(id >> shift);
    const uint64_t size = declared == UINT64_MAX ? body.size() : declared;
    e += '\x01';
    for (int shift = 48; shift >= 0; shift -= 8) e += static_cast<char>(size_known ? size >> shift : 0xFF);
    return e + body;
}
const std::string kEbmlHeader = ebml(0x1A45DFA3, ebml(0x4282, "webm"));
std::string segment(const std::string& body, bool size_known = true, uint64_t declared = UINT64_MAX) {
    return kEbmlHeader + ebml(0x18538067, body, size_known, declared);
}
std::string cluster(size_t bytes) { return ebml(0x1F43B675, std::string(bytes, '\x55')); }

std::string box(const char* type, const std::string& body) { return be32(8 + body.size()) + type + body; }

// A RIFF chunk, or a list in one; `unknown`: its size left as all ones.
std::string riff(const char* form, const std::string& body, bool unknown = false) {
    return "RIFF" + le32(unknown ? 0xFFFFFFFFu : static_cast<uint32_t>(4 + body.size())) + form + body;
}

std::string riff_list(const char* type, const std::string& body, bool unknown = false) {
    return "LIST" + le32(unknown ? 0xFFFFFFFFu : static_cast<uint32_t>(4 + body.size())) + type + body;
}
std::string chunk(const char* id, size_t bytes) {
    return id + le32(static_cast<uint32_t>(bytes)) + std::string(bytes + (bytes & 1), 'c');
}

// `count` transport packets of `size` bytes (the sync byte `sync` bytes in).
std::string packets(int count, int size, int sync = 0) {
    std::string p(static_cast<size_t>(size), '\x11');
    p[static_cast<size_t>(sync)] = '\x47';
    std::string all;
    for (int i = 0; i < count; ++i) all += p;
    return all;
}

struct StructureCase {
    const char* name;
    const char* format;
    std::string bytes;
    const char* verdict;  // in the reason given; "" when whole or not said
};

std::vector<StructureCase> structure_cases() {
    const std::string two_clusters = cluster(100) + cluster(300);
    const std::string mdat = box("mdat", std::string(500, 'm'));
    return {
        {"matroska_whole", "matroska,webm", segment(two_clusters), ""},
        {"matroska_cut", "matroska,webm", segment(two_clusters).substr(0, 200),
         "ends at byte 200, inside its Matroska segment"},
        {"matroska_junk_after_the_segment", "matroska,webm", segment(two_clusters) + "junk", ""},
        {"matroska_size_past_any_file", "matroska,webm", segment(two_clusters, true, uint64_t{1} << 55),
         "inside its Matroska segment"},
        {"matroska_pipe_whole", "matroska,webm", segment(two_clusters, false), ""},
        {"matroska_pipe_cut_in_a_cluster", "matroska,webm", segment(two_clusters, false).substr(0, 300),
         "inside its Matroska cluster"},
        {"matroska_pipe_cluster_of_unknown_size", "matroska,webm",
         segment(cluster(100) + ebml(0x1F43B675, std::string(300, 'x'), false), false).substr(0, 300), ""},
        {"matroska_pipe_unknown_element", "matroska,webm",
         segment(cluster(100) + ebml(0x4286, std::string(300, 'x')), false).substr(0, 300), ""},
        {"matroska_no_ebml_header", "matroska,webm", ebml(0x18538067, two_clusters).substr(0, 100), ""},
        {"matroska_header_only_bytes", "matroska,webm", "\x1A\x45", ""},
        {"mp4_whole", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", "isom") + box("moov", "x") + mdat, ""},
        {"mp4_cut_in_mdat", "mov,mp4,m4a,3gp,3g2,mj2", (box("ftyp", "isom") + box("moov", "x") + mdat).substr(0, 300),
         "inside its 'mdat' box"},
        {"mp4_cut_with_a_64_bit_size", "mov,mp4,m4a,3gp,3g2,mj2",
         box("ftyp", "isom") + be32(1) + "mdat" + be64(16 + 4000) + std::string(100, 'm'), "inside its 'mdat' box"},
        {"mp4_box_to_the_end", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", "isom") + be32(0) + "mdat" + "abc", ""},
        {"mp4_trailing_zeros", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", "isom") + std::string(40, '\0'), ""},
        {"mp4_trailing_garbage", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", "isom") + be32(9999) + "\x01\x02\x03\x04", ""},
        {"mp4_size_below_its_header", "mov,mp4,m4a,3gp,3g2,mj2", box("ftyp", "isom") + be32(4) + "free", ""},
        {"mp4_size_overflowing", "mov,mp4,m4a,3gp,3g2,mj2", be32(1) + "mdat" + be64(UINT64_MAX) + "x", ""},
        {"avi_whole", "avi", riff("AVI ", std::string(301, 'a')) + '\0', ""},
        {"avi_cut", "avi", riff("AVI ", std::string(300, 'a')).substr(0, 200), "inside its RIFF chunk"},
        {"avi_cut_in_a_later_chunk", "avi",
         riff("AVI ", std::string(300, 'a')) + riff("AVIX", std::string(300, 'b')).substr(0, 100),
         "inside its RIFF chunk, which ends at byte 624"},
        {"avi_sizes_left_unknown", "avi",
         riff("AVI ", riff_list("hdrl", std::string(20, 'h')) + riff_list("movi", chunk("00dc", 100) + chunk("01wb", 51), true), true),
         ""},
        {"avi_sizes_left_unknown_cut_in_a_packet", "avi",
         (riff("AVI ", riff_list("hdrl", std::string(20, 'h')) + riff_list("movi", chunk("00dc", 100) + chunk("01wb", 51), true), true)).substr(0, 200),
         "inside its '01wb' chunk"},
        {"avi_sizes_left_unknown_then_garbage", "avi",
         riff("AVI ", riff_list("movi", chunk("00dc", 100), true), true) + "\x01\x02\x03\x04\x05\x06\x07\x08", ""},
        {"ts_whole", "mpegts", packets(10, 188), ""},
        {"ts_cut", "mpegts", packets(10, 188).substr(0, 188 * 9 + 50), "ends 50 bytes into a transport packet of 188"},
        {"m2ts_whole", "mpegts", packets(10, 192, 4), ""},
        {"m2ts_cut", "mpegts", packets(10, 192, 4).substr(0, 192 * 9 + 3), "ends 3 bytes into a transport packet of 192"},
        {"ts_204_whole", "mpegts", packets(10, 204), ""},
        {"ts_no_sync_bytes", "mpegts", std::string(2000, '\x11'), ""},
        {"ts_two_packets", "mpegts", packets(2, 188).substr(0, 300), ""},
        {"other_formats_say_nothing", "nut", segment(two_clusters).substr(0, 200), ""},
    };
}

class StructureCheck : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructureCheck, SaysWhereAFileIsCutShort) {
    const StructureCase& c = GetParam();
    // Reads only inside the bytes, as pread does at the end of a file.
    const tavrik::ReadAt read_at = [&](int64_t offset, uint8_t* buffer, size_t size) -> size_t {
        EXPECT_GE(offset, 0);
        if (offset < 0 || offset >= static_cast<int64_t>(c.bytes.size())) return 0;
        const size_t n = std::min(size, c.bytes.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, c.bytes.data() + offset, n);
        return n;
    };
    const std::string why = tavrik::cut_short_by_structure(c.format, static_cast<int64_t>(c.bytes.size()), read_at);
    if (*c.verdict == '\0')
        EXPECT_EQ(why, "");
    else
        EXPECT_NE(why.find(c.verdict), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Layouts, StructureCheck, ::testing::ValuesIn(structure_cases()),
                         [](const ::testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

// ---- Files made by ffmpeg.

struct FileCase {
    const char* name;
    const char* make;  // ffmpeg's output options
    const char* file;
    bool piped;        // written to a pipe, where the writer cannot go back to fill sizes in
};

// Video with audio, as such files mostly come.
const FileCase kFiles[] = {
    {"matroska", "-c:v libx264 -c:a aac", "in.mkv", false},
    {"matroska_from_a_pipe", "-c:v libx264 -c:a aac -f matroska", "in.mkv", true},
    {"webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus", "in.webm", false},
    {"webm_from_a_pipe", "-c:v libvpx-vp9 -deadline realtime -c:a libopus -f webm", "in.webm", true},
    {"mpegts", "-c:v libx264 -c:a aac", "in.ts", false},
    {"m2ts", "-c:v libx264 -c:a ac3", "in.m2ts", false},
    {"mp4", "-c:v libx264 -c:a aac -movflags +faststart", "in.mp4", false},
    {"mp4_fragmented", "-c:v libx264 -c:a aac -movflags frag_keyframe+empty_moov", "in.mp4", false},
    {"mov", "-c:v mpeg4 -c:a pcm_s16le -movflags +faststart", "in.mov", false},
    {"avi", "-c:v mpeg4 -c:a mp3", "in.avi", false},
    {"avi_from_a_pipe", "-c:v mpeg4 -c:a mp3 -f avi", "in.avi", true},
};

class CutFiles : public ScratchDir, public ::testing::WithParamInterface<FileCase> {};

TEST_P(CutFiles, RunWholeAndEndAtTheCutWithAWarning) {
    ASSERT_TRUE(have_program("ffmpeg") && have_program("ffprobe")) << kNeedsFfmpeg;
    const FileCase& c = GetParam();
    const std::string in = path(c.file);
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x96:rate=25 -f lavfi -i "
                             "sine=frequency=440 -t 1 -map 0:v -map 1:a -g 10 " +
                             std::string(c.make) + (c.piped ? " - > " : " ") + quoted(in);
    ASSERT_EQ(run_shell(make), 0) << make;
    const std::string frames = "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0";
    const auto frames_in = [&](const std::string& file) { return std::atoi(probe(file, frames).c_str()); };

    // Whole: done, no warning.
    const std::string out = path(std::string("out") + (std::strrchr(c.file, '.')));
    RunResult r = run_tool({"apply", "-q", "-y", in, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(frames_in(out), 25);

    // Cut at a third, at two thirds, and a few bytes before the end.
    const std::string whole = read_file(in);
    for (const size_t at : {whole.size() / 3, whole.size() * 2 / 3, whole.size() - 77}) {
        const std::string cut = path(std::string("cut") + (std::strrchr(c.file, '.')));
        write_file(cut, whole.substr(0, at));
        r = run_tool({"apply", "-q", "-y", cut, out});
        const std::string where = "at byte " + std::to_string(at) + " of " + std::to_string(whole.size());
        EXPECT_EQ(r.exit_code, 3) << where << ": " << r.err;
        const std::string warning = "tavrik: warning: " + cut + " is damaged or truncated at frame ";
        ASSERT_EQ(r.err.rfind(warning, 0), 0u) << where << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        // The frames before the cut are written, as many as the warning says.
        const int frame = std::atoi(r.err.c_str() + warning.size());
        EXPECT_GT(frame, 0) << where;
        EXPECT_LE(frame, 25) << where;
        EXPECT_EQ(frames_in(out), frame) << where << ": " << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, CutFiles, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

}  // namespace
