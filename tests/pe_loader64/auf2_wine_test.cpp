// tavrik.auf2 under a real Windows loader: wine64 runs our Windows test
// host (wine_host/auf2_wine_host.cpp, built with MinGW-w64), which loads
// the module with LoadLibraryW and plays the standard scenarios on every
// kernel level this processor offers, in one wine process. Every frame must
// equal the references: the frei0r plug-in for 8-bit images, the filter
// library for 16-bit ones.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "auf2_references.h"
#include "auf2_scenario.h"
#include "core/cpu_level.h"

namespace auf2_test {
namespace {

std::string windows_path(const std::string& path) { return "Z:" + path; }

std::vector<std::string> levels_of_this_processor()
{
    std::vector<std::string> levels;
    const int32_t highest = std::min(static_cast<int32_t>(supported_cpu_level()),
                                     static_cast<int32_t>(kHighestBuiltLevel));
    for (int32_t i = 0; i <= highest; ++i)
        levels.push_back(cpu_level_name(static_cast<CpuLevel>(i)));
    return levels;
}

bool get32(const uint8_t** at, const uint8_t* end, uint32_t* value)
{
    if (end - *at < 4)
        return false;
    *value = 0;
    for (int i = 0; i < 4; ++i)
        *value |= static_cast<uint32_t>((*at)[i]) << (8 * i);
    *at += 4;
    return true;
}

TEST(Auf2UnderWine, StandardScenariosOnEveryLevelMatchTheReferences)
{
    ASSERT_TRUE(std::string(TAVRIK_WINE64).find("NOTFOUND") == std::string::npos &&
                access(TAVRIK_WINE64, X_OK) == 0)
        << "wine64 is not installed: the test runs tavrik.auf2 under it (bash scripts/install_deps.sh wine64 "
           "installs it)";
    char prefix_template[] = "/tmp/tavrik-wine.XXXXXX";
    char* prefix = mkdtemp(prefix_template);
    ASSERT_NE(prefix, nullptr);
    const std::string output = std::string(prefix) + "/frames.bin";
    const std::vector<std::string> levels = levels_of_this_processor();

    std::vector<std::string> args = {TAVRIK_WINE64, TAVRIK_WINE_HOST, windows_path(TAVRIK_WIN64_MODULE_PATH),
                                     windows_path(output)};
    args.insert(args.end(), levels.begin(), levels.end());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("WINEPREFIX", prefix, 1);
        setenv("WINEDEBUG", "-all", 1);
        // No Mono or Gecko: the prefix is made quicker, with no prompt.
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        unsetenv("DISPLAY");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The prefix's wine server goes with it.
    std::ifstream file(output, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string cleanup = "WINEPREFIX=" + std::string(prefix) + " " + TAVRIK_WINESERVER + " -k 2>/dev/null; rm -rf " + prefix;
    std::system(cleanup.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the Windows host under wine64 failed (status " << status << ")";

    const std::vector<Scenario> scenarios = standard_scenarios();
    const uint8_t* at = bytes.data();
    const uint8_t* end = bytes.data() + bytes.size();
    for (const std::string& level : levels) {
        for (const Scenario& scenario : scenarios) {
            uint32_t fault_bytes = 0;
            ASSERT_TRUE(get32(&at, end, &fault_bytes) && static_cast<size_t>(end - at) >= fault_bytes)
                << "output cut short at " << level << ", " << scenario.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), fault_bytes), "") << level << ", " << scenario.name;
            at += fault_bytes;
            std::vector<FrameCall> frames;
            ASSERT_TRUE(read_frame_calls(&at, end, &frames)) << "output cut short at " << level;
            EXPECT_EQ(compare_frames(scenario, frames), "") << "kernel level " << level;
        }
    }
    EXPECT_EQ(at, end);
}

}  // namespace
}  // namespace auf2_test
