/*
 * Gives each test a private scratch folder and runs the tool in one of three ways. The shell way
 * goes through std::system or popen, so every word is single-quoted. The spawn way pairs
 * posix_spawn with a polling wait that kills the tool on timeout. The third runs it under a
 * peak-memory reporter. Temporary files in /tmp are only used to pass output back and are removed
 * after reading. Clips are written and read through the Y4M writer and reader, with frames of
 * seeded random codes.
 */
#include "cli_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tavrik_cli_test {

namespace {

// Quotes for the shell by turning each ' into '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

void ScratchDir::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer
    // rather than the string's storage.
    std::string pattern = (fs::temp_directory_path() / "tavrik-cli-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
}

void ScratchDir::TearDown() {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> ScratchDir::files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // directory_iterator order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_tool(const std::vector<std::string>& args, const std::string& stdin_path) {
    char out_name[] = "/tmp/tavrik-out-XXXXXX";
    char err_name[] = "/tmp/tavrik-err-XXXXXX";
    // mkstemp only reserves unique names: the descriptors are closed at once, and the shell
    // reopens the files by name through its redirections.
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    close(out_fd);
    close(err_fd);
    std::string command = quote(tool_path());
    for (const std::string& a : args) command += " " + quote(a);
    // An empty stdin_path gives the tool /dev/null, so it never reads the test's own input.
    command += " <" + quote(stdin_path.empty() ? "/dev/null" : stdin_path);
    command += " >" + quote(out_name) + " 2>" + quote(err_name);
    const int status = std::system(command.c_str());
    RunResult result;
    // The shell reports a program killed by a signal as 128 + the signal.
    result.exit_code = (WIFEXITED(status) && WEXITSTATUS(status) < 128) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    unlink(out_name);
    unlink(err_name);
    return result;
}

pid_t spawn_tool(const std::vector<std::string>& args, const std::string& stdin_path,
                 const std::string& stdout_path, const std::string& stderr_path, int stderr_fd) {
    // argv points into words, which must stay alive until posix_spawn returns. argv[0] is the
    // tool's path.
    std::vector<std::string> words{tool_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const auto or_null = [](const std::string& p) { return p.empty() ? std::string("/dev/null") : p; };
    const std::string in = or_null(stdin_path), out = or_null(stdout_path), err = or_null(stderr_path);
    posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A caller's descriptor (such as a pipe end) becomes the tool's stderr when one is given;
    // otherwise stderr goes to a file, as stdout does.
    if (stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&files, stderr_fd, 2);
    else
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // Resets these signals to their default action and clears the mask in the child, so a signal
    // the test process ignores or blocks does not carry over to the tool.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1, SIGALRM})
        sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    // This uses EXPECT rather than ASSERT because the function returns a value; the -1 it returns
    // makes wait_for return -1 at once.
    EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
    return failed == 0 ? pid : -1;
}

int wait_for(pid_t pid, double seconds, struct rusage* usage) {
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        struct rusage used {};
        // Polls with WNOHANG every 5 ms until the deadline; usage is filled only when the child
        // has ended.
        const pid_t done = wait4(pid, &status, WNOHANG, &used);
        if (done == pid) {
            if (usage) *usage = used;
            return status;
        }
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            // Reaps the killed child so no zombie is left; a timeout returns -1, as an error does.
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, nullptr);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

double peak_memory_of_tool(const std::vector<std::string>& args, int& exit_code) {
    char report[] = "/tmp/tavrik-peak-XXXXXX";
    const int fd = mkstemp(report);
    if (fd < 0) return -1;
    close(fd);
    // The reporter gets the report file first, then the tool and its arguments, and leaves a
    // number of KiB in the file. For example, 8192 becomes 8388608 bytes; an empty report gives
    // -1.
    std::vector<std::string> words{report, tool_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::string command = quote(peak_memory_path());
    for (const std::string& w : words) command += " " + quote(w);
    command += " </dev/null >/dev/null 2>/dev/null";
    const int status = std::system(command.c_str());
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string kib = read_file(report);
    unlink(report);
    return kib.empty() ? -1 : std::stod(kib) * 1024;
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends with a space so the command to run as uid and gid 65534, with no supplementary groups, can
// be appended directly.
std::string as_nobody() { return "setpriv --reuid=65534 --regid=65534 --clear-groups "; }

std::string tool_copy_for_others(const std::string& folder) {
    fs::create_directories(folder);
    const fs::path tool = fs::path(folder) / "tavrik", module = fs::path(folder) / "tavrik.so",
                   av_module = fs::path(folder) / "tavrik_av.so";
    fs::copy_file(tool_path(), tool, fs::copy_options::overwrite_existing);
    fs::copy_file(module_path(), module, fs::copy_options::overwrite_existing);
    fs::copy_file(av_module_path(), av_module, fs::copy_options::overwrite_existing);
    // Sets 0755 on the folder and the three files, so another user can enter the folder and read
    // and run the copies.
    for (const fs::path& p : {fs::path(folder), tool, module, av_module})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    return tool.string();
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string capture(const std::string& command) {
    std::string out;
    // Only the command's stdout is read, and pclose's status is dropped. A command must therefore
    // redirect stderr itself, and report its exit status in its output, if the caller needs them.
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::string probe(const std::string& file, const std::string& what) {
    return capture("ffprobe -v error " + what + " " + quoted(file));
}

bool have_program(const std::string& name) {
    // command -v exits 0 only when the name resolves.
    return run_shell("command -v " + quote(name) + " >/dev/null 2>&1") == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

tavrik::FrameFormat make_format(int32_t w, int32_t h, tavrik::ChromaLayout layout, int depth) {
    return {w, h, layout, depth};
}

tavrik::Frame random_frame(const tavrik::FrameFormat& format, uint32_t seed) {
    std::mt19937 rng(seed);
    // Codes are uniform over 0 to max_code; a seed gives the same frame each time with the same
    // standard library.
    std::uniform_int_distribution<int> code(0, format.max_code());
    tavrik::Frame frame;
    frame.allocate(format);
    for (int p = 0; p < format.plane_count(); ++p)
        for (uint16_t& v : frame.planes[p]) v = static_cast<uint16_t>(code(rng));
    return frame;
}

void write_clip(const std::string& path, const tavrik::FrameFormat& format,
                const std::vector<tavrik::Frame>& frames) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    tavrik::Y4mHeader header;
    header.format = format;
    header.frame_rate = "25:1";
    header.interlacing = "p";
    {
        tavrik::Y4mWriter writer(f, path, header);
        for (const tavrik::Frame& frame : frames) writer.write_frame(frame);
    }
    std::fclose(f);
}

std::vector<tavrik::Frame> read_clip(const std::string& path, tavrik::Y4mHeader* header) {
    std::vector<tavrik::Frame> frames;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return frames;
    }
    // A reader error becomes a test failure, and the frames read before it are still returned.
    try {
        tavrik::Y4mReader reader(f, path);
        if (header) *header = reader.header();
        tavrik::Frame frame;
        while (reader.read_frame(frame)) frames.push_back(frame);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reading " << path << ": " << e.what();
    }
    std::fclose(f);
    return frames;
}

}  // namespace tavrik_cli_test
