// The release's two archives, as scripts/package.sh writes them: the zip
// for AviUtl users and the ExEdit2 package (.au2pkg.zip). Both are unpacked
// and every entry checked; the package's language file must name exactly
// the filter, its items and its modes as the module's own table does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "auf2_host.h"

namespace auf2_test {
namespace {

// Runs the command through the shell with popen and gathers everything it writes to stdout, 4096
// bytes at a time; stderr is captured only when the command itself redirects it. The status is
// pclose's wait status, which is zero only when the command exited with 0. If popen fails, the
// result is empty and the status is left as the caller set it.
std::string run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    *status = pclose(pipe);
    return output;
}

// Splits on '\n' and keeps any '\r', so "a\r\nb\r\n" gives {"a\r", "b\r"}. A final newline adds no
// empty line, empty text gives no lines, and only a bare "\n\n" yields an empty string.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Encodes each 16-bit unit as one to three UTF-8 bytes. For example, U+65E5 becomes 0xE6 (0xe0 |
// 6), then 0x97 (0x80 | 0x17), then 0xA5 (0x80 | 0x25).
std::string utf8(const char16_t* text)
{
    std::string out;
    for (; *text; ++text) {
        const uint32_t c = *text;  // the names hold no surrogate pairs
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Reads the whole file in binary mode so CR bytes survive the comparison; a file that cannot be
// opened reads as an empty string.
std::string file_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ReleasePackages, BothArchivesHoldExactlyTheirFiles)
{
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array rather
    // than a literal pointer.
    char dist_template[] = "/tmp/tavrik-dist.XXXXXX";
    const char* dist = mkdtemp(dist_template);
    ASSERT_NE(dist, nullptr);
    int status = 0;
    // One time stamp for the stripped modules, the archives' and ours.
    const std::string log = run(std::string("cd ") + TAVRIK_SOURCE_DIR + " && SOURCE_DATE_EPOCH=1 TAVRIK_DIST=" + dist +
                                    " bash scripts/package.sh 2>&1",
                                &status);
    ASSERT_EQ(status, 0) << log;
    const std::string name = std::string("tavrik-") + TAVRIK_VERSION;
    const std::string windows_zip = std::string(dist) + "/" + name + "-windows.zip";
    const std::string package_zip = std::string(dist) + "/" + name + ".au2pkg.zip";

    // `unzip -Z1` prints one entry name per line. Directory entries end in '/' and are dropped, so
    // comparing sets catches both missing and extra files.
    auto entries = [&](const std::string& zip) {
        int listed = 0;
        const std::vector<std::string> names = lines_of(run("unzip -Z1 " + zip, &listed));
        EXPECT_EQ(listed, 0) << zip;
        std::set<std::string> files;
        for (const std::string& entry : names)
            if (!entry.empty() && entry.back() != '/')
                files.insert(entry);
        return files;
    };
    const std::set<std::string> windows_expected = {
        name + "/tavrik.auf",    name + "/tavrik.auf2",  name + "/LICENSE",
        name + "/THIRD-PARTY.md", name + "/guide-ja.txt", name + "/guide-en.txt"};
    EXPECT_EQ(entries(windows_zip), windows_expected);
    const std::set<std::string> package_expected = {"package.ini",
                                                    "package.txt",
                                                    "Plugin/tavrik/tavrik.auf2",
                                                    "Plugin/tavrik/LICENSE.txt",
                                                    "Plugin/tavrik/THIRD-PARTY.md",
                                                    "Language/English.tavrik.aul2"};
    EXPECT_EQ(entries(package_zip), package_expected);

    // The path is single-quoted so the shell passes names with '/' or '.' to unzip unchanged;
    // `unzip -p` writes the member's raw bytes to stdout.
    auto entry = [&](const std::string& zip, const std::string& path) {
        int read = 0;
        std::string bytes = run("unzip -p " + zip + " '" + path + "'", &read);
        EXPECT_EQ(read, 0) << path;
        return bytes;
    };
    // The module in both archives is the one the tests ran, stripped of its
    // symbols as the release ships it.
    const std::string stripped = std::string(dist) + "/stripped.auf2";
    int stripped_status = 0;
    // The same SOURCE_DATE_EPOCH as the packaging run, so this strip should produce bytes equal to
    // the archived module.
    run(std::string("SOURCE_DATE_EPOCH=1 x86_64-w64-mingw32-strip --strip-all -o ") + stripped + " " + TAVRIK_WIN64_MODULE_PATH + " 2>&1",
        &stripped_status);
    ASSERT_EQ(stripped_status, 0) << "x86_64-w64-mingw32-strip is needed (Debian: binutils-mingw-w64-x86-64)";
    const std::string module = file_bytes(stripped);
    EXPECT_EQ(entry(package_zip, "Plugin/tavrik/tavrik.auf2"), module);
    EXPECT_EQ(entry(windows_zip, name + "/tavrik.auf2"), module);
    EXPECT_EQ(entry(package_zip, "Plugin/tavrik/LICENSE.txt"), file_bytes(std::string(TAVRIK_SOURCE_DIR) + "/LICENSE"));

    // Text files: UTF-8 with Windows line ends throughout.
    for (const std::string path : {"package.ini", "package.txt", "Language/English.tavrik.aul2"}) {
        const std::string text = entry(package_zip, path);
        for (const std::string& line : lines_of(text))
            ASSERT_TRUE(!line.empty() && line.back() == '\r') << path << ": a line without CR: " << line;
    }
    const std::string ini = entry(package_zip, "package.ini");
    // rfind with position 0 matches only at the start, so this is a starts-with test on the
    // header.
    EXPECT_EQ(ini.rfind("[package]\r\nid=tavrik\r\nname=tavrik\r\ninformation=tavrik ", 0), 0u) << ini;
    const std::string readme = entry(package_zip, "package.txt");
    EXPECT_NE(readme.find("[日本語]"), std::string::npos);
    EXPECT_NE(readme.find("[English]"), std::string::npos);
    EXPECT_NE(readme.find(TAVRIK_VERSION), std::string::npos);

    // The language file: one section, the filter's name, and a translation
    // for exactly the names the module's table shows.
    std::string error;
    std::unique_ptr<Auf2Host> host = Auf2Host::load(&error);
    ASSERT_TRUE(host) << error;
    const HostTable& table = host->table();
    std::set<std::string> names = {utf8(table.name)};
    // The item array ends at a null pointer; each item is read through HostTrack to reach its
    // name.
    for (int i = 0; table.items[i] != nullptr; ++i)
        names.insert(utf8(static_cast<const HostTrack*>(table.items[i])->name));
    // The mode list ends at the entry whose name is null. The set merges a name that appears both
    // as an item and as a mode.
    for (const HostSelectEntry* choice = host->mode_list().list; choice->name != nullptr; ++choice)
        names.insert(utf8(choice->name));
    const std::vector<std::string> lines = lines_of(entry(package_zip, "Language/English.tavrik.aul2"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[" + utf8(table.name) + "]\r");
    std::set<std::string> keys;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Drops the trailing '\r' that the earlier loop made sure is there.
        const std::string line = lines[i].substr(0, lines[i].size() - 1);
        const size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        // An '=' with nothing after it is a key without a translation.
        EXPECT_GT(line.size(), equals + 1) << "no translation: " << line;
        // insert reports false when the key is already present, which flags a duplicate.
        EXPECT_TRUE(keys.insert(line.substr(0, equals)).second) << "twice: " << line;
    }
    // Set equality fails both on a translation for a name the module lacks and on a module name
    // left untranslated.
    EXPECT_EQ(keys, names);
    std::string faults;
    EXPECT_TRUE(host->uninitialize(&faults)) << faults;
    // Any failing ASSERT above returns before this point, which leaves the directory behind.
    std::system((std::string("rm -rf ") + dist).c_str());
}

}  // namespace
}  // namespace auf2_test
