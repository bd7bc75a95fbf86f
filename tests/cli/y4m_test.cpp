// YUV4MPEG2 headers and frames: what is accepted, what is refused and with
// which message, and that writing and reading give back the same frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli_test_support.h"
#include "common/error.h"
#include "media/y4m.h"

namespace {

using tavrik::ChromaLayout;
using tavrik::Error;
using tavrik::Frame;
using tavrik::Y4mHeader;

// Expected result of parsing one header line. Siting stays "" when the C token has no siting
// suffix, and alpha defaults to false, so only the 444alpha case sets it.
struct HeaderCase {
    const char* line;
    int32_t width, height;
    ChromaLayout layout;
    int depth;
    const char* siting;
    bool alpha = false;
};

TEST(Y4mHeader, ReadsEverySupportedColourSpace) {
    const HeaderCase cases[] = {
        {"YUV4MPEG2 W4 H2", 4, 2, ChromaLayout::k420, 8, ""},  // no C: 4:2:0 at 8 bits
        {"YUV4MPEG2 W640 H480 C420jpeg", 640, 480, ChromaLayout::k420, 8, "jpeg"},
        {"YUV4MPEG2 W7 H5 C420mpeg2", 7, 5, ChromaLayout::k420, 8, "mpeg2"},
        {"YUV4MPEG2 W7 H5 C420paldv", 7, 5, ChromaLayout::k420, 8, "paldv"},
        {"YUV4MPEG2 W7 H5 C420", 7, 5, ChromaLayout::k420, 8, ""},
        {"YUV4MPEG2 W7 H5 C420p10", 7, 5, ChromaLayout::k420, 10, ""},
        {"YUV4MPEG2 W7 H5 C420p12", 7, 5, ChromaLayout::k420, 12, ""},
        {"YUV4MPEG2 W7 H5 C420p16", 7, 5, ChromaLayout::k420, 16, ""},
        {"YUV4MPEG2 W7 H5 C422", 7, 5, ChromaLayout::k422, 8, ""},
        {"YUV4MPEG2 W7 H5 C422p10", 7, 5, ChromaLayout::k422, 10, ""},
        {"YUV4MPEG2 W7 H5 C444", 7, 5, ChromaLayout::k444, 8, ""},
        {"YUV4MPEG2 W7 H5 C444p16", 7, 5, ChromaLayout::k444, 16, ""},
        {"YUV4MPEG2 W7 H5 Cmono", 7, 5, ChromaLayout::kMono, 8, ""},
        {"YUV4MPEG2 W7 H5 Cmono12", 7, 5, ChromaLayout::kMono, 12, ""},
        {"YUV4MPEG2 W7 H5 C420p9", 7, 5, ChromaLayout::k420, 9, ""},
        {"YUV4MPEG2 W7 H5 C422p9", 7, 5, ChromaLayout::k422, 9, ""},
        {"YUV4MPEG2 W7 H5 C444p14", 7, 5, ChromaLayout::k444, 14, ""},
        {"YUV4MPEG2 W7 H5 C420p14", 7, 5, ChromaLayout::k420, 14, ""},
        {"YUV4MPEG2 W7 H5 Cmono9", 7, 5, ChromaLayout::kMono, 9, ""},
        {"YUV4MPEG2 W7 H5 C411 XYSCSS=411", 7, 5, ChromaLayout::k411, 8, ""},
        {"YUV4MPEG2 W7 H5 C444alpha XYSCSS=444", 7, 5, ChromaLayout::k444, 8, "", true},
        {"YUV4MPEG2 W16384 H4096 C420", 16384, 4096, ChromaLayout::k420, 8, ""},  // the limits
        {"YUV4MPEG2  W3   H9  Cmono", 3, 9, ChromaLayout::kMono, 8, ""},  // extra spaces
    };
    // SCOPED_TRACE tags every failed expectation with the header line, so one broken case is named
    // without stopping the rest of the loop.
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.line);
        const Y4mHeader h = tavrik::parse_y4m_header(c.line);
        EXPECT_EQ(h.format.width, c.width);
        EXPECT_EQ(h.format.height, c.height);
        EXPECT_EQ(h.format.layout, c.layout);
        EXPECT_EQ(h.format.depth, c.depth);
        EXPECT_EQ(h.siting, c.siting);
        EXPECT_EQ(h.format.alpha, c.alpha);
    }
}

