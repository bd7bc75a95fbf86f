// Inputs the fuzzers found the YUV4MPEG2 reader mishandling, as readable
// cases (the raw inputs are replayed from fuzz/regressions/ as well).
#include <gtest/gtest.h>

#include "media/y4m.h"

namespace {

// "C444alpha" then "C420jpeg": the later tag wins whole. The alpha flag of
// the earlier one used to survive, giving a 4:2:0 stream with an alpha
// plane that was read but could not be written back.
TEST(Y4mRegression, LaterColourTagReplacesAlphaToo)
{
    for (const char* line : {"YUV4MPEG2 W4 H2 C444alpha C420jpeg", "YUV4MPEG2 C420mpeg2 W4 H2 X C444alpha  C420mpeg2",
                             "YUV4MPEG2 W4 H2 C444alpha C420paldv"}) {
        const tavrik::Y4mHeader header = tavrik::parse_y4m_header(line);
        EXPECT_EQ(header.format.layout, tavrik::ChromaLayout::k420) << line;
        EXPECT_FALSE(header.format.alpha) << line;
        EXPECT_EQ(header.format.plane_count(), 3) << line;
        // The header can be written and reads back the same.
        std::string written = tavrik::format_y4m_header(header);
        written.pop_back();
        EXPECT_EQ(tavrik::format_y4m_header(tavrik::parse_y4m_header(written)), written + "\n") << line;
    }
    const tavrik::Y4mHeader alpha = tavrik::parse_y4m_header("YUV4MPEG2 W4 H2 C420jpeg C444alpha");
    EXPECT_TRUE(alpha.format.alpha);
    EXPECT_EQ(alpha.format.layout, tavrik::ChromaLayout::k444);
}

} // namespace