// The order of these tokens is the order that format_y4m_header writes, so the line must come back
// byte for byte with a trailing newline.
TEST(Y4mHeader, PassesRateAspectInterlacingAndExtensionsThrough) {
    const std::string line =
        "YUV4MPEG2 W96 H60 F30000:1001 It A128:117 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED";
    const Y4mHeader h = tavrik::parse_y4m_header(line);
    EXPECT_EQ(h.frame_rate, "30000:1001");
    EXPECT_EQ(h.interlacing, "t");
    EXPECT_EQ(h.aspect, "128:117");
    // Both X tokens are kept with their leading X removed, XCOLORRANGE=LIMITED included, which is
    // why there are two entries.
    ASSERT_EQ(h.extensions.size(), 2u);
    EXPECT_EQ(h.extensions[0], "YSCSS=420P10");
    // LIMITED in XCOLORRANGE leaves full_range false; the next test checks that FULL sets it.
    EXPECT_FALSE(h.format.full_range);
    // Written back in the same order as ffmpeg writes it.
    EXPECT_EQ(tavrik::format_y4m_header(h), line + "\n");
}

TEST(Y4mHeader, FullRangeMarkIsRecognised) {
    EXPECT_TRUE(tavrik::parse_y4m_header("YUV4MPEG2 W2 H2 Cmono XCOLORRANGE=FULL").format.full_range);
}

// Each case goes from layout, depth, siting and alpha to the C tag, then parses that tag back, so
// writing and reading must be exact inverses over these combinations.
TEST(Y4mHeader, ColourTagsAreWrittenForEveryLayoutAndDepth) {
    struct TagCase {
        ChromaLayout layout;
        int depth;
        const char* siting;
        const char* tag;
        bool alpha = false;
    };
    const TagCase cases[] = {
        {ChromaLayout::k420, 8, "jpeg", "420jpeg"}, {ChromaLayout::k420, 8, "", "420"},
        {ChromaLayout::k420, 10, "", "420p10"},     {ChromaLayout::k422, 8, "", "422"},
        {ChromaLayout::k422, 12, "", "422p12"},     {ChromaLayout::k444, 16, "", "444p16"},
        {ChromaLayout::kMono, 8, "", "mono"},       {ChromaLayout::kMono, 16, "", "mono16"},
        {ChromaLayout::k420, 9, "", "420p9"},       {ChromaLayout::k444, 14, "", "444p14"},
        {ChromaLayout::kMono, 9, "", "mono9"},      {ChromaLayout::k411, 8, "", "411"},
        {ChromaLayout::k420, 8, "mpeg2", "420mpeg2"}, {ChromaLayout::k420, 8, "paldv", "420paldv"},
        {ChromaLayout::k444, 8, "", "444alpha", true},
    };
    // For example, k420 at 10 bits with no siting must give "420p10", and "C420p10" must parse
    // back to k420, 10, no alpha and "".
    for (const TagCase& c : cases) {
        EXPECT_EQ(tavrik::colour_tag(c.layout, c.depth, c.siting, c.alpha), c.tag);
        // And each tag reads back as what it was written from.
        const Y4mHeader h = tavrik::parse_y4m_header(std::string("YUV4MPEG2 W2 H2 C") + c.tag);
        EXPECT_EQ(h.format.layout, c.layout) << c.tag;
        EXPECT_EQ(h.format.depth, c.depth) << c.tag;
        EXPECT_EQ(h.format.alpha, c.alpha) << c.tag;
        EXPECT_EQ(h.siting, c.siting) << c.tag;
    }
}

// The message is a substring, so a case fixes only the distinctive part of the error text.
struct BadHeader {
    const char* line;
    const char* message;  // a part of the error message
};

TEST(Y4mHeader, RefusesBadHeadersWithAClearMessage) {
    const BadHeader cases[] = {
        {"", "not a YUV4MPEG2 stream"},
        {"\x89PNG", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG W4 H4", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2X W4 H4", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 H4", "no width"},
        {"YUV4MPEG2 W4", "no height"},
        {"YUV4MPEG2 W0 H4", "width must be positive"},
        {"YUV4MPEG2 W4 H0", "height must be positive"},
        {"YUV4MPEG2 W H4", "invalid width"},
        {"YUV4MPEG2 W-4 H4", "invalid width"},
        {"YUV4MPEG2 W4x H4", "invalid width"},
        {"YUV4MPEG2 W4 H+4", "invalid height"},
        {"YUV4MPEG2 W16385 H4", "width 16385 is too large"},
        {"YUV4MPEG2 W4 H99999", "height 99999 is too large"},
        // Digits enough to overflow 64 bits are caught, not wrapped.
        {"YUV4MPEG2 W18446744073709551617 H4", "is too large"},
        {"YUV4MPEG2 W4 H4294967297", "is too large"},
        {"YUV4MPEG2 W16384 H16384", "frame size 16384x16384 is too large"},
        {"YUV4MPEG2 W4 H4 C410", "unsupported colour space 'C410'"},
        {"YUV4MPEG2 W4 H4 C411p10", "unsupported colour space 'C411p10'"},
        {"YUV4MPEG2 W4 H4 C411 10", "unknown token '10'"},
        {"YUV4MPEG2 W4 H4 C444alphap10", "unsupported colour space"},
        {"YUV4MPEG2 W4 H4 C444alpha10", "unsupported bit depth 10 in 'C444alpha10' (444alpha comes at 8 bits)"},
        {"YUV4MPEG2 W4 H4 Crgb", "unsupported colour space"},
        {"YUV4MPEG2 W4 H4 C420p", "unsupported colour space"},
        {"YUV4MPEG2 W4 H4 C420p11", "unsupported bit depth 11"},
        {"YUV4MPEG2 W4 H4 C422p15", "unsupported bit depth 15"},
        {"YUV4MPEG2 W4 H4 Cmono14", "unsupported bit depth 14 in 'Cmono14' (mono comes at 8, 9, 10, 12 or 16 bits)"},
        {"YUV4MPEG2 W4 H4 C420p8", "unsupported colour space"},
        {"YUV4MPEG2 W4 H4 C444p999", "unsupported colour space"},
        {"YUV4MPEG2 W4 H4 F30", "invalid frame rate"},
        {"YUV4MPEG2 W4 H4 A1:", "invalid aspect ratio"},
        {"YUV4MPEG2 W4 H4 Iq", "invalid interlacing"},
        {"YUV4MPEG2 W4 H4 Q7", "unknown token 'Q7'"},
    };
    // Each line must throw Error. If parsing returns instead, ADD_FAILURE records a non-fatal
    // failure and the loop moves on to the next case.
    for (const BadHeader& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            tavrik::parse_y4m_header(c.line);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // The error text must contain the expected substring and have no newline, so it fits
            // on one line of output.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

// Reading from bytes in memory.
class StreamReading : public ::testing::Test {
protected:
    // Reads every frame of `bytes`; returns the error message, or "" when
    // the stream was read to its end. `frames` receives what was read.
    std::string read_all(const std::string& bytes, std::vector<Frame>* frames = nullptr) {
        // The stream reads straight from the string's buffer. The const_cast only satisfies
        // fmemopen's char* parameter, and the "rb" mode means nothing is written through it; bytes
        // must outlive f, which is closed before read_all returns.
        std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        // An empty temporary file reaches end of stream at once, which the reader reports as
        // "clip.y4m is empty".
        if (bytes.empty()) f = std::tmpfile();  // fmemopen refuses size 0
        std::string message;
        try {
            tavrik::Y4mReader reader(f, "clip.y4m");
            Frame frame;
            // read_frame returns false at a clean end of stream, so the message stays "". Any
            // Error thrown by the constructor or a read becomes the returned message instead.
            while (reader.read_frame(frame))
                if (frames) frames->push_back(frame);
        } catch (const Error& e) {
            message = e.what();
        }
        std::fclose(f);
        return message;
    }
    // A frame with no parameters on its FRAME line, followed by bytes copies of fill.
    static std::string frame_of(size_t bytes, char fill = 'x') { return "FRAME\n" + std::string(bytes, fill); }
};

TEST_F(StreamReading, RefusesBrokenStreams) {
    struct BadStream {
        std::string bytes;
        const char* message;
    };
    const std::string mono = "YUV4MPEG2 W4 H2 Cmono\n";  // 8 bytes a frame
    // Truncation at end of file and a wrong size followed by more data give different messages.
    // For frame_of(3) followed by frame_of(8), frame 0 has 3 data bytes before the next "FRAME\n",
    // so it is reported 5 bytes short of 8. The odd-width 10-bit case expects 54 bytes: 15 luma
    // samples at 2 bytes is 30, and two 3 x 2 chroma planes at 2 bytes are 24.
    const BadStream cases[] = {
        {"", "clip.y4m is empty"},
        {"YUV4MPEG2 W4 H2 Cmono", "has no end of line"},
        {"RIFF....WAVEfmt ", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 W4 H2 X" + std::string(5000, 'a') + "\n", "longer than 4096 bytes"},
        {mono + "FRAMX\n12345678", "frame 0 of clip.y4m does not start with FRAME"},
        {mono + "FRAME\n1234", "frame 0 of clip.y4m is truncated: 4 of 8 bytes"},
        {mono + frame_of(8) + frame_of(8) + "FRAME\n1234567", "frame 2 of clip.y4m is truncated: 7 of 8"},
        {mono + frame_of(8) + "FRA", "frame 1 of clip.y4m is truncated (inside its FRAME line)"},
        {mono + frame_of(8) + "FRAME", "frame 1 of clip.y4m is truncated (inside its FRAME line)"},
        // A frame of the wrong size is named, not the frame after it.
        {mono + frame_of(8) + "\n", "frame 0 of clip.y4m is not followed by a FRAME marker where its 8 bytes"},
        {mono + frame_of(8) + frame_of(7) + frame_of(8), "frame 1 of clip.y4m is 1 byte short: it has 7 of the 8 bytes"},
        {mono + frame_of(3) + frame_of(8) + frame_of(8), "frame 0 of clip.y4m is 5 bytes short: it has 3 of the 8"},
        {mono + frame_of(8) + "FRAME\n123456789" + frame_of(8), "frame 1 of clip.y4m has 1 byte more than the 8 of a 4x2 mono 8-bit frame"},
        {mono + frame_of(8) + frame_of(8) + "junk", "frame 1 of clip.y4m is not followed by a FRAME marker"},
        // As ffmpeg 5.1 writes odd-width 10-bit 4:2:0: each of the 2 x 2
        // chroma rows a byte short of its 3 samples (54 bytes a frame).
        {"YUV4MPEG2 W5 H3 C420p10\n" + frame_of(50) + frame_of(50) + frame_of(50),
         "frame 0 of clip.y4m is 4 bytes short: it has 50 of the 54 bytes of a 5x3 4:2:0 10-bit frame (ffmpeg 5.1"},
        // Frames larger than one read: the shortfall is still measured.
        {"YUV4MPEG2 W200 H100 C444p16\n" + frame_of(120000) + frame_of(119900) + frame_of(120000),
         "frame 1 of clip.y4m is 100 bytes short: it has 119900 of the 120000 bytes"},
    };
    for (const BadStream& c : cases) {
        SCOPED_TRACE(c.message);
        // Only the message matters here, so no frames vector is passed.
        std::string message = read_all(c.bytes);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// A 2 x 1 mono 8-bit frame written twice: first with "Ib" as its frame parameters, then with none.
TEST(Y4mWriting, FrameParametersAreWrittenOnTheFrameLine) {
    const tavrik::FrameFormat format = tavrik_cli_test::make_format(2, 1, ChromaLayout::kMono, 8);
    std::FILE* f = std::tmpfile();
    Y4mHeader header;
    header.format = format;
    header.interlacing = "m";
    Frame frame;
    frame.allocate(format);
    {
        tavrik::Y4mWriter writer(f, "tmp", header);
        writer.write_frame(frame, "Ib");
        writer.write_frame(frame);
    }
    std::rewind(f);
    tavrik::Y4mReader reader(f, "tmp");
    Frame got;
    ASSERT_TRUE(reader.read_frame(got));
    // frame_parameters holds what followed FRAME on the frame just read. It is "" for the second
    // frame, so the first frame's value does not carry over.
    EXPECT_EQ(reader.frame_parameters(), "Ib");
    ASSERT_TRUE(reader.read_frame(got));
    EXPECT_EQ(reader.frame_parameters(), "");
    std::fclose(f);
}

TEST_F(StreamReading, ReadsFramesWithParametersAndEndsCleanly) {
    std::vector<Frame> frames;
    // The second frame line carries two parameters, which the reader must skip to find its 8 data
    // bytes.
    const std::string bytes = "YUV4MPEG2 W4 H2 Cmono\n" + frame_of(8, 'a') + "FRAME Ib Xfoo\n" +
                              std::string(8, 'b');
    EXPECT_EQ(read_all(bytes, &frames), "");
    ASSERT_EQ(frames.size(), 2u);
    // At 8 bits each byte becomes one 16-bit sample with the byte's value, so 'a' bytes compare
    // equal to 'a' samples.
    EXPECT_EQ(frames[0].planes[0], std::vector<uint16_t>(8, 'a'));
    EXPECT_EQ(frames[1].planes[0], std::vector<uint16_t>(8, 'b'));
}

TEST_F(StreamReading, DeepSamplesAreLittleEndianAndClampedToTheDepth) {
    // Two 10-bit samples: 0x0203 = 515, and 0xFFFF, above 1023.
    const std::string bytes = std::string("YUV4MPEG2 W2 H1 Cmono10\nFRAME\n") + "\x03\x02\xff\xff";
    std::vector<Frame> frames;
    EXPECT_EQ(read_all(bytes, &frames), "");
    ASSERT_EQ(frames.size(), 1u);
    // 0xFFFF is above 1023, the largest 10-bit value, so it comes back as 1023.
    EXPECT_EQ(frames[0].planes[0], (std::vector<uint16_t>{515, 1023}));
}

// For 7 x 5 pixels, chroma dimensions round up. 4:2:0 gives 4 x 3 = 12 per plane, 4:2:2 gives 4 x
// 5 = 20, and 4:1:1 gives 2 x 5 = 10. At 10 or 16 bits every sample takes 2 bytes: 444p10 is 2 x
// 105 = 210 bytes and mono16 is 70.
TEST(Y4mFrameSizes, PlanesOfEveryLayoutWithOddDimensions) {
    struct SizeCase {
        ChromaLayout layout;
        int depth;
        size_t chroma_w, chroma_h, frame_bytes;
        bool alpha = false;
    };
    // 7 x 5 pixels: 35 luma samples.
    const SizeCase cases[] = {
        {ChromaLayout::k420, 8, 4, 3, 35 + 2 * 12},
        {ChromaLayout::k422, 8, 4, 5, 35 + 2 * 20},
        {ChromaLayout::k444, 10, 7, 5, 2 * (35 * 3)},
        {ChromaLayout::kMono, 16, 0, 0, 2 * 35},
        {ChromaLayout::k411, 8, 2, 5, 35 + 2 * 10},
        {ChromaLayout::k444, 8, 7, 5, 35 * 4, true},  // alpha: a fourth plane as large as luma
    };
    for (const SizeCase& c : cases) {
        tavrik::FrameFormat f = tavrik_cli_test::make_format(7, 5, c.layout, c.depth);
        f.alpha = c.alpha;
        // Plane 1 is the first chroma plane. Mono has none, so its width and height are expected
        // to be 0.
        EXPECT_EQ(static_cast<size_t>(f.plane_width(1)), c.chroma_w) << tavrik::layout_name(c.layout);
        EXPECT_EQ(static_cast<size_t>(f.plane_height(1)), c.chroma_h) << tavrik::layout_name(c.layout);
        EXPECT_EQ(f.frame_bytes(), c.frame_bytes) << tavrik::layout_name(c.layout);
    }
}

TEST(Y4mWriting, EveryLayoutAndDepthReadsBackUnchanged) {
    using namespace tavrik_cli_test;
    // Every layout, with 4:4:4 also taken with alpha, crossed with every depth the header parser
    // can name.
    for (auto [layout, alpha] : {std::pair{ChromaLayout::k420, false}, {ChromaLayout::k422, false},
                                 {ChromaLayout::k444, false}, {ChromaLayout::k411, false},
                                 {ChromaLayout::kMono, false}, {ChromaLayout::k444, true}}) {
        for (int depth : {8, 9, 10, 12, 14, 16}) {
            // Unsupported pairs are skipped, such as 4:1:1 and 444alpha above 8 bits, or mono at
            // 14.
            if (!tavrik::is_supported_depth(layout, alpha, depth)) continue;
            SCOPED_TRACE(tavrik::colour_tag(layout, depth, "", alpha));
            tavrik::FrameFormat format = make_format(5, 3, layout, depth);
            format.alpha = alpha;
            // Two frames with different seeds, so a frame read into the wrong place or repeated
            // would be caught.
            const std::vector<Frame> frames = {random_frame(format, 1), random_frame(format, 2)};
            std::FILE* f = std::tmpfile();
            Y4mHeader header;
            header.format = format;
            header.frame_rate = "24000:1001";
            header.interlacing = "b";
            header.aspect = "10:11";
            tavrik::Y4mWriter writer(f, "tmp", header);
            for (const Frame& frame : frames) writer.write_frame(frame);
            // The writer is still alive here, so this checks only what it has already put in the
            // file.
            std::rewind(f);
            tavrik::Y4mReader reader(f, "tmp");
            // The header read back must format to the same line as the header that was written,
            // rate, interlacing and aspect included.
            EXPECT_EQ(tavrik::format_y4m_header(reader.header()), tavrik::format_y4m_header(header));
            for (const Frame& expected : frames) {
                Frame got;
                ASSERT_TRUE(reader.read_frame(got));
                // All four planes are compared, which covers the alpha plane when there is one.
                for (int p = 0; p < 4; ++p) EXPECT_EQ(got.planes[p], expected.planes[p]) << "plane " << p;
            }
            Frame extra;
            // After the last frame, the next read must report a clean end and not an error.
            EXPECT_FALSE(reader.read_frame(extra));
            std::fclose(f);
        }
    }
}

}  // namespace

// Frames of a regular file are read straight into the frame with one
// positioned read, or in parts at once (positioned reads on threads) when
// large, and small ones through the stream's buffer; what comes back, the
// stream's place after each frame and the errors must be those of a plain
// read, also when the file shrinks while it is read.
TEST(Y4mRegularFile, FramesReadDirectlyOrInPartsAsAPlainRead) {
    // 4 MiB a frame (two parts), 150,000 bytes (one read), 2,500 (the buffer).
    for (const int side : {2048, 500, 50}) {
        SCOPED_TRACE(std::to_string(side) + "x" + std::to_string(side));
        const std::string header = "YUV4MPEG2 W" + std::to_string(side) + " H" + std::to_string(side) + " Cmono\n";
        // Bytes in one mono 8-bit frame. At side 2048 that is 4,194,304 (4 MiB), at 500 it is
        // 250,000 and at 50 it is 2,500.
        const size_t n = static_cast<size_t>(side) * side;
        // Byte values depend on the position and the seed. The i / 4093 term keeps the pattern
        // from simply repeating every 256 bytes, so data read from the wrong offset or frame does
        // not match.
        const auto frame = [&](size_t bytes, int seed) {
            std::string data(bytes, '\0');
            for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 7 + i / 4093 + seed) & 0xff);
            return "FRAME\n" + data;
        };
        struct Case {
            std::string bytes;
            std::string message;  // "" for a clean end after every frame
            // When set, the file is cut to this many bytes once the first
            // frame has been read.
            size_t shrink_to = 0;
        };
        // Bytes up to the end of frame 0: the header, 6 for "FRAME\n", and n. At side 500 the
        // header is 26 bytes, so one is 250,032.
        const size_t one = header.size() + 6 + n;
        const Case cases[] = {
            {header + frame(n, 1) + frame(n, 2), ""},
            {header + frame(n, 1) + frame(n - 100, 2) + frame(n, 3), "frame 1 of clip.y4m is 100 bytes short"},
            {header + frame(n, 1) + frame(n + 1, 2) + frame(n, 3), "frame 1 of clip.y4m has 1 byte more than the"},
            {header + frame(n, 1) + frame(n - 5, 2), "frame 1 of clip.y4m is truncated: " + std::to_string(n - 5) + " of"},
            {header + frame(n, 1) + frame(n, 2) + frame(n, 3), "frame 1 of clip.y4m is truncated: ", one + 6 + n / 2},
        };
        for (const Case& c : cases) {
            // What the stream's buffer holds of a small file outlives a cut.
            if (c.shrink_to != 0 && n < (size_t{64} << 10)) continue;
            SCOPED_TRACE(c.message);
            std::FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
            // The flush moves the written bytes from the stdio buffer into the file, which
            // positioned reads on the descriptor need. The rewind then puts the stream at the
            // header.
            ASSERT_EQ(std::fflush(f), 0);
            std::rewind(f);
            std::string message;
            std::vector<std::string> frames;
            try {
                tavrik::Y4mReader reader(f, "clip.y4m");
                tavrik::PackedFrame packed;
                // PackedFrame keeps the frame's bytes as read, so they can be compared with the
                // bytes that were written.
                while (reader.read_frame(packed)) {
                    frames.push_back(packed.contents());
                    if (c.shrink_to != 0 && frames.size() == 1) {
                        // The file is cut through its descriptor after frame 0 is read, while the
                        // reader still expects two more frames.
                        ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(c.shrink_to)), 0);
                    }
                }
            } catch (const Error& e) {
                message = e.what();
            }
            std::fclose(f);
            // find("") is always 0, so clean cases pass this line, and the lines below check that
            // they really ended cleanly.
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            if (c.message.empty()) {
                EXPECT_EQ(message, "");
                ASSERT_EQ(frames.size(), 2u);
                // substr(6) drops "FRAME\n", leaving only the frame's data, which is what
                // contents() is compared with.
                EXPECT_EQ(frames[0], frame(n, 1).substr(6));
                EXPECT_EQ(frames[1], frame(n, 2).substr(6));
            }
            if (c.shrink_to != 0) {
                // A cut after frame 0 still delivers frame 0 unchanged, and nothing from the cut
                // frame is kept.
                ASSERT_EQ(frames.size(), 1u);
                EXPECT_EQ(frames[0], frame(n, 1).substr(6));
            }
        }
    }
}
